// The host window: it opens with the graphics mode, shows the composed frame
// scaled to 4:3 with even pixels, queues keys, and counts closing as a key.
// Needs an X display (test.sh provides a virtual one); without one the
// window tests skip.
#include "host/host_screen.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/life.h"
#include "host/host_screen_testing.h"
#include "support/child.h"
#include "support/pixel_runs.h"
#include "vga/monitor.h"
#include "vga/monitor_scale.h"
#include "vga/ports.h"
#include "vga/vga_model.h"
#include "vga/vga_testing.h"

// No leak check for this program: SDL's X11 and D-Bus back ends keep a few
// blocks for the life of the process, some of them allocated by libraries
// that are loaded and unloaded again, so the checker can neither name nor
// suppress them. The host screen itself holds its SDL objects in RAII
// owners, and the other suites check the rest of the platform for leaks.
extern "C" int __lsan_is_turned_off() {
    return 1;
}

namespace {

using platform::inp;
using platform::outp;

class LastFrame : public platform::MonitorSink {
  public:
    void onGraphicsMode(bool) override {}
    void onFrame(const platform::MonitorPicture& picture) override { frame = picture; }
    platform::MonitorPicture frame;
};

// Set an environment variable for the scope, restoring it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Pushes a key press into the window's event queue, as the keyboard would.
void pushKey(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

// Holds the screen thread in its next present until released (or destroyed).
// The state is shared with the present hook, which the screen thread may
// still be leaving when the test ends; the hook's bound only keeps a broken
// host screen from hanging the test, which then fails on what it checks.
class PresentHold {
  public:
    PresentHold() : state_(std::make_shared<State>()) {
        platform::hostScreenSetPresentHook([state = state_] {
            std::unique_lock lock(state->mutex);
            if (state->released) return;
            state->held = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return state->released; });
        });
    }
    ~PresentHold() {
        release();
        platform::hostScreenSetPresentHook({});
    }
    PresentHold(const PresentHold&) = delete;
    PresentHold& operator=(const PresentHold&) = delete;

    // Whether a present was held within the bound.
    bool waitHeld() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return state_->held; });
    }
    // Lets the present go on; whether it was still held until now.
    bool release() {
        bool was_held = false;
        {
            std::lock_guard lock(state_->mutex);
            was_held = !state_->released;
            state_->released = true;
        }
        state_->changed.notify_all();
        return was_held;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// Starts the host screen in a window of the size given. A start soon after this process (or
// its parent) let go of the display can find its new connection hung up by
// the X server before it has sent a byte: Xvfb on a busy machine does so
// while it is still closing the connections before it, and SDL then falls
// back to its offscreen driver, which the host screen refuses. Such a start
// is made again, a few times; a display that is not there fails every time.
bool startWindow(int width_px, int height_px, std::string& error) {
    platform::HostScreenOptions options;
    options.window_width_px = width_px;
    options.window_height_px = height_px;
    constexpr int kStarts = 3;
    for (int start = 0; start < kStarts; ++start) {
        if (platform::hostScreenStart(options, error)) return true;
    }
    return false;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            GTEST_SKIP() << "no X display; run under xvfb-run (./test.sh does)";
        }
        platform::useVirtualClock();
        platform::vga::resetAdapter();
        std::string error;
        ASSERT_TRUE(startWindow(800, 600, error)) << error;
        started_ = true;
    }
    void TearDown() override {
        if (started_) platform::hostScreenStop();
        // Let SDL give back what its X11 and D-Bus back ends hold, so the
        // leak checker sees only our own allocations.
        SDL_Quit();
    }
    static void runFrames(int frames) {
        const auto t = platform::vga::currentTiming();
        platform::machineClock().sleep_until_ns(platform::machineClock().now_ns() +
                                                frames * t.total_lines * t.line_ns);
    }
    bool started_ = false;
};

