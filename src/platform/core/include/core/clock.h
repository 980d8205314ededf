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

#include <cstdint>
#include <functional>

namespace platform {

using TimeNs = int64_t;

constexpr TimeNs kNsPerUs = 1000;
constexpr TimeNs kNsPerMs = 1000 * 1000;
constexpr TimeNs kNsPerSecond = 1000 * 1000 * 1000;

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
};

// A periodic or one-shot job on the machine's timeline (the kit's frame timer,
// the offline audio mixer). `next_ns` gives the time of its next run, or a
// negative value when it has none; `run` is called with the due time when the
// clock reaches it. On the virtual clock events run inside sleep_until_ns on
// the caller's thread. On the real clock the owner runs its own thread, so a
// scheduled event is not used there.
struct ClockEvent {
    std::function<TimeNs()> next_ns;
    std::function<void(TimeNs due_ns)> run;
};

// The machine clock; the real clock unless use_virtual_clock() was called.
Clock& machineClock();

// Switch the machine to a fresh virtual clock starting at 0. Meant for start-up
// (offline runs, capture) and for tests; a test may call it again to restart
// from 0. Scheduled events are dropped.
void useVirtualClock();

// Register an event with the virtual clock; returns a handle for removal.
// Registering on the real clock is allowed and has no effect.
int addClockEvent(ClockEvent event);
void removeClockEvent(int handle);

}  // namespace platform
