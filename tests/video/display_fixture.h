// The display on a fresh adapter and virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vga_fixture.h"
#include "video/picture.h"
#include "video/vga_display.h"

// The adapter fixture of the VGA model's own tests, with the frame length.
class DisplayTest : public VgaTest {
  protected:
    static double frameNs() { return 1e9 / platform::vga::currentTiming().frame_rate_hz; }
};

// A picture with its own storage.
struct OwnedPicture {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kPicturePixelBytes);
    std::vector<uint8_t> palette = std::vector<uint8_t>(kPicturePaletteBytes);
    Picture picture;
    OwnedPicture() {
        picture.pixels = pixels.data();
        picture.palette = palette.data();
    }
};