TEST_F(WindowTest, ShowsTheComposedFrameScaledWithEvenPixels) {
    LastFrame last;
    platform::attachMonitorSink(&last);
    EXPECT_FALSE(platform::hostScreenWindowOpen());
    platform::biosSetVideoMode(0x13);
    EXPECT_TRUE(platform::hostScreenWindowOpen());
    // A picture of fine detail in many colours, and a coloured border.
    uint8_t* memory = platform::videoMemory();
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x)
            memory[y * 320 + x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    }
    (void)inp(0x3DA);
    outp(0x3C0, 0x31);
    outp(0x3C0, 40);
    runFrames(1);
    platform::hostScreenRequestCapture();
    runFrames(1);
    platform::detachMonitorSink(&last);

    const auto& capture = platform::hostScreenCapture();
    ASSERT_TRUE(capture.valid) << SDL_GetError();
    const auto& frame = last.frame;
    ASSERT_GT(frame.width_px, 0);
    // The largest 4:3 rectangle of the 800x600 window: all of it, holding
    // the composed frame as the even scaler makes it, to the bit.
    ASSERT_EQ(capture.picture_width_px, 800);
    ASSERT_EQ(capture.picture_height_px, 600);
    std::vector<uint32_t> expected(800 * 600);
    platform::MonitorScaler scaler;
    scaler.scale(frame.pixels_xrgb.data(), frame.width_px, frame.height_px, expected.data(), 800,
                 600);
    int mismatches = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            const uint32_t shown =
                capture.pixels_xrgb[static_cast<size_t>(capture.picture_y_px + y) *
                                        capture.output_width_px +
                                    capture.picture_x_px + x] &
                0xFFFFFF;
            const uint32_t want = expected[static_cast<size_t>(y) * 800 + x];
            if (shown != want && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " shown " << std::hex << shown
                              << " scaled " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// One-pixel columns and rows (a checkerboard of colours 0 and 15, black and
// white) in windows whose 4:3 box is no whole multiple of the picture.
TEST_F(WindowTest, EveryColumnAndRowOfOnePixelDetailCoversTheSameFootprint) {
    struct WindowSize {
        int width_px, height_px;
    };
    for (const WindowSize size : {WindowSize{800, 600}, WindowSize{1100, 700}}) {
        SCOPED_TRACE(std::to_string(size.width_px) + "x" + std::to_string(size.height_px));
        platform::hostScreenStop();
        platform::vga::resetAdapter();
        std::string error;
        ASSERT_TRUE(startWindow(size.width_px, size.height_px, error)) << error;
        LastFrame last;
        platform::attachMonitorSink(&last);
        platform::biosSetVideoMode(0x13);
        uint8_t* memory = platform::videoMemory();
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) memory[y * 320 + x] = (x + y) % 2 ? 15 : 0;
        runFrames(1);
        platform::hostScreenRequestCapture();
        runFrames(1);
        platform::detachMonitorSink(&last);
        const auto& capture = platform::hostScreenCapture();
        ASSERT_TRUE(capture.valid) << SDL_GetError();
        const auto& frame = last.frame;
        ASSERT_EQ(capture.picture_height_px, size.height_px / 3 * 3);

        // Across, through the middle of a scanline of the picture; down,
        // through the middle of a picture column.
        const int sy = frame.height_px / 2;
        const int oy =
            capture.picture_y_px + (2 * sy + 1) * capture.picture_height_px / (2 * frame.height_px);
        const std::vector<uint32_t> source_row(
            frame.pixels_xrgb.begin() + static_cast<std::ptrdiff_t>(sy) * frame.width_px,
            frame.pixels_xrgb.begin() + static_cast<std::ptrdiff_t>(sy + 1) * frame.width_px);
        const auto across = support::measureRuns(
            source_row,
            &capture.pixels_xrgb[static_cast<size_t>(oy) * capture.output_width_px +
                                 capture.picture_x_px],
            capture.picture_width_px);
        EXPECT_EQ(across.runs, 320 + 1);  // the border merges with a black column
        EXPECT_EQ(across.first_mismatch, "") << "across";

        const int sx = frame.width_px / 2;
        const int ox =
            capture.picture_x_px + (2 * sx + 1) * capture.picture_width_px / (2 * frame.width_px);
        std::vector<uint32_t> source_column;
        for (int y = 0; y < frame.height_px; ++y)
            source_column.push_back(
                frame.pixels_xrgb[static_cast<size_t>(y) * frame.width_px + sx]);
        const auto down = support::measureRuns(
            source_column,
            &capture
                 .pixels_xrgb[static_cast<size_t>(capture.picture_y_px) * capture.output_width_px +
                              ox],
            capture.picture_height_px, capture.output_width_px);
        EXPECT_GE(down.runs, 200);
        EXPECT_EQ(down.first_mismatch, "") << "down";
    }
}

TEST_F(WindowTest, TextModeClosesTheWindow) {
    platform::biosSetVideoMode(0x13);
    ASSERT_TRUE(platform::hostScreenWindowOpen());
    platform::biosSetVideoMode(0x03);
    EXPECT_FALSE(platform::hostScreenWindowOpen());
    platform::biosSetVideoMode(0x13);
    EXPECT_TRUE(platform::hostScreenWindowOpen());
}

