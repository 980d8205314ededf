// What tests and benchmarks do to the clock beyond the machine's own use.
#pragma once

#include <memory>

#include "core/clock.h"

namespace platform {

// Switch back to a fresh real clock (tests that exercise real time only).
void useRealClock();

// Make `clock` the machine clock: a test's own, such as a hand-driven clock
// that is not virtual and so stands for the host's.
void useClock(std::unique_ptr<Clock> clock);

}  // namespace platform
