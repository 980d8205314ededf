// The monitor picture: one per frame to every sink, its geometry by sync
// polarity, the border colour per scanline, and the picture blanked by the
// attribute controller.
#include "vga_fixture.h"

using platform::inp;
using platform::outp;
using platform::outpw;
using platform::TimeNs;

namespace {

// Switches the mode the BIOS set to the 60 Hz timing. CRTC registers 0 to 7 are write-protected
// while bit 7 of register 0x11 is set, so 0x0E11 (index in the low byte, value in the high byte)
// clears that bit first. The table's own 0x8C11 sets it again, which works because registers 6 and
// 7 come before it.
void retime() {
    outpw(0x3D4, 0x0E11);
    outp(0x3C2, 0xE3);
    for (uint16_t word : kRetimingWords) {
        outpw(0x3D4, word);
    }
}

class ComposeTest : public VgaTest {
  protected:
    void SetUp() override {
        VgaTest::SetUp();
        platform::biosSetVideoMode(0x13);
        // DAC values have six bits: 0x3F is expected as 0xFF in the composed pixel, so entry 200
        // shows as 0xFFFFFF.
        setDac(0, 0, 0, 0);
        setDac(1, 0x3F, 0, 0);  // red
        setDac(2, 0, 0x3F, 0);  // green
        setDac(3, 0, 0, 0x3F);  // blue
        setDac(200, 0x3F, 0x3F, 0x3F);
    }
    // Attached when the fixture is constructed, before SetUp, so it can already hold frames when a
    // test body starts; tests that count frames clear it first.
    FrameCatcher catcher;
};

struct GeometryCase {
    const char* name;
    bool retimed;
    uint8_t misc;
    int width_px;
    int height_px;
    int top_band_rows;
    int border_rows;  // top and bottom each
};
// Makes a failing case print its name instead of its raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

// The 400 picture lines and two borders make 414 rows with 7-row borders and 402 with 1-row ones.
// The 480-line polarity splits what remains into equal bands: (480 - 414) / 2 = 33 and (480 - 402)
// / 2 = 39.
const GeometryCase kGeometryCases[] = {
    {"bios_400_line_polarity", false, 0x63, 328, 414, 0, 7},
    {"retimed_480_line_polarity", true, 0xE3, 328, 480, 39, 1},
    {"retimed_400_line_polarity", true, 0x63, 328, 402, 0, 1},
    {"bios_480_line_polarity", false, 0xE3, 328, 480, 33, 7},
};

class Geometry : public ComposeTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Geometry, FollowsSyncPolarityAndBlanking) {
    const GeometryCase& c = GetParam();
    if (c.retimed) retime();
    // Must follow retime, which writes 0xE3 itself and would undo the polarity of the retimed
    // 400-line case.
    outp(0x3C2, c.misc);
    setBorder(1);
    std::fill_n(platform::videoMemory(), 64000, uint8_t{200});
    catcher.frames.clear();
    // The first move may run out a frame begun under the old settings; the second lets one whole
    // frame time pass, so the last frame caught shows the new ones.
    moveToLine(0);
    moveToLine(0);
    ASSERT_FALSE(catcher.frames.empty());
    const auto& p = catcher.frames.back();
    ASSERT_EQ(p.width_px, c.width_px);
    ASSERT_EQ(p.height_px, c.height_px);
    const uint32_t red = 0xFF0000, white = 0xFFFFFF;
    const int top = c.top_band_rows;
    const int picture_top = top + c.border_rows;
    if (top > 0) {
        EXPECT_EQ(pixel(p, 100, top - 1), 0u) << "band above";
        EXPECT_EQ(pixel(p, 100, p.height_px - top), 0u) << "band below";
    }
    EXPECT_EQ(pixel(p, 100, top), red) << "top border";
    EXPECT_EQ(pixel(p, 100, picture_top - 1), red);
    EXPECT_EQ(pixel(p, 100, picture_top), white) << "first picture line";
    EXPECT_EQ(pixel(p, 100, picture_top + 399), white) << "last picture line";
    EXPECT_EQ(pixel(p, 100, picture_top + 400), red) << "bottom border";
    EXPECT_EQ(pixel(p, 100, picture_top + 400 + c.border_rows - 1), red);
    // Columns 0 to 3 are left border, 4 to 323 the 320 picture pixels, 324 to 327 right border.
    EXPECT_EQ(pixel(p, 3, picture_top + 10), red) << "left border";
    EXPECT_EQ(pixel(p, 4, picture_top + 10), white);
    EXPECT_EQ(pixel(p, 323, picture_top + 10), white);
    EXPECT_EQ(pixel(p, 324, picture_top + 10), red) << "right border";
}

