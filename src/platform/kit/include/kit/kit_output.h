// The sound device under the kit: the host's side of the output the kit
// mixes for. The native build plays through SDL (kit_sdl_output.cpp in this
// room); a host that plays sound its own way (the web page) provides these
// functions instead, and the build takes its file in place of SDL's.
//
// The device asks for samples with kitOutputFill, from wherever its audio
// runs, and tells the kit where the output's timeline stands with
// kitOutputAnchor: which sample is heard when.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "kit/kit_host.h"

namespace platform::kit {

// One output the set-up offers.
struct OutputChoice {
    std::string label;
    KitDevice device = KitDevice::SystemDefault;
    std::string name;  // for KitDevice::Named
};

// The host's outputs, "No sound" not among them (the kit adds it).
std::vector<OutputChoice> hostOutputChoices();

// A sink of a PulseAudio-protocol server (PulseAudio, or PipeWire's server of
// that protocol), as the server lists it.
struct ServerSink {
    std::string name;         // what a stream names to play there
    std::string description;  // what the desktop's sound settings call it
};
// The native build's outputs where such a server answers, calling itself
// `server_name` (PipeWire's when `pipewire`): the system default (on
// PipeWire its own stream, then the stream through its PulseAudio server),
// then each sink by its description (its name when it has none), which the
// kit's own stream plays by the sink's name.
std::vector<OutputChoice> serverOutputChoices(const std::string& server_name, bool pipewire,
                                              const std::vector<ServerSink>& sinks);

struct OutputFormat {
    int rate_hz = 48000;
    int channels = 2;
    int bits = 16;  // 16: signed native-endian; 8: unsigned
};

// Open the device for `settings` in `format`, paused. `buffer_ns` is how far
// ahead of what is heard a sample is handed over (the default latency); a
// device whose anchors already say when a sample is heard gives 0.
bool hostOutputOpen(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
                    std::string& reason);
// Start asking for samples.
void hostOutputStart();
// Stop and close; no kitOutputFill runs after it returns.
void hostOutputClose();
// Give back the host's sound system (kit shut-down); safe to call again.
void hostOutputQuit();

// The kit's side, for the device: mix `frames` frames into `out` and return
// the index (counted from the start of the output) of the first of them.
int64_t kitOutputFill(uint8_t* out, int frames);
// Sample `frame` is handed over (or, with a buffer_ns of 0, heard) at clock
// time `at_ns`, and the timeline may be followed for `frames` samples from it
// on (what has been handed over, and for a device whose anchors scatter, the
// scatter) before it stops for want of a newer anchor.
void kitOutputAnchor(TimeNs at_ns, int64_t frame, int frames);
// While the timeline follows the clock (the device was lost, and the one
// opened since has not been heard yet), the sample the picture shows at
// `at_ns`; -1 otherwise. A device whose first sample is heard long after it
// was handed over can drop what it holds and take the song again from there.
int64_t kitOutputAwayFrame(TimeNs at_ns);

// The device has gone away (its sound server quit or failed): no more
// kitOutputFill or kitOutputAnchor will come from it. Called once, from
// wherever the device's audio runs (its own thread, or the program's in a
// retrace wait for the kit's PulseAudio-protocol stream); the kit closes the
// device (never from inside this call) and opens it again when it can.
void kitOutputLost();

// When a device that asks for whole buffers hands its frames over, on
// average. Such a device asks for the next buffer once the one before has
// been handed over in full, and it hands a buffer over in pieces, as the
// sound server asks for more; so the callbacks come when the server last
// asked, scattered around the steady pace of playback by up to one request,
// while the frames handed over grow at that pace. The line is the mean of
// the last callbacks' times, each less its first frame's time at the
// nominal rate. A callback more than one buffer away from the line (the
// first buffers, before the server plays at its pace; an underrun or a
// stall, after which the timeline itself has moved) starts it again from
// there.
class HandOverLine {
  public:
    static constexpr size_t kCallbacksKept = 32;

    explicit HandOverLine(int rate_hz) : rate_hz_(rate_hz) {}
    // A callback at `at_ns` for the buffer of `frames` frames from `frame`
    // on; returns the line's time for `frame`.
    TimeNs add(TimeNs at_ns, int64_t frame, int frames);