TEST_F(WindowTest, KeysQueueInTheOrderTheyWerePressed) {
    platform::biosSetVideoMode(0x13);
    EXPECT_FALSE(platform::hostScreenKeyWaiting());
    EXPECT_EQ(platform::hostScreenTakeKey(), -1);
    const SDL_Keycode keys[] = {SDLK_a, SDLK_RETURN, SDLK_ESCAPE, SDLK_LEFT};
    for (SDL_Keycode key : keys) pushKey(key);
    platform::hostScreenSync();
    EXPECT_TRUE(platform::hostScreenKeyWaiting());
    EXPECT_EQ(platform::hostScreenTakeKey(), 'a');
    EXPECT_EQ(platform::hostScreenTakeKey(), 13);
    EXPECT_EQ(platform::hostScreenTakeKey(), 27);
    EXPECT_EQ(platform::hostScreenTakeKey(), 0);
    EXPECT_FALSE(platform::hostScreenKeyWaiting());
}

// Closing the window (the window manager's close, or the session's quit)
// counts as Esc and asks the machine to end. The end request is the
// process's for good, so each case runs in a child process of its own and
// leaves none behind for the tests after it.
struct WindowCloseCase {
    const char* name;
    SDL_Event event;
};
SDL_Event quitEvent() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    return event;
}
SDL_Event windowCloseEvent() {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    return event;
}
void PrintTo(const WindowCloseCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowClose : public ::testing::TestWithParam<WindowCloseCase> {};

TEST_P(WindowClose, CountsAsEscAndEndsTheMachine) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        GTEST_SKIP() << "no X display; run under xvfb-run (./test.sh does)";
    }
    const SDL_Event close = GetParam().event;
    const support::ChildResult result = support::runInChild([close] {
        // X11 by name: a start made again (startWindow) then goes to no other
        // back end, which would complain on standard error on its way.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        platform::useVirtualClock();
        platform::vga::resetAdapter();
        std::string error;
        CHILD_EXPECT(startWindow(320, 240, error));
        platform::biosSetVideoMode(0x13);
        CHILD_EXPECT(!platform::machineEndRequested());
        SDL_Event event = close;
        SDL_PushEvent(&event);
        platform::hostScreenSync();
        CHILD_EXPECT(platform::hostScreenKeyWaiting());
        CHILD_EXPECT(platform::hostScreenTakeKey() == 27);
        CHILD_EXPECT(!platform::hostScreenKeyWaiting());
        CHILD_EXPECT(platform::machineEndRequested());
        platform::hostScreenStop();
    });
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Events, WindowClose,
                         ::testing::Values(WindowCloseCase{"quit", quitEvent()},
                                           WindowCloseCase{"window_close", windowCloseEvent()}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Only what a PC keyboard puts in its buffer counts as a key: never a
// modifier or a lock key alone.
struct WindowKeyCase {
    const char* name;
    SDL_Keycode key;
    bool counts;
};
const WindowKeyCase kWindowKeys[] = {
    {"Letter", SDLK_q, true},
    {"Digit", SDLK_7, true},
    {"Space", SDLK_SPACE, true},
    {"Enter", SDLK_RETURN, true},
    {"Esc", SDLK_ESCAPE, true},
    {"Tab", SDLK_TAB, true},
    {"ArrowUp", SDLK_UP, true},
    {"F1", SDLK_F1, true},
    {"Home", SDLK_HOME, true},
    {"Keypad5", SDLK_KP_5, true},
    {"LeftShift", SDLK_LSHIFT, false},
    {"RightShift", SDLK_RSHIFT, false},
    {"LeftCtrl", SDLK_LCTRL, false},
    {"RightCtrl", SDLK_RCTRL, false},
    {"LeftAlt", SDLK_LALT, false},
    {"AltGr", SDLK_RALT, false},
    {"Super", SDLK_LGUI, false},
    {"CapsLock", SDLK_CAPSLOCK, false},
    {"NumLock", SDLK_NUMLOCKCLEAR, false},
};

// One window for the whole table: each key is pushed and looked for alone.
TEST_F(WindowTest, OnlyKeysThatAKeyboardBuffersCount) {
    platform::biosSetVideoMode(0x13);
    for (const WindowKeyCase& c : kWindowKeys) {
        SCOPED_TRACE(c.name);
        pushKey(c.key);
        platform::hostScreenSync();
        EXPECT_EQ(platform::hostScreenKeyWaiting(), c.counts);
        while (platform::hostScreenTakeKey() >= 0) {
        }
    }
}

// F12 is the window's own: the handler gets the picture on screen, and the
// program's key test never sees the key, so the show goes on.
TEST_F(WindowTest, F12HandsThePictureOnScreenToTheScreenshotHandlerAndIsNoKey) {
    std::mutex mutex;
    std::vector<platform::MonitorPicture> shots;  // under mutex
    platform::hostScreenSetScreenshotHandler(
        [&](const std::vector<uint32_t>& pixels, int width_px, int height_px) {
            std::lock_guard lock(mutex);
            platform::MonitorPicture shot;
            shot.pixels_xrgb = pixels;
            shot.width_px = width_px;
            shot.height_px = height_px;
            shots.push_back(shot);
        });
    LastFrame last;
    platform::attachMonitorSink(&last);
    platform::biosSetVideoMode(0x13);
    // What a screenshot needs, checked first so that a failure says which
    // was missing: an open window and a composed frame.
    EXPECT_TRUE(platform::hostScreenWindowOpen());
    platform::videoMemory()[0] = 15;
    runFrames(2);
    EXPECT_GT(last.frame.width_px, 0);
    platform::hostScreenSync();
    pushKey(SDLK_F12);
    platform::hostScreenSync();
    platform::detachMonitorSink(&last);
    platform::hostScreenSetScreenshotHandler({});
    EXPECT_FALSE(platform::hostScreenKeyWaiting());
    EXPECT_FALSE(platform::machineEndRequested());
    std::lock_guard lock(mutex);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].width_px, last.frame.width_px);
    EXPECT_EQ(shots[0].height_px, last.frame.height_px);
    EXPECT_TRUE(shots[0].pixels_xrgb == last.frame.pixels_xrgb);
}

