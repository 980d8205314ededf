// The trace's cost per presented frame: the CRC-32 of one 64000-byte frame
// (the trace's own and zlib's), and a whole trace line for a frame that is
// the same as the one before (a compare, the CRC kept) and for one that is
// not (a compare, a copy, a CRC).
//
//   build/<dir>/bench/trace/trace_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trace/frame_crc.h"
#include "trace/frame_trace.h"

namespace {

constexpr size_t kFrameBytes = 64000;

std::vector<uint8_t> noiseFrame() {
    std::vector<uint8_t> frame(kFrameBytes);
    uint32_t seed = 1;
    for (uint8_t& b : frame) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return frame;
}

void BM_FrameCrc32(benchmark::State& state) {
    std::vector<uint8_t> frame = noiseFrame();
    for (auto _ : state) {
        frame[0] = static_cast<uint8_t>(frame[0] + 1);
        benchmark::DoNotOptimize(platform::frameCrc32(frame.data(), frame.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_FrameCrc32);

void BM_ZlibCrc32(benchmark::State& state) {
    std::vector<uint8_t> frame = noiseFrame();
    for (auto _ : state) {
        frame[0] = static_cast<uint8_t>(frame[0] + 1);
        benchmark::DoNotOptimize(crc32(crc32(0L, Z_NULL, 0), frame.data(), kFrameBytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ZlibCrc32);

// Arg 0: every frame the same as the one before; 1: every frame changed.
void BM_TraceFramePresented(benchmark::State& state) {
    std::string error;
    if (!platform::traceOpen("/dev/null", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<uint8_t> frame = noiseFrame();
    const bool changing = state.range(0) != 0;
    for (auto _ : state) {
        if (changing) frame[kFrameBytes / 2] = static_cast<uint8_t>(frame[kFrameBytes / 2] + 1);
        platform::traceFramePresented(frame.data(), static_cast<unsigned>(frame.size()));
    }
    platform::traceClose(error);
}
BENCHMARK(BM_TraceFramePresented)->Arg(0)->Arg(1);

}  // namespace
