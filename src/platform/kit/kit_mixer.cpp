// The kit's mixer and output, and its record of what is heard when.
//
// Mixing is always one libxmp tick at a time (xmp_play_frame). The start of
// every mixed tick is recorded as a sample index counted from the start of
// the output, together with the song position, pattern and row it plays.
// The output's own timeline then says which sample is heard at a clock time,
// and the play status is the record of the tick that holds that sample, so
// it follows what the listener hears rather than what was mixed last.
//
// Two kinds of output:
//  * Device: the host's sound device (kit_output.h; SDL's audio callback in
//    the native build) asks for a buffer; the tick left over from the last
//    call is used up first, then new ticks are mixed. The device anchors the
//    timeline (SDL: the time of the latest callback and the sample it began
//    with): the sample heard at time t is anchor + (t - anchor time) * rate -
//    latency.
//  * Clock: the sample with index f is handed over at clock time f / rate
//    (sample 0 at clock time 0), produced one tick (or 1 ms of silence while
//    no song plays) at a time when the clock reaches it: a clock event on a
//    clock that runs events (the virtual clock, a web page's), else a thread
//    of its own. Optionally written to a WAV file.
//
// Clock output without a WAV file is heard by no one: the song's channels
// are muted there, so libxmp still plays every tick (positions, rows, the
// tick lengths and so every record stay the same) but mixes no voice.
//
// Locks: the mix lock covers libxmp and the produced count; the history lock
// covers the tick ring and the anchor, so a status read (kit_status) never
// waits for a whole mix and never sees a half-written record.
#include "kit_mixer.h"

#include <xmp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "kit/kit_output.h"
#include "kit_output_backend.h"

