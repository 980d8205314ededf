// The native real clock: the host's monotonic time, with absolute sleeps.
#include <time.h>

#include <cerrno>

#include "core/clock.h"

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

}  // namespace

std::unique_ptr<Clock> makeRealClock() {
    return std::make_unique<RealClock>();
}

}  // namespace platform
