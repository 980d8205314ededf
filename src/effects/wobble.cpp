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
// What keeps the stages quick, each leaving in the grid and the frame just
// what the formulas give: u does not depend on time, so the u of every grid
// point is a table made once, with the same floating-point operations; v of
// a point is its row's base plus frameCount / 2, converted again only when
// the count read for the point differs from the one before (it is still
// read for every point). The remap works out a row's picture offsets before
// copying through them, eight pixels to a store. Where the processor has
// SSE2 the inner loops use it: a cell's two coordinates are one 64-bit lane,
// the two cells below a point go out in one store, and an offset u + 320 * v
// is one multiply-add of 16-bit halves. Elsewhere (the web page) they are
// plain loops; DEMO_WOBBLE_PORTABLE selects those in a native build too, so
// that the tests run them.
#include "effects/wobble.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) && !defined(DEMO_WOBBLE_PORTABLE)
#include <emmintrin.h>
#define WOBBLE_SSE2 1
#endif

#include "image/picture_set.h"
#include "music/music_player.h"
#include "video/vga_display.h"

// Aligned to a cache line, so that no 16-byte load or store of two cells
// straddles two lines, wherever the linker puts the grid.
alignas(64) WobbleCell WobbleGrid[kWobbleGridWidth * kWobbleGridHeight];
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

[[maybe_unused]] WobbleCell meanOf(const WobbleCell& a, const WobbleCell& b) {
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
        // The timer may tick in the middle of a frame: frameCount is read
        // afresh for every point, in the order of the points, and the points
        // after a tick use it. Two points at a time, both counts read first.
        int i = 0;
        for (; i + 2 <= kPointColumns; i += 2) {
            const int32_t first = frameCount.load(std::memory_order_relaxed);
            const int32_t second = frameCount.load(std::memory_order_relaxed);
            if (first != count || second != count) [[unlikely]] {
                count = first;
                v = pointV(rowBase, count);
                row[2 * i] = WobbleCell{u[i], v};
                count = second;
                v = pointV(rowBase, count);
                row[2 * i + 2] = WobbleCell{u[i + 1], v};
                continue;
            }
#ifdef WOBBLE_SSE2
            const __m128i pair = _mm_unpacklo_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&u[i])), _mm_set1_epi32(v));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&row[2 * i]), pair);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&row[2 * i + 2]),
                             _mm_unpackhi_epi64(pair, pair));
#else
            row[2 * i] = WobbleCell{u[i], v};
            row[2 * i + 2] = WobbleCell{u[i + 1], v};
#endif
        }
        for (; i < kPointColumns; ++i) {
            const int32_t now = frameCount.load(std::memory_order_relaxed);
            if (now != count) {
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

#ifdef WOBBLE_SSE2
__m128i loadCells(const WobbleCell* cells) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
}

// The means of the cells in the lanes of a and b, lane by lane.
__m128i meansOf(__m128i a, __m128i b) {
    return _mm_srli_epi32(_mm_add_epi32(a, b), 1);
}
#endif

// The cells of rows y and y + 1 (y even) between the points of rows y and
// y + 2. Points are read from those rows, cells written in rows y and y + 1
// at odd columns or odd rows only, so no write feeds a read.
void fillRowPair(int y) {
    WobbleCell* same = rowAt(y);
    WobbleCell* below = rowAt(y + 1);
    const WobbleCell* bottom = rowAt(y + 2);
#ifdef WOBBLE_SSE2
    // The low lane of each vector is the point P, R, D or Q (the high lane
    // is the cell after it, not used); R and Q are the next P and D.
    __m128i p = loadCells(&same[0]);
    __m128i d = loadCells(&bottom[0]);
#pragma GCC unroll 4
    for (int x = 0; x < kPointColumnEnd; x += 2) {
        const __m128i r = loadCells(&same[x + 2]);
        const __m128i q = loadCells(&bottom[x + 2]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&same[x + 1]), meansOf(p, r));
        // Cells (x, y + 1) and (x + 1, y + 1) in one store: the means of P
        // with D and, for the diagonal cell, of P with Q only.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&below[x]),
                         meansOf(_mm_unpacklo_epi64(p, p), _mm_unpacklo_epi64(d, q)));
        p = r;
        d = q;
    }
#else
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
#endif
}

// The picture offset u + 320 * v of every cell of row y.
using RowOffsets = std::array<uint32_t, kPointColumnEnd>;

void offsetsOfRow(int y, RowOffsets& offsets) {
    const WobbleCell* cells = rowAt(y);
    size_t x = 0;
#ifdef WOBBLE_SSE2
    // Four cells narrowed to 16-bit u, v pairs (the coordinates are 0..127)
    // and multiplied and added pairwise: one 32-bit offset a lane.
    const __m128i weights =
        _mm_set_epi16(kScreenWidth, 1, kScreenWidth, 1, kScreenWidth, 1, kScreenWidth, 1);
#pragma GCC unroll 4
    for (; x + 4 <= offsets.size(); x += 4) {
        const __m128i pairs = _mm_packs_epi32(loadCells(&cells[x]), loadCells(&cells[x + 2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&offsets[x]), _mm_madd_epi16(pairs, weights));
    }
#endif
    for (; x < offsets.size(); ++x) {
        offsets[x] = static_cast<uint32_t>(cells[x].u + kScreenWidth * cells[x].v);
    }
}

// Row y of the FrameBuffer through its cells, eight pixels to one 8-byte
// store: byte stores between the loads take longer.
void remapRow(const uint8_t* picture, int y) {
    RowOffsets offsets;
    offsetsOfRow(y, offsets);
    uint8_t* out = &FrameBuffer[y * kScreenWidth];
    size_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 8 <= offsets.size(); x += 8) {
            uint64_t word = 0;
            for (size_t k = 0; k < 8; ++k)
                word |= static_cast<uint64_t>(picture[offsets[x + k]]) << (8 * k);
            std::memcpy(out + x, &word, sizeof word);
        }
    }
    for (; x < offsets.size(); ++x) out[x] = picture[offsets[x]];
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
