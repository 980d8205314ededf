// The wobble scene's cost per display frame, beside a plain copy of one
// 64000-byte frame for scale. The frame time at 59.94 Hz is 16.68 ms; the
// "frame_share_pct" counter gives drawWobbleFrame's share of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/wobble.h"
#include "image/picture_set.h"
#include "music/music_player.h"
#include "video/vga_display.h"

namespace {

constexpr double kFrameNs = 1e9 / 59.94;

std::vector<uint8_t> gPixels(kPicturePixelBytes);
std::vector<uint8_t> gPalette(kPicturePaletteBytes);

void prepareScene() {
    for (size_t i = 0; i < gPixels.size(); ++i) gPixels[i] = static_cast<uint8_t>(i * 31 + i / 320);
    PictureSet.isomaku.pixels = gPixels.data();
    PictureSet.isomaku.palette = gPalette.data();
    // The palette and picture upload happens once per run, not per frame.
    wobblePictureShown = true;
}

void BM_DrawWobbleFrame(benchmark::State& state) {
    prepareScene();
    int32_t frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frameCount.store(frame++, std::memory_order_relaxed);
        drawWobbleFrame();
        benchmark::DoNotOptimize(FrameBuffer);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(state.iterations() * kFrameBufferBytes);
    state.counters["frame_share_pct"] =
        100.0 * elapsed.count() / static_cast<double>(state.iterations()) / kFrameNs;
}
BENCHMARK(BM_DrawWobbleFrame);

// The same frame the long way: the three stages one after the other, through
// every cell of WobbleGrid.
void BM_ThreeStages(benchmark::State& state) {
    prepareScene();
    int32_t frame = 0;
    for (auto _ : state) {
        frameCount.store(frame++, std::memory_order_relaxed);
        computeGridPoints();
        fillGridGaps();
        remapPicture();
        benchmark::DoNotOptimize(FrameBuffer);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBufferBytes);
}
BENCHMARK(BM_ThreeStages);

void BM_Stage(benchmark::State& state, void (*stage)()) {
    prepareScene();
    frameCount.store(0);
    computeGridPoints();
    fillGridGaps();
    for (auto _ : state) {
        stage();
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_Stage, computeGridPoints, computeGridPoints);
BENCHMARK_CAPTURE(BM_Stage, fillGridGaps, fillGridGaps);
BENCHMARK_CAPTURE(BM_Stage, remapPicture, remapPicture);

// The yardstick: one plain 64000-byte frame copy.
void BM_FrameCopy(benchmark::State& state) {
    std::vector<uint8_t> source(kFrameBufferBytes, 3);
    for (auto _ : state) {
        std::memcpy(FrameBuffer, source.data(), source.size());
        benchmark::DoNotOptimize(FrameBuffer);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBufferBytes);
}
BENCHMARK(BM_FrameCopy);

}  // namespace
