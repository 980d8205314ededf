// Frame timing derived from the registers, the beam's Input Status 1 bits,
// and the wait of a polling loop on the virtual clock.
#include "vga/vga_testing.h"
#include "vga_fixture.h"

using platform::inp;
using platform::outp;
using platform::outpw;
using platform::TimeNs;
using platform::vga::currentTiming;

namespace {

struct TimingCase {
    const char* name;
    void (*setup)();
    int total_lines;
    double frame_rate_hz;
    int retrace_start_line;
    int retrace_end_line;
    double pulse_us;
    int display_end_line;
    int blank_start_line;
    int blank_end_line;
};
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

void textMode() {
    platform::biosSetVideoMode(0x03);
}
void mode13() {
    platform::biosSetVideoMode(0x13);
}
// The 60 Hz retiming of mode 0x13, written out register by register.
void mode13At525Lines() {
    platform::biosSetVideoMode(0x13);
    outp(0x3D4, 0x11);
    outp(0x3D5, static_cast<uint8_t>(inp(0x3D5) & 0x7F));
    outp(0x3C2, 0xE3);
    for (uint16_t word : kRetimingWords) {
        outpw(0x3D4, word);
    }
}
// Mode 0x13 with the 28.322 MHz clock selected: the rate follows the register.
void mode13WithFastClock() {
    platform::biosSetVideoMode(0x13);
    outp(0x3C2, 0x67);
}

const TimingCase kTimingCases[] = {
    {"text_mode_03", textMode, 449, 70.087, 412, 414, 63.6, 400, 407, 442},
    {"bios_mode_13", mode13, 449, 70.086, 412, 414, 63.6, 400, 407, 442},
    {"mode_13_retimed", mode13At525Lines, 525, 59.940, 451, 460, 286.0, 400, 401, 524},
    {"mode_13_fast_clock", mode13WithFastClock, 449, 78.847, 412, 414, 56.5, 400, 407, 442},
};

class TimingFromRegisters : public VgaTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TimingFromRegisters, GivesTheFrame) {
    const TimingCase& c = GetParam();
    c.setup();
    const auto t = currentTiming();
    EXPECT_EQ(t.total_lines, c.total_lines);
    EXPECT_NEAR(t.frame_rate_hz, c.frame_rate_hz, 0.0005);
    EXPECT_EQ(t.retrace_start_line, c.retrace_start_line);
    EXPECT_EQ(t.retrace_end_line, c.retrace_end_line);
    EXPECT_EQ(t.display_end_line, c.display_end_line);
    EXPECT_EQ(t.blank_start_line, c.blank_start_line);
    EXPECT_EQ(t.blank_end_line, c.blank_end_line);

