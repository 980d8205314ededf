// One decoded picture: 64000 palette indices (row r at r * width), a 768-byte
// palette of 6-bit red, green, blue, and the size the file gave.
#pragma once

#include <cstdint>

constexpr int kPicturePixelBytes = 64000;
constexpr int kPicturePaletteBytes = 768;

struct Picture {
    uint8_t* pixels = nullptr;   // kPicturePixelBytes
    uint8_t* palette = nullptr;  // kPicturePaletteBytes
    int32_t width = 320;
    int32_t height = 200;
};
