// A test isomaku picture and a fresh effect state for every test.
//
// The picture marks where each pixel came from: inside the sampled 128x128
// tile the values are below kOutsideTile, outside it they are kOutsideTile or
// above, so a sample from column or row 128+ shows in the output.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "core/clock.h"
#include "effects/wobble.h"
#include "image/picture_set.h"
#include "music/music_player.h"
#include "vga/vga_model.h"
#include "video/vga_display.h"

constexpr uint8_t kOutsideTile = 200;

inline uint8_t testPicturePixel(int x, int y) {
    if (x < 128 && y < 128) return static_cast<uint8_t>((x * 7 + y * 13) % kOutsideTile);
    return static_cast<uint8_t>(kOutsideTile + (x + 3 * y) % 56);
}

class WobbleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::useVirtualClock();
        platform::vga::resetAdapter();
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x)
                pixels_[static_cast<size_t>(y * 320 + x)] = testPicturePixel(x, y);
        }
        for (size_t i = 0; i < palette_.size(); ++i) palette_[i] = static_cast<uint8_t>(i % 64);
        savedPicture_ = PictureSet.isomaku;
        PictureSet.isomaku.pixels = pixels_.data();
        PictureSet.isomaku.palette = palette_.data();
        for (WobbleCell& c : WobbleGrid) c = WobbleCell{};
        std::memset(FrameBuffer, 0, sizeof(FrameBuffer));
        wobblePictureShown = false;
        frameCount.store(0);
    }

    void TearDown() override {
        PictureSet.isomaku = savedPicture_;
        frameCount.store(0);
    }

    static const WobbleCell& cell(int x, int y) { return WobbleGrid[y * kWobbleGridWidth + x]; }

    std::array<uint8_t, kPicturePixelBytes> pixels_{};
    std::array<uint8_t, kPicturePaletteBytes> palette_{};
    Picture savedPicture_{};
};
