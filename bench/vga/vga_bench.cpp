// The display's costs: composing a monitor frame, the frame copy, and the CPU
// that a presentFrame loop takes on the real clock (the retrace wait must
// sleep, not spin).
//
//   build/<dir>/bench/vga/vga_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/clock_testing.h"
#include "vga/monitor.h"
#include "vga/ports.h"
#include "vga/vga_model.h"
#include "vga/vga_testing.h"
#include "video/picture.h"
#include "video/vga_display.h"

namespace {

class CountingSink : public platform::MonitorSink {
  public:
    void onGraphicsMode(bool) override {}
    void onFrame(const platform::MonitorPicture& picture) override {
        checksum += picture.pixels_xrgb[picture.pixels_xrgb.size() / 2];
        ++frames;
    }
    uint64_t checksum = 0;
    int64_t frames = 0;
};

void startDemoMode() {
    platform::vga::resetAdapter();
    setVideoMode(0x13);
    setTiming60Hz();
    for (int i = 0; i < kFrameBufferBytes; ++i) FrameBuffer[i] = static_cast<uint8_t>(i * 31);
    copyFrameToScreen();
}

// What changes from one frame to the next in BM_ComposeAndDeliverFrame.
enum FrameChange : int64_t {
    kNothing,     // the show's still picture, copied to video memory again
    kOneByte,     // one byte of the frame buffer
    kOneDacEntry  // one palette entry: every picture row is composed
};

// One display frame on the virtual clock with a sink attached: the frame
// buffer's copy to video memory, the beam arithmetic, the composition of the
// 328x480 picture and its delivery. range(0) is what changes each frame
// (FrameChange); with range(1) = 0 every row is composed whole, as if
// nothing had stayed.
void BM_ComposeAndDeliverFrame(benchmark::State& state) {
    platform::useVirtualClock();
    startDemoMode();
    platform::vga::setComposeReuse(state.range(1) != 0);
    CountingSink sink;
    platform::attachMonitorSink(&sink);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        if (state.range(0) == kOneByte) FrameBuffer[(frame * 4099) % kFrameBufferBytes] ^= 1;
        if (state.range(0) == kOneDacEntry) setPaletteEntry(7, frame & 0x3F, 0, 0);
        presentFrame();
    }
    platform::detachMonitorSink(&sink);
    platform::vga::setComposeReuse(true);
    benchmark::DoNotOptimize(sink.checksum);
    state.counters["frames_composed"] = static_cast<double>(sink.frames);
}
BENCHMARK(BM_ComposeAndDeliverFrame)
    ->ArgNames({"change", "keep_rows"})
    ->Args({kNothing, 1})
    ->Args({kOneByte, 1})
    ->Args({kOneDacEntry, 1})
    ->Args({kNothing, 0})
    ->Unit(benchmark::kMicrosecond);

// The same with nobody watching: the model skips composing.
void BM_PresentFrameVirtualNoSink(benchmark::State& state) {
    platform::useVirtualClock();
    startDemoMode();
    for (auto _ : state) presentFrame();
}
BENCHMARK(BM_PresentFrameVirtualNoSink);

void BM_CopyFrameToScreen(benchmark::State& state) {
    for (auto _ : state) {
        copyFrameToScreen();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBufferBytes);
}
BENCHMARK(BM_CopyFrameToScreen);

