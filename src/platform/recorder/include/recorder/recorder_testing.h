// The recorder's pieces, each usable on its own (and tested so): the
// fixed-rate slotting of display frames, the PNG encoder, the child process
// that runs ffmpeg, and the frame writer thread that scales the frames.
#pragma once

#include <sys/types.h>

#include <atomic>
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

// The default size of a recording: 4:3, three times the 320 columns.
constexpr int kOutputWidthPx = 960;
constexpr int kOutputHeightPx = 720;
// The video's fixed rate: the demo's 59.94 Hz, as 60000/1001.
constexpr int64_t kVideoRateNumerator = 60000;
constexpr int64_t kVideoRateDenominator = 1001;

// The picture in the video encoder's own format, yuv420p (planar Y, then U
// and V at half size each way; BT.601 colours in the 16-235 range, each
// chroma sample from the mean of its 2x2 pixels). Even sizes only;
// `yuv` gets width * height * 3 / 2 bytes.
void xrgbToYuv420(const uint32_t* pixels_xrgb, int width_px, int height_px,
                  std::vector<uint8_t>& yuv);
// The same into `yuv` of that many bytes.
void xrgbToYuv420(const uint32_t* pixels_xrgb, int width_px, int height_px, uint8_t* yuv);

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

// A PNG file of the picture (8-bit RGB, no alpha). With a pixel aspect
// other than 1:1 (aspect_x:aspect_y, the width of a pixel to its height) the
// file says so in its pHYs chunk.
std::vector<uint8_t> encodePng(const uint32_t* pixels_xrgb, int width_px, int height_px,
                               uint32_t aspect_x = 1, uint32_t aspect_y = 1);

// The same, keeping its buffers and its deflate state from one picture to
// the next (a folder capture encodes thousands of the same size).
class PngEncoder {
  public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;
    // The file, valid until the next call.
    const std::vector<uint8_t>& encode(const uint32_t* pixels_xrgb, int width_px, int height_px,
                                       uint32_t aspect_x = 1, uint32_t aspect_y = 1);

  private:
    struct Deflate;
    std::unique_ptr<Deflate> deflate_;
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> line_;
    std::vector<uint8_t> above_;
    std::vector<uint8_t> packed_;
    std::vector<uint8_t> chunk_;
    std::vector<uint8_t> out_;
};

// Writes pictures as PNG files frame_000000.png, frame_000001.png, ... into
// a folder: they are encoded on worker threads, several at once, and
// written in their order, so that the folder holds every frame up to some
// point and none after it, also when writing fails. The pictures' buffers
// and the encoders' are reused from frame to frame.
class PngFolderWriter {
  public:
    PngFolderWriter(std::string folder, int width_px, int height_px, uint32_t aspect_x,
                    uint32_t aspect_y, int workers);
    ~PngFolderWriter();
    PngFolderWriter(const PngFolderWriter&) = delete;
    PngFolderWriter& operator=(const PngFolderWriter&) = delete;

    // Queues the next frame (width_px * height_px values), waiting while
    // every buffer is taken. A frame `same` as the one before is not
    // encoded again: its file gets the bytes of the one before. False once
    // a write has failed.
    bool add(const std::vector<uint32_t>& pixels_xrgb, bool same = false);
    // Waits until every queued frame is written and stops the workers.
    // False when a write failed, with the file and the reason in `why`.
    bool finish(std::string& why);

    // How many workers to run beside the run's and the writer's threads on
    // this machine (its processors, up to four).
    static int defaultWorkers();

  private:
    enum class SlotState { Free, Ready, Encoding };
    struct Slot {
        std::vector<uint32_t> pixels_xrgb;
        int64_t index = 0;
        bool same = false;  // the frame before again: nothing to encode
        SlotState state = SlotState::Free;
    };
    void work();