    // The retrace bit follows the beam: clear just before the pulse, set on
    // its first line, clear again from its end, and the pulse lasts as long
    // as its lines.
    const TimeNs start = platform::vga::nextRetraceStartNs(now());
    platform::machineClock().sleep_until_ns(start - 1);
    EXPECT_EQ(status() & 0x08, 0);
    platform::machineClock().sleep_until_ns(start);
    EXPECT_EQ(status() & 0x08, 0x08);
    moveToLine(c.retrace_end_line - 1, 0.9);
    EXPECT_EQ(status() & 0x08, 0x08);
    moveToLine(c.retrace_end_line, 0.01);
    EXPECT_EQ(status() & 0x08, 0);
    const double pulse_us = (c.retrace_end_line - c.retrace_start_line) * lineNs() / 1000.0;
    EXPECT_NEAR(pulse_us, c.pulse_us, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Modes, TimingFromRegisters, ::testing::ValuesIn(kTimingCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(VgaTest, ModeSetAfterRetimingBringsBackTheBiosFrame) {
    mode13At525Lines();
    ASSERT_EQ(currentTiming().total_lines, 525);
    platform::biosSetVideoMode(0x13);
    EXPECT_EQ(currentTiming().total_lines, 449);
    EXPECT_EQ(currentTiming().retrace_start_line, 412);
    EXPECT_EQ(platform::vga::miscOutput(), 0x63);
}

struct ProtectCase {
    uint8_t reg;
    bool protected_by_bit7;
};
void PrintTo(const ProtectCase& c, std::ostream* os) {
    *os << "crtc_" << int(c.reg);
}

class WriteProtect : public VgaTest, public ::testing::WithParamInterface<ProtectCase> {};

TEST_P(WriteProtect, HoldsForRegisters0To7Only) {
    platform::biosSetVideoMode(0x13);  // leaves CRTC 0x11 bit 7 set
    const ProtectCase c = GetParam();
    const uint8_t before = platform::vga::crtcRegister(c.reg);
    const uint8_t value = static_cast<uint8_t>(before ^ 0x01);
    outpw(0x3D4, static_cast<uint16_t>(value << 8 | c.reg));
    EXPECT_EQ(platform::vga::crtcRegister(c.reg), c.protected_by_bit7 ? before : value);

    outpw(0x3D4, 0x0E11);  // protect off
    outpw(0x3D4, static_cast<uint16_t>(value << 8 | c.reg));
    EXPECT_EQ(platform::vga::crtcRegister(c.reg), value);
}

INSTANTIATE_TEST_SUITE_P(Registers, WriteProtect,
                         ::testing::Values(ProtectCase{0x00, true}, ProtectCase{0x06, true},
                                           ProtectCase{0x07, true}, ProtectCase{0x09, false},
                                           ProtectCase{0x10, false}, ProtectCase{0x12, false},
                                           ProtectCase{0x15, false}, ProtectCase{0x16, false}));

TEST_F(VgaTest, TimingChangeKeepsTheBeamOnItsLine) {
    platform::biosSetVideoMode(0x13);
    moveToLine(200, 0.5);
    mode13At525Lines();
    // Still on line 200: the retrace starts 251 lines later at the new timing.
    const TimeNs to_retrace = platform::vga::nextRetraceStartNs(now()) - now();
    EXPECT_NEAR(static_cast<double>(to_retrace), 250.5 * lineNs(), 2.0);
}

TEST_F(VgaTest, TimingChangePastTheNewTotalStartsAFrame) {
    mode13At525Lines();
    moveToLine(500, 0.5);
    platform::biosSetVideoMode(0x13);  // 449 lines: line 500 no longer exists
    const TimeNs to_retrace = platform::vga::nextRetraceStartNs(now()) - now();
    EXPECT_NEAR(static_cast<double>(to_retrace), 412 * lineNs(), 2.0);
}

struct BlankCase {
    int line;
    double fraction;  // of the line
    uint8_t expected_status;
};
void PrintTo(const BlankCase& c, std::ostream* os) {
    *os << "line_" << c.line << "_at_" << c.fraction;
}

class BlankBit : public VgaTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(BlankBit, FollowsHorizontalAndVerticalBlanking) {
    platform::biosSetVideoMode(0x13);
    const BlankCase c = GetParam();
    moveToLine(c.line, c.fraction);
    EXPECT_EQ(status(), c.expected_status);
}

// Mode 0x13: 800 dots a line, blanking from dot 640 to dot 784; vertical
// blanking on lines 407-441, retrace on 412-413.
INSTANTIATE_TEST_SUITE_P(Beam, BlankBit,
                         ::testing::Values(BlankCase{10, 0.10, 0x00}, BlankCase{10, 0.85, 0x01},
                                           BlankCase{10, 0.99, 0x00}, BlankCase{403, 0.10, 0x00},
                                           BlankCase{407, 0.10, 0x01}, BlankCase{412, 0.10, 0x09},
                                           BlankCase{441, 0.10, 0x01}, BlankCase{442, 0.10, 0x00}));

TEST_F(VgaTest, PollingLoopMovesTheClockToTheNextEdge) {
    platform::biosSetVideoMode(0x13);
    moveToLine(100);
    const TimeNs start = platform::vga::nextRetraceStartNs(now());
    int reads = 0;
    while ((status() & 0x08) == 0) ++reads;
    EXPECT_EQ(now(), start);
    EXPECT_LE(reads, 3);
    int retrace_reads = 0;
    while ((status() & 0x08) != 0) ++retrace_reads;
    EXPECT_NEAR(static_cast<double>(now() - start), 2 * lineNs(), 1.0);
    EXPECT_LE(retrace_reads, 3);
}

TEST_F(VgaTest, SingleReadsDoNotMoveTheClock) {
    platform::biosSetVideoMode(0x13);
    moveToLine(100);
    const TimeNs before = now();
    // Reads separated by other accesses, and two reads in a row, answer at once.
    for (int i = 0; i < 10; ++i) {
        (void)status();
        outp(0x3C0, 0x31);
    }
    (void)status();
    (void)status();
    EXPECT_EQ(now(), before);
}

}  // namespace