// One picture frame's own work as the demo does it, without the retrace
// wait: the 256-entry palette through the DAC ports (1024 port writes), the
// picture into the frame buffer and the frame buffer into video memory. On
// the real clock, as in a run; with range(0) = 1 a sink is attached (a window
// or a recording), so the writes keep the composition in step.
void BM_PictureFramePortsAndCopies(benchmark::State& state) {
    platform::useRealClock();
    startDemoMode();
    CountingSink sink;
    if (state.range(0) != 0) platform::attachMonitorSink(&sink);
    std::vector<uint8_t> pixels(kPicturePixelBytes);
    std::vector<uint8_t> palette(kPicturePaletteBytes);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i % 64);
    Picture picture;
    picture.pixels = pixels.data();
    picture.palette = palette.data();
    for (auto _ : state) {
        showPicture(picture, 256);
        copyFrameToScreen();
        benchmark::ClobberMemory();
    }
    platform::detachMonitorSink(&sink);
    platform::useVirtualClock();
}
BENCHMARK(BM_PictureFramePortsAndCopies)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The palette alone: 256 entries through the DAC ports, headless on the real
// clock.
void BM_PaletteUpload(benchmark::State& state) {
    platform::useRealClock();
    startDemoMode();
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            const auto c = static_cast<uint8_t>(i & 0x3F);
            setPaletteEntry(static_cast<uint8_t>(i), c, c, c);
        }
    }
    platform::useVirtualClock();
}
BENCHMARK(BM_PaletteUpload)->Unit(benchmark::kMicrosecond);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// presentFrame at 59.94 Hz on the real clock, headless, for `range(0)`
// seconds; with range(1) = 1 a sink is attached, so every frame is composed.
void BM_PresentFrameRealClockCpu(benchmark::State& state) {
    platform::useRealClock();
    startDemoMode();
    CountingSink sink;
    if (state.range(1) != 0) platform::attachMonitorSink(&sink);
    const double seconds = static_cast<double>(state.range(0));
    double cpu_used = 0;
    double wall_used = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        presentFrame();
        const double cpu_start = cpuSeconds();
        const platform::TimeNs wall_start = platform::machineClock().now_ns();
        const platform::TimeNs end = wall_start + static_cast<platform::TimeNs>(seconds * 1e9);
        while (platform::machineClock().now_ns() < end) {
            presentFrame();
            ++frames;
        }
        cpu_used += cpuSeconds() - cpu_start;
        wall_used += static_cast<double>(platform::machineClock().now_ns() - wall_start) / 1e9;
    }
    platform::detachMonitorSink(&sink);
    state.counters["cpu_percent_of_core"] = 100.0 * cpu_used / wall_used;
    state.counters["frames_per_second"] = static_cast<double>(frames) / wall_used;
    platform::useVirtualClock();
}
BENCHMARK(BM_PresentFrameRealClockCpu)
    ->Args({3, 0})
    ->Args({3, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// How late the real-clock retrace wait returns after the retrace start it
// waited for, over `range(0)` seconds of presentFrame at 59.94 Hz, headless.
// The budget is the blanking after the retrace start, where the program
// writes its next palette: 0.95 ms in the 70 Hz mode, 2.3 ms at 59.94 Hz.
void BM_RetraceWaitLateness(benchmark::State& state) {
    platform::useRealClock();
    startDemoMode();
    std::vector<platform::TimeNs> late_ns;
    for (auto _ : state) {
        presentFrame();
        const platform::TimeNs end =
            platform::machineClock().now_ns() + state.range(0) * platform::kNsPerSecond;
        while (platform::machineClock().now_ns() < end) {
            // The retrace presentFrame returns at: the first one after the
            // pulse in progress, if any, has ended.
            const platform::TimeNs now_ns = platform::machineClock().now_ns();
            const platform::TimeNs edge_ns = platform::vga::nextRetraceStartNs(now_ns);
            presentFrame();
            late_ns.push_back(platform::machineClock().now_ns() - edge_ns);
        }
    }
    std::sort(late_ns.begin(), late_ns.end());
    auto at = [&late_ns](double q) {
        return static_cast<double>(
                   late_ns[static_cast<size_t>(q * static_cast<double>(late_ns.size() - 1))]) /
               1e3;
    };
    state.counters["late_us_p50"] = at(0.5);
    state.counters["late_us_p99"] = at(0.99);
    state.counters["late_us_max"] = at(1.0);
    state.counters["budget_us"] = 950;
    platform::useVirtualClock();
}
BENCHMARK(BM_RetraceWaitLateness)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
