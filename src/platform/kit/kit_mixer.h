// The kit's mixer state, shared by the mixing and output stage (kit_mixer)
// and the play-status stage (kit_status). Not for use outside the kit.
#pragma once

#include <xmp.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/kit_testing.h"
#include "kit_state.h"

namespace platform::kit {

constexpr size_t kHistoryTicks = 8192;
constexpr int kSilenceChunkMs = 1;

enum class OutputKind { None, Device, ClockEvent, ClockThread };

// Who uses what: the program's thread opens and closes the output
// (mixerOpen, mixerClose) and reads the status; the mixing runs wherever the
// device's audio runs (kitOutputFill: its own thread, or for the kit's
// PulseAudio-protocol stream the program's thread in its retrace wait), on
// the clock output's thread or as a clock event on the program's thread; the
// device also anchors the timeline there (kitOutputAnchor). The output's
// format is set by mixerOpen before any of those starts and stays while the
// output is open.
struct Mixer {
    std::mutex mix_mutex;  // the mix lock
    // The program's thread: set before the output starts, cleared after it stopped.
    OutputKind kind = OutputKind::None;
    int rate_hz = 0;                // set by mixerOpen before the output starts
    int frame_bytes = 4;            // set by mixerOpen before the output starts
    int channels = 2;               // set by mixerOpen before the output starts
    int bits = 16;                  // set by mixerOpen before the output starts
    int xmp_format = 0;             // set by mixerOpen before the output starts
    uint8_t silence = 0;            // set by mixerOpen before the output starts
    xmp_context playing = nullptr;  // mix lock: the song being mixed
    bool loop = true;               // mix lock
    bool ended = false;             // mix lock
    bool heard = true;              // set by mixerOpen; false: clock output that goes to no file
    std::vector<uint8_t> pending;   // mix lock: the mixed tick not yet handed over
    size_t pending_at = 0;          // mix lock
    // mix lock (a clock event's time reads it unlocked, on the one thread there is)
    int64_t produced_frames = 0;
    std::vector<uint8_t> chunk;  // mix lock: clock output's work buffer

    int clock_event = 0;           // the program's thread only
    std::thread thread;            // the program's thread only (started and joined there)
    std::condition_variable wake;  // with the mix lock: wakes the clock output's thread
    bool stop_thread = false;      // mix lock: the clock output's or the watch's thread is to end

    std::mutex history_mutex;                          // the history lock
    std::array<KitTickRecord, kHistoryTicks> ticks{};  // history lock: the ring of mixed ticks
    uint64_t tick_count = 0;       // history lock: ticks recorded since the song started
    int64_t song_start_frame = 0;  // history lock: the first tick's start
    int song_length_ms = 0;        // history lock: libxmp's estimate of one pass
    bool anchored = false;         // history lock: a device has anchored the timeline
    TimeNs anchor_ns = 0;          // history lock: the latest anchor's clock time
    int64_t anchor_frame = 0;      // history lock: the sample it began with
    int anchor_frames = 0;         // history lock: the samples it handed over
    TimeNs latency_ns = 0;         // history lock: the output's latency in use
    int64_t latency_frames = 0;    // history lock: the same in frames
    // history lock: the sample last heard; the song as heard never goes back
    int64_t last_audible = std::numeric_limits<int64_t>::min();
    KitMixObserver observer;  // history lock: copied out and called outside it

    // The watch over a device that may go away (kit_output_watch.cpp).
    KitSettings device_settings;     // the output's settings: set at open, read by the watch
    int64_t device_first_frame = 0;  // mix lock: the frame the open device started with
    bool device_lost = false;        // mix lock: the device said it is gone (its own thread)
    TimeNs lost_at_ns = 0;           // mix lock: when it said so
    bool reopening = false;          // mix lock: the device is closed; the watch opens it again
    TimeNs retry_ns = 0;             // mix lock: the watch's next try
    TimeNs watch_next_ns = -1;       // mix lock: the watch's next step on a clock that runs events
    int watch_event = 0;             // the program's thread: the watch's clock event, or 0
    bool away = false;  // history lock: the heard sample follows the clock, not a device
    int64_t away_offset_frames = 0;  // history lock: while away, heard at t is framesIn(t) + this
};

Mixer& mixer();

// The latency the host set; negative: the output's default.
extern TimeNs configured_latency_ns;
// The device buffer the host asked for, in frames; 0: the default.
extern int configured_buffer_frames;

// Whole frames in `duration_ns` at `rate_hz`, without overflow for long runs.
inline int64_t framesIn(TimeNs duration_ns, int rate_hz) {
    const int64_t seconds = duration_ns / kNsPerSecond;
    const int64_t rest_ns = duration_ns % kNsPerSecond;
    return seconds * rate_hz + rest_ns * rate_hz / kNsPerSecond;
}

// The latency as the sound server gives it (kit_latency.cpp): started once a
// device plays through PulseAudio, when the host set no latency of its own.
void serverLatencyStart();
void serverLatencyStop();

// The watch over an open device (kit_output_watch.cpp): started once it
// plays, stopped before it closes. While the device is away the song goes on
// in step with the clock from where it was heard, and the device is opened
// again once a second; the first sample a new device plays is the one the
// picture has reached when it is heard.
void watchStart(Mixer& m);
void watchStop(Mixer& m);

// A device opened again after a loss says nothing of what is heard until
// its first sample is: the timeline stays on the clock, and the song is
// mixed on, unheard, up to the sample the picture shows (the watch does so
// every few milliseconds, and the device's own requests first), so that a
// device that asks for its first samples late (a returning server may take
// a second) is handed the sample the picture shows as it starts. Mix lock
// held; does nothing otherwise.
void catchUpWhileAway(Mixer& m);
// Clock output: hands over the next tick, or 1 ms of silence (mix lock held).
void produceChunk(Mixer& m);
// Clock time at which sample `frame` of the clock's timeline is handed over.
TimeNs handOverNs(int64_t frame, int rate_hz);

// The sample heard at `at_ns` (history lock held); -1 before the output runs.
int64_t audibleFrameLocked(const Mixer& m, TimeNs at_ns);

}  // namespace platform::kit
