// How soon the host window gets each frame on the real clock: from the
// start of the frame's vertical blanking, where the monitor has drawn it
// whole, to the moment the screen thread is about to present it (after
// scaling and uploading it). A presentFrame loop at 59.94 Hz changes the
// picture every frame, so every frame is presented; the loop's main thread
// sleeps as the program's does.
//
// Needs a display; a virtual one does:
//   xvfb-run -a -s "-screen 0 1280x1024x24" taskset -c 11-14
//       build/release/bench/vga/window_handover [SECONDS]
// (one line)
// Prints the spread of that delay over the frames presented, and the main
// thread's context switches a frame (how often it slept and woke).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/clock_testing.h"
#include "host/host_screen.h"
#include "host/host_screen_testing.h"
#include "vga/monitor.h"
#include "vga/vga_model.h"
#include "video/vga_display.h"

namespace {

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long threadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The blanking start of every composed frame, in the machine clock's time.
// It asks for nothing at the blanking start, so the window alone decides
// when frames are composed.
class BlankingStarts final : public platform::MonitorSink {
  public:
    void onGraphicsMode(bool) override {}
    void onFrame(const platform::MonitorPicture& picture) override {
        const auto t = platform::vga::currentTiming();
        const int lines = t.retrace_start_line - t.blank_start_line;
        const double line_ns = 1e9 / (t.frame_rate_hz * t.total_lines);
        blank_ns.push_back(picture.retrace_start_ns -
                           static_cast<platform::TimeNs>(lines * line_ns + 0.5));
    }
    bool wantsFrameAtBlankingStart() const override { return false; }
    std::vector<platform::TimeNs> blank_ns;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    platform::useRealClock();
    platform::HostScreenOptions options;
    options.window_width_px = 960;
    options.window_height_px = 720;
    std::string error;
    if (!platform::hostScreenStart(options, error)) {
        std::fprintf(stderr, "window_handover: %s\n", error.c_str());
        return 1;
    }
    std::mutex mutex;
    std::vector<int64_t> present_ns;  // steady clock, under mutex
    platform::hostScreenSetPresentHook([&] {
        const int64_t now = steadyNs();
        std::lock_guard lock(mutex);
        present_ns.push_back(now);
    });
    BlankingStarts frames;
    platform::attachMonitorSink(&frames);
    platform::vga::resetAdapter();
    setVideoMode(0x13);
    setTiming60Hz();
    // The machine clock against the steady clock (both the host's monotonic).
    const int64_t offset_ns = steadyNs() - platform::machineClock().now_ns();

    presentFrame();
    const long switches_before = threadSwitches();
    const platform::TimeNs end_ns =
        platform::machineClock().now_ns() + seconds * platform::kNsPerSecond;
    int loops = 0;
    while (platform::machineClock().now_ns() < end_ns) {
        for (int i = 0; i < kFrameBufferBytes; ++i)
            FrameBuffer[i] = static_cast<uint8_t>(i * 31 + loops);
        presentFrame();
        ++loops;
    }
    const long switches = threadSwitches() - switches_before;
    platform::hostScreenSync();
    platform::hostScreenSetPresentHook({});
    platform::detachMonitorSink(&frames);
    platform::hostScreenStop();

    // Each present shows the newest frame whose blanking start it follows.
    std::vector<double> delay_us;
    {
        std::lock_guard lock(mutex);
        size_t f = 0;
        for (int64_t at : present_ns) {
            const platform::TimeNs at_ns = at - offset_ns;
            while (f + 1 < frames.blank_ns.size() && frames.blank_ns[f + 1] <= at_ns) ++f;
            if (frames.blank_ns.empty() || frames.blank_ns[f] > at_ns) continue;
            delay_us.push_back(static_cast<double>(at_ns - frames.blank_ns[f]) / 1e3);
        }
    }
    if (delay_us.empty()) {
        std::fprintf(stderr, "window_handover: no frame presented\n");
        return 1;
    }
    std::sort(delay_us.begin(), delay_us.end());
    auto at = [&delay_us](double q) {
        return delay_us[static_cast<size_t>(q * static_cast<double>(delay_us.size() - 1))];
    };
    std::printf(
        "%d frames, %zu composed, %zu presented; main thread %.2f context switches a frame\n",
        loops, frames.blank_ns.size(), delay_us.size(), static_cast<double>(switches) / loops);
    std::printf(
        "blanking start to present: p10 %.0f us, p50 %.0f us, p90 %.0f us, p99 %.0f us, "
        "max %.0f us\n",
        at(0.1), at(0.5), at(0.9), at(0.99), at(1.0));
    return 0;
}
