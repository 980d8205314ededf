// The recorder's pieces, each usable on its own (and tested so): the frame
// scaler, the fixed-rate slotting of display frames, the PNG encoder, the
// child process that runs ffmpeg, and the frame writer thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace platform::rec {

constexpr int kOutputWidthPx = 960;  // 4:3, three times 320
constexpr int kOutputHeightPx = 720;
// The frames piped to the video encoder: the monitor picture at its own
// width and 480-line height (the 414 lines of the 70 Hz mode are stretched to
// them), which ffmpeg scales to the output size nearest-neighbour. A third
// of the output's bytes go through the pipe, and ffmpeg scales them while it
// converts the colours, in one pass.
constexpr int kPipeWidthPx = 328;
constexpr int kPipeHeightPx = 480;
// The video's fixed rate: the demo's 59.94 Hz, as 60000/1001.
constexpr int64_t kVideoRateNumerator = 60000;
constexpr int64_t kVideoRateDenominator = 1001;

// Nearest-neighbour scaling of a 0x00RRGGBB picture to out_w x out_h.
void scaleNearest(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int out_w, int out_h);

// Start time of output frame `slot` of the fixed-rate video.
TimeNs videoSlotStartNs(int64_t slot);

// Turns display frames at their own times into the video's fixed-rate
// slots. Slot k, centred on its start time, shows the latest display frame
// that began before the middle of the slot's span. Display frames at a
// higher rate than the video's (the 70 Hz loading screen) are thinned out,
// and the demo's 59.94 Hz frames map one to one.
class FrameSlotter {
  public:
    // A display frame began at `start_ns`: returns how many slots to emit,
    // all showing the frame before this one (black before the first).
    int64_t slotsBefore(TimeNs start_ns);
    // The run ended at `end_ns`: the slots still to fill with the last frame.
    int64_t slotsUntilEnd(TimeNs end_ns);
    int64_t slotsEmitted() const { return next_slot_; }

  private:
    int64_t next_slot_ = 0;
};

// A PNG file of the picture (8-bit RGB, no alpha).
std::vector<uint8_t> encodePng(const uint32_t* pixels_xrgb, int width_px, int height_px);

// A child process started with posix_spawnp from an argument list (no
// shell), its standard output and error going to `log_path`. With
// `pipe_stdin` its standard input is the read end of a pipe whose write end
// is stdin_fd; otherwise standard input is /dev/null.
struct ChildProcess {
    pid_t pid = -1;
    int stdin_fd = -1;
};
bool spawnChild(const std::vector<std::string>& argv, const std::string& log_path, bool pipe_stdin,
                ChildProcess& child, std::string& error);
// Closes the pipe (if any) and waits. Returns the exit status, or -1 when the
// child was ended by a signal or could not be waited for.
int finishChild(ChildProcess& child);
// Writes all bytes; false on a broken pipe or another write error.
bool writeAll(int fd, const void* data, size_t bytes);
// The last non-empty line of a text file, or "" (for a one-line report).
std::string lastLine(const std::string& path);

// The one line of progress on standard error while a recording runs, when
// standard error is a terminal: the song position, the time recorded of the
// whole (the song's length or the --limit, whichever ends the run first) and
// how many times real time the recording runs. Updated in place a few times
// a second, and wiped at the end.
class ProgressLine {
  public:
    ProgressLine();  // shown only when standard error is a terminal
    // The run has reached `clock_ns` on the virtual clock.
    void update(TimeNs clock_ns);
    // Wipe the line (at the end of the recording).
    void clear();
    // The line's text (without the carriage return and the erase).
    static std::string text(uint32_t position, TimeNs done_ns, TimeNs total_ns,
                            double times_real_time);

  private:
    bool shown_ = false;
    bool on_ = false;
    int64_t started_wall_ns_ = 0;
    int64_t next_wall_ns_ = 0;
};

// Takes pictures from the run's thread and hands them, scaled to the given
// size, to `consume` on a thread of its own, so that encoding overlaps the
// run. The queue is bounded: the run waits when the writer falls behind.
// Once `consume` has failed, later pictures are dropped.
class FrameWriter {
  public:
    using Consumer = std::function<bool(const std::vector<uint32_t>& scaled)>;
    struct Picture {
        std::shared_ptr<const std::vector<uint32_t>> pixels_xrgb;  // null: black
        int width_px = 0;
        int height_px = 0;
    };

    explicit FrameWriter(Consumer consume, size_t queue_limit = 8, int width_px = kOutputWidthPx,
                         int height_px = kOutputHeightPx);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queue `copies` output frames of the picture.
    void push(const Picture& picture, int64_t copies);
    // Waits until everything queued has been consumed and stops the thread.
    // False when `consume` failed at any point.
    bool close();
    int64_t framesWritten() const;

  private:
    struct Item {
        Picture picture;
        int64_t copies = 0;
    };
    void run();

    // Set before the writer's thread starts; only that thread calls consume_.
    Consumer consume_;
    size_t queue_limit_ = 8;
    int width_px_ = kOutputWidthPx;
    int height_px_ = kOutputHeightPx;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_: the queue or the state changed
    std::deque<Item> queue_;           // mutex_: pushed by the run, taken by the writer
    bool closing_ = false;             // mutex_: the run is closing; the writer ends when done
    bool failed_ = false;              // mutex_: consume_ failed (set by the writer)
    int64_t written_ = 0;              // mutex_: frames consumed (counted by the writer)
    std::thread thread_;               // the run's thread only (started and joined there)
};

}  // namespace platform::rec
