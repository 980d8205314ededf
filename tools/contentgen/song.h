// The demo's song, composed in code and written as an XM module.
//
// Fourteen positions of 64 rows, one pattern each, at speed 6 and 120 BPM
// (an eighth of a second a row, 8 seconds a position): 1 minute 52 seconds.
// Each position carries one scene of the demo, so each has a character of its
// own; position 8 hits hard on the rows where the clock pictures flash, and
// the last position closes on a final chord at row 48 just before the demo
// ends past row 50.
#pragma once

#include <array>
#include <string>

#include "xm_writer.h"

namespace contentgen {

constexpr int kSongPositions = 14;
constexpr int kSongRowsPerPosition = 64;
constexpr int kSongSpeed = 6;
constexpr int kSongBpm = 120;
constexpr int kSongChannels = 10;

// The rows of position 8 that carry an accent.
constexpr std::array<int, 7> kAccentRows = {0, 8, 12, 17, 20, 22, 32};
constexpr int kAccentPosition = 8;

xmw::Module composeSong();

bool writeSong(const std::string& path, std::string& error);

}  // namespace contentgen