INSTANTIATE_TEST_SUITE_P(Monitor, Geometry, ::testing::ValuesIn(kGeometryCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The model composes into the same picture frame after frame: bands that
// grow at the same height must not keep the last frame's border rows.
TEST_F(ComposeTest, BandsThatGrowAtTheSameHeightAreBlack) {
    outp(0x3C2, 0xE3);
    setBorder(1);
    moveToLine(0);
    moveToLine(0);
    ASSERT_FALSE(catcher.frames.empty());
    ASSERT_EQ(catcher.frames.back().height_px, 480);
    ASSERT_EQ(pixel(catcher.frames.back(), 100, 33), 0xFF0000u) << "top border of the BIOS mode";
    retime();
    catcher.frames.clear();
    moveToLine(0);
    moveToLine(0);
    ASSERT_FALSE(catcher.frames.empty());
    const auto& p = catcher.frames.back();
    ASSERT_EQ(p.height_px, 480);
    // In the BIOS timing rows 33 to 39 and 440 to 446 were red border. Retimed, only rows 39 and
    // 440 are, so 33, 38, 441 and 446 would still be red if the bands were not cleared.
    for (int row : {0, 33, 38, 441, 446, 479})
        EXPECT_EQ(pixel(p, 100, row), 0u) << "band row " << row;
    EXPECT_EQ(pixel(p, 100, 39), 0xFF0000u) << "top border of the retimed mode";
}

TEST_F(ComposeTest, EveryFrameReachesEverySinkInOrder) {
    FrameCatcher second;
    // Cleared just as the second sink joins, so both count from the same moment.
    catcher.frames.clear();
    const TimeNs start = now();
    platform::machineClock().sleep_until_ns(start + platform::kNsPerSecond);
    ASSERT_EQ(catcher.frames.size(), 70u);  // 70.086 frames a second
    ASSERT_EQ(second.frames.size(), 70u);
    const double frame_ns = 1e9 / 70.0863;
    for (size_t i = 1; i < catcher.frames.size(); ++i) {
        const auto& prev = catcher.frames[i - 1];
        const auto& f = catcher.frames[i];
        EXPECT_NEAR(static_cast<double>(f.frame_start_ns - prev.frame_start_ns), frame_ns, 1.0);
        EXPECT_GT(f.retrace_start_ns, f.frame_start_ns);
        EXPECT_EQ(f.frame_rate_mhz, 70086u);
        EXPECT_EQ(second.frames[i].frame_start_ns, f.frame_start_ns);
    }
    // The frame ends with its bottom border, five lines before the retrace.
    const auto& f = catcher.frames.back();
    // From the top border's first line, 442, to the end of the frame is 7 lines, then 412 more to
    // the retrace: 419 lines.
    EXPECT_NEAR(static_cast<double>(f.retrace_start_ns - f.frame_start_ns),
                (449 - 442 + 412) * lineNs(), 1.0);
}

TEST_F(ComposeTest, PictureGoesThroughTheDacRowsDoubled) {
    uint8_t* memory = platform::videoMemory();
    for (int x = 0; x < 320; ++x) memory[x] = static_cast<uint8_t>(x % 4);  // row 0
    memory[320 * 199 + 319] = 3;
    moveToLine(0);
    moveToLine(0);
    const auto& p = catcher.frames.back();
    const int top = 7;
    EXPECT_EQ(pixel(p, 4 + 0, top), 0x000000u);
    EXPECT_EQ(pixel(p, 4 + 1, top), 0xFF0000u);
    EXPECT_EQ(pixel(p, 4 + 2, top + 1), 0x00FF00u);  // second scan of row 0
    EXPECT_EQ(pixel(p, 4 + 3, top), 0x0000FFu);
    // Each memory row covers two scanlines, so row 1 starts at top + 2. Its pixel 1 is black; red
    // here would mean row 0 was shown a third time.
    EXPECT_EQ(pixel(p, 4 + 1, top + 2), 0x000000u);  // row 1
    EXPECT_EQ(pixel(p, 4 + 319, top + 398), 0x0000FFu);
    EXPECT_EQ(pixel(p, 4 + 319, top + 399), 0x0000FFu);
}

struct BandCase {
    const char* name;
    bool retimed;
    int change_line;
};
void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.name;
}

class BorderBands : public ComposeTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BorderBands, LandOnTheLinesWhereTheBeamWas) {
    const BandCase& c = GetParam();
    if (c.retimed) retime();
    const auto t = platform::vga::currentTiming();
    const auto g_top = t.total_lines - t.blank_end_line;  // top border rows
    // Starting exactly on the first shown line gives the whole frame border colour 1 until the
    // change.
    moveToLine(t.blank_end_line, 0.0);                    // the frame's first shown line
    setBorder(1);
    catcher.frames.clear();
    moveToLine(c.change_line, 0.3);  // before that line's right border
    setBorder(2);
    // The sink takes its frame at blanking start, which comes before the retrace, so exactly one
    // frame has arrived by now.
    moveToLine(t.retrace_start_line);
    ASSERT_EQ(catcher.frames.size(), 1u);
    const auto& p = catcher.frames.back();
    // Black rows above the picture: (480 - 402) / 2 = 39 when retimed, 0 for the BIOS height of
    // 414.
    const int bands = (p.height_px - (t.total_lines - t.blank_end_line + t.blank_start_line)) / 2;
    auto rowOf = [&](int line) {
        const int from_top = line >= t.blank_end_line ? line - t.blank_end_line : line + g_top;
        return bands + from_top;
    };
    EXPECT_EQ(pixel(p, 0, rowOf(c.change_line - 1)), 0xFF0000u);
    // The row being scanned takes the new colour even at its left edge, while the row before keeps
    // the old one.
    EXPECT_EQ(pixel(p, 0, rowOf(c.change_line)), 0x00FF00u);
    EXPECT_EQ(pixel(p, p.width_px - 1, rowOf(t.blank_start_line - 1)), 0x00FF00u);
}