  private:
    int rate_hz_;
    std::array<TimeNs, kCallbacksKept> offsets_ns_{};  // a callback's time less its frame's
    size_t count_ = 0;
    size_t next_ = 0;
    TimeNs sum_ns_ = 0;
};

// Whether a device that calls back for each buffer has stopped without a
// word. Some of SDL's drivers report a lost server (its PulseAudio driver
// marks the device stopped); others only call back no more (its PipeWire
// driver when the server dies). Such a device counts as gone once no
// callback has come for a while: when it calls back at its pace (from its
// third callback on), three buffers or a quarter of a second, whichever is
// longer; before that, five seconds from its start or last callback (a
// PulseAudio server asks for a new stream's second buffer about 2 s after
// its first).
class CallbackStall {
  public:
    static constexpr int kCallbacksToPace = 3;
    static constexpr TimeNs kAtPaceAtLeastNs = 250 * kNsPerMs;
    static constexpr TimeNs kStartingNs = 5 * kNsPerSecond;

    // `buffer_ns`: the device's buffer; started at `start_ns`.
    CallbackStall(TimeNs buffer_ns, TimeNs start_ns)
        : limit_ns_(std::max(3 * buffer_ns, kAtPaceAtLeastNs)), last_ns_(start_ns) {}
    void callback(TimeNs at_ns) {
        last_ns_ = at_ns;
        if (callbacks_ < kCallbacksToPace) ++callbacks_;
    }
    // The device calls back at its pace: its third callback has come.
    bool atPace() const { return callbacks_ >= kCallbacksToPace; }
    // From this clock time on the device counts as gone, unless it calls back first.
    TimeNs goneAtNs() const { return last_ns_ + (atPace() ? limit_ns_ : kStartingNs); }

  private:
    TimeNs limit_ns_;
    TimeNs last_ns_;
    int callbacks_ = 0;
};

// The latency figure from a sound server's answers (frames), each taken at a
// random moment against the hand-over line: each is off by where its moment
// fell between two of the server's requests, evenly within half a request
// either way, so the middle of their range is the figure (for such a spread
// it comes closer than their median does). Answers more than `band_frames`
// (more than a request) away from their median (a sink still settling its
// latency) are left out.
// `answers` must not be empty.
int64_t latencyFromAnswers(std::vector<int64_t> answers, int64_t band_frames);

// What a stream's time report says is heard, read inside a cycle of the
// server's graph before that cycle's own samples are handed over (the kit's
// PipeWire stream: its process event runs inside the cycle, which takes the
// samples at once). The first of them is presented at the report's time,
// after what the stream still holds, and reaches the device the graph's
// delay later. Frames throughout, counted in the stream's samples.
struct CycleReport {
    int64_t written_frames = 0;       // handed to the stream before this cycle
    int64_t queued_frames = 0;        // of them, still held by the stream
    int64_t buffered_frames = 0;      // of them, in the stream's resampler
    int64_t delay_frames = 0;         // from the graph to the device
    int64_t since_report_frames = 0;  // how long ago the report was made
    int cycle_frames = 0;             // this cycle's, handed over next
};
struct HeardInCycle {
    int64_t frame = -1;    // the stream's sample heard now; -1: none yet
    int ahead_frames = 0;  // handed over past it, this cycle's included
};
HeardInCycle heardInCycle(const CycleReport& report);

// When a stream to a sound server needs servicing (the kit's
// PulseAudio-protocol stream: it is serviced as the program's thread begins
// a retrace wait, and a thread of its own wakes only when the stream cannot
// wait for one). The server asks for a request's worth of samples once its
// queue of the stream has that much room, and not before: until then a
// service finds nothing to answer, and the program's waits let the stream
// be. Left alone, the queue runs dry once what was written has been read:
// the stream can wait until its queue is down to a margin for a late wake
// (20 ms, or a quarter of the buffer when that is less), and never less
// than kShortestWaitNs, so that a queue the server has not yet asked to
// refill is looked at again soon rather than at once, over and over.
// Frames throughout, counted in the stream's samples.
struct StreamQueue {
    int64_t written_frames = 0;  // handed to the server
    int64_t read_frames = -1;    // of them, read by the server by now; -1: not known yet
    int buffer_frames = 0;       // the stream's buffer at the server
    int request_frames = 0;      // the least the server asks for
    int rate_hz = 48000;
};
inline constexpr TimeNs kLateWakeMarginNs = 20 * kNsPerMs;
inline constexpr TimeNs kShortestWaitNs = 2 * kNsPerMs;
struct StreamService {
    TimeNs from_ns = 0;      // the program's waits service the stream from then on
    TimeNs deadline_ns = 0;  // its own thread services it then, unless serviced before
};
// For a stream serviced at `now_ns`.
StreamService streamService(TimeNs now_ns, const StreamQueue& queue);

}  // namespace platform::kit
