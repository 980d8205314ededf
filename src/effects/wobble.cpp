// The wobble distortion, drawn once per display frame while the song is at
// positions 10 and 11.
//
// Each frame runs three stages over WobbleGrid, one cell per FrameBuffer
// position:
//   computeGridPoints  the sample coordinates (u, v) in floating point at
//                      every second column and row only;
//   fillGridGaps       the cells in between as integer means of the points;
//   remapPicture       every output pixel copied from the isomaku picture
//                      through its cell.
// u bends with a fixed sine of the row; v flows with frameCount, one picture
// row every second frame. Both wrap at 128, so only the top-left 128x128 tile
// of the picture is ever sampled, repeated across the screen.
//
// The very first call also shows the isomaku picture with its palette. The
// stages never write columns 318-319 or rows 198-199 of the FrameBuffer, so
// those keep the picture's own pixels as an undistorted edge strip.
#include "effects/wobble.h"

#include <cmath>

#include "image/picture_set.h"
#include "music/music_player.h"
#include "video/vga_display.h"

WobbleCell WobbleGrid[kWobbleGridWidth * kWobbleGridHeight];
bool wobblePictureShown = false;

namespace {

// The grid points lie at even x < 318 and even y < 198; the stages work on
// columns 0..317 and rows 0..197.
constexpr int kPointColumnEnd = 318;
constexpr int kPointRowEnd = 198;
constexpr int kTileMask = 127;

// The step is the single-precision 0.8, widened: 10 * step is never below 8.
constexpr double kSampleStep = static_cast<double>(0.8f);
constexpr double kBendPeriod = 55.0;
constexpr double kBendAmplitude = 12.0;
constexpr double kRowOffset = 32.0;

WobbleCell& cellAt(int x, int y) {
    return WobbleGrid[y * kWobbleGridWidth + x];
}

int32_t meanOf(int32_t a, int32_t b) {
    return (a + b) / 2;
}

WobbleCell meanOf(const WobbleCell& a, const WobbleCell& b) {
    return WobbleCell{meanOf(a.u, b.u), meanOf(a.v, b.v)};
}

}  // namespace

void computeGridPoints() {
    for (int y = 0; y < kPointRowEnd; y += 2) {
        const double bend = std::sin(static_cast<double>(y) / kBendPeriod) * kBendAmplitude;
        const double rowBase = kSampleStep * static_cast<double>(y) + kRowOffset;
        for (int x = 0; x < kPointColumnEnd; x += 2) {
            // The timer may tick in the middle of a frame: frameCount is read
            // afresh for every point, and the points after a tick use it.
            const int32_t halfFrames = frameCount.load(std::memory_order_relaxed) / 2;
            const auto u = static_cast<int32_t>(bend + kSampleStep * static_cast<double>(x));
            const auto v = static_cast<int32_t>(rowBase + static_cast<double>(halfFrames));
            cellAt(x, y) = WobbleCell{u & kTileMask, v & kTileMask};
        }
    }
    // Column 318 and row 198 are read by fillGridGaps at the right and bottom
    // edges but never computed here: they stay zero, so column 317 and row
    // 197 show half coordinates, a thin seam along those edges. That seam is
    // part of how the scene has always looked, so it is kept.
}

void fillGridGaps() {
    for (int y = 0; y < kPointRowEnd; y += 2) {
        for (int x = 0; x < kPointColumnEnd; x += 2) {
            const WobbleCell p = cellAt(x, y);
            const WobbleCell r = cellAt(x + 2, y);
            const WobbleCell d = cellAt(x, y + 2);
            const WobbleCell q = cellAt(x + 2, y + 2);
            cellAt(x + 1, y) = meanOf(p, r);
            cellAt(x, y + 1) = meanOf(p, d);
            // The diagonal cell averages the two diagonal corners only.
            cellAt(x + 1, y + 1) = meanOf(p, q);
        }
    }
}

void remapPicture() {
    const uint8_t* picture = PictureSet.isomaku.pixels;
    for (int y = 0; y < kPointRowEnd; ++y) {
        const WobbleCell* cells = &WobbleGrid[y * kWobbleGridWidth];
        uint8_t* out = &FrameBuffer[y * kScreenWidth];
        for (int x = 0; x < kPointColumnEnd; ++x) {
            out[x] = picture[cells[x].u + kScreenWidth * cells[x].v];
        }
    }
}

void drawWobbleFrame() {
    if (!wobblePictureShown) {
        showPicture(PictureSet.isomaku, 256);
        wobblePictureShown = true;
    }
    computeGridPoints();
    fillGridGaps();
    remapPicture();
}
