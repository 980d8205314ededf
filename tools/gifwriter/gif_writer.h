// A small GIF87a encoder for the demo's own pictures.
//
// It writes the narrow form the demo's reader takes: the header, a logical
// screen descriptor with a 256-entry global colour table, the table, one
// image descriptor right after it (no extension block, no local table, no
// interlace), LZW data with a minimum code size of 8 in 255-byte sub-blocks,
// the block terminator and the trailer. The code table is reset with a clear
// code whenever it fills, so the codes never pass 12 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gifwriter {

constexpr int kColourTableBytes = 768;  // 256 entries of red, green, blue

struct GifImage {
    int width_px = 0;
    int height_px = 0;
    std::vector<uint8_t> pixels;       // width_px * height_px palette indices, row-major
    std::vector<uint8_t> colours_rgb;  // kColourTableBytes, 8-bit components
};

// The LZW code stream (minimum code size 8, starting with a clear code and
// ending with the end code) packed least significant bit first, not yet cut
// into sub-blocks.
std::vector<uint8_t> lzwEncode(std::span<const uint8_t> pixels);

// The whole file. Returns an empty vector for an image whose size is not
// 1..65535 in each direction, whose pixel count does not match, or whose
// colour table is not 768 bytes.
std::vector<uint8_t> encodeGif87a(const GifImage& image);

// Write the file; false with a one-line reason in `error` on failure.
bool writeGifFile(const std::string& path, const GifImage& image, std::string& error);

}  // namespace gifwriter
