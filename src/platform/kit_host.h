// The host's side of the sound kit: what the machine, the recorder, tests and
// benchmarks may set or see beyond the kit's own operations (sound_kit.h).
//
// Output and time:
//  * On the real clock with a sound device, SDL's audio callback mixes the
//    song tick by tick; the audible position is worked out from the time of
//    the latest callback, the mixing rate and the device latency.
//  * With "No sound", and always on the virtual clock, the kit mixes in step
//    with the clock itself (on the virtual clock as a scheduled clock event,
//    on the real clock on a thread of its own) and opens no device; the mixed
//    audio can be written to a WAV file.
//
// Device latency: the time from the moment a sample is handed to the output
// to the moment it is heard. By default it is one device buffer (SDL's
// obtained buffer size): while the callback fills one buffer, the one before
// it is still being played. Clock-driven output has none. A host that knows
// better (or a test) sets it.
//
// The display cannot be timed (kitDisplayRefreshRate gives 0) when no retrace
// pulse is seen within 100 ms of clock time, when fewer than half of the
// measured frame periods lie within 2% of their median (a host whose timing
// cannot be trusted), or when the host says so with
// kitHostSetDisplayUntimeable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform {

enum class KitDevice { NoSound, SystemDefault, Named };
enum class KitOutputMode { Stereo16, Mono16, Stereo8, Mono8 };
enum class KitQuality { Nearest, Linear, Spline };

struct KitSettings {
    KitDevice device = KitDevice::SystemDefault;
    std::string device_name;  // for KitDevice::Named: SDL's name of the output
    int rate_hz = 48000;
    KitOutputMode mode = KitOutputMode::Stereo16;
    KitQuality quality = KitQuality::Spline;
};

// The settings the set-up accepted (or the defaults before it ran).
KitSettings kitHostSettings();

// How kitSetupMenu behaves: the interactive menu on the terminal (default),
// or at once with a fixed answer and the given settings (offline runs that
// must not wait for a user, tests). Fail makes it a kit failure
// (kKitErrTerminal).
enum class KitSetupAnswer { Menu, Accept, Cancel, Fail };
void kitHostScriptSetup(KitSetupAnswer answer, const KitSettings& settings = KitSettings{});

// Write the mixed audio of clock-driven output to a WAV file (empty: none).
// Sample 0 of the file is clock time 0: silence fills the time before
// kitInit. Takes effect at kitInit; the file is complete after kitClose.
void kitHostSetWavOutput(const std::string& path);
// False with a one-line reason when the WAV file could not be written.
bool kitHostWavOk(std::string& error);

// Device latency: negative = one device buffer (the default); else this.
void kitHostSetDeviceLatencyNs(TimeNs latency_ns);
// The latency in use by the open output (0 before kitInit).
TimeNs kitHostDeviceLatencyNs();

void kitHostSetDisplayUntimeable(bool untimeable);

// Test hooks: from now on every call of the named kit operation (e.g.
// "kitStopModule") fails with `error_code` until cleared.
void kitHostFailOperation(const std::string& operation, int error_code);
void kitHostClearFailures();
// The names of the kit operations called since the last clear, in order.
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
// The song's progress for a progress display: whether a song has been
// mixed, the position of the newest mixed tick, the clock time at which its
// first tick is handed to the output, and its length as libxmp estimates it
// for one pass (0 when unknown).
struct KitSongProgress {
    bool playing = false;
    uint32_t position = 0;
    TimeNs started_ns = 0;
    TimeNs length_ns = 0;
};
KitSongProgress kitHostSongProgress();

// The sample heard at clock time `at_ns` (negative before the output starts).
int64_t kitHostAudibleSample(TimeNs at_ns);
int kitHostMixRateHz();

// Called by the device's audio callback on SDL's thread with the clock time of
// the callback, the first sample it hands over and how many (benchmarks).
using KitMixObserver = std::function<void(TimeNs callback_ns, int64_t first_sample, int frames)>;
void kitHostSetMixObserver(KitMixObserver observer);

// Everything back to the state at program start (tests): closes the kit,
// drops scripted answers, failures, the log, the WAV path and the latency.
void kitHostReset();

}  // namespace platform
