// The display's costs: composing a monitor frame, the frame copy, and the CPU
// that a presentFrame loop takes on the real clock (the retrace wait must
// sleep, not spin).
//
//   build/<dir>/bench/vga/vga_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>

#include "core/clock.h"
#include "core/clock_testing.h"
#include "vga/monitor.h"
#include "vga/ports.h"
#include "vga/vga_model.h"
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

// One display frame on the virtual clock with a sink attached: the beam
// arithmetic, the composition of the 328x480 picture and its delivery.
void BM_ComposeAndDeliverFrame(benchmark::State& state) {
    platform::useVirtualClock();
    startDemoMode();
    CountingSink sink;
    platform::attachMonitorSink(&sink);
    for (auto _ : state) presentFrame();
    platform::detachMonitorSink(&sink);
    benchmark::DoNotOptimize(sink.checksum);
    state.counters["frames_composed"] = static_cast<double>(sink.frames);
}
BENCHMARK(BM_ComposeAndDeliverFrame);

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

}  // namespace

BENCHMARK_MAIN();
