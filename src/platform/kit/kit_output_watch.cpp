// The watch over the sound device: what the kit does when its output goes
// away (the sound server quits or fails) and when it can be had again.
//
// The device says it is gone with kitOutputLost, from its own thread. The
// watch then, on a thread of its own (or, on a clock that runs events, as a
// clock event):
//  1. freezes the timeline where the device left it: the sample heard at
//     the loss, from the device's last anchor at the nominal rate, goes on
//     at the clock's pace, so the rows come neither early nor late;
//  2. mixes the song on up to the first try (closing a device whose server
//     died can take a while), closes the device and says so once on
//     standard error;
//  3. mixes the song on in step with that timeline (unheard: it only keeps
//     the song's position; what the old device held counts as played), never
//     past the next try, so that a new device starts with the sample the
//     picture shows as it opens;
//  4. opens the device again once a second; once it opens, it plays from
//     there, and its anchors take the timeline back as its first sample is
//     heard. The picture has run on meanwhile by the new device's latency,
//     so the song as heard holds that long once (it never goes back) and
//     is in step with the sound from then on;
//  5. until then, mixes the song on up to the sample the picture shows,
//     every few milliseconds, so that a device that asks for its first
//     samples late starts with that sample all the same.
// While the device plays, the watch waits on a condition and never wakes.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/clock.h"
#include "kit/kit_output.h"
#include "kit_mixer.h"

