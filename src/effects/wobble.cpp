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
// drawWobbleFrame itself takes a shorter way to the same frame. u does not
// depend on time, so the u of every cell, means included, is worked out once.
// v depends on the row and frameCount only: along a row of points it is one
// value unless the timer ticks while the row is read, and every cell of the
// odd row below is the mean of two such values. So a frame needs the v of
// each point (frameCount still read for every point) and then, for each row,
// one picture row to copy from through the u of its cells. Rows whose points
// differ (a tick within them) go through the means cell by cell. The result
// is the frame the three stages make; WobbleGrid is not needed for it.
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

// kSampleStep * x for the grid's columns, the part of u that is the same in
// every row and every frame: worked out once, with the same operations.
using PointColumns = std::array<double, kPointColumnEnd / 2>;

const PointColumns& pointColumns() {
    static const PointColumns columns = [] {
        PointColumns c{};
        for (int x = 0; x < kPointColumnEnd; x += 2) {
            c[static_cast<size_t>(x / 2)] = kSampleStep * static_cast<double>(x);
        }
        return c;
    }();
    return columns;
}

}  // namespace

void computeGridPoints() {
    const PointColumns& columns = pointColumns();
    for (int y = 0; y < kPointRowEnd; y += 2) {
        const double bend = std::sin(static_cast<double>(y) / kBendPeriod) * kBendAmplitude;
        const double rowBase = kSampleStep * static_cast<double>(y) + kRowOffset;
        WobbleCell* row = &cellAt(0, y);
        // v is the same all along a row until the timer ticks.
        int32_t rowHalfFrames = 0;
        int32_t v = -1;
        for (int x = 0; x < kPointColumnEnd; x += 2) {
            // The timer may tick in the middle of a frame: frameCount is read
            // afresh for every point, and the points after a tick use it.
            const int32_t halfFrames = frameCount.load(std::memory_order_relaxed) / 2;
            if (v < 0 || halfFrames != rowHalfFrames) {
                rowHalfFrames = halfFrames;
                v = static_cast<int32_t>(rowBase + static_cast<double>(halfFrames)) & kTileMask;
            }
            const auto u = static_cast<int32_t>(bend + columns[static_cast<size_t>(x / 2)]);
            row[x] = WobbleCell{u & kTileMask, v};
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
    const WobbleCell* top = &cellAt(0, y);
    const WobbleCell* bottom = &cellAt(0, y + 2);
    WobbleCell* same = &cellAt(0, y);
    WobbleCell* below = &cellAt(0, y + 1);
    for (int x = 0; x < kPointColumnEnd; x += 2) {
        const WobbleCell p = top[x];
        const WobbleCell r = top[x + 2];
        const WobbleCell d = bottom[x];
        const WobbleCell q = bottom[x + 2];
        same[x + 1] = meanOf(p, r);
        below[x] = meanOf(p, d);
        // The diagonal cell averages the two diagonal corners only.
        below[x + 1] = meanOf(p, q);
    }
}

void remapRow(const uint8_t* picture, int y) {
    const WobbleCell* cells = &WobbleGrid[y * kWobbleGridWidth];
    uint8_t* out = &FrameBuffer[y * kScreenWidth];
    for (int x = 0; x < kPointColumnEnd; ++x) {
        out[x] = picture[cells[x].u + kScreenWidth * cells[x].v];
    }
}

}  // namespace

void fillGridGaps() {
    for (int y = 0; y < kPointRowEnd; y += 2) fillRowPair(y);
}

void remapPicture() {
    const uint8_t* picture = PictureSet.isomaku.pixels;
    for (int y = 0; y < kPointRowEnd; ++y) remapRow(picture, y);
}

namespace {

constexpr int kPointColumns = kPointColumnEnd / 2;  // 159
constexpr int kPointRows = kPointRowEnd / 2;        // 99

// The u of every cell of columns 0..317 and rows 0..197, as computeGridPoints
// and fillGridGaps leave it; the edge points of column 318 and row 198 are
// zero, as they stay in WobbleGrid.
using CellColumnsU = std::array<std::array<uint8_t, kPointColumnEnd>, kPointRowEnd>;

const CellColumnsU& cellColumnsU() {
    static const CellColumnsU table = [] {
        const PointColumns& columns = pointColumns();
        std::array<std::array<int32_t, kPointColumns + 1>, kPointRows + 1> points{};
        for (int y = 0; y < kPointRowEnd; y += 2) {
            const double bend = std::sin(static_cast<double>(y) / kBendPeriod) * kBendAmplitude;
            for (int i = 0; i < kPointColumns; ++i) {
                points[static_cast<size_t>(y / 2)][static_cast<size_t>(i)] =
                    static_cast<int32_t>(bend + columns[static_cast<size_t>(i)]) & kTileMask;
            }
        }
        CellColumnsU cells{};
        for (size_t j = 0; j < kPointRows; ++j) {
            for (size_t i = 0; i < kPointColumns; ++i) {
                const int32_t p = points[j][i];
                cells[2 * j][2 * i] = static_cast<uint8_t>(p);
                cells[2 * j][2 * i + 1] = static_cast<uint8_t>(meanOf(p, points[j][i + 1]));
                cells[2 * j + 1][2 * i] = static_cast<uint8_t>(meanOf(p, points[j + 1][i]));
                cells[2 * j + 1][2 * i + 1] = static_cast<uint8_t>(meanOf(p, points[j + 1][i + 1]));
            }
        }
        return cells;
    }();
    return table;
}

// The v of every grid point of one frame, with the zero edge points of
// column 318 and row 198; `steady` says whether a row's points all agree.
struct PointRowsV {
    std::array<std::array<uint8_t, kPointColumns + 1>, kPointRows + 1> v{};
    std::array<bool, kPointRows + 1> steady{};
};

PointRowsV framePointsV;  // this frame's, rewritten by every frame

void readPointRows(PointRowsV& rows) {
    for (int j = 0; j < kPointRows; ++j) {
        const double rowBase = kSampleStep * static_cast<double>(2 * j) + kRowOffset;
        std::array<uint8_t, kPointColumns + 1>& row = rows.v[static_cast<size_t>(j)];
        int32_t count = frameCount.load(std::memory_order_relaxed);
        auto v = static_cast<uint8_t>(
            static_cast<int32_t>(rowBase + static_cast<double>(count / 2)) & kTileMask);
        const uint8_t first = v;
        bool steady = true;
        for (size_t i = 0; i < kPointColumns; ++i) {
            // As in computeGridPoints: frameCount is read for every point.
            const int32_t now = frameCount.load(std::memory_order_relaxed);
            if (now != count) {
                count = now;
                v = static_cast<uint8_t>(
                    static_cast<int32_t>(rowBase + static_cast<double>(count / 2)) & kTileMask);
                steady = steady && v == first;
            }
            row[i] = v;
        }
        row[kPointColumns] = 0;
        rows.steady[static_cast<size_t>(j)] = steady;
    }
    rows.v[kPointRows].fill(0);
    rows.steady[kPointRows] = true;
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

// Row y of the frame when all its cells up to column 316 have the same v;
// column 317 has half of its point's v (the mean with the zero edge point).
void remapSteadyRow(const uint8_t* picture, int y, int32_t v, int32_t edgeV) {
    const uint8_t* u = cellColumnsU()[static_cast<size_t>(y)].data();
    const uint8_t* source = picture + kScreenWidth * v;
    uint8_t* out = &FrameBuffer[y * kScreenWidth];
    remapSpan(out, kPointColumnEnd - 1, [&](int x) { return source[u[x]]; });
    out[kPointColumnEnd - 1] = picture[u[kPointColumnEnd - 1] + kScreenWidth * edgeV];
}

// Row y of the frame from the v of each of its cells.
void remapRowFrom(const uint8_t* picture, int y, const uint8_t* v) {
    const uint8_t* u = cellColumnsU()[static_cast<size_t>(y)].data();
    uint8_t* out = &FrameBuffer[y * kScreenWidth];
    remapSpan(out, kPointColumnEnd, [&](int x) { return picture[u[x] + kScreenWidth * v[x]]; });
}

// Rows y and y + 1 whose points were not all read at one count: the v of
// each cell is the mean of its points, as fillGridGaps forms it.
void remapMovingRowPair(const uint8_t* picture, int y, const PointRowsV& rows) {
    const std::array<uint8_t, kPointColumns + 1>& top = rows.v[static_cast<size_t>(y / 2)];
    const std::array<uint8_t, kPointColumns + 1>& bottom = rows.v[static_cast<size_t>(y / 2 + 1)];
    std::array<uint8_t, kPointColumnEnd> same{};
    std::array<uint8_t, kPointColumnEnd> below{};
    for (size_t i = 0; i < kPointColumns; ++i) {
        same[2 * i] = top[i];
        same[2 * i + 1] = static_cast<uint8_t>(meanOf(top[i], top[i + 1]));
        below[2 * i] = static_cast<uint8_t>(meanOf(top[i], bottom[i]));
        below[2 * i + 1] = static_cast<uint8_t>(meanOf(top[i], bottom[i + 1]));
    }
    remapRowFrom(picture, y, same.data());
    remapRowFrom(picture, y + 1, below.data());
}

}  // namespace

void drawWobbleFrame() {
    if (!wobblePictureShown) {
        showPicture(PictureSet.isomaku, 256);
        wobblePictureShown = true;
    }
    PointRowsV& rows = framePointsV;
    readPointRows(rows);
    const uint8_t* picture = PictureSet.isomaku.pixels;
    for (int y = 0; y < kPointRowEnd; y += 2) {
        const auto j = static_cast<size_t>(y / 2);
        if (!rows.steady[j] || !rows.steady[j + 1]) {
            remapMovingRowPair(picture, y, rows);
            continue;
        }
        const int32_t top = rows.v[j][0];
        const int32_t bottom = rows.v[j + 1][0];
        remapSteadyRow(picture, y, top, meanOf(top, 0));
        remapSteadyRow(picture, y + 1, meanOf(top, bottom), meanOf(top, 0));
    }
}
