// Per-frame costs of recording. The video target does one even scale per new
// display frame (of the rows that changed), converts it to yuv420p and pipes
// it to the encoder; the folder target adds one PNG per frame on its workers. The
// scaling runs on the writer thread, beside the run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "recorder/recorder_testing.h"
#include "vga/monitor_scale.h"

namespace {

using namespace platform;

// A composed 320x200 frame with its border as the monitor shows it.
constexpr int kComposedWidthPx = 328;
constexpr int kComposedHeightPx = 480;

std::vector<uint32_t> composedFrame() {
    std::mt19937 random(3);
    std::vector<uint32_t> frame(static_cast<size_t>(kComposedWidthPx) * kComposedHeightPx);
    // Blocks of 2x2 like a doubled 320x200 picture, colours from a 256-entry palette.
    std::vector<uint32_t> palette(256);
    for (uint32_t& c : palette) c = random() & 0xFFFFFF;
    for (int y = 0; y < kComposedHeightPx; y += 2) {
        for (int x = 0; x < kComposedWidthPx; x += 2) {
            const uint32_t c = palette[(x / 6 + y / 10 + (random() & 3)) & 255];
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx)
                    frame[static_cast<size_t>(y + dy) * kComposedWidthPx + x + dx] = c;
            }
        }
    }
    return frame;
}

// A whole frame scaled to each capture size (the argument: its height).
void BM_ScaleComposedFrameToCaptureSize(benchmark::State& state) {
    const std::vector<uint32_t> frame = composedFrame();
    const int height = static_cast<int>(state.range(0));
    const int width = height * 4 / 3;
    std::vector<uint32_t> scaled(static_cast<size_t>(width) * height);
    MonitorScaler scaler;
    for (auto _ : state) {
        scaler.scale(frame.data(), kComposedWidthPx, kComposedHeightPx, scaled.data(), width,
                     height);
        benchmark::DoNotOptimize(scaled.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(scaled.size() * 4));
}
BENCHMARK(BM_ScaleComposedFrameToCaptureSize)
    ->Arg(720)
    ->Arg(1080)
    ->Arg(1440)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond);

// A scaled frame converted to the encoder's yuv420p (the argument: its
// height), as the video target does for each frame that changed; frames of
// a million pixels or more in strips on threads.
void BM_ConvertScaledFrameToYuv420(benchmark::State& state) {
    const std::vector<uint32_t> frame = composedFrame();
    const int height = static_cast<int>(state.range(0));
    const int width = height * 4 / 3;
    std::vector<uint32_t> scaled(static_cast<size_t>(width) * height);
    MonitorScaler scaler;
    scaler.scale(frame.data(), kComposedWidthPx, kComposedHeightPx, scaled.data(), width, height);
    std::vector<uint8_t> yuv;
    for (auto _ : state) {
        rec::xrgbToYuv420(scaled.data(), width, height, yuv);
        benchmark::DoNotOptimize(yuv.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(scaled.size() * 4));
}
BENCHMARK(BM_ConvertScaledFrameToYuv420)
    ->Arg(720)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EncodePngOfAVideoSizedFrame(benchmark::State& state) {
    const std::vector<uint32_t> frame = composedFrame();
    std::vector<uint32_t> scaled(static_cast<size_t>(rec::kOutputWidthPx) * rec::kOutputHeightPx);
    MonitorScaler scaler;
    scaler.scale(frame.data(), kComposedWidthPx, kComposedHeightPx, scaled.data(),
                 rec::kOutputWidthPx, rec::kOutputHeightPx);
    size_t bytes = 0;
    rec::PngEncoder encoder;
    for (auto _ : state) {
        const std::vector<uint8_t>& png =
            encoder.encode(scaled.data(), rec::kOutputWidthPx, rec::kOutputHeightPx);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePngOfAVideoSizedFrame)->Unit(benchmark::kMillisecond);

// Slotting a whole run's worth of 59.94 Hz frames (two minutes).
void BM_SlotTwoMinutesOfFrames(benchmark::State& state) {
    constexpr TimeNs kPeriodNs = 16683217;
    for (auto _ : state) {
        rec::FrameSlotter slotter;
        int64_t slots = 0;
        for (int64_t k = 0; k < 7200; ++k) slots += slotter.slotsBefore(k * kPeriodNs);
        benchmark::DoNotOptimize(slots);
    }
}
BENCHMARK(BM_SlotTwoMinutesOfFrames);

}  // namespace

BENCHMARK_MAIN();
