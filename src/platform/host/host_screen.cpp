// The host screen: an SDL2 window showing the composed VGA picture, or
// nothing at all when headless.
//
// The window is a monitor sink. It opens when the adapter enters a graphics
// mode and closes when it returns to text mode, where the terminal is the
// screen. How it draws a frame is host_window.cpp's; which keys count is
// host_keys.cpp's. This file is the screen thread and its mailbox.
//
// The VGA model's retrace is the program's only pace, so nothing here may
// hold up the thread that runs the machine. All of SDL's video lives on a
// screen thread of its own: it creates the window and the renderer, pumps
// the window's events and presents. The machine's thread only leaves the
// newest composed frame in a one-frame mailbox and goes on. With vsync (the
// default) a present waits for the host's vertical blank on the screen
// thread alone; a frame that arrives meanwhile replaces the one waiting, so
// where the rates differ a frame is shown twice or skipped, and the picture
// never tears. With --vsync off frames are presented as soon as they come.
//
// The screen thread presents only what changed: a frame equal to the one on
// screen is not uploaded or presented again, unless the window was exposed
// or resized.
//
// Keys pressed in the window queue up for the program's key test; only keys
// that a PC keyboard puts in its buffer count. F12 is the window's own: it
// saves a screenshot through the handler the machine set, and the program
// never sees it. Closing the window counts as a
// key (Esc) and also asks the machine to end.
#include "host/host_screen.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/life.h"
#include "host/host_screen_testing.h"
#include "host_display_loss.h"
#include "host_keys.h"
#include "host_window.h"
#include "vga/monitor.h"
#include "vga/vga_model.h"

namespace platform {
namespace {

// The screen thread wakes for every frame and request; with a window open it
// also looks at the window's events at least this often, and without one
// (text mode) at this slower pace.
constexpr auto kEventPoll = std::chrono::milliseconds(20);
constexpr auto kIdleWait = std::chrono::milliseconds(250);
// How long the machine's thread waits for the screen thread to open or close
// the window (only at mode sets) or to answer a test.
constexpr auto kAnswerWait = std::chrono::seconds(10);

// What the machine's thread and the screen thread share, under `mutex`.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable work;  // something for the screen thread
    bool work_pending = false;
    std::condition_variable answered;  // the screen thread has acted on a request
    // From the machine's thread.
    bool stop = false;
    bool want_window = false;
    uint64_t window_requests = 0;
    MonitorPicture frame;  // the newest composed frame not yet taken
    uint64_t frames_left = 0;
    bool capture_wanted = false;
    uint64_t syncs_asked = 0;
    std::function<void()> present_hook;
    ScreenshotHandler screenshot_handler;
    // From the screen thread.
    uint64_t window_requests_done = 0;
    bool window_open = false;
    uint64_t syncs_done = 0;
    std::deque<int> keys;
    bool capture_done = false;
    HostScreenCapture capture;

    // Back to the state before the screen thread starts.
    void clear() {
        work_pending = false;
        stop = false;
        want_window = false;
        window_requests = window_requests_done = 0;
        frame = {};
        frames_left = 0;
        capture_wanted = capture_done = false;
        capture = {};
        syncs_asked = syncs_done = 0;
        window_open = false;
        keys.clear();
    }
};

class ScreenThread final : public MonitorSink {
  public:
    // Starts the thread, which brings up SDL's video; false with a reason
    // when there is no real display.
    bool start(const HostScreenOptions& options, std::string& error) {
        options_ = options;
        std::promise<std::string> started;
        auto result = started.get_future();
        thread_ = std::thread([this, &started] { run(started); });
        error = result.get();
        if (!error.empty()) {
            thread_.join();
            return false;
        }
        return true;
    }

    void stop() {
        if (!thread_.joinable()) return;
        if (lost_.load()) {
            // Held for good where the connection broke: SDL's video is left
            // as it is.
            thread_.detach();
            return;
        }
        {
            std::lock_guard lock(box_.mutex);
            box_.stop = true;
        }
        wake();
        thread_.join();
        std::lock_guard lock(box_.mutex);
        box_.clear();
    }

    // --- the machine's thread ---------------------------------------------

    void onGraphicsMode(bool graphics) override { setWindowWanted(graphics); }

    void onFrame(const MonitorPicture& picture) override {
        {
            std::lock_guard lock(box_.mutex);
            if (!box_.want_window) return;
            box_.frame.width_px = picture.width_px;
            box_.frame.height_px = picture.height_px;
            box_.frame.pixels_xrgb.assign(picture.pixels_xrgb.begin(), picture.pixels_xrgb.end());
            box_.frame.frame_start_ns = picture.frame_start_ns;
            box_.frame.retrace_start_ns = picture.retrace_start_ns;
            box_.frame.frame_rate_mhz = picture.frame_rate_mhz;
            ++box_.frames_left;
        }
        wake();
    }

