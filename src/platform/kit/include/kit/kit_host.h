// The host's side of the sound kit: what the machine and the recorder may set
// or see beyond the kit's own operations (sound_kit.h). What tests and
// benchmarks reach inside the kit is in kit_testing.h.
//
// Output and time:
//  * On the real clock with a sound device (kit_output.h), the device asks
//    for the song tick by tick (PipeWire's or libpulse's thread for the
//    kit's own stream to a sound server, SDL's audio callback for SDL's
//    outputs); the audible
//    position is worked out from the device's latest anchor, the mixing rate
//    and the device latency. A device that goes away is opened again once a
//    second; meanwhile the song goes on in step with the clock, unheard.
//  * With "No sound", and always on the virtual clock, the kit mixes in step
//    with the clock itself (as a scheduled clock event on a clock that runs
//    events, else on a thread of its own) and opens no device; the mixed
//    audio can be written to a WAV file. The set-up's list then asks no
//    sound server (kitHostUseFakeOutput puts a stand-in device there).
//
// Device latency: the time from the moment a sample is handed to the output
// to the moment it is heard. The kit's own stream needs none: its anchors
// are the samples the server says are heard. Through SDL it is what the
// device says (one obtained buffer, for while the callback fills one buffer
// the one before it is still being played), or through PulseAudio the
// server's own figure for SDL's stream, asked four times a second
// (kit_latency.cpp); the page: none, for its anchors are already the heard
// samples. Clock-driven output has none. A host that knows better (or a
// test) sets it, and the server is not asked.
//
// The display cannot be timed (kitDisplayRefreshRate gives 0) when no retrace
// pulse is seen within 100 ms of clock time, when fewer than half of the
// measured frame periods lie within 2% of their median (a host whose timing
// cannot be trusted), or when the host says so with
// kitHostSetDisplayUntimeable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace platform {

enum class KitDevice { NoSound, SystemDefault, Named };
enum class KitOutputMode { Stereo16, Mono16, Stereo8, Mono8 };
enum class KitQuality { Nearest, Linear, Spline };

struct KitSettings {
    KitDevice device = KitDevice::SystemDefault;
    // For KitDevice::Named: the sound server's name of its sink where a
    // PulseAudio-protocol server answers, else SDL's name of the output. For SystemDefault: empty,
    // or "pulse" for PipeWire's PulseAudio server rather than its own stream.
    std::string device_name;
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
// kitSetupMenu accepts the menu's default choices at once (the first output
// listed, then the first choice of every other line) without reading input.
void kitHostAcceptSetupDefaults();

// Write the mixed audio of clock-driven output to a WAV file (empty: none).
// Sample 0 of the file is clock time 0: silence fills the time before
// kitInit. Takes effect at kitInit; the file is complete after kitClose.
void kitHostSetWavOutput(const std::string& path);
// False with a one-line reason when the WAV file could not be written.
bool kitHostWavOk(std::string& error);
// Every byte of samples that goes into the WAV file also goes to `tap`, as it
// is written (the recorder encodes the sound while the run goes on). Empty:
// none. Set before kitInit.
using KitWavTap = std::function<void(const void* data, size_t bytes)>;
void kitHostSetWavTap(KitWavTap tap);

// Device latency: negative = one device buffer (the default); else this.
void kitHostSetDeviceLatencyNs(TimeNs latency_ns);
// The device buffer in frames a callback (0: the kit's default, about 40 ms).
// Takes effect at kitInit.
void kitHostSetDeviceBufferFrames(int frames);
// The latency in use by the open output (0 before kitInit).
TimeNs kitHostDeviceLatencyNs();

void kitHostSetDisplayUntimeable(bool untimeable);

int kitHostMixRateHz();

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

// What the kit makes of a module file, for a check of one's own content:
// loaded the way kitLoadModule loads it, then played silently from the
// start (looping, as the demo plays it) for at most `play_for_ns` of song
// time, to see whether and when it reaches the demo's end point. Needs no
// kitStartup and changes nothing of the kit's state.
struct KitModuleReport {
    bool found = false;  // a regular file is there under the name
    std::string path;    // its host path
    long long size_bytes = 0;
    bool loads = false;
    std::string verdict;  // the kit's error text when it does not load
    std::string title;    // the module's own name
    std::vector<int> rows_per_position;
    bool reaches_end_point = false;
    TimeNs end_point_ns = 0;  // song time at which it is first reached
};
KitModuleReport kitHostInspectModule(const char* dos_name, uint32_t end_position,
                                     uint32_t end_after_row, TimeNs play_for_ns);

}  // namespace platform
