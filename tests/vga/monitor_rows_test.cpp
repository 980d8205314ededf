// The band of rows a sink must redraw between two composed pictures, and
// the copy of a picture that takes only the rows changed since the one held.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vga/monitor.h"

namespace {

using platform::MonitorPicture;
using platform::MonitorRows;

constexpr int kWidth = 5;
constexpr int kHeight = 6;

MonitorPicture stripes() {
    MonitorPicture p;
    p.width_px = kWidth;
    p.height_px = kHeight;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) p.pixels_xrgb.push_back(0x010101u * (y + 1) + x);
    }
    return p;
}

struct Pixel {
    int x;
    int y;
};

struct RowsCase {
    const char* name;
    std::vector<Pixel> changed;  // in the next picture
    int first_row;
    int end_row;
};
void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.name;
}

const RowsCase kRowsCases[] = {
    {"identical", {}, 0, 0},
    {"top_row", {{2, 0}}, 0, 1},
    {"bottom_row_last_pixel", {{kWidth - 1, kHeight - 1}}, kHeight - 1, kHeight},
    {"middle_row_first_pixel", {{0, 3}}, 3, 4},
    {"two_rows_apart", {{4, 1}, {0, 4}}, 1, 5},
    {"every_row", {{0, 0}, {0, kHeight - 1}}, 0, kHeight},
};

class ChangedRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ChangedRows, SpanTheRowsThatDiffer) {
    const RowsCase& c = GetParam();
    const MonitorPicture shown = stripes();
    MonitorPicture next = stripes();
    for (const Pixel& p : c.changed) next.pixels_xrgb[p.y * kWidth + p.x] ^= 0x800000u;
    const MonitorRows rows = platform::changedRows(shown, next);
    EXPECT_EQ(rows.first_row, c.first_row);
    EXPECT_EQ(rows.end_row, c.end_row);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ChangedRows, ::testing::ValuesIn(kRowsCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Where the next picture says which rows changed since the one shown, the
// rows it does not name are not compared, and a row it names that came out
// the same is not redrawn.
TEST(ChangedRowsOfNumberedCompositions, AreTheNamedRowsThatDiffer) {
    MonitorPicture shown = stripes();
    shown.frame_number = 4;
    MonitorPicture next = stripes();
    next.frame_number = 6;
    next.row_changed_at = {1, 5, 3, 6, 6, 2};       // rows 1, 3 and 4 named
    next.pixels_xrgb[0 * kWidth + 2] ^= 0x800000u;  // not named: taken as the same
    next.pixels_xrgb[3 * kWidth + 1] ^= 0x800000u;
    const MonitorRows rows = platform::changedRows(shown, next);
    EXPECT_EQ(rows.first_row, 3);
    EXPECT_EQ(rows.end_row, 4);
    shown.frame_number = 0;  // not a composition: every row compared
    EXPECT_EQ(platform::changedRows(shown, next).first_row, 0);
}

// Nothing shown yet, or a picture of another size (a mode change): the
// same pixels in another shape say nothing about what the sink shows.
TEST(ChangedRowsOfAnotherSize, AreEveryRow) {
    const MonitorPicture next = stripes();
    EXPECT_EQ(platform::changedRows(MonitorPicture{}, next).end_row, kHeight);
    MonitorPicture reshaped = stripes();
    reshaped.width_px = kHeight;
    reshaped.height_px = kWidth;
    const MonitorRows rows = platform::changedRows(reshaped, next);
    EXPECT_EQ(rows.first_row, 0);
    EXPECT_EQ(rows.end_row, kHeight);
}

// A sink's copy of frame 4 (`held`, whose every pixel differs from the
// stripes) takes frame 6 (the stripes, rows 1 and 4 changed at 5 and 6, the
// rest at 4 or before). Only where it can tell that it holds an earlier
// composition of the same size may it leave the other rows as they are.
struct CopyCase {
    const char* name;
    uint64_t held_number;
    uint64_t next_number;
    bool held_same_size;
    bool rows_told;
    bool only_changed_rows;  // else every row is copied
};
void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

const CopyCase kCopyCases[] = {
    {"an_earlier_composition", 4, 6, true, true, true},
    {"the_same_composition", 6, 6, true, true, true},
    {"a_later_composition", 7, 6, true, true, false},
    {"a_picture_not_composed_held", 0, 6, true, true, false},
    {"a_picture_not_composed_taken", 4, 0, true, true, false},
    {"another_size", 4, 6, false, true, false},
    {"rows_not_told", 4, 6, true, false, false},
};

class CopyPicture : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyPicture, TakesOnlyTheRowsChangedSinceTheOneItHolds) {
    const CopyCase& c = GetParam();
    MonitorPicture next = stripes();
    next.frame_number = c.next_number;
    next.frame_start_ns = 123;
    if (c.rows_told) next.row_changed_at = {1, 5, 3, 4, 6, 2};
    MonitorPicture held = stripes();
    for (uint32_t& pixel : held.pixels_xrgb) pixel ^= 0x800000u;
    held.frame_number = c.held_number;
    if (!c.held_same_size) {
        held.height_px = kHeight - 1;
        held.pixels_xrgb.resize(static_cast<size_t>(kWidth) * (kHeight - 1));
    }
    const std::vector<uint32_t> held_pixels = held.pixels_xrgb;
    platform::copyMonitorPicture(held, next);
    ASSERT_EQ(held.pixels_xrgb.size(), next.pixels_xrgb.size());
    EXPECT_EQ(held.height_px, kHeight);
    EXPECT_EQ(held.frame_number, c.next_number);
    EXPECT_EQ(held.frame_start_ns, 123);
    EXPECT_EQ(held.row_changed_at, next.row_changed_at);
    for (int y = 0; y < kHeight; ++y) {
        const bool copied = !c.only_changed_rows || next.row_changed_at[y] > c.held_number;
        const auto at = static_cast<size_t>(y) * kWidth;
        const std::vector<uint32_t>& expected = copied ? next.pixels_xrgb : held_pixels;
        EXPECT_TRUE(std::equal(held.pixels_xrgb.begin() + at,
                               held.pixels_xrgb.begin() + at + kWidth, expected.begin() + at))
            << "row " << y << (copied ? " copied" : " kept");
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, CopyPicture, ::testing::ValuesIn(kCopyCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
