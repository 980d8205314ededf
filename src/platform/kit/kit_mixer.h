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

struct Mixer {
    std::mutex mix_mutex;
    OutputKind kind = OutputKind::None;
    int rate_hz = 0;
    int frame_bytes = 4;
    int channels = 2;
    int bits = 16;
    int xmp_format = 0;
    uint8_t silence = 0;
    xmp_context playing = nullptr;
    bool loop = true;
    bool ended = false;
    bool heard = true;             // false: clock output that goes to no file
    std::vector<uint8_t> pending;  // the mixed tick not yet handed over
    size_t pending_at = 0;
    int64_t produced_frames = 0;
    std::vector<uint8_t> chunk;  // clock output's work buffer

    int clock_event = 0;
    std::thread thread;
    std::condition_variable wake;
    bool stop_thread = false;

    std::mutex history_mutex;
    std::array<KitTickRecord, kHistoryTicks> ticks{};
    uint64_t tick_count = 0;       // ticks recorded since the song started
    int64_t song_start_frame = 0;  // the first tick's start
    int song_length_ms = 0;        // libxmp's estimate of one pass
    bool anchored = false;
    TimeNs anchor_ns = 0;
    int64_t anchor_frame = 0;
    int anchor_frames = 0;
    TimeNs latency_ns = 0;
    int64_t latency_frames = 0;
    int64_t last_audible = std::numeric_limits<int64_t>::min();
    KitMixObserver observer;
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

// The sample heard at `at_ns` (history lock held); -1 before the output runs.
int64_t audibleFrameLocked(const Mixer& m, TimeNs at_ns);

}  // namespace platform::kit
