// What the kit's timer thread and its PulseAudio-protocol stream's own
// thread sleep on: a deadline on the machine's real clock that can be moved
// or taken back without waking the sleeper (a timer file on Linux; elsewhere
// a condition variable, which a change does wake). Every call but sleep() is
// made with its owner's lock held (the timer's, the stream's), and sleep()
// lets that lock go while it sleeps.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/clock.h"

namespace platform::kit {

class ThreadDeadline {
  public:
    ThreadDeadline();
    ~ThreadDeadline();
    ThreadDeadline(const ThreadDeadline&) = delete;
    ThreadDeadline& operator=(const ThreadDeadline&) = delete;

    // Whether set() leaves the sleeper asleep.
    bool movesQuietly() const;

    // Wake the sleeper at machine clock time `at_ns`, or never (-1).
    void set(TimeNs at_ns);

    // Sleep until the deadline passes or (where the deadline is a condition
    // variable) it is changed; `lock` is let go meanwhile.
    void sleep(std::unique_lock<std::mutex>& lock);

  private:
    TimeNs at_ns_ = -1;  // the deadline set; under the timer's lock
    int fd_ = -1;        // the timer file, or -1
    std::condition_variable changed_;
};

}  // namespace platform::kit
