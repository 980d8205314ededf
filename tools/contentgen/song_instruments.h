// The song's instruments, every sample synthesised here: drums rendered as
// one-shot sounds, tonal voices as seamless loops.
#pragma once

#include <vector>

#include "xm_writer.h"

namespace contentgen {

// Instrument numbers as the patterns use them (1-based, as in the file).
enum Instrument : uint8_t {
    kKick = 1,
    kSnare,
    kHat,
    kCrash,
    kBass,
    kPad,
    kLead,
    kPluck,
    kStab,
};

std::vector<xmw::Instrument> songInstruments();

}  // namespace contentgen