INSTANTIATE_TEST_SUITE_P(Lines, BorderBands,
                         ::testing::Values(BandCase{"bios_line_100", false, 100},
                                           BandCase{"bios_bottom_border", false, 403},
                                           BandCase{"retimed_line_1", true, 1},
                                           BandCase{"retimed_line_399", true, 399}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ComposeTest, IndexByteWithoutBit5BlanksThePictureNotTheBorder) {
    std::fill_n(platform::videoMemory(), 64000, uint8_t{200});
    setBorder(3);
    (void)inp(0x3DA);
    // This leaves the flip-flop waiting for a data byte. The status read in the later setBorder
    // resets it, so that 0x31 is taken as an index, with bit 5 set.
    outp(0x3C0, 0x11);  // overscan index without the palette address source bit
    moveToLine(0);
    moveToLine(0);
    const auto& p = catcher.frames.back();
    EXPECT_EQ(pixel(p, 100, 100), 0u);
    EXPECT_EQ(pixel(p, 0, 100), 0x0000FFu);
    EXPECT_EQ(pixel(p, 100, 0), 0x0000FFu);
    // The next index byte with bit 5 brings the picture back.
    setBorder(3);
    moveToLine(0);
    moveToLine(0);
    EXPECT_EQ(pixel(catcher.frames.back(), 100, 100), 0xFFFFFFu);
}

TEST_F(VgaTest, ModeChangesAreToldAndTextModeComposesNothing) {
    FrameCatcher catcher;
    platform::biosSetVideoMode(0x03);
    platform::biosSetVideoMode(0x13);
    platform::biosSetVideoMode(0x13);
    moveToLine(0);
    moveToLine(0);
    EXPECT_FALSE(catcher.frames.empty());
    platform::biosSetVideoMode(0x03);
    catcher.frames.clear();
    moveToLine(0);
    moveToLine(0);
    EXPECT_TRUE(catcher.frames.empty());
    // Four mode sets give two entries: text mode on a fresh adapter and a repeated 0x13 change
    // nothing, so neither is reported.
    EXPECT_EQ(catcher.modes, (std::vector<bool>{true, false}));
}

TEST_F(VgaTest, CompositionSurvivesAClockSwitch) {
    FrameCatcher catcher;
    platform::biosSetVideoMode(0x13);
    // Replaces only the clock; VgaTest::SetUp pairs this call with resetAdapter, so here the
    // adapter carries its state over to the new clock.
    platform::useVirtualClock();  // a test that forgets resetAdapter
    (void)inp(0x3DA);
    platform::machineClock().sleep_until_ns(platform::kNsPerSecond / 2);
    // Half a second at 70.086 frames a second is 35.04 frames.
    EXPECT_EQ(catcher.frames.size(), 35u);
}

}  // namespace
