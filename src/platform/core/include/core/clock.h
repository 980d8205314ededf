// The one time base of the machine.
//
// Everything that has a notion of "now" (the VGA beam, the sound kit's timer
// and audio position, key polling) asks the machine clock. Two kinds exist:
//
//  * the real clock: steady host time, with precise sleeping; for users.
//  * the virtual clock: time moves only when the program waits (sleepUntil),
//    jumping straight to the wake-up time. Events scheduled on it (the kit's
//    frame timer, audio mixing) run on the calling thread, in time order, as
//    the clock passes them. A whole run is therefore deterministic and runs
//    as fast as the host can compute it. Tests and recording use it.
//
// Times are nanoseconds since the clock was created (machine power-on).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace platform {

using TimeNs = int64_t;

constexpr TimeNs kNsPerUs = 1000;
constexpr TimeNs kNsPerMs = 1000 * 1000;
constexpr TimeNs kNsPerSecond = 1000 * 1000 * 1000;

// A periodic or one-shot job on the machine's timeline (the kit's frame timer,
// the offline audio mixer). `next_ns` gives the time of its next run, or a
// negative value when it has none; `run` is called with the due time when the
// clock reaches it. A clock that runs events runs them inside sleep_until_ns on
// the caller's thread. On the native real clock the owner runs its own thread,
// so a scheduled event is not used there.
struct ClockEvent {
    std::function<TimeNs()> next_ns;
    std::function<void(TimeNs due_ns)> run;
};

class Clock {
  public:
    virtual ~Clock() = default;

    // Present time of the machine.
    virtual TimeNs now_ns() const = 0;

    // Block until the clock reads at least `deadline_ns`. On the virtual clock
    // this advances time to the deadline, running every scheduled event due on
    // the way (each at its own time). Returns at once for a past deadline.
    virtual void sleep_until_ns(TimeNs deadline_ns) = 0;

    // True for the virtual clock.
    virtual bool is_virtual() const = 0;

    // True for a clock that runs scheduled events itself, inside sleep_until_ns
    // on the waiting thread: the virtual clock, and the real clock of a host
    // without threads (the web page). The native real clock runs none; the
    // owners of periodic work run threads of their own there.
    virtual bool runs_events() const { return is_virtual(); }
    virtual int add_event(ClockEvent event);
    virtual void remove_event(int handle);
};

// The scheduled events of a clock that runs them, in time order.
class ClockEventList {
  public:
    int add(ClockEvent event);
    void remove(int handle);
    // The earliest event due no later than `deadline_ns`, ties by handle
    // (registration order) so that runs are reproducible; false when none.
    bool nextDue(TimeNs deadline_ns, int& handle, TimeNs& due_ns) const;
    // A copy of the event: it may remove itself while it runs.
    ClockEvent event(int handle) const;

  private:
    std::map<int, ClockEvent> events_;
    int next_handle_ = 1;
};

// The host's steady clock: the native one in clock.cpp's neighbour
// real_clock.cpp, or a host's own (the web page's) in its place.
std::unique_ptr<Clock> makeRealClock();

namespace clock_detail {
// The clock in use, as clock.cpp's slot holds it; null until the first look
// makes the real clock. Written when the clock is switched, read by every
// thread that asks for the time.
extern std::atomic<Clock*> machine_clock;
Clock& firstMachineClock();
}  // namespace clock_detail

// The machine clock; the real clock unless use_virtual_clock() was called.
// Inline: the VGA model asks on every port access.
inline Clock& machineClock() {
    Clock* clock = clock_detail::machine_clock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : clock_detail::firstMachineClock();
}

// Whether `clock` is the machine clock in use, without making one: for one
// that keeps the clock it last saw.
inline bool isMachineClock(const Clock* clock) {
    return clock != nullptr && clock == clock_detail::machine_clock.load(std::memory_order_acquire);
}

// Switch the machine to a fresh virtual clock starting at 0. Meant for start-up
// (offline runs, capture) and for tests; a test may call it again to restart
// from 0. Scheduled events are dropped.
void useVirtualClock();

// Register an event with the machine clock; returns a handle for removal.
// Registering on a clock that runs no events is allowed and has no effect.
int addClockEvent(ClockEvent event);
void removeClockEvent(int handle);

}  // namespace platform