    const std::string folder_;
    const int width_px_;
    const int height_px_;
    const uint32_t aspect_x_;
    const uint32_t aspect_y_;
    std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_: a slot, the next write or the state changed
    // mutex_: the slots' states and numbers; a slot's pixels belong to the
    // thread that set it Encoding (add() while it copies, then a worker).
    std::vector<Slot> slots_;
    int64_t next_index_ = 0;            // mutex_: the number of the next frame added (by add)
    int64_t next_write_ = 0;            // mutex_: the next frame to reach the disk (by the workers)
    bool stopping_ = false;             // mutex_: finish() asks the workers to end
    bool failed_ = false;               // mutex_: a write failed (set by a worker)
    std::string why_;                   // mutex_: the failed file and the reason (set with failed_)
    std::vector<uint8_t> last_png_;     // mutex_: the file last written (by the workers, in order)
    std::vector<std::thread> workers_;  // the owner's thread only (started and joined there)
};

// A child process started with posix_spawnp from an argument list (no
// shell). Its standard output and error come back through a pipe that a
// thread of its own reads, so that what it says (a full disk, in ffmpeg's
// words) never depends on a file being writable, and a child that says much
// never waits for the recorder. With `pipe_stdin` its standard input is the
// read end of a pipe whose write end is stdin_fd (non-blocking: writeAll
// waits on it); otherwise standard input is /dev/null.
//
// While a child runs, the emergency undoing (core/life.h) kills it, so that
// no child outlives the program however it ends; one still running when its
// ChildProcess goes is killed and waited for.
class ChildOutput;
struct ChildProcess {
    pid_t pid = -1;
    int stdin_fd = -1;
    std::unique_ptr<ChildOutput> output;

    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // What the child wrote on its standard output and error so far (the last
    // 64 KiB of it).
    std::string said() const;
};
bool spawnChild(const std::vector<std::string>& argv, bool pipe_stdin, ChildProcess& child,
                std::string& error);
// Closes the pipe (if any) and waits for the end. Returns the exit status,
// or -1 when the child was ended by a signal or could not be waited for.
// When `give_up` says so while it waits, the child is ended (endChildren).
int finishChild(ChildProcess& child, const std::function<bool()>& give_up = {},
                int grace_ms = 2000);
// Ends children that must stop now, all at once: the pipes are closed, each
// gets SIGTERM (and SIGCONT, so that a stopped one sees it), and one still
// running after `grace_ms` gets SIGKILL. Each is waited for.
void endChildren(const std::vector<ChildProcess*>& children, int grace_ms);
// Writes all bytes. False on a broken pipe or another write error, when the
// descriptor takes nothing for `stall_ms` (errno ETIMEDOUT; a negative value
// waits for ever), or when `give_up` says so while it waits (errno
// ECANCELED).
bool writeAll(int fd, const void* data, size_t bytes, int stall_ms = -1,
              const std::function<bool()>& give_up = {});

// A frame's bytes for the encoder in memory of their own, for spliceAll:
// written once, then only read. The pipe may still hold the pages after
// spliceAll has returned, and after the FramePages have gone, so a
// picture that changes gets new FramePages rather than new bytes in these.
class FramePages {
  public:
    // Null when there is no memory for them (errno says why).
    static std::unique_ptr<FramePages> make(size_t bytes);
    ~FramePages();
    FramePages(const FramePages&) = delete;
    FramePages& operator=(const FramePages&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return bytes_; }

  private:
    FramePages(uint8_t* data, size_t bytes) : data_(data), bytes_(bytes) {}
    // At least one byte is held, also for none.
    size_t heldBytes() const { return bytes_ == 0 ? 1 : bytes_; }
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};
// Writes all of the pages into the pipe `fd` as writeAll does, but hands
// the pipe the pages themselves (vmsplice) instead of a copy: the reader's
// copy out of the pipe is then the only one, and the pipe's lock is never
// held for a copy in. Where pages cannot go into the pipe (not a pipe, no
// such call on this system, a sandbox that refuses it) the rest is copied.
// Fails as writeAll does.
bool spliceAll(int fd, const FramePages& pages, int stall_ms = -1,
               const std::function<bool()>& give_up = {});
