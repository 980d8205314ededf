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

// A stand-in sound device on the clock's events, in place of the host's
// (tests): kitInit opens it even on the virtual clock. It keeps
// `buffer_frames` handed over, taking `request_frames` at a time as they are
// played, and sample k after an open is heard `latency_ns` after that
// open's start plus k at the mixing rate. From `away_from_ns` on it is gone:
// at its next request it tells the kit so, and it refuses to open until
// `away_until_ns`. Negative: never away. Opened again after that, it asks
// for its first samples and starts playing `late_start_ns` after its start,
// as a returning server may.
struct KitFakeOutput {
    int buffer_frames = 4096;
    int request_frames = 1024;
    TimeNs latency_ns = 60 * kNsPerMs;
    TimeNs away_from_ns = -1;
    TimeNs away_until_ns = -1;
    TimeNs late_start_ns = 0;
};
void kitHostUseFakeOutput(const KitFakeOutput& fake);
// What the stand-in saw: each open tried (the clock time, and the output it
// named: KitSettings::device_name) and, for each one that played, when it
// started and the kit's frame of its first sample.
struct KitFakeOutputLog {
    std::vector<TimeNs> opens_tried_ns;
    std::vector<std::string> outputs_tried;
    std::vector<TimeNs> started_ns;
    std::vector<int64_t> first_frames;
};
KitFakeOutputLog kitHostFakeOutputLog();

// Everything back to the state at program start (tests): closes the kit,
// drops scripted answers, failures, the log, the WAV path, the latency and
// the stand-in device.
void kitHostReset();

}  // namespace platform