// A present that blocks (a host waiting for its vertical blank, or a slow
// one) holds up only the screen thread: while the first present is held,
// the machine goes on composing frames on schedule, one per frame period.
TEST_F(WindowTest, ABlockedPresentHoldsUpNoFrameOfTheMachine) {
    PresentHold hold;
    struct Times : platform::MonitorSink {
        void onGraphicsMode(bool) override {}
        void onFrame(const platform::MonitorPicture& picture) override {
            retrace_ns.push_back(picture.retrace_start_ns);
        }
        std::vector<platform::TimeNs> retrace_ns;
    } times;
    platform::attachMonitorSink(&times);
    platform::biosSetVideoMode(0x13);
    runFrames(1);
    ASSERT_TRUE(hold.waitHeld());
    const size_t before = times.retrace_ns.size();
    runFrames(120);
    const size_t composed = times.retrace_ns.size() - before;
    const bool still_held = hold.release();
    platform::detachMonitorSink(&times);

    EXPECT_TRUE(still_held);
    EXPECT_GE(composed, 119u);
    const auto t = platform::vga::currentTiming();
    const platform::TimeNs period_ns = t.total_lines * t.line_ns;
    for (size_t i = before + 1; i < times.retrace_ns.size(); ++i) {
        const platform::TimeNs gap_ns = times.retrace_ns[i] - times.retrace_ns[i - 1];
        EXPECT_NEAR(static_cast<double>(gap_ns), static_cast<double>(period_ns), 1000.0)
            << "frame " << i;
    }
}

