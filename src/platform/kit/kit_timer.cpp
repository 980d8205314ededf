// The kit's frame timer.
//
// The timer has three places for callbacks: shortly before the retrace (one
// scanline before the pulse starts), at the start of the pulse, and inside it
// (one scanline later). With display sync each runs once per display frame,
// and the time of its next run is worked out afresh from the VGA model after
// every run (nextRetraceStartNs after the retrace it last ran for), so the
// timer keeps to the display when the program changes mode or timing.
// Without sync, or when the display could not be timed, all three run on
// every tick of a plain periodic timer at the given rate.
//
// On a clock that runs events (the virtual clock, a web page's real clock) the
// timer is a clock event run on the program's thread as the clock passes it;
// on the native real clock it is a thread of its own, the stand-in for the
// timer interrupt.
//
// The program's thread spends most of a frame asleep in its wait for the
// retrace, and the before-retrace callback falls due inside that wait. While
// it sleeps nothing of the program runs, and a callback is an interrupt
// handler that touches only the program's memory (the demo's counts frames),
// so a callback that falls due inside such a wait runs when that thread
// wakes, before its read of the port is answered: the program sees the same.
// The timer's thread is then not woken at all: as the wait begins, its
// deadline moves on to the first run after the wait (a move wakes nobody:
// kit_deadline.h), which is where the wait's end would put it, so the timer
// file moves once a frame. The thread runs what falls due while the
// program's thread is busy, at its time.
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <array>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kit_deadline.h"
#include "kit_program_waits.h"
#include "kit_state.h"
#include "vga/vga_model.h"

