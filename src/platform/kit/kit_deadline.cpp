// The timer thread's deadline (kit_deadline.h). On Linux a timer file armed
// on an absolute time of the host's monotonic clock, which the real machine
// clock reads from an epoch: moving or disarming it wakes nobody.
#include "kit_deadline.h"

#if defined(__linux__)
#include <sys/timerfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform::kit {

ThreadDeadline::ThreadDeadline() {
#if defined(__linux__)
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
#endif
}

ThreadDeadline::~ThreadDeadline() {
#if defined(__linux__)
    if (fd_ >= 0) close(fd_);
#endif
}

bool ThreadDeadline::movesQuietly() const {
    return fd_ >= 0;
}

void ThreadDeadline::set(TimeNs at_ns) {
    if (at_ns == at_ns_) return;
    at_ns_ = at_ns;
#if defined(__linux__)
    if (fd_ >= 0) {
        itimerspec setting{};
        if (at_ns >= 0) {
            // Read in this order, the host time comes out late by the
            // nanoseconds between the reads, never early.
            const TimeNs machine_now_ns = machineClock().now_ns();
            timespec host{};
            clock_gettime(CLOCK_MONOTONIC, &host);
            const TimeNs host_ns = static_cast<TimeNs>(host.tv_sec) * kNsPerSecond + host.tv_nsec +
                                   (at_ns - machine_now_ns);
            const TimeNs wake_ns = std::max<TimeNs>(host_ns, 1);
            setting.it_value.tv_sec = static_cast<time_t>(wake_ns / kNsPerSecond);
            setting.it_value.tv_nsec = static_cast<long>(wake_ns % kNsPerSecond);
        }
        timerfd_settime(fd_, TFD_TIMER_ABSTIME, &setting, nullptr);
        return;
    }
#endif
    changed_.notify_all();
}

void ThreadDeadline::sleep(std::unique_lock<std::mutex>& lock) {
#if defined(__linux__)
    if (fd_ >= 0) {
        const TimeNs armed_ns = at_ns_;
        lock.unlock();
        uint64_t expirations = 0;
        while (read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
        lock.lock();
        // The deadline has passed and the timer file is disarmed, unless it
        // was set again meanwhile.
        if (at_ns_ == armed_ns) at_ns_ = -1;
        return;
    }
#endif
    if (at_ns_ < 0) {
        changed_.wait(lock);
        return;
    }
    const TimeNs wait_ns = at_ns_ - machineClock().now_ns();
    if (wait_ns > 0)
        changed_.wait_until(lock,
                            std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait_ns));
}

}  // namespace platform::kit
