// The sample coordinates in single cells of WobbleGrid after one frame's grid
// points and gap fill, and after a whole frame of drawWobbleFrame.
#include <climits>

#include "wobble_fixture.h"

namespace {

struct CellCase {
    const char* name;
    int32_t frame_count;
    int x;
    int y;
    int32_t u;
    int32_t v;
};

const CellCase kCellCases[] = {
    {"Origin", 0, 0, 0, 0, 32},
    // 12 sin(196/55) = -4.9155 truncates to -4; T(0.8 * 196 + 32) = 188.
    {"BottomPointRow", 0, 0, 196, 124, 60},
    // 12 sin(174/55) = -0.2645 truncates to 0, not to -1.
    {"SmallNegativeBendTruncatesToZero", 0, 0, 174, 0, 43},
    // The widened single-precision step is a hair above 0.8: 10 steps make 8.
    {"StepNeverBelowPointEight", 0, 10, 0, 8, 32},
    {"LastPointBeforeWrap", 0, 158, 0, 126, 32},
    {"WrapAt128", 0, 160, 0, 0, 32},
    // The mean ignores the wrap: 126 and 0 give 63.
    {"MeanAcrossWrap", 0, 159, 0, 63, 32},
    {"MeanDownward", 0, 0, 1, 0, 32},
    // The diagonal cell is the mean of (0,0) and (2,2) only: u (0 + 2) / 2.
    {"DiagonalFromTwoCorners", 0, 1, 1, 1, 32},
    {"OddFrameKeepsRow", 1, 0, 0, 0, 32},
    {"SecondFrameAdvancesRow", 2, 0, 0, 0, 33},
    {"ThirdFrameKeepsRow", 3, 0, 0, 0, 33},
    {"TimeDoesNotMoveColumns", 2, 10, 0, 8, 33},
    // Halving rounds toward zero: -1 gives 0, -3 gives -1.
    {"MinusOneHalvesToZero", -1, 0, 0, 0, 32},
    {"MinusThreeHalvesToMinusOne", -3, 0, 0, 0, 31},
    // A large count must not swallow the fraction of 0.8 * y.
    {"HundredMillionRow0", 100000000, 0, 0, 0, 32},
    {"HundredMillionRow2", 100000000, 0, 2, 0, 33},
    {"HundredMillionRow4", 100000000, 0, 4, 0, 35},
    {"LargestCount", INT32_MAX, 0, 0, 0, 31},
    {"SmallestCount", INT32_MIN, 0, 0, 0, 32},
    // Column 318 and row 198 are never computed and stay zero, so the cells
    // next to them get half of their computed neighbour.
    {"RightEdgePoint", 0, 316, 0, 124, 32},
    {"RightEdgeHalfCell", 0, 317, 0, 62, 16},
    {"RightEdgeUncomputed", 0, 318, 0, 0, 0},
    {"BottomEdgeHalfCell", 0, 0, 197, 62, 30},
    {"BottomEdgeUncomputed", 0, 0, 198, 0, 0},
};

class WobbleCellTest : public WobbleTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(WobbleCellTest, HoldsExpectedSample) {
    const CellCase& c = GetParam();
    frameCount.store(c.frame_count);
    computeGridPoints();
    fillGridGaps();
    EXPECT_EQ(cell(c.x, c.y).u, c.u) << "cell (" << c.x << ", " << c.y << ")";
    EXPECT_EQ(cell(c.x, c.y).v, c.v) << "cell (" << c.x << ", " << c.y << ")";
}

// A whole frame goes through the grid: afterwards the cell holds the same
// sample, and the pixel at the cell (where the frame is remapped) is the
// picture's pixel at that sample.
TEST_P(WobbleCellTest, HoldsExpectedSampleAfterDrawWobbleFrame) {
    const CellCase& c = GetParam();
    frameCount.store(c.frame_count);
    drawWobbleFrame();
    EXPECT_EQ(cell(c.x, c.y).u, c.u) << "cell (" << c.x << ", " << c.y << ")";
    EXPECT_EQ(cell(c.x, c.y).v, c.v) << "cell (" << c.x << ", " << c.y << ")";
    if (c.x < 318 && c.y < 198) {
        EXPECT_EQ(FrameBuffer[c.y * 320 + c.x], testPicturePixel(c.u, c.v))
            << "pixel (" << c.x << ", " << c.y << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, WobbleCellTest, ::testing::ValuesIn(kCellCases),
                         [](const ::testing::TestParamInfo<CellCase>& param) {
                             return param.param.name;
                         });

TEST_F(WobbleTest, EdgePointsStayZeroAndEveryWrittenCellInTile) {
    for (int32_t count = -40; count < 260; count += 7) {
        frameCount.store(count);
        computeGridPoints();
        fillGridGaps();
        for (int y = 0; y <= 198; ++y) {
            ASSERT_EQ(cell(318, y).u, 0) << "row " << y << " frameCount " << count;
            ASSERT_EQ(cell(318, y).v, 0) << "row " << y << " frameCount " << count;
        }
        for (int x = 0; x <= 318; ++x) {
            ASSERT_EQ(cell(x, 198).u, 0) << "column " << x << " frameCount " << count;
            ASSERT_EQ(cell(x, 198).v, 0) << "column " << x << " frameCount " << count;
        }
        for (int y = 0; y < 198; ++y) {
            for (int x = 0; x < 318; ++x) {
                ASSERT_GE(cell(x, y).u, 0);
                ASSERT_LE(cell(x, y).u, 127);
                ASSERT_GE(cell(x, y).v, 0);
                ASSERT_LE(cell(x, y).v, 127);
            }
        }
    }
}

}  // namespace
