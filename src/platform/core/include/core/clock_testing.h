// What tests and benchmarks do to the clock beyond the machine's own use.
#pragma once

namespace platform {

// Switch back to a fresh real clock (tests that exercise real time only).
void useRealClock();

}  // namespace platform