namespace platform {
namespace kit {
namespace {

enum class Place { BeforeRetrace, AtRetrace, InRetrace };

struct Slot {
    KitCallback callback = nullptr;
    Place place = Place::BeforeRetrace;
    TimeNs ran_for_retrace_ns = 0;  // the retrace start of its last run
};

// The program's thread sets the timer up and takes it down
// (kitSetTimerCallbacks, timerRemove) while no timer thread runs, or with the
// thread stopped and joined; what the timer's thread and a program's wake
// both use is under `mutex`.
struct Timer {
    bool installed = false;       // mutex: a timer is set (written by the program's thread)
    bool follow_display = false;  // set before the thread starts
    TimeNs install_ns = 0;        // set before the thread starts
    uint32_t rate_mhz = 0;        // set before the thread starts
    int64_t ticks_run = 0;        // mutex: periodic mode's ticks run (advance)
    std::vector<Slot> slots;      // made before the thread starts; each ran_for_retrace_ns: mutex
    int clock_event = 0;          // the program's thread only
    std::thread thread;           // the program's thread only (started and joined there)
    std::mutex mutex;
    bool stop = false;  // mutex: the thread is to end
    // The thread's deadline; made with the thread, on the native real clock,
    // and reset after it is joined; moved (set) under `mutex`.
    std::unique_ptr<ThreadDeadline> deadline;
    // mutex: the program's thread in a retrace wait from `wait_from_ns` to
    // `wait_until_ns`: callbacks due inside it are that thread's to run.
    bool program_waiting = false;
    TimeNs wait_from_ns = 0;   // mutex
    TimeNs wait_until_ns = 0;  // mutex
    // Held while callbacks run: one at a time, as in one interrupt handler.
    std::mutex run_mutex;
};

// Never destroyed: it owns a thread, which an exit() on another thread must
// not find joinable in a destructor.
Timer& timer() {
    static Timer& t = *new Timer;
    return t;
}

TimeNs scanlineNs() {
    const TimeNs line_ns = vga::currentTiming().line_ns;
    return line_ns > 0 ? line_ns : 32 * kNsPerUs;
}

TimeNs slotTime(const Slot& slot, TimeNs retrace_ns) {
    switch (slot.place) {
        case Place::BeforeRetrace:
            return retrace_ns - scanlineNs();
        case Place::AtRetrace:
            return retrace_ns;
        case Place::InRetrace:
            return retrace_ns + scanlineNs();
    }
    return retrace_ns;
}

// The clock time of the timer's `k`th tick since it was installed (rate mode).
TimeNs tickNs(const Timer& t, int64_t k) {
    return t.install_ns + static_cast<TimeNs>(k * 1'000'000'000'000LL / t.rate_mhz);
}

struct Due {
    TimeNs at_ns = -1;
    size_t slot = 0;
    TimeNs retrace_ns = 0;
};

// The next callback run, and (display mode) the retrace it belongs to.
Due nextDue(const Timer& t) {
    Due due;
    if (!t.installed) return due;
    if (!t.follow_display) {
        due.at_ns = tickNs(t, t.ticks_run + 1);
        return due;
    }
    for (size_t i = 0; i < t.slots.size(); ++i) {
        const TimeNs retrace_ns = vga::nextRetraceStartNs(t.slots[i].ran_for_retrace_ns);
        const TimeNs at_ns = slotTime(t.slots[i], retrace_ns);
        if (due.at_ns < 0 || at_ns < due.at_ns) due = Due{at_ns, i, retrace_ns};
    }
    return due;
}

// The first run due after `after_ns` once everything due by then has run:
// what nextDue gives after those runs, worked out without making them.
TimeNs firstDueAfter(const Timer& t, TimeNs after_ns) {
    if (!t.installed) return -1;
    if (!t.follow_display) {
        int64_t k = t.ticks_run + 1;
        while (tickNs(t, k) <= after_ns) ++k;
        return tickNs(t, k);
    }
    TimeNs first_ns = -1;
    for (const Slot& slot : t.slots) {
        TimeNs ran_for_ns = slot.ran_for_retrace_ns;
        TimeNs retrace_ns = vga::nextRetraceStartNs(ran_for_ns);
        // A wait lasts less than a frame: a run or two of each slot at most.
        while (slotTime(slot, retrace_ns) <= after_ns) {
            ran_for_ns = retrace_ns;
            retrace_ns = vga::nextRetraceStartNs(ran_for_ns);
        }
        const TimeNs at_ns = slotTime(slot, retrace_ns);
        if (first_ns < 0 || at_ns < first_ns) first_ns = at_ns;
    }
    return first_ns;
}

// The callbacks of one run, called outside the timer's lock.
struct Run {
    std::array<KitCallback, 3> callbacks{};
    size_t count = 0;
    void call() const {
        for (size_t i = 0; i < count; ++i) callbacks[i]();
    }
};

// Moves the timer on past what is due; returns the callbacks to call.
Run advance(Timer& t, const Due& due) {
    Run run;
    if (!t.follow_display) {
        ++t.ticks_run;
        for (const Slot& slot : t.slots) {
            if (run.count < run.callbacks.size()) run.callbacks[run.count++] = slot.callback;
        }
        return run;
    }
    t.slots[due.slot].ran_for_retrace_ns = due.retrace_ns;
    run.callbacks[run.count++] = t.slots[due.slot].callback;
    return run;
}

// A run due inside the program's thread's present retrace wait is its own.
bool programsToRun(const Timer& t, TimeNs at_ns) {
    return t.program_waiting && at_ns > t.wait_from_ns && at_ns <= t.wait_until_ns;
}

void callOutsideLock(Timer& t, std::unique_lock<std::mutex>& lock, const Run& run) {
    lock.unlock();
    {
        std::lock_guard running(t.run_mutex);
        run.call();
    }
    lock.lock();
}

void timerThreadMain() {
    // A sleeping thread's default 50 us of timer slack would be added to
    // every tick; the tick is due one scanline (32 us) before the retrace.
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    Timer& t = timer();
    Clock& clock = machineClock();
    std::unique_lock lock(t.mutex);
    while (!t.stop) {
        const Due due = nextDue(t);
        if (due.at_ns >= 0 && programsToRun(t, due.at_ns)) {
            // The program's thread runs it when it wakes, and sets the deadline again.
            t.deadline->set(-1);
            t.deadline->sleep(lock);
            continue;
        }
        if (due.at_ns < 0 || due.at_ns > clock.now_ns()) {
            // One sleep on an absolute deadline, on the host's monotonic
            // clock that the real machine clock reads; a removal wakes it.
            t.deadline->set(due.at_ns);
            t.deadline->sleep(lock);
            continue;
        }
        callOutsideLock(t, lock, advance(t, due));
    }
}

// Told of the program's thread's retrace waits (kit_program_waits.h).
class ProgramWaits final : public vga::EdgeWaitListener {
  public:
    void edgeWaitBegins(TimeNs now_ns, TimeNs until_ns) override {
        Timer& t = timer();
        std::lock_guard lock(t.mutex);
        if (!t.installed) return;
        t.program_waiting = true;
        t.wait_from_ns = now_ns;
        t.wait_until_ns = until_ns;
        const Due due = nextDue(t);
        // Not yet due, and due before the wait ends: the thread need not
        // wake for it. Its deadline goes straight on to the first run after
        // the wait, where the wait's end would set it: one move of the timer
        // file a frame, not two.
        if (due.at_ns > now_ns && due.at_ns <= until_ns)
            t.deadline->set(firstDueAfter(t, until_ns));
    }

