// Scaling the monitor picture with even pixels: every source column and row
// covers the same footprint at every size, flat colours stay exact, and a
// band redone alone gives what the whole picture would.
#include "vga/monitor_scale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pixel_runs.h"

namespace {

using platform::MonitorScaler;

// Checks MonitorScaler by scaling small generated pictures and comparing the output with worked
// values, with run lengths from support::measureRuns, or with a second scaling. Pictures are
// vectors of 32-bit pixels stored row by row without padding, so pixel x, y sits at y * width + x.
// The band tests take a whole-picture scale by a separate scaler as their reference, so they prove
// agreement between the two paths, not the colours themselves. The box calculation is tested on
// its own at the end.
constexpr uint32_t kWhite = 0xFFFFFF;

// One-pixel columns and rows: a checkerboard of single pixels.
std::vector<uint32_t> checkerboard(int w, int h) {
    std::vector<uint32_t> p(static_cast<size_t>(w) * h);
    // Neighbours always differ in both directions, so each source pixel forms a run of its own and
    // can be counted in the output.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = (x + y) % 2 ? kWhite : 0;
    return p;
}

struct SizeCase {
    const char* name;
    int src_w, src_h, out_w, out_h;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

// The TEST_P cases run under the prefix Sizes/, so the plain TEST cases that reuse this name form
// a separate suite and do not use this fixture.
class EvenScaling : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EvenScaling, EveryColumnAndRowCoversTheSameFootprint) {
    const SizeCase& c = GetParam();
    const std::vector<uint32_t> src = checkerboard(c.src_w, c.src_h);
    std::vector<uint32_t> out(static_cast<size_t>(c.out_w) * c.out_h);
    MonitorScaler scaler;
    scaler.scale(src.data(), c.src_w, c.src_h, out.data(), c.out_w, c.out_h);
    // Lines through the middle of a source row and a source column, so that
    // the other axis's mixing does not enter.
    const int src_row = c.src_h / 2;
    // The centre of the source row, scaled and rounded down. For 480 to 720 rows, source row 240
    // covers output 360 to 361.5, and 481 * 720 / 960 gives row 360, which lies wholly inside it.
    const int out_row = (2 * src_row + 1) * c.out_h / (2 * c.src_h);
    const std::vector<uint32_t> source_row(src.begin() + src_row * c.src_w,
                                           src.begin() + (src_row + 1) * c.src_w);
    auto across =
        support::measureRuns(source_row, &out[static_cast<size_t>(out_row) * c.out_w], c.out_w);
    EXPECT_EQ(across.runs, c.src_w);
    EXPECT_EQ(across.first_mismatch, "") << "across";