    void setWindowWanted(bool wanted) {
        std::unique_lock lock(box_.mutex);
        box_.want_window = wanted;
        const uint64_t request = ++box_.window_requests;
        lock.unlock();
        wake();
        lock.lock();
        box_.answered.wait_for(lock, kAnswerWait, [&] {
            return box_.window_requests_done >= request || lost_.load();
        });
    }

    bool windowOpen() {
        std::lock_guard lock(box_.mutex);
        return box_.window_open;
    }

    bool keyWaiting() {
        std::lock_guard lock(box_.mutex);
        return !box_.keys.empty();
    }

    int takeKey() {
        std::lock_guard lock(box_.mutex);
        if (box_.keys.empty()) return -1;
        const int key = box_.keys.front();
        box_.keys.pop_front();
        return key;
    }

    void sync() {
        std::unique_lock lock(box_.mutex);
        const uint64_t asked = ++box_.syncs_asked;
        lock.unlock();
        wake();
        lock.lock();
        box_.answered.wait_for(lock, kAnswerWait,
                               [&] { return box_.syncs_done >= asked || lost_.load(); });
    }

    void requestCapture() {
        std::lock_guard lock(box_.mutex);
        box_.capture_wanted = true;
        box_.capture_done = false;
        box_.capture.valid = false;
    }

    const HostScreenCapture& capture() {
        std::unique_lock lock(box_.mutex);
        box_.answered.wait_for(lock, kAnswerWait, [&] {
            return !box_.capture_wanted || box_.capture_done || lost_.load();
        });
        return box_.capture;
    }

    void setScreenshotHandler(ScreenshotHandler handler) {
        std::lock_guard lock(box_.mutex);
        box_.screenshot_handler = std::move(handler);
    }

    void setPresentHook(std::function<void()> hook) {
        std::lock_guard lock(box_.mutex);
        box_.present_hook = std::move(hook);
    }

  private:
    // Wakes the screen thread. (Not with an SDL event: SDL's X11 back end
    // would then wake it with an X request of this thread's own, against a
    // window the screen thread may be closing.)
    void wake() {
        {
            std::lock_guard lock(box_.mutex);
            box_.work_pending = true;
        }
        box_.work.notify_one();
    }

    // --- the screen thread ------------------------------------------------

    void run(std::promise<std::string>& started) {
        std::string error;
        if (!startVideo(error)) {
            started.set_value(error);
            return;
        }
        started.set_value("");
        for (;;) {
            {
                std::unique_lock lock(box_.mutex);
                box_.work.wait_for(lock, window_.isOpen() ? kEventPoll : kIdleWait,
                                   [&] { return box_.work_pending; });
                box_.work_pending = false;
            }
            SDL_Event event;
            while (SDL_PollEvent(&event) != 0) handle(event);
            if (!serveRequests()) break;
        }
        closeWindow();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool startVideo(std::string& error) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = std::string("no display available (") + SDL_GetError() + "); use --headless";
            return false;
        }
        const char* driver = SDL_GetCurrentVideoDriver();
        const bool real = driver != nullptr && std::strcmp(driver, "offscreen") != 0 &&
                          std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "evdev") != 0;
        if (!real) {
            error = std::string("no display available (SDL video driver \"") +
                    (driver ? driver : "none") + "\"); use --headless";
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return false;
        }
        watchDisplayConnection([this] { displayLost(); });
        return true;
    }

    // The connection to the display broke (on the screen thread, which is
    // then held): the machine's waits for this thread end, and the run ends
    // as a failure.
    void displayLost() {
        {
            std::lock_guard lock(box_.mutex);
            lost_.store(true);
        }
        box_.answered.notify_all();
        requestMachineEndByFailure();
    }

    void handle(const SDL_Event& event) {
        switch (event.type) {
            case SDL_QUIT:
                reportClose();
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) reportClose();
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    dirty_ = true;
                break;
            case SDL_KEYDOWN:
                if (isScreenshotKey(event.key.keysym.sym)) {
                    if (event.key.repeat == 0) takeScreenshot();
                    break;
                }
                if (event.key.repeat == 0 && isBufferedKey(event.key.keysym.sym)) {
                    std::lock_guard lock(box_.mutex);
                    box_.keys.push_back(keyCode(event.key.keysym.sym));
                }
                break;
            default:
                break;
        }
    }

    // The picture on screen goes to the handler, outside the lock.
    void takeScreenshot() {
        ScreenshotHandler handler;
        {
            std::lock_guard lock(box_.mutex);
            handler = box_.screenshot_handler;
        }
        if (handler && window_.isOpen() && !shown_.pixels_xrgb.empty())
            handler(shown_.pixels_xrgb, shown_.width_px, shown_.height_px);
    }

    void reportClose() {
        if (close_reported_) return;
        close_reported_ = true;
        {
            std::lock_guard lock(box_.mutex);
            box_.keys.push_back(kEscKey);
        }
        requestMachineEnd();
    }

    // Acts on what the machine's thread asked for; false once it asked the
    // thread to stop.
    bool serveRequests() {
        std::unique_lock lock(box_.mutex);
        if (box_.stop) return false;
        const bool want_window = box_.want_window;
        const uint64_t window_requests = box_.window_requests;
        const uint64_t syncs = box_.syncs_asked;
        const bool new_frame = box_.frames_left > 0;
        if (new_frame) {
            std::swap(shown_next_, box_.frame);
            box_.frames_left = 0;
        }
        const bool capture_wanted = box_.capture_wanted && !box_.capture_done;
        std::function<void()> hook = box_.present_hook;
        lock.unlock();

        if (want_window && !window_.isOpen()) openWindow();
        if (!want_window && window_.isOpen()) closeWindow();
        lock.lock();
        box_.window_open = window_.isOpen();
        box_.window_requests_done = window_requests;
        lock.unlock();
        box_.answered.notify_all();

        if (window_.isOpen() && (new_frame || (dirty_ && !shown_.pixels_xrgb.empty()))) {
            MonitorRows changed;
            if (new_frame) {
                changed = changedRows(shown_, shown_next_);
                const bool same = changed.first_row == changed.end_row;
                std::swap(shown_, shown_next_);
                if (same && !dirty_ && !capture_wanted) return answerSyncs(syncs);
            }
            present(capture_wanted, changed, hook);
        }
        return answerSyncs(syncs);
    }

    bool answerSyncs(uint64_t syncs) {
        {
            std::lock_guard lock(box_.mutex);
            box_.syncs_done = syncs;
        }
        box_.answered.notify_all();
        return true;
    }

    void openWindow() {
        if (!window_.open(options_)) return;
        close_reported_ = false;
        dirty_ = false;
        shown_.pixels_xrgb.clear();
    }

    void closeWindow() { window_.close(); }

    void present(bool capture_wanted, MonitorRows changed, const std::function<void()>& hook) {
        HostScreenCapture capture;
        if (!window_.present(shown_, changed, capture_wanted ? &capture : nullptr, hook)) return;
        dirty_ = false;
        if (!capture_wanted) return;
        {
            std::lock_guard lock(box_.mutex);
            box_.capture = std::move(capture);
            box_.capture_done = true;
            box_.capture_wanted = false;
        }
        box_.answered.notify_all();
    }

    HostScreenOptions options_;  // set before the screen thread starts
    std::thread thread_;         // the machine's thread only (started and joined there)
    // The display's connection broke; set on the screen thread under
    // box_.mutex, read by the machine's thread.
    std::atomic<bool> lost_{false};
    Mailbox box_;
    // The screen thread's own.
    HostWindow window_;
    bool dirty_ = false;
    bool close_reported_ = false;
    MonitorPicture shown_;       // on screen
    MonitorPicture shown_next_;  // taken from the mailbox
};