namespace platform {
namespace kit {

TimeNs configured_latency_ns = -1;
int configured_buffer_frames = 0;

// Never destroyed: it owns a thread, which an exit() on another thread must
// not find joinable in a destructor.
Mixer& mixer() {
    static Mixer& m = *new Mixer;
    return m;
}

// Clock time at which clock output hands over sample `frame` (rounded up).
TimeNs handOverNs(int64_t frame, int rate_hz) {
    const int64_t seconds = frame / rate_hz;
    const int64_t rest = frame % rate_hz;
    return seconds * kNsPerSecond + (rest * kNsPerSecond + rate_hz - 1) / rate_hz;
}

namespace {

void recordTick(Mixer& m, const KitTickRecord& record, int song_length_ms) {
    std::lock_guard lock(m.history_mutex);
    if (m.tick_count == 0) {
        m.song_start_frame = record.start_sample;
        m.song_length_ms = song_length_ms;
    }
    m.ticks[m.tick_count % kHistoryTicks] = record;
    ++m.tick_count;
}

// Mixes the next tick of the song into `pending`; false when no song plays.
bool mixTick(Mixer& m, int64_t start_frame) {
    if (!m.playing || m.ended) return false;
    if (xmp_play_frame(m.playing) != 0) {
        m.ended = true;
        return false;
    }
    xmp_frame_info info{};
    xmp_get_frame_info(m.playing, &info);
    if (!m.loop && info.loop_count > 0) {
        m.ended = true;  // without looping the song stops at its end
        return false;
    }
    recordTick(m,
               KitTickRecord{start_frame, static_cast<uint32_t>(info.pos),
                             static_cast<uint32_t>(info.pattern), static_cast<uint32_t>(info.row),
                             static_cast<uint32_t>(info.loop_count)},
               info.total_time);
    const auto* bytes = static_cast<const uint8_t*>(info.buffer);
    m.pending.assign(bytes, bytes + info.buffer_size);
    m.pending_at = 0;
    return !m.pending.empty();
}

// Fills `frames` frames of output (mix lock held).
void fill(Mixer& m, uint8_t* out, int frames) {
    int written = 0;
    while (written < frames) {
        if (m.pending_at >= m.pending.size() && !mixTick(m, m.produced_frames + written)) {
            std::memset(out + static_cast<size_t>(written) * m.frame_bytes, m.silence,
                        static_cast<size_t>(frames - written) * m.frame_bytes);
            written = frames;
            break;
        }
        const int available = static_cast<int>((m.pending.size() - m.pending_at) / m.frame_bytes);
        const int n = std::min(frames - written, available);
        std::memcpy(out + static_cast<size_t>(written) * m.frame_bytes,
                    m.pending.data() + m.pending_at, static_cast<size_t>(n) * m.frame_bytes);
        m.pending_at += static_cast<size_t>(n) * m.frame_bytes;
        written += n;
    }
    m.produced_frames += frames;
}

}  // namespace

void produceChunk(Mixer& m) {
    int frames = 0;
    if (m.pending_at >= m.pending.size()) mixTick(m, m.produced_frames);
    if (m.pending_at < m.pending.size()) {
        frames = static_cast<int>((m.pending.size() - m.pending_at) / m.frame_bytes);
    } else {
        frames = std::max(1, m.rate_hz * kSilenceChunkMs / 1000);
    }
    m.chunk.resize(static_cast<size_t>(frames) * m.frame_bytes);
    fill(m, m.chunk.data(), frames);
    wavWrite(m.chunk.data(), m.chunk.size());
}

void catchUpWhileAway(Mixer& m) {
    if (m.kind != OutputKind::Device || m.reopening) return;
    int64_t due = 0;
    {
        std::lock_guard history(m.history_mutex);
        if (!m.away) return;
        due =
            framesIn(machineClock().now_ns(), m.rate_hz) + m.away_offset_frames + m.latency_frames;
    }
    while (m.produced_frames < due) {
        const int frames =
            static_cast<int>(std::min<int64_t>(due - m.produced_frames, m.rate_hz / 10));
        m.chunk.resize(static_cast<size_t>(frames) * m.frame_bytes);
        fill(m, m.chunk.data(), frames);
    }
}

namespace {

// Clock output on a thread mixes ahead of time in batches, so that its thread
// wakes about a dozen times a second instead of once a tick (or once a
// millisecond of silence). What is heard comes from the clock alone
// (kit_status), so mixing early changes nothing that is heard; the records
// of the ticks are there before their time comes.
constexpr TimeNs kMixAheadNs = 100 * kNsPerMs;
constexpr TimeNs kMixAheadLowNs = 20 * kNsPerMs;

void clockThreadMain() {
    Mixer& m = mixer();
    Clock& clock = machineClock();
    std::unique_lock lock(m.mix_mutex);
    while (!m.stop_thread) {
        const TimeNs now_ns = clock.now_ns();
        while (handOverNs(m.produced_frames, m.rate_hz) <= now_ns + kMixAheadNs) produceChunk(m);
        const TimeNs wake_ns = handOverNs(m.produced_frames, m.rate_hz) - kMixAheadLowNs;
        m.wake.wait_until(
            lock, std::chrono::steady_clock::now() + std::chrono::nanoseconds(wake_ns - now_ns));
    }
}

TimeNs latencyFor(TimeNs default_ns) {
    return configured_latency_ns >= 0 ? configured_latency_ns : default_ns;
}

bool openDevice(Mixer& m, const KitSettings& settings, std::string& reason) {
    TimeNs buffer_ns = 0;
    if (!hostOutputOpen(settings, OutputFormat{settings.rate_hz, m.channels, m.bits}, buffer_ns,
                        reason))
        return false;
    {
        std::lock_guard lock(m.history_mutex);
        m.latency_ns = latencyFor(buffer_ns);
        m.latency_frames = framesIn(m.latency_ns, m.rate_hz);
    }
    m.device_settings = settings;
    m.device_first_frame = m.produced_frames;
    m.kind = OutputKind::Device;
    m.heard = true;
    return true;
}

// The song (re)starts: no tick half handed over and no record of the ticks
// before; a new output also forgets where its last callback stood.
void forgetSong(Mixer& m, bool forget_anchor) {
    m.ended = false;
    m.pending.clear();
    m.pending_at = 0;
    std::lock_guard lock(m.history_mutex);
    m.tick_count = 0;
    if (forget_anchor) {
        m.anchored = false;
        m.away = false;
    }
    m.last_audible = std::numeric_limits<int64_t>::min();
}

}  // namespace

int64_t kitOutputFill(uint8_t* out, int frames) {
    Mixer& m = mixer();
    std::lock_guard lock(m.mix_mutex);
    catchUpWhileAway(m);
    const int64_t first = m.produced_frames;
    fill(m, out, frames);
    return first;
}

int64_t kitOutputAwayFrame(TimeNs at_ns) {
    Mixer& m = mixer();
    std::lock_guard lock(m.history_mutex);
    if (m.kind != OutputKind::Device || !m.away) return -1;
    return framesIn(at_ns, m.rate_hz) + m.away_offset_frames;
}

void kitOutputAnchor(TimeNs at_ns, int64_t frame, int frames) {
    Mixer& m = mixer();
    KitMixObserver observer;
    {
        std::lock_guard lock(m.history_mutex);
        m.anchored = true;
        m.away = false;  // a device is back: its anchors say what is heard
        m.anchor_ns = at_ns;
        m.anchor_frame = frame;
        m.anchor_frames = frames;
        observer = m.observer;
    }
    if (observer) observer(at_ns, frame, frames);
}

bool mixerOpen(const KitSettings& settings, std::string& reason) {
    Mixer& m = mixer();
    if (m.kind != OutputKind::None) return true;
    m.rate_hz = settings.rate_hz;
    const bool mono =
        settings.mode == KitOutputMode::Mono16 || settings.mode == KitOutputMode::Mono8;
    const bool eight =
        settings.mode == KitOutputMode::Stereo8 || settings.mode == KitOutputMode::Mono8;
    m.channels = mono ? 1 : 2;
    m.bits = eight ? 8 : 16;
    m.frame_bytes = m.channels * m.bits / 8;
    m.xmp_format =
        (mono ? XMP_FORMAT_MONO : 0) | (eight ? XMP_FORMAT_8BIT | XMP_FORMAT_UNSIGNED : 0);
    m.silence = eight ? 0x80 : 0x00;
    m.playing = nullptr;
    forgetSong(m, /*forget_anchor=*/true);

    Clock& clock = machineClock();
    const bool use_device =
        settings.device != KitDevice::NoSound && (!clock.is_virtual() || fakeOutputInUse());
    if (use_device) {
        m.produced_frames = 0;
        if (!openDevice(m, settings, reason)) return false;
    } else {
        // No device will be opened: the output's subsystem (brought up to list
        // the outputs for the set-up) would otherwise go on probing them.
        hostOutputQuit();
        {
            std::lock_guard lock(m.history_mutex);
            m.latency_ns = latencyFor(0);
            m.latency_frames = framesIn(m.latency_ns, m.rate_hz);
        }
        m.produced_frames = framesIn(clock.now_ns(), m.rate_hz);
        m.heard = !hostWavPath().empty();
        if (m.heard) {
            if (!wavOpen(hostWavPath(), m.rate_hz, m.channels, m.bits, reason)) return false;
            // Silence from clock time 0 up to now, so the file lines up with the clock.
            std::vector<uint8_t> quiet(static_cast<size_t>(m.rate_hz) * m.frame_bytes, m.silence);
            for (int64_t left = m.produced_frames; left > 0;) {
                const int64_t n = std::min<int64_t>(left, m.rate_hz);
                wavWrite(quiet.data(), static_cast<size_t>(n) * m.frame_bytes);
                left -= n;
            }
        }
        if (clock.runs_events()) {
            m.kind = OutputKind::ClockEvent;
            m.clock_event =
                addClockEvent(ClockEvent{[] {
                                             Mixer& mm = mixer();
                                             return handOverNs(mm.produced_frames, mm.rate_hz);
                                         },
                                         [](TimeNs) {
                                             Mixer& mm = mixer();
                                             std::lock_guard lock(mm.mix_mutex);
                                             produceChunk(mm);
                                         }});
        } else {
            m.kind = OutputKind::ClockThread;
            m.stop_thread = false;
            m.thread = std::thread(clockThreadMain);
        }
    }
    if (m.kind == OutputKind::Device) {
        hostOutputStart();
        watchStart(m);
    }
    return true;
}

void mixerClose() {
    Mixer& m = mixer();
    switch (m.kind) {
        case OutputKind::Device:
            watchStop(m);
            hostOutputClose();  // waits for a running fill to finish
            break;
        case OutputKind::ClockEvent:
            removeClockEvent(m.clock_event);
            break;
        case OutputKind::ClockThread: {
            std::lock_guard lock(m.mix_mutex);
            m.stop_thread = true;
        }
            m.wake.notify_all();
            m.thread.join();
            break;
        case OutputKind::None:
            break;
    }
    m.kind = OutputKind::None;
    mixerStop();
    std::lock_guard lock(m.history_mutex);
    m.latency_ns = 0;
    m.latency_frames = 0;
    m.away = false;
}

bool mixerIsOpen() {
    return mixer().kind != OutputKind::None;
}

void mixerPlay(void* ctx, bool loop) {
    Mixer& m = mixer();
    std::lock_guard lock(m.mix_mutex);
    m.playing = static_cast<xmp_context>(ctx);
    m.loop = loop;
    if (m.playing && !m.heard) {
        // libxmp leaves a muted voice out of the mix and still moves it on.
        for (int channel = 0; channel < XMP_MAX_CHANNELS; ++channel)
            xmp_channel_mute(m.playing, channel, 1);
    }
    forgetSong(m, /*forget_anchor=*/false);
}

void mixerStop() {
    Mixer& m = mixer();
    std::lock_guard lock(m.mix_mutex);
    if (m.playing) xmp_end_player(m.playing);
    m.playing = nullptr;
    m.pending.clear();
    m.pending_at = 0;
}

void mixerSetVolume(int volume_0_64) {
    Mixer& m = mixer();
    std::lock_guard lock(m.mix_mutex);
    // libxmp's module volume runs 0..100 by default: 64 is full volume.
    if (m.playing) xmp_set_player(m.playing, XMP_PLAYER_VOLUME, volume_0_64 * 100 / 64);
}

int mixerRateHz() {
    return mixer().rate_hz;
}
int mixerFormatFlags() {
    return mixer().xmp_format;
}

}  // namespace kit
}  // namespace platform
