// The notes of each position of the song.
#pragma once

#include "xm_writer.h"

namespace contentgen {

// Channels of the song's patterns.
enum Channel : int {
    kChKick = 0,
    kChSnare,
    kChHat,
    kChCrash,
    kChBass,
    kChPad1,
    kChPad2,
    kChPad3,
    kChLead,
    kChPluck,
};

// Fills the 64-row pattern that plays at `position` (0..13).
void composePosition(xmw::Pattern& pattern, int position);

}  // namespace contentgen
