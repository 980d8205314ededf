// The host screen of the web page: a canvas showing the composed VGA
// picture. The page shows the canvas while the adapter is in a graphics mode
// and the text screen otherwise; the canvas holds the picture at its own size
// and the page scales it with sharp pixels into the largest 4:3 box that
// fits, so resizing and fullscreen are the page's business.
//
// Keys all reach the program as terminal bytes (web_terminal.cpp): in a page
// there is one keyboard, so the "window" has no queue of its own. The key
// test's event pump is where the page gets its turn in runs that never wait
// (offline), and where it learns how far the show is.
#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "host/host_screen.h"
#include "trace/frame_trace.h"
#include "vga/monitor.h"
#include "vga/vga_model.h"
#include "web_host.h"

namespace platform {
namespace {

// How long the program may run without a wait before the page gets its turn.
constexpr double kYieldEveryMs = 25;

// The page's clock at a time of the machine's clock.
double pageMsAt(TimeNs time_ns) {
    return web_now_ms() - static_cast<double>(machineClock().now_ns() - time_ns) / 1e6;
}

class WebScreen final : public MonitorSink {
  public:
    void onGraphicsMode(bool graphics) override { web_screen_mode(graphics ? 1 : 0); }
    void onFrame(const MonitorPicture& picture) override {
        // The canvas keeps what it was given: only the rows that changed go
        // over, and a still picture (most of the show) costs the page nothing.
        const MonitorRows rows = changedRows(shown_, picture);
        if (rows.first_row == rows.end_row) return;
        const size_t width = static_cast<size_t>(picture.width_px);
        const size_t first = static_cast<size_t>(rows.first_row) * width;
        const size_t end = static_cast<size_t>(rows.end_row) * width;
        if (shown_.width_px != picture.width_px || shown_.height_px != picture.height_px) {
            shown_.width_px = picture.width_px;
            shown_.height_px = picture.height_px;
            shown_.pixels_xrgb.assign(picture.pixels_xrgb.size(), 0);
            rgba_.resize(picture.pixels_xrgb.size());
        }
        // 0x00RRGGBB to the canvas's bytes R, G, B, A: one little-endian word a pixel.
        uint32_t* out = rgba_.data() + first;
        for (size_t i = first; i < end; ++i) {
            const uint32_t xrgb = picture.pixels_xrgb[i];
            shown_.pixels_xrgb[i] = xrgb;
            *out++ = 0xFF000000u | (xrgb & 0x0000FF00u) | ((xrgb >> 16) & 0xFFu) |
                     ((xrgb & 0xFFu) << 16);
        }
        web_screen_frame(reinterpret_cast<const uint8_t*>(rgba_.data() + first), picture.width_px,
                         picture.height_px, rows.first_row, rows.end_row - rows.first_row,
                         pageMsAt(picture.retrace_start_ns));
    }
    // The canvas is drawn at the page's next frame whenever the picture
    // comes: a wait for the retrace need not wake the page once more for it.
    bool wantsFrameAtBlankingStart() const override { return false; }
    // A sink attached afresh sends its first picture whole.
    void forget() { shown_ = MonitorPicture{}; }

  private:
    MonitorPicture shown_;  // what the canvas holds
    std::vector<uint32_t> rgba_;
};

struct ScreenState {
    bool started = false;
    bool attached = false;
    WebScreen screen;
    double last_turn_ms = 0;
    uint64_t posted_frames = 0;
    double retrace_ms = 0;
};

ScreenState& state() {
    static ScreenState s;
    return s;
}

// The page's clock at the start of the latest retrace pulse, at which the VGA
// model presented the newest frame. The program goes on from that retrace
// only when the page wakes it, which is later by the page's timer slack.
double latestRetraceMs() {
    const vga::Timing timing = vga::currentTiming();
    if (timing.frame_rate_hz <= 0) return web_now_ms();
    const TimeNs now_ns = machineClock().now_ns();
    const auto frame_ns =
        static_cast<TimeNs>(static_cast<double>(kNsPerSecond) / timing.frame_rate_hz);
    return pageMsAt(vga::nextRetraceStartNs(now_ns - frame_ns));
}

void postState() {
    ScreenState& s = state();
    const TraceFrameState frame = traceFrameState();
    if (frame.presented != s.posted_frames) {
        s.posted_frames = frame.presented;
        s.retrace_ms = latestRetraceMs();
    }
    web_set_state(static_cast<double>(frame.presented), static_cast<int>(frame.position),
                  static_cast<int>(frame.row), s.retrace_ms);
}

}  // namespace

namespace web {

void wait(double ms) {
    postState();  // whatever the program is doing: the loading screen too
    web_wait_ms(ms);
    state().last_turn_ms = web_now_ms();
}

void yieldWhenDue() {
    if (web_now_ms() - state().last_turn_ms < kYieldEveryMs) return;
    wait(0);
}

}  // namespace web

bool hostScreenStart(const HostScreenOptions& options, std::string&) {
    hostScreenStop();
    ScreenState& s = state();
    s.started = true;
    s.last_turn_ms = web_now_ms();
    if (options.headless) return true;
    s.screen.forget();
    attachMonitorSink(&s.screen);
    s.attached = true;
    if (vga::graphicsMode()) web_screen_mode(1);
    return true;
}

void hostScreenStop() {
    ScreenState& s = state();
    if (!s.started) return;
    postState();
    if (s.attached) {
        detachMonitorSink(&s.screen);
        web_screen_mode(0);
    }
    s.attached = false;
    s.started = false;
}

void hostScreenPollEvents() {
    postState();
    web::yieldWhenDue();
}

bool hostScreenKeyWaiting() {
    hostScreenPollEvents();
    return false;
}

int hostScreenTakeKey() {
    return -1;
}

// The page saves its screenshots itself, from the canvas (its "screenshot"
// button): there is no F12 of the window's here.
void hostScreenSetScreenshotHandler(ScreenshotHandler) {}

}  // namespace platform
