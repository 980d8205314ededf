// Mode sets, the 60 Hz retiming as port accesses, palette entries and
// showPicture.
#include <cstring>

#include "display_fixture.h"
#include "vga/vga_testing.h"

using platform::vga::Access;
using platform::vga::currentTiming;

namespace {

// Runs the display functions against the modelled adapter and checks them from the hardware side:
// which port accesses they make and in what order, what timing the registers then give, and what
// ends up in the DAC, FrameBuffer and video memory. Logs are switched on after any mode set, so
// that they hold only the call under test. Pixels travel in two steps, from a picture into
// FrameBuffer and from there to video memory, and the tests check each step by itself.
TEST_F(DisplayTest, Timing60HzIsTenPortAccessesInOrder) {
    setVideoMode(0x13);
    platform::vga::setPortLogEnabled(true);
    setTiming60Hz();
    struct Expected {
        Access kind;
        uint16_t port;
        uint16_t value;
    };
    // The order matters: 0x8E is read and written back as 0x0E, without bit 7, which opens
    // registers 0 to 7 for the words to 0x06 and 0x07. The later word 0x8C11 sets bit 7 again, so
    // it has to follow them.
    const Expected expected[] = {
        {Access::out_byte, 0x3D4, 0x11},   {Access::in_byte, 0x3D5, 0x8E},
        {Access::out_byte, 0x3D5, 0x0E},   {Access::out_byte, 0x3C2, 0xE3},
        {Access::out_word, 0x3D4, 0x0B06}, {Access::out_word, 0x3D4, 0x3E07},
        {Access::out_word, 0x3D4, 0xC310}, {Access::out_word, 0x3D4, 0x8C11},
        {Access::out_word, 0x3D4, 0x8F12}, {Access::out_word, 0x3D4, 0x9015},
        {Access::out_word, 0x3D4, 0x0B16},
    };
    const auto& log = platform::vga::portLog();
    // Must stop the test on a mismatch, because the loop runs over the log and would read past the
    // end of the expected list.
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].kind, expected[i].kind) << i;
        EXPECT_EQ(log[i].port, expected[i].port) << i;
        EXPECT_EQ(log[i].value, expected[i].value) << i;
    }
    // The low four bits, 0xC, also end the retrace: the first line after 451 with those low bits
    // is 460, or 0x1CC.
    EXPECT_EQ(platform::vga::crtcRegister(0x11), 0x8C);  // protected again
}

// One step of a run and the state it must leave. Steps build on each other, so their order in the
// table is part of the test.
struct ModeStep {
    const char* name;
    void (*step)();
    int total_lines;
    double frame_rate_hz;
    int retrace_start_line;
    int retrace_end_line;
    bool graphics;
};

// Wrapped because a step is a plain function pointer without arguments.
void toMode13() {
    setVideoMode(0x13);
}
void toText() {
    setVideoMode(0x03);
}

// The display's life in a run: loading screen, demo, end; every step's
// timing computed from the registers it leaves.
const ModeStep kRun[] = {
    {"loading_screen", toMode13, 449, 70.086, 412, 414, true},
    {"demo_mode_set", toMode13, 449, 70.086, 412, 414, true},
    {"retimed", setTiming60Hz, 525, 59.940, 451, 460, true},
    {"mode_set_undoes_retiming", toMode13, 449, 70.086, 412, 414, true},
    {"retimed_again", setTiming60Hz, 525, 59.940, 451, 460, true},
    {"text_mode", toText, 449, 70.087, 412, 414, false},
};

TEST_F(DisplayTest, EachModeStepGivesItsTiming) {
    for (const ModeStep& s : kRun) {
        s.step();
        const auto t = currentTiming();
        EXPECT_EQ(t.total_lines, s.total_lines) << s.name;
        // The tolerance is tight enough to tell the text mode's 70.087 Hz from the 70.086 Hz of
        // mode 0x13, which is 25.175 MHz / (800 * 449).
        EXPECT_NEAR(t.frame_rate_hz, s.frame_rate_hz, 0.0005) << s.name;
        EXPECT_EQ(t.retrace_start_line, s.retrace_start_line) << s.name;
        EXPECT_EQ(t.retrace_end_line, s.retrace_end_line) << s.name;
        EXPECT_EQ(platform::vga::graphicsMode(), s.graphics) << s.name;
    }
}

TEST_F(DisplayTest, PaletteEntryIsIndexThenRedGreenBlue) {
    platform::vga::setPortLogEnabled(true);
    setPaletteEntry(7, 10, 20, 30);
    const auto& log = platform::vga::portLog();
    ASSERT_EQ(log.size(), 4u);
    const uint16_t ports[] = {0x3C8, 0x3C9, 0x3C9, 0x3C9};
    const uint16_t values[] = {7, 10, 20, 30};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].port, ports[i]);
        EXPECT_EQ(log[i].value, values[i]);
    }
    // The log shows only the bytes sent; this shows that the second one arrived as green.
    EXPECT_EQ(platform::vga::dacEntry(7).green, 20);
}

