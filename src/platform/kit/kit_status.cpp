// The play status: which mixed tick is heard at the clock's present time.
//
// The output's timeline gives the sample heard now (kit_mixer.h's anchor for
// a device, the clock itself for clock output, less the latency); the status
// is the newest recorded tick that starts at or before it. Records and the
// anchor are read under the history lock, so a status is never torn.
#include <algorithm>

#include "kit/kit_testing.h"
#include "kit_mixer.h"

namespace platform {
namespace kit {

namespace {

// History lock: the tick the last status found. The song as heard never
// goes back, so a status finds that tick again or one a little after it:
// while it is still held and starts no later than the sample heard now, the
// search starts there instead of over the whole ring.
uint64_t found_tick = 0;

}  // namespace

int64_t audibleFrameLocked(const Mixer& m, TimeNs at_ns) {
    if (m.kind == OutputKind::Device) {
        if (m.away) return framesIn(at_ns, m.rate_hz) + m.away_offset_frames;
        if (!m.anchored) return -1;
        const int64_t heard =
            m.anchor_frame + framesIn(at_ns - m.anchor_ns, m.rate_hz) - m.latency_frames;
        // The device cannot be ahead of what it was given.
        return std::min(heard, m.anchor_frame + m.anchor_frames - m.latency_frames);
    }
    if (m.kind == OutputKind::None) return -1;
    return framesIn(at_ns, m.rate_hz) - m.latency_frames;
}

void mixerStatus(KitPlayStatus& status) {
    Mixer& m = mixer();
    const TimeNs now_ns = machineClock().now_ns();
    std::lock_guard lock(m.history_mutex);
    int64_t heard = audibleFrameLocked(m, now_ns);
    // Callbacks come with jitter; the song as heard never goes back.
    heard = std::max(heard, m.last_audible);
    m.last_audible = heard;
    status = KitPlayStatus{};
    if (m.tick_count == 0) return;
    const uint64_t oldest = m.tick_count > kHistoryTicks ? m.tick_count - kHistoryTicks : 0;
    // The newest tick that starts at or before the sample heard now.
    uint64_t lo = oldest, hi = m.tick_count;
    if (found_tick > lo && found_tick < hi &&
        m.ticks[found_tick % kHistoryTicks].start_sample <= heard) {
        lo = found_tick;
        // Mostly the same tick again: its successor is not heard yet.
        if (lo + 1 < hi && m.ticks[(lo + 1) % kHistoryTicks].start_sample > heard) hi = lo + 1;
    } else if (m.ticks[lo % kHistoryTicks].start_sample > heard) {
        return;  // the song is not heard yet
    }
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (m.ticks[mid % kHistoryTicks].start_sample <= heard)
            lo = mid;
        else
            hi = mid;
    }
    found_tick = lo;
    const KitTickRecord& r = m.ticks[lo % kHistoryTicks];
    status.position = r.position;
    status.pattern = r.pattern;
    status.row = r.row;
    status.loop_count = r.loop_count;
}

}  // namespace kit

void kitHostSetDeviceBufferFrames(int frames) {
    kit::configured_buffer_frames = frames > 0 ? frames : 0;
}

void kitHostSetDeviceLatencyNs(TimeNs latency_ns) {
    kit::configured_latency_ns = latency_ns;
}

TimeNs kitHostDeviceLatencyNs() {
    kit::Mixer& m = kit::mixer();
    std::lock_guard lock(m.history_mutex);
    return m.latency_ns;
}

std::vector<KitTickRecord> kitHostTickHistory() {
    kit::Mixer& m = kit::mixer();
    std::lock_guard lock(m.history_mutex);
    std::vector<KitTickRecord> out;
    const uint64_t oldest =
        m.tick_count > kit::kHistoryTicks ? m.tick_count - kit::kHistoryTicks : 0;
    for (uint64_t i = oldest; i < m.tick_count; ++i) out.push_back(m.ticks[i % kit::kHistoryTicks]);
    return out;
}

KitSongProgress kitHostSongProgress() {
    kit::Mixer& m = kit::mixer();
    std::lock_guard lock(m.history_mutex);
    KitSongProgress progress;
    if (m.tick_count == 0 || m.rate_hz <= 0) return progress;
    progress.playing = true;
    progress.position = m.ticks[(m.tick_count - 1) % kit::kHistoryTicks].position;
    const int64_t start = m.song_start_frame;
    progress.started_ns =
        start / m.rate_hz * kNsPerSecond + start % m.rate_hz * kNsPerSecond / m.rate_hz;
    progress.length_ns = static_cast<TimeNs>(m.song_length_ms) * kNsPerMs;
    return progress;
}

int64_t kitHostAudibleSample(TimeNs at_ns) {
    kit::Mixer& m = kit::mixer();
    std::lock_guard lock(m.history_mutex);
    return kit::audibleFrameLocked(m, at_ns);
}

int kitHostMixRateHz() {
    return kit::mixer().rate_hz;
}

void kitHostSetMixObserver(KitMixObserver observer) {
    kit::Mixer& m = kit::mixer();
    std::lock_guard lock(m.history_mutex);
    m.observer = std::move(observer);
}

}  // namespace platform
