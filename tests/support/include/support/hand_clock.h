// A clock a test moves by hand. It is not virtual, so the machine takes it
// for the host's clock (it runs no scheduled events; the kit runs its timer
// on a thread of its own), but no host time passes in it: a sleep moves it
// straight to its deadline. It counts the looks taken at it and the sleeps.
#pragma once

#include <atomic>
#include <memory>

#include "core/clock.h"
#include "core/clock_testing.h"

namespace support {

class HandClock final : public platform::Clock {
  public:
    platform::TimeNs now_ns() const override {
        looks.fetch_add(1, std::memory_order_relaxed);
        return now.load();
    }
    void sleep_until_ns(platform::TimeNs deadline_ns) override {
        sleeps.fetch_add(1, std::memory_order_relaxed);
        platform::TimeNs seen = now.load();
        while (deadline_ns > seen && !now.compare_exchange_weak(seen, deadline_ns)) {
        }
    }
    bool is_virtual() const override { return false; }

    std::atomic<platform::TimeNs> now{0};
    mutable std::atomic<int> looks{0};
    std::atomic<int> sleeps{0};
};

// A fresh hand clock at `start_ns` as the machine clock (which owns it).
inline HandClock& useHandClock(platform::TimeNs start_ns) {
    auto clock = std::make_unique<HandClock>();
    clock->now = start_ns;
    HandClock& ref = *clock;
    platform::useClock(std::move(clock));
    return ref;
}

}  // namespace support
