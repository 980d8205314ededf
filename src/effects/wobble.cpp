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
//
// What keeps the stages quick: u does not depend on time, so the u of every
// grid point is a table made once, with the same floating-point operations;
// v of a point is its row's base plus frameCount / 2, converted again only
// when the count has moved since the point before (it is still read for every
// point). The gap fill and the remap are plain integer loops over whole rows,
// the remap working out a row's picture offsets first and then copying eight
// pixels to a store.
#include "effects/wobble.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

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
constexpr int kPointColumns = kPointColumnEnd / 2;  // 159
constexpr int kPointRows = kPointRowEnd / 2;        // 99
constexpr int kTileMask = 127;

// The step is the single-precision 0.8, widened: 10 * step is never below 8.
constexpr double kSampleStep = static_cast<double>(0.8f);
constexpr double kBendPeriod = 55.0;
constexpr double kBendAmplitude = 12.0;
constexpr double kRowOffset = 32.0;

WobbleCell* rowAt(int y) {
    return &WobbleGrid[y * kWobbleGridWidth];
}

// The stored coordinates are never negative, so this is the floor of the
// mean, and unsigned arithmetic spares the rounding fix-up of a signed halving.
int32_t meanOf(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<uint32_t>(a) + static_cast<uint32_t>(b)) >> 1);
}

WobbleCell meanOf(const WobbleCell& a, const WobbleCell& b) {
    return WobbleCell{meanOf(a.u, b.u), meanOf(a.v, b.v)};
}

// The u of every grid point: the sine bend of its row first, then the step
// times its column, truncated and wrapped.
using PointRowsU = std::array<std::array<int32_t, kPointColumns>, kPointRows>;

const PointRowsU& pointRowsU() {
    static const PointRowsU table = [] {
        PointRowsU t{};
        for (int y = 0; y < kPointRowEnd; y += 2) {
            const double bend = std::sin(static_cast<double>(y) / kBendPeriod) * kBendAmplitude;
            for (int x = 0; x < kPointColumnEnd; x += 2) {
                const auto u = static_cast<int32_t>(bend + kSampleStep * static_cast<double>(x));
                t[static_cast<size_t>(y / 2)][static_cast<size_t>(x / 2)] = u & kTileMask;
            }
        }
        return t;
    }();
    return table;
}

int32_t pointV(double rowBase, int32_t count) {
    return static_cast<int32_t>(rowBase + static_cast<double>(count / 2)) & kTileMask;
}

}  // namespace

void computeGridPoints() {
    const PointRowsU& rowsU = pointRowsU();
    int32_t count = frameCount.load(std::memory_order_relaxed);
    for (int y = 0; y < kPointRowEnd; y += 2) {
        const double rowBase = kSampleStep * static_cast<double>(y) + kRowOffset;
        const int32_t* u = rowsU[static_cast<size_t>(y / 2)].data();
        WobbleCell* row = rowAt(y);
        int32_t v = pointV(rowBase, count);
        for (int i = 0; i < kPointColumns; ++i) {
            // The timer may tick in the middle of a frame: frameCount is read
            // afresh for every point, and the points after a tick use it.
            const int32_t now = frameCount.load(std::memory_order_relaxed);
            if (now != count) [[unlikely]] {
                count = now;
                v = pointV(rowBase, count);
            }
            row[2 * i] = WobbleCell{u[i], v};
        }
    }
    // Column 318 and row 198 are read by fillGridGaps at the right and bottom
    // edges but never computed here: they stay zero, so column 317 and row
    // 197 show half coordinates, a thin seam along those edges. That seam is
    // part of how the scene has always looked, so it is kept.
}

namespace {

// The cells of rows y and y + 1 (y even) between the points of rows y and
// y + 2. Points are read from those rows, cells written in rows y and y + 1
// at odd columns or odd rows only, so no write feeds a read.
void fillRowPair(int y) {
    WobbleCell* same = rowAt(y);
    WobbleCell* below = rowAt(y + 1);
    const WobbleCell* bottom = rowAt(y + 2);
    for (int x = 0; x < kPointColumnEnd; x += 2) {
        const WobbleCell p = same[x];
        const WobbleCell r = same[x + 2];
        const WobbleCell d = bottom[x];
        const WobbleCell q = bottom[x + 2];
        same[x + 1] = meanOf(p, r);
        below[x] = meanOf(p, d);
        // The diagonal cell averages the two diagonal corners only.
        below[x + 1] = meanOf(p, q);
    }
}

// Eight output pixels at once: a single 8-byte store instead of eight byte
// stores between the loads makes the copy about twice as fast.
template <typename Sample>
void remapSpan(uint8_t* out, int count, Sample sample) {
    int x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 8 <= count; x += 8) {
            uint64_t word = 0;
            for (int k = 0; k < 8; ++k) word |= static_cast<uint64_t>(sample(x + k)) << (8 * k);
            std::memcpy(out + x, &word, sizeof word);
        }
    }
    for (; x < count; ++x) out[x] = sample(x);
}

void remapRow(const uint8_t* picture, int y) {
    const WobbleCell* cells = rowAt(y);
    // The picture offsets of the row first, a loop the compiler turns into
    // vector code; the copy through them is then loads and stores only.
    std::array<uint32_t, kPointColumnEnd> offsets;
    for (size_t x = 0; x < offsets.size(); ++x) {
        offsets[x] = static_cast<uint32_t>(cells[x].u + kScreenWidth * cells[x].v);
    }
    remapSpan(&FrameBuffer[y * kScreenWidth], kPointColumnEnd,
              [&](int x) { return picture[offsets[static_cast<size_t>(x)]]; });
}

}  // namespace

void fillGridGaps() {
    for (int y = 0; y < kPointRowEnd; y += 2) fillRowPair(y);
}

void remapPicture() {
    const uint8_t* picture = PictureSet.isomaku.pixels;
    for (int y = 0; y < kPointRowEnd; ++y) remapRow(picture, y);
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
