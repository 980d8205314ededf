// The sound device under the kit: the host's side of the output the kit
// mixes for. The native build plays through SDL (kit_sdl_output.cpp in this
// room); a host that plays sound its own way (the web page) provides these
// functions instead, and the build takes its file in place of SDL's.
//
// The device asks for samples with kitOutputFill, from wherever its audio
// runs, and tells the kit where the output's timeline stands with
// kitOutputAnchor: which sample is heard when.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "kit/kit_host.h"

namespace platform::kit {

// One output the set-up offers.
struct OutputChoice {
    std::string label;
    KitDevice device = KitDevice::SystemDefault;
    std::string name;  // for KitDevice::Named
};

// The host's outputs, "No sound" not among them (the kit adds it).
std::vector<OutputChoice> hostOutputChoices();

struct OutputFormat {
    int rate_hz = 48000;
    int channels = 2;
    int bits = 16;  // 16: signed native-endian; 8: unsigned
};

// Open the device for `settings` in `format`, paused. `buffer_ns` is how far
// ahead of what is heard a sample is handed over (the default latency); a
// device whose anchors already say when a sample is heard gives 0.
bool hostOutputOpen(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
                    std::string& reason);
// Start asking for samples.
void hostOutputStart();
// Stop and close; no kitOutputFill runs after it returns.
void hostOutputClose();
// Give back the host's sound system (kit shut-down); safe to call again.
void hostOutputQuit();

// The kit's side, for the device: mix `frames` frames into `out` and return
// the index (counted from the start of the output) of the first of them.
int64_t kitOutputFill(uint8_t* out, int frames);
// Sample `frame` is handed over (or, with a buffer_ns of 0, heard) at clock
// time `at_ns`, and `frames` samples from it on have been handed over.
void kitOutputAnchor(TimeNs at_ns, int64_t frame, int frames);

}  // namespace platform::kit
