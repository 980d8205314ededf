// Input Status 1 (port 0x3DA) and the wait of a program that polls it.
//
// The status comes from the beam at the clock's present time. A program that
// waits for the retrace reads the port in a tight loop; on the host that
// would burn a core, and on the virtual clock time would never move. So a run
// of reads with no other port access between them that keep giving the same
// retrace bit is taken as such a loop: from the third read of the run on, the
// model waits for the next retrace edge (pulse start or end) and answers as
// of that edge. The first two reads of a run always answer at once, so a
// single read (the attribute flip-flop reset) or a test right after a loop
// never moves time.
//
// Waiting on the virtual clock moves the clock to the edge, running every
// event due on the way. On the real clock the model sleeps on an absolute
// deadline, the edge itself, and does not spin: the answer is the status at
// the edge even when the host wakes us late, so a short pulse is never
// missed, and what lateness costs is only how soon the program goes on.
// That must stay well inside the blanking after a retrace start, where the
// program writes its next palette: 30 lines (0.95 ms) in the 70 Hz mode,
// 73 lines (2.3 ms) after the 60 Hz retiming. A host wakes a thread with 1 ns
// of timer slack within some tens of microseconds (bench/vga measures it).
// A frame for the monitor sinks is due at the start of vertical blanking,
// before the retrace. Nothing of the program runs from the start of the wait
// to its end, so the frame is already what that blanking start will give:
// where each sink that wants it then takes it ahead (the host window, which
// shows it no sooner than its blanking start), it is composed as the wait
// begins and the wait sleeps once, to its edge; where a sink wants it at the
// blanking start itself, the wait wakes for it on the way; otherwise it is
// composed as the wait ends, before the program goes on.
//
// A wait for the end of a pulse does not sleep on the host's clock. A program
// that waits out a pulse in progress (presentFrame, right after its work of
// the frame) goes on to wait for the next pulse's start, and nothing it does
// in between can be seen before that start: the border it writes and the
// memory it fills are composed at the next blanking start, and the kit's
// timer finds the retrace from the beam, never from the program. So the read
// is answered as of the pulse's end at once, and until the host's clock
// reaches that end every access takes place at it: the program sees the same
// status, in the same order, and its thread sleeps once a frame instead of
// twice. The wait for the start of a pulse, which paces the program, always
// sleeps to its edge.
#include <sys/prctl.h>

#include <atomic>

#include "monitor_sinks.h"
#include "vga_state.h"

namespace platform::vga::detail {
namespace {

constexpr int kReadsBeforeWaiting = 2;

// Set by the kit (setEdgeWaitListener) while its timer thread may run; told
// of each wait on the main thread.
std::atomic<EdgeWaitListener*> edge_wait_listener{nullptr};

void useFineTimerSlack() {
    // The default 50 us slack of a sleeping thread would be added to every wait.
    static const bool done = [] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return true;
    }();
    (void)done;
}

// Returns the time of the look that found the edge passed.
TimeNs sleepRealUntil(Adapter& a, TimeNs edge_ns) {
    Clock& clock = machineClock();
    for (;;) {
        const TimeNs now_ns = clock.now_ns();
        catchUpComposition(a, now_ns);
        if (now_ns >= edge_ns) return now_ns;
        TimeNs wake_ns = edge_ns;
        const TimeNs compose_ns = a.sinks_attached ? nextComposeNs(a) : -1;
        if (compose_ns >= 0 && compose_ns <= edge_ns) {
            switch (monitorSinksFrameHandOver()) {
                case FrameHandOver::AsWaitBegins:
                    composeFrameEndingAt(a, compose_ns);
                    break;
                case FrameHandOver::AtBlankingStart:
                    if (compose_ns < wake_ns) wake_ns = compose_ns;
                    break;
                case FrameHandOver::AtWaitEnd:
                    break;
            }
        }
        clock.sleep_until_ns(wake_ns);
    }
}

TimeNs waitRealUntil(Adapter& a, TimeNs now_ns, TimeNs edge_ns) {
    useFineTimerSlack();
    EdgeWaitListener* listener = edge_wait_listener.load(std::memory_order_acquire);
    if (listener == nullptr) return sleepRealUntil(a, edge_ns);
    listener->edgeWaitBegins(now_ns, edge_ns);
    const TimeNs woke_ns = sleepRealUntil(a, edge_ns);
    listener->edgeWaitEnded(woke_ns);
    return woke_ns;
}

}  // namespace

