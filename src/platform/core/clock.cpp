// Real and virtual machine clocks.
#include "core/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>

#include "core/clock_testing.h"

namespace platform {
namespace {

TimeNs monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<TimeNs>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

class RealClock final : public Clock {
  public:
    RealClock() : epoch_ns_(monotonicNs()) {}
    TimeNs now_ns() const override { return monotonicNs() - epoch_ns_; }
    void sleep_until_ns(TimeNs deadline_ns) override {
        const TimeNs host_deadline = deadline_ns + epoch_ns_;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(host_deadline / kNsPerSecond);
        ts.tv_nsec = static_cast<long>(host_deadline % kNsPerSecond);
        // Absolute deadline: a signal that interrupts the sleep just resumes it.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    bool is_virtual() const override { return false; }

  private:
    TimeNs epoch_ns_;
};

class VirtualClock final : public Clock {
  public:
    TimeNs now_ns() const override { return now_ns_.load(std::memory_order_acquire); }

    void sleep_until_ns(TimeNs deadline_ns) override {
        if (running_events_) {
            // An event that waits would reorder time; it just sees time stand still.
            return;
        }
        for (;;) {
            // The earliest event due no later than the deadline; ties by handle
            // (registration order), so runs are reproducible.
            int due_handle = -1;
            TimeNs due_ns = 0;
            for (auto& [handle, event] : events_) {
                const TimeNs next = event.next_ns ? event.next_ns() : -1;
                if (next < 0 || next > deadline_ns) continue;
                if (due_handle < 0 || next < due_ns) {
                    due_handle = handle;
                    due_ns = next;
                }
            }
            if (due_handle < 0) break;
            if (due_ns > now_ns()) now_ns_.store(due_ns, std::memory_order_release);
            running_events_ = true;
            // Copy: the event may remove itself while it runs.
            ClockEvent event = events_.at(due_handle);
            event.run(std::max(due_ns, now_ns()));
            running_events_ = false;
        }
        if (deadline_ns > now_ns()) now_ns_.store(deadline_ns, std::memory_order_release);
    }

    bool is_virtual() const override { return true; }

    int add(ClockEvent event) {
        const int handle = next_handle_++;
        events_.emplace(handle, std::move(event));
        return handle;
    }
    void remove(int handle) { events_.erase(handle); }

  private:
    std::atomic<TimeNs> now_ns_{0};
    std::map<int, ClockEvent> events_;
    int next_handle_ = 1;
    bool running_events_ = false;
};

std::unique_ptr<Clock>& clockSlot() {
    static std::unique_ptr<Clock> clock = std::make_unique<RealClock>();
    return clock;
}

}  // namespace

Clock& machineClock() {
    return *clockSlot();
}

void useVirtualClock() {
    clockSlot() = std::make_unique<VirtualClock>();
}

void useRealClock() {
    clockSlot() = std::make_unique<RealClock>();
}

int addClockEvent(ClockEvent event) {
    if (auto* virtual_clock = dynamic_cast<VirtualClock*>(clockSlot().get())) {
        return virtual_clock->add(std::move(event));
    }
    return 0;
}

void removeClockEvent(int handle) {
    if (auto* virtual_clock = dynamic_cast<VirtualClock*>(clockSlot().get())) {
        virtual_clock->remove(handle);
    }
}

}  // namespace platform