namespace platform::kit {
namespace {

constexpr TimeNs kRetryEveryNs = kNsPerSecond;
// Mixing while away: batches of 100 ms, as clock output on a thread does.
constexpr TimeNs kMixAheadNs = 100 * kNsPerMs;
constexpr TimeNs kMixAheadLowNs = 20 * kNsPerMs;
// Keeping up with the picture while a new device has not yet been heard.
constexpr TimeNs kJoinStepNs = 5 * kNsPerMs;

// Clock time at which produced sample `frame` is heard while away.
TimeNs awayHandOverNs(const Mixer& m, int64_t frame, int64_t offset_frames) {
    return handOverNs(frame - offset_frames, m.rate_hz);
}

// Step 1: the timeline from the device's last word (mix lock held).
void goAway(Mixer& m, TimeNs now_ns) {
    std::lock_guard lock(m.history_mutex);
    // A device gone before its first sample was heard: that sample is due now.
    int64_t heard = m.device_first_frame;
    if (m.away) {
        heard = framesIn(now_ns, m.rate_hz) + m.away_offset_frames;
    } else if (m.anchored) {
        heard = m.anchor_frame + framesIn(now_ns - m.anchor_ns, m.rate_hz) - m.latency_frames;
    }
    m.away_offset_frames = heard - framesIn(now_ns, m.rate_hz);
    m.away = true;
}

// Steps 3 and 4: the song as heard while away, mixed on up to `until_ns`
// (mix lock held).
void mixAwayUntil(Mixer& m, TimeNs until_ns) {
    int64_t offset_frames = 0;
    {
        std::lock_guard history(m.history_mutex);
        offset_frames = m.away_offset_frames;
    }
    while (awayHandOverNs(m, m.produced_frames, offset_frames) <= until_ns) produceChunk(m);
}

// Step 5: the device is open again but nothing of it is heard yet; the song
// keeps up with the picture until it is (mix lock held).
TimeNs joinStep(Mixer& m, TimeNs now_ns) {
    {
        std::lock_guard history(m.history_mutex);
        if (!m.away) return -1;
    }
    catchUpWhileAway(m);
    return now_ns + kJoinStepNs;
}

// One step of the watch (mix lock held through `lock`, given up around the
// device's own calls); returns when it must run again, or -1 when only a
// loss can give it work.
TimeNs watchStep(Mixer& m, std::unique_lock<std::mutex>& lock, TimeNs now_ns) {
    if (m.device_lost) {
        m.device_lost = false;
        goAway(m, m.lost_at_ns);
        // Closing a device whose server died may take a while (SDL's
        // PulseAudio driver takes half a second): the song up to the first
        // try is mixed first, so that the picture never waits for the close.
        m.retry_ns = now_ns + kRetryEveryNs;
        mixAwayUntil(m, m.retry_ns);
        lock.unlock();
        hostOutputClose();
        std::fprintf(stderr,
                     "demo: the sound output went away; the show goes on without sound and "
                     "the sound comes back when the output does\n");
        lock.lock();
        m.reopening = true;
    }
    if (!m.reopening) return joinStep(m, now_ns);
    mixAwayUntil(m, now_ns >= m.retry_ns ? now_ns : std::min(now_ns + kMixAheadNs, m.retry_ns));
    if (now_ns >= m.retry_ns) {
        const KitSettings settings = m.device_settings;
        const OutputFormat format{m.rate_hz, m.channels, m.bits};
        lock.unlock();
        TimeNs buffer_ns = 0;
        std::string reason;
        const bool opened = hostOutputOpen(settings, format, buffer_ns, reason);
        lock.lock();
        if (opened) {
            // Opening may take a while (a server that is still starting): the
            // song catches up with the picture before the device takes it.
            mixAwayUntil(m, machineClock().now_ns());
            {
                std::lock_guard history(m.history_mutex);
                m.latency_ns = configured_latency_ns >= 0 ? configured_latency_ns : buffer_ns;
                m.latency_frames = framesIn(m.latency_ns, m.rate_hz);
            }
            m.reopening = false;
            m.device_first_frame = m.produced_frames;
            lock.unlock();
            hostOutputStart();
            std::fprintf(stderr, "demo: the sound output is back\n");
            lock.lock();
            return m.device_lost ? now_ns : joinStep(m, now_ns);
        }
        m.retry_ns = now_ns + kRetryEveryNs;
    }
    // The next batch a little before the mixed part runs out (never before now).
    int64_t offset_frames = 0;
    {
        std::lock_guard history(m.history_mutex);
        offset_frames = m.away_offset_frames;
    }
    const TimeNs due_ns = awayHandOverNs(m, m.produced_frames, offset_frames);
    const TimeNs mix_ns = due_ns - kMixAheadLowNs > now_ns ? due_ns - kMixAheadLowNs : due_ns;
    return std::min(mix_ns, m.retry_ns);
}

void watchThreadMain() {
    Mixer& m = mixer();
    Clock& clock = machineClock();
    std::unique_lock lock(m.mix_mutex);
    while (!m.stop_thread) {
        const TimeNs now_ns = clock.now_ns();
        const TimeNs next_ns = watchStep(m, lock, now_ns);
        if (m.stop_thread) break;
        if (next_ns < 0) {
            m.wake.wait(lock, [&m] { return m.stop_thread || m.device_lost; });
        } else {
            // From the clock as it is now: the step may have waited on the
            // device for a while (a close or an open).
            m.wake.wait_until(lock, std::chrono::steady_clock::now() +
                                        std::chrono::nanoseconds(next_ns - clock.now_ns()));
        }
    }
}

}  // namespace

void kitOutputLost() {
    Mixer& m = mixer();
    {
        std::lock_guard lock(m.mix_mutex);
        m.device_lost = true;
        m.lost_at_ns = machineClock().now_ns();
    }
    m.wake.notify_all();
}

void watchStart(Mixer& m) {
    {
        std::lock_guard lock(m.mix_mutex);
        m.device_lost = false;
        m.reopening = false;
        m.stop_thread = false;
        m.watch_next_ns = -1;
    }
    if (machineClock().runs_events()) {
        m.watch_event =
            addClockEvent(ClockEvent{[] {
                                         Mixer& mm = mixer();
                                         std::lock_guard lock(mm.mix_mutex);
                                         return mm.device_lost ? mm.lost_at_ns : mm.watch_next_ns;
                                     },
                                     [](TimeNs due_ns) {
                                         Mixer& mm = mixer();
                                         std::unique_lock lock(mm.mix_mutex);
                                         mm.watch_next_ns = watchStep(mm, lock, due_ns);
                                     }});
    } else {
        m.thread = std::thread(watchThreadMain);
    }
}

void watchStop(Mixer& m) {
    if (m.watch_event != 0) {
        removeClockEvent(m.watch_event);
        m.watch_event = 0;
    }
    if (m.thread.joinable()) {
        {
            std::lock_guard lock(m.mix_mutex);
            m.stop_thread = true;
        }
        m.wake.notify_all();
        m.thread.join();
    }
    std::lock_guard lock(m.mix_mutex);
    m.device_lost = false;
    m.reopening = false;
}

}  // namespace platform::kit