// The recorder's real-time waits on ffmpeg: how long an encoder may take
// nothing of its input before it is reported and stopped (10 s), and how
// long one told to stop may take before it is killed (2 s). The environment
// variables DEMO_RECORDER_STALL_MS and DEMO_RECORDER_GRACE_MS set them for
// tests.
int encoderStallMs();
int encoderGraceMs();
// The last non-empty line of a text, or "" (for a one-line report).
std::string lastLine(const std::string& text);

// The partial files of a recording, removed by the emergency undoing when
// the program cannot finish the recording itself (a fatal or second ending
// signal, an uncaught exception). A folder's files are removed, then the
// folder itself unless `keep_folder`. Up to 8 paths; forgotten together.
void removeInEmergency(const std::string& path, bool is_folder = false, bool keep_folder = false);
void forgetEmergencyRemovals();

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
// size with even pixels (MonitorScaler), to `consume` on a thread of its
// own, so that encoding overlaps the run. The queue is bounded: the run
// waits when the writer falls behind. Once `consume` has failed, later
// pictures are dropped. Only the rows that differ from the picture before
// are scaled again.
class FrameWriter {
  public:
    // `changed`: the scaled picture differs from the one handed over before
    // (false for the further copies of a repeated picture).
    using Consumer = std::function<bool(const std::vector<uint32_t>& scaled, bool changed)>;
    struct Picture {
        std::shared_ptr<const std::vector<uint32_t>> pixels_xrgb;  // null: black
        int width_px = 0;
        int height_px = 0;
    };

    explicit FrameWriter(Consumer consume, size_t queue_limit = 8, int width_px = kOutputWidthPx,
                         int height_px = kOutputHeightPx);
    // A picture buffer of `pixels` values for push, reused once the writer
    // is done with an earlier one (rather than fresh memory every frame).
    std::shared_ptr<std::vector<uint32_t>> buffer(size_t pixels);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queue `copies` output frames of the picture.
    void push(const Picture& picture, int64_t copies);
    // Waits until everything queued has been consumed, stops the thread and
    // lets go of `consume` (and what it holds, such as a pipe's end).
    // False when `consume` failed at any point.
    bool close();
    int64_t framesWritten() const;

  private:
    struct Item {
        Picture picture;
        int64_t copies = 0;
    };
    void run();
    // A large picture scaled in bands on a few threads.
    void scaleInBands(const Picture& picture, std::vector<uint32_t>& scaled);

    // Set before the writer's thread starts; only that thread calls consume_,
    // and close() drops it once the thread has ended.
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
    // The picture buffers handed back, for buffer(): each goes back under
    // the pool's lock when its last holder lets go of it, so that whoever
    // takes it next sees everything done with it before. Shared with the
    // buffers themselves, which may outlive the writer.
    struct BufferPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<std::vector<uint32_t>>> free;  // mutex
    };
    std::shared_ptr<BufferPool> pool_ = std::make_shared<BufferPool>();
    std::thread thread_;  // the run's thread only (started and joined there)
};

// How a video encoder takes the frames through its pipe.
struct EncoderFrames {
    int width_px = kOutputWidthPx;  // the scaled frames' size (even numbers)
    int height_px = kOutputHeightPx;
    bool as_rgb = false;            // the pixels as they are (bgr0); otherwise yuv420p
    int stall_ms = -1;              // spliceAll's
    std::function<bool()> give_up;  // spliceAll's
};
// The frame writer's consumer that puts each frame into the encoder's pipe
// `fd` as its pages (spliceAll), converted again only when the picture has
// changed. A failure sets `*failed`, after the reason in `*why` for an
// encoder that took nothing for the stall time or a frame without memory.
// It writes through a duplicate of `fd` of its own (closed on exec, and
// when the consumer goes), so that `fd` may be closed while a frame is under
// way: the frame then fails rather than reach whatever gets the number
// next. Null, with errno, when there is no descriptor for the duplicate.
FrameWriter::Consumer encoderFrameConsumer(int fd, const EncoderFrames& frames,
                                           std::shared_ptr<std::atomic<bool>> failed,
                                           std::shared_ptr<std::string> why);

}  // namespace platform::rec
