// Port decoding, the access log, the attribute controller's flip-flop, the
// DAC, and the BIOS mode set.
#include "vga/vga_testing.h"
#include "vga_fixture.h"

using platform::inp;
using platform::outp;
using platform::outpw;
using platform::vga::Access;
using platform::vga::dacEntry;

namespace {

// Exercises the modelled adapter from the program's side, through byte and word port accesses and
// BIOS mode sets, then checks the effect in what the ports read back and in the model's own view
// of its registers, DAC, logs and memory. The adapter is one global state that the ports, the BIOS
// call and the inspection functions share, so a test first brings it to a known mode or index. A
// log has to be switched on before the accesses it should hold.
TEST_F(VgaTest, UndecodedPortsReadFFAndIgnoreWrites) {
    platform::biosSetVideoMode(0x13);
    const uint16_t ports[] = {0x3C4, 0x3C5, 0x3CE, 0x3CF,  0x3B4,
                              0x3BA, 0x3C7, 0x61,  0x0000, 0xFFFF};
    for (uint16_t port : ports) {
        // Zero would show up in the timing or in the miscellaneous output if one of these ports
        // reached a register; the checks after the loop expect the values of mode 0x13.
        outp(port, 0x00);
        EXPECT_EQ(inp(port), 0xFF) << std::hex << port;
    }
    EXPECT_EQ(platform::vga::currentTiming().total_lines, 449);
    EXPECT_EQ(platform::vga::miscOutput(), 0x63);
}

TEST_F(VgaTest, WordWriteGoesLowByteToPortHighByteToNext) {
    outpw(0x3D4, 0x0E11);  // unprotect
    // Selects register 0x13 with the low byte and stores 0x5A in it with the high byte, so both
    // halves can be read back separately.
    outpw(0x3D4, 0x5A13);
    EXPECT_EQ(inp(0x3D4), 0x13);
    EXPECT_EQ(inp(0x3D5), 0x5A);
}

TEST_F(VgaTest, PortLogRecordsKindPortValueAndTime) {
    platform::vga::setPortLogEnabled(true);
    platform::machineClock().sleep_until_ns(1234);
    outp(0x3D4, 0x11);
    const uint8_t value = inp(0x3D5);
    outpw(0x3D4, 0x8F12);
    const auto& log = platform::vga::portLog();
    // The word write counts as one entry of its own kind, not as two byte writes.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, Access::out_byte);
    EXPECT_EQ(log[0].port, 0x3D4);
    EXPECT_EQ(log[0].value, 0x11);
    EXPECT_EQ(log[0].time_ns, 1234);
    EXPECT_EQ(log[1].kind, Access::in_byte);
    EXPECT_EQ(log[1].port, 0x3D5);
    EXPECT_EQ(log[1].value, value);
    EXPECT_EQ(log[2].kind, Access::out_word);
    EXPECT_EQ(log[2].value, 0x8F12);
    // Emptied before logging goes off, so that the last check can only fail on the write that
    // follows.
    platform::vga::clearPortLog();
    EXPECT_TRUE(platform::vga::portLog().empty());
    platform::vga::setPortLogEnabled(false);
    outp(0x3D4, 0x11);
    EXPECT_TRUE(platform::vga::portLog().empty());
}

TEST_F(VgaTest, AttributeFlipFlopAlternatesAndStatusReadResetsIt) {
    platform::biosSetVideoMode(0x13);
    (void)inp(0x3DA);
    // 0x31 is index 0x11, the overscan register, plus bit 5 (0x20), which keeps the picture on.
    outp(0x3C0, 0x31);
    outp(0x3C0, 5);
    EXPECT_EQ(platform::vga::overscanColour(), 5);
    // Without a status read the next byte is an index again...
    outp(0x3C0, 0x31);
    outp(0x3C0, 6);
    EXPECT_EQ(platform::vga::overscanColour(), 6);
    // ...but a status read between index and value makes the value an index.
    outp(0x3C0, 0x31);
    (void)inp(0x3DA);
    outp(0x3C0, 7);
    EXPECT_EQ(platform::vga::overscanColour(), 6);
    EXPECT_FALSE(platform::vga::pictureEnabled());  // 7 has no bit 5
    EXPECT_EQ(inp(0x3C0), 7);
}

TEST_F(VgaTest, DacTakesIndexThenTriplesAndAdvances) {
    platform::vga::setDacLogEnabled(true);
    outp(0x3C8, 254);
    // Nine bytes fill three entries: 1 to 3 go to 254, 4 to 6 to 255, and 7 to 9 to entry 0.
    for (int v = 1; v <= 9; ++v) outp(0x3C9, static_cast<uint8_t>(v));
    EXPECT_EQ(dacEntry(254).red, 1);
    EXPECT_EQ(dacEntry(254).blue, 3);
    EXPECT_EQ(dacEntry(255).green, 5);
    EXPECT_EQ(dacEntry(0).red, 7);  // the index wraps
    EXPECT_EQ(dacEntry(0).blue, 9);
    // A new index restarts the triple; components keep their low 6 bits.
    outp(0x3C8, 10);
    // One component alone changes nothing: the next index write drops the unfinished triple, so
    // entry 10 stays black.
    outp(0x3C9, 0xFF);
    outp(0x3C8, 11);
    // 0x41 keeps only its low six bits, which gives 0x01.
    outp(0x3C9, 0x41);
    outp(0x3C9, 0x3F);
    outp(0x3C9, 0x00);
    EXPECT_EQ(dacEntry(10).red, 0);
    EXPECT_EQ(dacEntry(11).red, 0x01);
    EXPECT_EQ(dacEntry(11).green, 0x3F);
    const auto& log = platform::vga::dacLog();
    // An entry is logged when its third component arrives: 254, 255, 0 and 11, but not 10.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].index, 254);
    EXPECT_EQ(log[2].index, 0);
    EXPECT_EQ(log[3].index, 11);
    EXPECT_EQ(log[3].red, 0x01);
    EXPECT_EQ(log[3].green, 0x3F);
}

// A DAC index and the 6-bit components that the mode set must leave there.
struct PaletteCase {
    uint8_t index;
    uint8_t red, green, blue;
};
void PrintTo(const PaletteCase& c, std::ostream* os) {
    *os << "entry_" << int(c.index);
}

class DefaultPalette : public VgaTest, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(DefaultPalette, IsLoadedByModeSet13) {
    outp(0x3C8, GetParam().index);
    // Paints the entry white first, so that a dark expected colour can only come from the mode
    // set.
    for (int i = 0; i < 3; ++i) outp(0x3C9, 0x3F);
    platform::biosSetVideoMode(0x13);
    const auto e = dacEntry(GetParam().index);
    EXPECT_EQ(e.red, GetParam().red);
    EXPECT_EQ(e.green, GetParam().green);
    EXPECT_EQ(e.blue, GetParam().blue);
}

// Samples each region of the table. Entries 32, 104 and 176 are the same blue, 72 entries apart,
// at falling brightness: 0x3F, 0x1C, 0x10.
INSTANTIATE_TEST_SUITE_P(
    Entries, DefaultPalette,
    ::testing::Values(PaletteCase{0, 0, 0, 0}, PaletteCase{1, 0, 0, 0x2A},
                      PaletteCase{6, 0x2A, 0x15, 0}, PaletteCase{15, 0x3F, 0x3F, 0x3F},
                      PaletteCase{16, 0, 0, 0}, PaletteCase{23, 0x18, 0x18, 0x18},
                      PaletteCase{31, 0x3F, 0x3F, 0x3F}, PaletteCase{32, 0, 0, 0x3F},
                      PaletteCase{36, 0x3F, 0, 0x3F}, PaletteCase{40, 0x3F, 0, 0},
                      PaletteCase{44, 0x3F, 0x3F, 0}, PaletteCase{48, 0, 0x3F, 0},
                      PaletteCase{55, 0, 0x10, 0x3F}, PaletteCase{56, 0x1F, 0x1F, 0x3F},
                      PaletteCase{104, 0, 0, 0x1C}, PaletteCase{176, 0, 0, 0x10},
                      PaletteCase{247, 0x0B, 0x0C, 0x10}, PaletteCase{248, 0, 0, 0},
                      PaletteCase{255, 0, 0, 0}));

TEST_F(VgaTest, ModeSetClearsMemoryAndBorderUnlessBit7) {
    platform::biosSetVideoMode(0x13);
    (void)inp(0x3DA);
    outp(0x3C0, 0x31);
    outp(0x3C0, 9);
    platform::videoMemory()[0] = 1;
    platform::videoMemory()[63999] = 2;
    // 0x93 is mode 0x13 with bit 7 set: memory survives, while the border still goes back from 9
    // to 0.
    platform::biosSetVideoMode(0x93);
    EXPECT_EQ(platform::videoMemory()[63999], 2);
    EXPECT_EQ(platform::vga::overscanColour(), 0);
    platform::biosSetVideoMode(0x13);
    EXPECT_EQ(platform::videoMemory()[0], 0);
    EXPECT_EQ(platform::videoMemory()[63999], 0);
    EXPECT_TRUE(platform::vga::pictureEnabled());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(platform::videoMemory()) % 4, 0u);
}

TEST_F(VgaTest, UnsupportedModeNumbersChangeNothing) {
    platform::biosSetVideoMode(0x13);
    // A marker that a mode set without bit 7 would clear.
    platform::videoMemory()[5] = 7;
    const uint8_t modes[] = {0x00, 0x01, 0x04, 0x07, 0x0D, 0x12, 0x6A};
    for (uint8_t mode : modes) {
        platform::biosSetVideoMode(mode);
        EXPECT_EQ(platform::vga::videoMode(), 0x13);
    }
    EXPECT_EQ(platform::videoMemory()[5], 7);
    EXPECT_EQ(platform::vga::currentTiming().total_lines, 449);
}

}  // namespace