    void edgeWaitEnded(TimeNs now_ns) override {
        Timer& t = timer();
        std::unique_lock lock(t.mutex);
        if (!t.program_waiting) return;
        t.program_waiting = false;
        if (!t.installed) return;
        // Everything due by now, in time order: the program has not run since.
        for (;;) {
            const Due due = nextDue(t);
            if (due.at_ns < 0 || due.at_ns > now_ns) break;
            callOutsideLock(t, lock, advance(t, due));
            if (!t.installed) return;
        }
        t.deadline->set(nextDue(t).at_ns);
    }
};

ProgramWaits& programWaits() {
    static ProgramWaits listener;
    return listener;
}

}  // namespace

void timerRemove() {
    Timer& t = timer();
    if (!t.installed) return;
    setProgramWaitUser(WaitUser::Timer, nullptr);
    {
        std::lock_guard lock(t.mutex);
        t.stop = true;
        t.installed = false;
        t.program_waiting = false;
        if (t.deadline) t.deadline->set(0);  // now: the thread wakes and ends
    }
    if (t.thread.joinable()) t.thread.join();
    t.deadline.reset();
    if (t.clock_event) removeClockEvent(t.clock_event);
    t.clock_event = 0;
    t.slots.clear();
}

}  // namespace kit

using kit::enter;
using kit::fail;

int kitSetTimerCallbacks(uint32_t rate_mhz, int display_sync, KitCallback before_retrace,
                         KitCallback at_retrace, KitCallback in_retrace) {
    if (!enter("kitSetTimerCallbacks")) return 0;
    if (!kit::state().started) return fail(kKitErrNotInitialised, "timer set before kitStartup");
    kit::timerRemove();
    kit::Timer& t = kit::timer();
    t.follow_display = display_sync != 0 && !kit::state().display_untimed;
    if (!t.follow_display && rate_mhz == 0) return fail(kKitErrTimer, "a timer rate of 0");
    t.rate_mhz = rate_mhz;
    Clock& clock = machineClock();
    t.install_ns = clock.now_ns();
    t.ticks_run = 0;
    t.slots.clear();
    const std::pair<KitCallback, kit::Place> places[] = {
        {before_retrace, kit::Place::BeforeRetrace},
        {at_retrace, kit::Place::AtRetrace},
        {in_retrace, kit::Place::InRetrace}};
    for (const auto& [callback, place] : places) {
        if (callback) t.slots.push_back(kit::Slot{callback, place, t.install_ns});
    }
    if (t.slots.empty()) return 1;  // nothing to call: nothing to run
    t.stop = false;
    t.installed = true;
    if (clock.runs_events()) {
        t.clock_event = addClockEvent(ClockEvent{[] { return kit::nextDue(kit::timer()).at_ns; },
                                                 [](TimeNs) {
                                                     kit::Timer& tt = kit::timer();
                                                     const kit::Due due = kit::nextDue(tt);
                                                     kit::advance(tt, due).call();
                                                 }});
    } else {
        t.deadline = std::make_unique<kit::ThreadDeadline>();
        t.program_waiting = false;
        t.thread = std::thread(kit::timerThreadMain);
        if (t.deadline->movesQuietly())
            kit::setProgramWaitUser(kit::WaitUser::Timer, &kit::programWaits());
    }
    return 1;
}

int kitRemoveTimerCallbacks() {
    if (!enter("kitRemoveTimerCallbacks")) return 0;
    kit::timerRemove();
    return 1;
}

}  // namespace platform
