// Two independent decoders of a GIF file held in memory: giflib, and the
// demo's own reader. Both give the pixels and the colour table as the file
// holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedGif {
    bool ok = false;
    std::string error;
    int width_px = 0;
    int height_px = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // giflib: 8-bit components; reader: 6-bit
};

DecodedGif decodeWithGiflib(const std::vector<uint8_t>& file);
// The demo's reader into a 64000-byte block (as the program does).
DecodedGif decodeWithReader(const std::vector<uint8_t>& file);
