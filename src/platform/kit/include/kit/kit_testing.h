// What tests and benchmarks reach inside the sound kit: injected failures,
// the call log, the mixer's record of ticks, the audio callback's observer,
// and the reset to the state at program start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "kit/kit_host.h"

namespace platform {

// Test hooks: from now on every call of the named kit operation (e.g.
// "kitStopModule") fails with `error_code` until cleared.
void kitHostFailOperation(const std::string& operation, int error_code);
void kitHostClearFailures();
// The names of the kit operations called since the last clear, in order. The
// log is kept only from the first clear on (until kitHostReset), so that an
// ordinary run keeps no record that grows with its running time.
std::vector<std::string> kitHostCallLog();
void kitHostClearCallLog();

// What the mixer has done: for each mixed tick of the song, the sample at
// which it starts (counted from the start of the output) and where the song
// was. The most recent ticks only (a ring).
struct KitTickRecord {
    int64_t start_sample = 0;
    uint32_t position = 0;
    uint32_t pattern = 0;
    uint32_t row = 0;
    uint32_t loop_count = 0;  // times the song has gone past its end
};
std::vector<KitTickRecord> kitHostTickHistory();
// The sample heard at clock time `at_ns` (negative before the output starts).
int64_t kitHostAudibleSample(TimeNs at_ns);
// Called by the device's audio callback on SDL's thread with the clock time of
// the callback, the first sample it hands over and how many (benchmarks).
using KitMixObserver = std::function<void(TimeNs callback_ns, int64_t first_sample, int frames)>;
void kitHostSetMixObserver(KitMixObserver observer);

// Everything back to the state at program start (tests): closes the kit,
// drops scripted answers, failures, the log, the WAV path and the latency.
void kitHostReset();

}  // namespace platform
