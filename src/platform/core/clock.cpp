// The machine clock: the virtual clock, the slot that holds the clock in use,
// and the scheduled events of clocks that run them. The real clock is in
// real_clock.cpp (or the host's own in its place).
#include "core/clock.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/clock_testing.h"

namespace platform {
namespace {

// Time here moves only inside sleep_until_ns, which steps it from one due event to the next and
// then to the deadline.
class VirtualClock final : public Clock {
  public:
    TimeNs now_ns() const override { return now_ns_.load(std::memory_order_acquire); }

    void sleep_until_ns(TimeNs deadline_ns) override {
        if (running_events_) {
            // An event that waits would reorder time; it just sees time stand still.
            return;
        }
        int due_handle = 0;
        TimeNs due_ns = 0;
        // With a deadline of 100 and events due at 30 and 70, time goes to 30, 70, then 100. Each
        // run must move its event's next_ns on, or the same event is picked again without end.
        while (events_.nextDue(deadline_ns, due_handle, due_ns)) {
            // An overdue event does not turn time back; it runs with the present time.
            if (due_ns > now_ns()) now_ns_.store(due_ns, std::memory_order_release);
            running_events_ = true;
            // A copy, so that the event can remove itself from the list while it runs.
            ClockEvent event = events_.event(due_handle);
            event.run(std::max(due_ns, now_ns()));
            running_events_ = false;
        }
        if (deadline_ns > now_ns()) now_ns_.store(deadline_ns, std::memory_order_release);
    }

    bool is_virtual() const override { return true; }

    int add_event(ClockEvent event) override { return events_.add(std::move(event)); }
    void remove_event(int handle) override { events_.remove(handle); }

  private:
    std::atomic<TimeNs> now_ns_{0};
    ClockEventList events_;
    bool running_events_ = false;
};

std::unique_ptr<Clock>& clockSlot() {
    static std::unique_ptr<Clock> clock = [] {
        std::unique_ptr<Clock> real = makeRealClock();
        clock_detail::machine_clock.store(real.get(), std::memory_order_release);
        return real;
    }();
    return clock;
}

// The slot is fetched first, because its first use publishes the real clock and would overwrite a
// pointer stored earlier. The new pointer is published before the assignment destroys the old
// clock, and a virtual clock's events go with it.
void putInSlot(std::unique_ptr<Clock> clock) {
    std::unique_ptr<Clock>& slot = clockSlot();
    clock_detail::machine_clock.store(clock.get(), std::memory_order_release);
    slot = std::move(clock);
}

}  // namespace

namespace clock_detail {

std::atomic<Clock*> machine_clock{nullptr};

Clock& firstMachineClock() {
    return *clockSlot();
}

}  // namespace clock_detail

void useVirtualClock() {
    putInSlot(std::make_unique<VirtualClock>());
}

void useRealClock() {
    putInSlot(makeRealClock());
}

void useClock(std::unique_ptr<Clock> clock) {
    putInSlot(std::move(clock));
}

// A clock that does not override this drops the event and gives handle 0.
int Clock::add_event(ClockEvent) {
    return 0;
}
void Clock::remove_event(int) {}

int ClockEventList::add(ClockEvent event) {
    const int handle = next_handle_++;
    events_.emplace(handle, std::move(event));
    return handle;
}

void ClockEventList::remove(int handle) {
    events_.erase(handle);
}

bool ClockEventList::nextDue(TimeNs deadline_ns, int& handle, TimeNs& due_ns) const {
    bool found = false;
    for (const auto& [h, event] : events_) {
        // No next_ns function, or a negative time, means nothing is scheduled.
        const TimeNs next = event.next_ns ? event.next_ns() : -1;
        if (next < 0 || next > deadline_ns) continue;
        if (!found || next < due_ns) {
            found = true;
            handle = h;
            due_ns = next;
        }
    }
    return found;
}

ClockEvent ClockEventList::event(int handle) const {
    // The handle must still be listed; at() throws otherwise.
    return events_.at(handle);
}

int addClockEvent(ClockEvent event) {
    return clockSlot()->add_event(std::move(event));
}

// A handle belongs to the clock that was in the slot when the event was added.
void removeClockEvent(int handle) {
    clockSlot()->remove_event(handle);
}

}  // namespace platform