// A requested count, which may be negative or too large, and the number of entries that must
// really be written.
struct CountCase {
    int32_t palette_count;
    int entries_written;
};
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << "count_" << c.palette_count;
}

class ShowPictureCounts : public DisplayTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ShowPictureCounts, UploadCappedEntriesAndAlwaysCopyPixels) {
    setVideoMode(0x13);
    OwnedPicture p;
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    // Stays below 64, so the DAC's six bits hold each value unchanged and it can be compared
    // directly.
    for (size_t i = 0; i < p.palette.size(); ++i) p.palette[i] = static_cast<uint8_t>((i * 5) % 64);
    p.picture.width = 100;  // not consulted
    p.picture.height = 50;
    // Cleared so that a match afterwards must come from showPicture, even when no palette entry is
    // written.
    std::memset(FrameBuffer, 0, sizeof FrameBuffer);
    const auto before = platform::vga::dacEntry(255);

    platform::vga::setDacLogEnabled(true);
    platform::vga::setPortLogEnabled(true);
    showPicture(p.picture, GetParam().palette_count);

    const int n = GetParam().entries_written;
    const auto& dac = platform::vga::dacLog();
    ASSERT_EQ(static_cast<int>(dac.size()), n);
    // Each entry costs an index write and three components, and nothing else may touch a port: 256
    // entries make 1024 accesses.
    ASSERT_EQ(static_cast<int>(platform::vga::portLog().size()), 4 * n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(dac[i].index, i);
        EXPECT_EQ(dac[i].red, p.palette[3 * i]);
        EXPECT_EQ(dac[i].blue, p.palette[3 * i + 2]);
        // The index is written before every entry.
        EXPECT_EQ(platform::vga::portLog()[4 * i].port, 0x3C8);
    }
    // With a smaller count the last entry must keep the colour it had from the mode set.
    if (n < 256) {
        EXPECT_EQ(platform::vga::dacEntry(255).red, before.red);
        EXPECT_EQ(platform::vga::dacEntry(255).blue, before.blue);
    }
    EXPECT_EQ(std::memcmp(FrameBuffer, p.pixels.data(), sizeof FrameBuffer), 0);
    // The pixels reach the screen only with the next presented frame.
    EXPECT_NE(std::memcmp(platform::videoMemory(), p.pixels.data(), sizeof FrameBuffer), 0);
}

// Counts are held to 0 to 256, so -1 writes nothing and 300 writes 256. The two extremes would
// catch arithmetic on the count, such as times three, done before the cap.
INSTANTIATE_TEST_SUITE_P(Counts, ShowPictureCounts,
                         ::testing::Values(CountCase{-1, 0}, CountCase{0, 0}, CountCase{1, 1},
                                           CountCase{256, 256}, CountCase{300, 256},
                                           CountCase{INT32_MIN, 0}, CountCase{INT32_MAX, 256}));

TEST_F(DisplayTest, CopyFrameToScreenCopiesInEveryMode) {
    setVideoMode(0x03);
    // The pattern repeats every 251 bytes, which divides neither 256 nor 320, so a copy displaced
    // by a page or a row would not match.
    for (int i = 0; i < kFrameBufferBytes; ++i) FrameBuffer[i] = static_cast<uint8_t>(i % 251);
    copyFrameToScreen();
    EXPECT_EQ(std::memcmp(platform::videoMemory(), FrameBuffer, sizeof FrameBuffer), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(FrameBuffer) % 4, 0u);
}

TEST_F(DisplayTest, BorderColourIsStatusReadIndexWithBit5ThenColour) {
    setVideoMode(0x13);
    platform::vga::setPortLogEnabled(true);
    setBorderColour(2);
    const auto& log = platform::vga::portLog();
    ASSERT_EQ(log.size(), 3u);
    // The status read comes first because it resets the flip-flop; 0x31 is then taken as an index
    // whatever was written to 0x3C0 before.
    EXPECT_EQ(log[0].kind, Access::in_byte);
    EXPECT_EQ(log[0].port, 0x3DA);
    EXPECT_EQ(log[1].value, 0x31);
    EXPECT_EQ(log[2].value, 2);
    EXPECT_EQ(platform::vga::overscanColour(), 2);
    // Holds because 0x31 carries bit 5; index 0x11 alone would switch the picture off.
    EXPECT_TRUE(platform::vga::pictureEnabled());
}

}  // namespace
