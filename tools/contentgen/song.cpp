// The song as a whole: instruments, one pattern per position, the order list.
#include "song.h"

#include <exception>

#include "song_instruments.h"
#include "song_patterns.h"

namespace contentgen {

// Assembles the song by adding one pattern per position and listing the patterns in that same
// order, then saves it as a file and turns failures into a message.
xmw::Module composeSong() {
    xmw::Module song;
    song.name = "Undertow";
    song.tracker = "contentgen";
    song.channels = kSongChannels;
    song.speed = kSongSpeed;
    song.bpm = kSongBpm;
    song.restart = 0;
    song.instruments = songInstruments();
    for (int position = 0; position < kSongPositions; ++position) {
        composePosition(song.addPattern(kSongRowsPerPosition), position);
        song.orders.push_back(static_cast<uint8_t>(position));
    }
    return song;
}

// Composing happens inside the try block, so an exception from there is reported like one from
// saving. On success, error is left untouched.
bool writeSong(const std::string& path, std::string& error) {
    try {
        if (!xmw::saveXm(composeSong(), path)) {
            error = path + ": could not be written";
            return false;
        }
    } catch (const std::exception& e) {
        error = std::string("the song does not fit the format: ") + e.what();
        return false;
    }
    return true;
}

}  // namespace contentgen