    const int src_col = c.src_w / 2;
    const int out_col = (2 * src_col + 1) * c.out_w / (2 * c.src_w);
    std::vector<uint32_t> source_col;
    for (int y = 0; y < c.src_h; ++y)
        source_col.push_back(src[static_cast<size_t>(y) * c.src_w + src_col]);
    // The step of out_w moves one output row down at a time, so the run is read along a column.
    auto down =
        support::measureRuns(source_col, &out[static_cast<size_t>(out_col)], c.out_h, c.out_w);
    EXPECT_EQ(down.runs, c.src_h);
    EXPECT_EQ(down.first_mismatch, "") << "down";
}

INSTANTIATE_TEST_SUITE_P(Sizes, EvenScaling,
                         ::testing::Values(SizeCase{"show_to_960x720", 328, 480, 960, 720},
                                           SizeCase{"loading_70hz_to_960x720", 328, 414, 960, 720},
                                           SizeCase{"show_to_1440x1080", 328, 480, 1440, 1080},
                                           SizeCase{"show_to_4k", 328, 480, 2880, 2160},
                                           SizeCase{"whole_multiples", 328, 480, 984, 960},
                                           SizeCase{"small_odd", 5, 3, 13, 7}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EvenScaling, WholeMultiplesArePlainReplication) {
    const std::vector<uint32_t> src = checkerboard(7, 5);
    std::vector<uint32_t> out(21 * 10);
    MonitorScaler scaler;
    scaler.scale(src.data(), 7, 5, out.data(), 21, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 21; ++x)
            ASSERT_EQ(out[static_cast<size_t>(y) * 21 + x],
                      src[static_cast<size_t>(y / 2) * 7 + x / 3])
                << x << "," << y;
}

// Both ratios are fractional here (1440 / 328 and 1080 / 480 = 2.25), so mixed pixels occur, and
// shares that did not add up to a whole would shift the colour.
TEST(EvenScaling, AFlatColourStaysExactlyItself) {
    const std::vector<uint32_t> src(328 * 480, 0x12AB7Fu);
    std::vector<uint32_t> out(1440 * 1080);
    MonitorScaler scaler;
    scaler.scale(src.data(), 328, 480, out.data(), 1440, 1080);
    for (uint32_t v : out) ASSERT_EQ(v, 0x12AB7Fu);
}

TEST(EvenScaling, AMixedPixelMixesEachChannelByItsShare) {
    // Two source pixels into three: the middle one is half of each.
    const std::vector<uint32_t> src = {0xFF0000u, 0x0000FFu};
    std::vector<uint32_t> out(3);
    MonitorScaler scaler;
    scaler.scale(src.data(), 2, 1, out.data(), 3, 1);
    EXPECT_EQ(out[0], 0xFF0000u);
    // Each source pixel covers 1.5 output pixels. Half of 0xFF is 127.5, which must round up to
    // 0x80 in both channels.
    EXPECT_EQ(out[1], 0x800080u);
    EXPECT_EQ(out[2], 0x0000FFu);
}

TEST(EvenScaling, ABandRedoneAloneGivesWhatTheWholePictureWould) {
    std::vector<uint32_t> src = checkerboard(328, 480);
    std::vector<uint32_t> banded(960 * 720);
    MonitorScaler band_scaler;
    band_scaler.scale(src.data(), 328, 480, banded.data(), 960, 720);
    for (int y = 101; y < 140; ++y)
        for (int x = 0; x < 328; ++x) src[static_cast<size_t>(y) * 328 + x] = 0x3050A0u + x;
    // The band is given in source rows, end exclusive, and is redone over the earlier output.
    // Source row 101 starts at output 151.5, so output row 151 also mixes in the unchanged row 100
    // and must be redone.
    const platform::MonitorRows rows =
        band_scaler.scaleRows(src.data(), 328, 480, banded.data(), 960, 720, 101, 140);
    EXPECT_LE(rows.first_row, 101 * 720 / 480);
    EXPECT_GE(rows.end_row, 140 * 720 / 480);
    // The exact span is 151 to 210, or 59 rows. The limit leaves a little room at the edges but
    // fails if the whole picture is redone.
    EXPECT_LT(rows.end_row - rows.first_row, 70);

    std::vector<uint32_t> whole(960 * 720);
    MonitorScaler whole_scaler;
    whole_scaler.scale(src.data(), 328, 480, whole.data(), 960, 720);
    EXPECT_EQ(banded, whole);
}

TEST(EvenScaling, BandsMadeBySeveralScalersMakeTheWholePicture) {
    std::vector<uint32_t> src = checkerboard(328, 480);
    // A bare checkerboard repeats every two rows, which would hide a band taken from the wrong
    // rows. As 328 is not a multiple of 7, these marks shift from row to row.
    for (size_t i = 0; i < src.size(); i += 7) src[i] = 0x3080C0u + static_cast<uint32_t>(i);
    std::vector<uint32_t> whole(1440 * 1080);
    MonitorScaler one;
    one.scale(src.data(), 328, 480, whole.data(), 1440, 1080);
    std::vector<uint32_t> banded(1440 * 1080);
    MonitorScaler bands[3];
    // These are output rows, unlike the source rows scaleRows takes. At 2.25 output rows per
    // source row, 361 and 700 both cut through a source row (160 and 311), so neighbouring bands
    // share one.
    const int edges[4] = {0, 361, 700, 1080};
    for (int k = 0; k < 3; ++k)
        bands[k].scaleBand(src.data(), 328, 480, banded.data(), 1440, 1080, edges[k], edges[k + 1]);
    EXPECT_TRUE(banded == whole);
}

TEST(EvenScaling, TheLargest4By3BoxInWholePixels) {
    struct Box {
        int w, h, out_w, out_h;
    };
    // Covers an exact fit, a limit by width (1280 * 3 / 4 = 960) and by height (1080 * 4 / 3 =
    // 1440). Width 961 drops to 960, since 961 * 3 / 4 is not whole.
    for (const Box& b :
         {Box{800, 600, 800, 600}, Box{1280, 1024, 1280, 960}, Box{1920, 1080, 1440, 1080},
          Box{3840, 2160, 2880, 2160}, Box{961, 2000, 960, 720}}) {
        const platform::PixelSize size = platform::largestFourByThree(b.w, b.h);
        EXPECT_EQ(size.width_px, b.out_w) << b.w << "x" << b.h;
        EXPECT_EQ(size.height_px, b.out_h) << b.w << "x" << b.h;
    }
}

}  // namespace