struct HostScreen {
    bool started = false;
    bool windowed = false;
    ScreenThread screen;
};

// Never destroyed: it owns the screen thread, which an exit() on another
// thread must not find joinable in a destructor.
HostScreen& hostScreen() {
    static HostScreen& screen = *new HostScreen;
    return screen;
}

// A display server is named in the environment, or a video driver is chosen
// explicitly (which SDL then checks itself).
bool displayInEnvironment() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

bool hostScreenStart(const HostScreenOptions& options, std::string& error) {
    HostScreen& host = hostScreen();
    hostScreenStop();
    host.started = true;
    if (options.headless) return true;
    if (!displayInEnvironment()) {
        // Said before SDL is asked: its back ends would print complaints of
        // their own on the way to the offscreen driver.
        error = "no display available (neither DISPLAY nor WAYLAND_DISPLAY is set); use --headless";
        host.started = false;
        return false;
    }
    if (!host.screen.start(options, error)) {
        host.started = false;
        return false;
    }
    host.windowed = true;
    attachMonitorSink(&host.screen);
    if (vga::graphicsMode()) host.screen.setWindowWanted(true);
    return true;
}

void hostScreenStop() {
    HostScreen& host = hostScreen();
    if (!host.started) return;
    if (host.windowed) {
        detachMonitorSink(&host.screen);
        host.screen.stop();
    }
    host.windowed = false;
    host.started = false;
}

bool hostScreenKeyWaiting() {
    HostScreen& host = hostScreen();
    return host.windowed && host.screen.keyWaiting();
}

int hostScreenTakeKey() {
    HostScreen& host = hostScreen();
    return host.windowed ? host.screen.takeKey() : -1;
}

void hostScreenSetScreenshotHandler(ScreenshotHandler handler) {
    hostScreen().screen.setScreenshotHandler(std::move(handler));
}

bool hostScreenWindowOpen() {
    HostScreen& host = hostScreen();
    return host.windowed && host.screen.windowOpen();
}
void hostScreenRequestCapture() {
    hostScreen().screen.requestCapture();
}
const HostScreenCapture& hostScreenCapture() {
    return hostScreen().screen.capture();
}
void hostScreenSync() {
    HostScreen& host = hostScreen();
    if (host.windowed) host.screen.sync();
}
void hostScreenSetPresentHook(std::function<void()> hook) {
    hostScreen().screen.setPresentHook(std::move(hook));
}

}  // namespace platform
