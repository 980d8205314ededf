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
//
// A line that cannot be written (a full disk, the file size limit, a reader
// of a pipe that went away) is reported at once with its reason, the run is
// asked to end as a failure, and nothing more is written; at the close, the
// partial trace is removed where it is a file of its own.
#include "trace/frame_trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/life.h"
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
    // The file's identity as opened, when it is a regular file (0: not one):
    // a partial trace is removed only when the path still names it.
    dev_t device = 0;
    ino_t inode = 0;
    int write_errno = 0;  // the first failed write's reason; 0: none
    bool failure_reported = false;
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

std::string reason(int error_number) {
    return error_number != 0 ? std::strerror(error_number) : "write error";
}

// Removes the trace file when the path still names the regular file that
// was opened (never a FIFO, a device or a file put there since).
bool removePartialTrace(const TraceState& state) {
    struct stat now {};
    if (state.inode == 0 || stat(state.path.c_str(), &now) != 0) return false;
    if (now.st_dev != state.device || now.st_ino != state.inode) return false;
    return unlink(state.path.c_str()) == 0;
}

// A write failed: said at once, and the run ends as a failure.
void writeFailed(TraceState& state, int error_number) {
    if (state.write_errno != 0) return;
    state.write_errno = error_number != 0 ? error_number : EIO;
    state.failure_reported = true;
    std::fprintf(stderr, "demo: cannot write the trace file %s: %s\n", state.path.c_str(),
                 reason(state.write_errno).c_str());
    requestMachineEndByFailure();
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
    struct stat opened {};
    const bool regular = fstat(fileno(file), &opened) == 0 && S_ISREG(opened.st_mode);
    state.device = regular ? opened.st_dev : 0;
    state.inode = regular ? opened.st_ino : 0;
    state.write_errno = 0;
    state.failure_reported = false;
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
    errno = 0;
    if (std::fputs("frame\ttime_ms\tposition\trow\tscene\tfb_crc32\n", file) < 0) {
        const int error_number = errno;
        std::fclose(file);
        state.file.release();
        removePartialTrace(state);
        error = "cannot write the trace file " + path + ": " + reason(error_number);
        return false;
    }
    return true;
}

bool traceClose(std::string& error) {
    TraceState& state = trace();
    if (!state.file) return true;
    std::FILE* file = state.file.release();
    errno = 0;
    const bool close_failed = std::fclose(file) != 0;
    if (close_failed && state.write_errno == 0) state.write_errno = errno != 0 ? errno : EIO;
    if (state.write_errno == 0) return true;
    const bool removed = removePartialTrace(state);
    if (state.failure_reported) return true;  // said when it happened
    error = "cannot write the trace file " + state.path + ": " + reason(state.write_errno) +
            (removed ? " (the partial trace is removed)" : "");
    return false;
}

bool traceActive() {
    return static_cast<bool>(trace().file);
}

void traceSetScene(uint32_t position, uint32_t row, const char* scene) {
    TraceState& state = trace();
    state.position = position;
    state.row = row;
    // Only a trace's rows show the name, and opening a trace starts it at
    // "loading": with none open, there is nothing to keep.
    if (state.file) state.scene = scene;
}

void traceFramePresented(const uint8_t* frame_buffer, unsigned size_bytes) {
    TraceState& state = trace();
    ++state.presented;
    if (!state.file || state.write_errno != 0) return;
    const TimeNs now_ns = machineClock().now_ns();
    const TimeNs now_us = now_ns / kNsPerUs;
    const uint32_t crc = frameCrc(state, frame_buffer, size_bytes);
    errno = 0;
    if (std::fprintf(state.file.get(),
                     "%" PRIu64 "\t%" PRId64 ".%03" PRId64 "\t%" PRIu32 "\t%" PRIu32
                     "\t%s\t%08lx\n",
                     state.frame, now_us / 1000, now_us % 1000, state.position, state.row,
                     state.scene.c_str(), static_cast<unsigned long>(crc)) < 0) {
        writeFailed(state, errno);
        return;
    }
    ++state.frame;
}

TraceFrameState traceFrameState() {
    const TraceState& state = trace();
    return TraceFrameState{state.presented, state.position, state.row};
}

}  // namespace platform