namespace {

// Whether a wait for the end of a pulse is answered without sleeping: on the
// host's own clock, which runs no events (a clock that runs them must move
// through the wait to run them).
bool answersPulseEndAhead(const Adapter& a, const Clock& clock) {
    return !a.seen_clock_virtual && !clock.runs_events();
}

}  // namespace

TimeNs syncClock(Adapter& a) {
    Clock& clock = machineClock();
    TimeNs now_ns = clock.now_ns();
    if (&clock == a.seen_clock && now_ns < a.answered_ahead_ns) now_ns = a.answered_ahead_ns;
    if (&clock != a.seen_clock || now_ns < a.seen_now_ns) {
        // A new clock: its time starts afresh, so the beam starts a frame now.
        a.seen_clock = &clock;
        a.seen_clock_virtual = clock.is_virtual();
        noteQuietWrites(a);
        restartBeam(a, now_ns);
        a.attribute_history.clear();
        noteAttributeState(a, now_ns);
        a.last_composed_ns = now_ns;
        resetComposition(a, now_ns);
        a.status_poll_run = 0;
        a.answered_ahead_ns = 0;
    }
    a.seen_now_ns = now_ns;
    // The virtual clock drops its events when it is replaced; put ours back.
    if (a.seen_clock_virtual && a.compose_token.expired()) ensureComposeEvent(a);
    return now_ns;
}

uint8_t readInputStatus1(Adapter& a, TimeNs now_ns) {
    Clock& clock = machineClock();
    TimeNs at_ns = now_ns;
    if (!a.seen_clock_virtual) catchUpComposition(a, at_ns);
    uint8_t status = inputStatusAt(a.timing, a.beam, at_ns);
    const bool retrace = (status & 0x08) != 0;
    if (a.status_poll_run > 0 && retrace == a.status_poll_retrace) {
        ++a.status_poll_run;
    } else {
        a.status_poll_run = 1;
        a.status_poll_retrace = retrace;
    }
    if (a.status_poll_run > kReadsBeforeWaiting) {
        const int edge_line = retrace ? a.timing.retrace_end_line : a.timing.retrace_start_line;
        const int line =
            ((edge_line % a.timing.total_lines) + a.timing.total_lines) % a.timing.total_lines;
        const TimeNs edge_ns = nextLineStartNs(a.beam, line, at_ns);
        if (a.seen_clock_virtual) {
            clock.sleep_until_ns(edge_ns);
            a.seen_now_ns = clock.now_ns();
        } else if (retrace && answersPulseEndAhead(a, clock)) {
            catchUpComposition(a, edge_ns);
            a.answered_ahead_ns = edge_ns;
            a.seen_now_ns = edge_ns;
        } else {
            a.seen_now_ns = waitRealUntil(a, at_ns, edge_ns);
        }
        at_ns = edge_ns;
        status = inputStatusAt(a.timing, a.beam, at_ns);
        a.status_poll_run = 1;
        a.status_poll_retrace = (status & 0x08) != 0;
    }
    a.status_answered_ns = at_ns;
    return status;
}

}  // namespace platform::vga::detail

namespace platform::vga {

void setEdgeWaitListener(EdgeWaitListener* listener) {
    detail::edge_wait_listener.store(listener, std::memory_order_release);
}

}  // namespace platform::vga
