// The per-frame trace: a tab-separated text file, a header line, then one
// line per presented frame:
//
//   frame  time_ms  position  row  scene  fb_crc32
//
// `frame` counts presented frames from 0, the loading screen's included;
// `time_ms` is the clock time at which presentFrame saw the retrace begin, in
// milliseconds with three decimals; position, row and scene are what the
// driver last said it drew (scene "loading" until it says anything);
// fb_crc32 is zlib's CRC-32 of the frame buffer as presented (frame_crc.h).
//
// Most frames present the same buffer as the frame before (a picture scene
// copies its picture again every frame), so the trace keeps the last buffer
// with its CRC and compares first: a compare costs a tenth of a CRC.
#include "trace/frame_trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "trace/frame_crc.h"

namespace platform {
namespace {

constexpr size_t kOfflineBufferBytes = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct TraceState {
    std::unique_ptr<std::FILE, FileCloser> file;
    std::string path;
    uint64_t frame = 0;
    uint32_t position = 0;
    uint32_t row = 0;
    std::string scene = "loading";
    uint64_t presented = 0;           // counted with or without a file
    std::vector<uint8_t> last_frame;  // the buffer whose CRC is last_crc
    uint32_t last_crc = 0;
};

uint32_t frameCrc(TraceState& state, const uint8_t* frame_buffer, unsigned size_bytes) {
    if (state.last_frame.size() == size_bytes &&
        std::memcmp(state.last_frame.data(), frame_buffer, size_bytes) == 0) {
        return state.last_crc;
    }
    state.last_frame.assign(frame_buffer, frame_buffer + size_bytes);
    state.last_crc = frameCrc32(frame_buffer, size_bytes);
    return state.last_crc;
}

TraceState& trace() {
    static TraceState state;
    return state;
}

}  // namespace

bool traceOpen(const std::string& path, std::string& error) {
    TraceState& state = trace();
    std::string ignored;
    traceClose(ignored);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = "cannot write the trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Whole lines as they happen: a reader can follow a real-time run, and an
    // abrupt end loses no finished line. An offline run is over in a moment
    // and ends through the shut-down list, which closes the file; a write for
    // each of its lines would cost a twentieth of the run, so it goes out in
    // blocks.
    if (machineClock().is_virtual()) {
        std::setvbuf(file, nullptr, _IOFBF, kOfflineBufferBytes);
    } else {
        std::setvbuf(file, nullptr, _IOLBF, 0);
    }
    state.file.reset(file);
    state.path = path;
    state.frame = 0;
    state.position = 0;
    state.row = 0;
    state.scene = "loading";
    state.last_frame.clear();
    std::fputs("frame\ttime_ms\tposition\trow\tscene\tfb_crc32\n", file);
    return true;
}

bool traceClose(std::string& error) {
    TraceState& state = trace();
    if (!state.file) return true;
    std::FILE* file = state.file.release();
    const bool write_failed = std::ferror(file) != 0;
    const bool close_failed = std::fclose(file) != 0;
    if (write_failed || close_failed) {
        error = "writing the trace file " + state.path + " failed";
        return false;
    }
    return true;
}

bool traceActive() {
    return static_cast<bool>(trace().file);
}

void traceSetScene(uint32_t position, uint32_t row, const char* scene) {
    TraceState& state = trace();
    state.position = position;
    state.row = row;
    state.scene = scene;
}

void traceFramePresented(const uint8_t* frame_buffer, unsigned size_bytes) {
    TraceState& state = trace();
    ++state.presented;
    if (!state.file) return;
    const TimeNs now_ns = machineClock().now_ns();
    const TimeNs now_us = now_ns / kNsPerUs;
    const uint32_t crc = frameCrc(state, frame_buffer, size_bytes);
    std::fprintf(state.file.get(),
                 "%" PRIu64 "\t%" PRId64 ".%03" PRId64 "\t%" PRIu32 "\t%" PRIu32 "\t%s\t%08lx\n",
                 state.frame, now_us / 1000, now_us % 1000, state.position, state.row,
                 state.scene.c_str(), static_cast<unsigned long>(crc));
    ++state.frame;
}

TraceFrameState traceFrameState() {
    const TraceState& state = trace();
    return TraceFrameState{state.presented, state.position, state.row};
}

}  // namespace platform
