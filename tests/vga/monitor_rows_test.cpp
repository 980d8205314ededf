// The band of rows a sink must redraw between two composed pictures.
#include <gtest/gtest.h>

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

}  // namespace