// A frame handed over ahead of its blanking start (the VGA model composes it
// as the program's wait for the retrace begins) waits in the mailbox until
// then: the window does not take it sooner, nor does it lose to it a frame
// that was due and not yet taken (the screen thread was held in a present),
// and a frame due at once that comes meanwhile replaces it. What the window
// has taken is what F12 saves.
TEST_F(WindowTest, AFrameHandedOverAheadIsNotShownBeforeItsBlankingStart) {
    PresentHold hold;
    std::mutex mutex;
    std::vector<uint32_t> middle_of_shots;  // under mutex
    platform::hostScreenSetScreenshotHandler(
        [&](const std::vector<uint32_t>& pixels, int width_px, int height_px) {
            std::lock_guard lock(mutex);
            middle_of_shots.push_back(
                pixels[static_cast<size_t>(height_px / 2) * width_px + width_px / 2] & 0xFFFFFF);
        });
    auto deliver = [](uint32_t colour, platform::TimeNs ahead_ns) {
        platform::MonitorPicture p;
        p.width_px = 328;
        p.height_px = 480;
        p.pixels_xrgb.assign(static_cast<size_t>(p.width_px) * p.height_px, colour);
        p.frame_rate_mhz = 59940;
        p.blank_start_ns = platform::machineClock().now_ns() + ahead_ns;
        platform::testDeliverMonitorPicture(p);
    };
    auto screenshot = [] {
        pushKey(SDLK_F12);
        platform::hostScreenSync();
    };
    constexpr platform::TimeNs kHour = 3600 * platform::kNsPerSecond;
    platform::biosSetVideoMode(0x13);
    deliver(0x00FF00, 0);
    ASSERT_TRUE(hold.waitHeld());
    deliver(0x0000FF, 0);      // due, and left while the present is held
    deliver(0xFF0000, kHour);  // ahead of its time
    hold.release();
    platform::hostScreenSync();
    screenshot();
    deliver(0xFFFFFF, 0);
    platform::hostScreenSync();
    screenshot();
    platform::hostScreenSetScreenshotHandler({});
    std::lock_guard lock(mutex);
    EXPECT_EQ(middle_of_shots, (std::vector<uint32_t>{0x0000FF, 0xFFFFFF}))
        << "the frame that was due, not the one ahead; then the one due at once in its place";
}

// The window's mailbox holds a frame shown before (the screen thread swaps
// it for the one it takes), and takes from each composed frame only the
// rows changed since that one: whichever frames the screen thread took,
// what it shows (what F12 saves) is the last frame whole. Each frame turns
// one more row band white; the window takes some of them and not others.
TEST_F(WindowTest, ShowsTheLastFrameWholeFromTheRowsThatChanged) {
    std::vector<uint32_t> shot;
    platform::hostScreenSetScreenshotHandler(
        [&shot](const std::vector<uint32_t>& pixels, int, int) { shot = pixels; });
    platform::biosSetVideoMode(0x13);
    platform::MonitorPicture p;
    p.width_px = 328;
    p.height_px = 480;
    p.pixels_xrgb.assign(static_cast<size_t>(p.width_px) * p.height_px, 0x000080u);
    p.row_changed_at.assign(static_cast<size_t>(p.height_px), 1);
    p.frame_rate_mhz = 59940;
    const bool taken[] = {true, false, false, true, true, false, true};
    for (int frame = 0; frame < 7; ++frame) {
        p.frame_number = static_cast<uint64_t>(frame + 1);
        for (int y = frame * 40; y < frame * 40 + 30; ++y) {
            std::fill_n(p.pixels_xrgb.begin() + static_cast<std::ptrdiff_t>(y) * p.width_px,
                        p.width_px, 0xFFFFFFu);
            p.row_changed_at[static_cast<size_t>(y)] = p.frame_number;
        }
        p.blank_start_ns = platform::machineClock().now_ns();
        platform::testDeliverMonitorPicture(p);
        if (!taken[frame]) continue;
        platform::hostScreenSync();
        shot.clear();
        pushKey(SDLK_F12);
        platform::hostScreenSync();
        EXPECT_TRUE(shot == p.pixels_xrgb) << "after frame " << frame;
    }
    platform::hostScreenSetScreenshotHandler({});
}

struct NoDisplayCase {
    const char* name;
    const char* display;
    const char* driver;
};
void PrintTo(const NoDisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, StartFailsWithAOneLineReason) {
    ScopedEnv display("DISPLAY", GetParam().display);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv driver("SDL_VIDEODRIVER", GetParam().driver);
    std::string error;
    platform::HostScreenOptions options;
    EXPECT_FALSE(platform::hostScreenStart(options, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
    platform::hostScreenStop();
}

INSTANTIATE_TEST_SUITE_P(Hosts, NoDisplay,
                         ::testing::Values(NoDisplayCase{"display_unset", nullptr, nullptr},
                                           NoDisplayCase{"offscreen_driver", nullptr, "offscreen"},
                                           NoDisplayCase{"dummy_driver", nullptr, "dummy"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Headless, StartsWithoutVideoAndOpensNoWindow) {
    ScopedEnv display("DISPLAY", nullptr);
    platform::useVirtualClock();
    platform::vga::resetAdapter();
    platform::HostScreenOptions options;
    options.headless = true;
    std::string error;
    ASSERT_TRUE(platform::hostScreenStart(options, error)) << error;
    platform::biosSetVideoMode(0x13);
    EXPECT_FALSE(platform::hostScreenWindowOpen());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_FALSE(platform::hostScreenKeyWaiting());
    platform::hostScreenStop();
}

}  // namespace
