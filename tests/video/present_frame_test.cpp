// presentFrame: its pace on the virtual clock, the wait for a pulse in
// progress before the copy, and the border-colour phases on the monitor.
#include <cstring>

#include "display_fixture.h"
#include "vga/vga_testing.h"

using platform::TimeNs;

namespace {

struct RateCase {
    const char* name;
    bool retimed;
    double seconds_for_300;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class PresentPace : public DisplayTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(PresentPace, ThreeHundredCallsTakeThreeHundredFrames) {
    setVideoMode(0x13);
    if (GetParam().retimed) setTiming60Hz();
    moveToLine(200);
    presentFrame();  // returns at a retrace start
    const TimeNs start = now();
    EXPECT_EQ(start, platform::vga::nextRetraceStartNs(start - 1));
    for (int i = 0; i < 300; ++i) presentFrame();
    const double seconds = static_cast<double>(now() - start) / 1e9;
    EXPECT_NEAR(seconds, GetParam().seconds_for_300, 0.0005);
    EXPECT_NEAR(seconds, 300 * frameNs() / 1e9, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Modes, PresentPace,
                         ::testing::Values(RateCase{"bios_70hz", false, 4.2804},
                                           RateCase{"retimed_60hz", true, 5.0050}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct CallCase {
    const char* name;
    bool retimed;
    int call_line;
    double call_fraction;
    bool inside_pulse;
};
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

class PresentCopy : public DisplayTest, public ::testing::WithParamInterface<CallCase> {};

// The copy starts at the end of a pulse in progress, else at once; the call
// returns at the start of the next pulse either way.
TEST_P(PresentCopy, WaitsOutAPulseInProgressBeforeItCopies) {
    const CallCase& c = GetParam();
    setVideoMode(0x13);
    if (c.retimed) setTiming60Hz();
    const auto t = platform::vga::currentTiming();
    moveToLine(c.call_line, c.call_fraction);
    const TimeNs called = now();
    ASSERT_EQ((platform::inp(0x3DA) & 0x08) != 0, c.inside_pulse);

    for (int i = 0; i < kFrameBufferBytes; ++i) FrameBuffer[i] = static_cast<uint8_t>(i % 253 + 1);
    const TimeNs pulse_end =
        platform::vga::nextRetraceStartNs(called) - static_cast<TimeNs>(frameNs()) +
        static_cast<TimeNs>((t.retrace_end_line - t.retrace_start_line) * lineNs());
    const TimeNs expected_copy = c.inside_pulse ? pulse_end : called;
    // Look at video memory just before the copy is due.
    bool copied_early = false;
    bool looked = false;
    if (c.inside_pulse) {
        platform::ClockEvent look;
        look.next_ns = [&] { return looked ? TimeNs{-1} : expected_copy - 2; };
        look.run = [&](TimeNs) {
            looked = true;
            copied_early =
                std::memcmp(platform::videoMemory(), FrameBuffer, kFrameBufferBytes) == 0;
        };
        platform::addClockEvent(std::move(look));
    }
    platform::vga::setPortLogEnabled(true);
    presentFrame();

    EXPECT_EQ(looked, c.inside_pulse);
    EXPECT_FALSE(copied_early);
    EXPECT_EQ(std::memcmp(platform::videoMemory(), FrameBuffer, kFrameBufferBytes), 0);
    // Border 1 marks the copy; border 2 the pulse start where the call returns.
    TimeNs border1 = -1, border2 = -1;
    for (const auto& access : platform::vga::portLog()) {
        if (access.port != 0x3C0 || access.value == 0x31) continue;
        if (access.value == 1) border1 = access.time_ns;
        if (access.value == 2) border2 = access.time_ns;
    }
    EXPECT_NEAR(static_cast<double>(border1), static_cast<double>(expected_copy), 2.0);
    EXPECT_EQ(border2, now());
    EXPECT_EQ(now(), platform::vga::nextRetraceStartNs(expected_copy));
}

INSTANTIATE_TEST_SUITE_P(Calls, PresentCopy,
                         ::testing::Values(CallCase{"bios_first_pulse_line", false, 412, 0.5, true},
                                           CallCase{"bios_last_pulse_line", false, 413, 0.9, true},
                                           CallCase{"bios_visible", false, 100, 0.5, false},
                                           CallCase{"bios_just_after_pulse", false, 414, 0.0,
                                                    false},
                                           CallCase{"retimed_mid_pulse", true, 455, 0.5, true},
                                           CallCase{"retimed_blanking", true, 470, 0.5, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct PhaseCase {
    const char* name;
    int work_until_line;  // -1: no work between calls
    int first_colour_1_line;
};
void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << c.name;
}

class BorderPhases : public DisplayTest, public ::testing::WithParamInterface<PhaseCase> {};

// After a call returns the border shows 2 while the caller works; the next
// call shows 0 only while it waits out a pulse, then 1 from the copy on.
TEST_P(BorderPhases, ShowAsBandsOnTheMonitor) {
    setVideoMode(0x13);
    setTiming60Hz();
    setPaletteEntry(0, 0, 0, 0);
    setPaletteEntry(1, 63, 0, 0);
    setPaletteEntry(2, 0, 63, 0);
    FrameCatcher catcher;
    presentFrame();
    presentFrame();
    const PhaseCase& c = GetParam();
    if (c.work_until_line >= 0) moveToLine(c.work_until_line, 0.0);
    catcher.frames.clear();
    presentFrame();
    presentFrame();
    ASSERT_GE(catcher.frames.size(), 1u);
    const auto& p = catcher.frames.front();
    ASSERT_EQ(p.height_px, 480);
    // Row of a line: 39 band rows, then line 524 (top border), then line 0 on.
    auto colourOfLine = [&](int line) {
        const int row = line == 524 ? 39 : 40 + line;
        return p.pixels_xrgb[static_cast<size_t>(row) * p.width_px];
    };
    const uint32_t red = 0xFF0000, green = 0x00FF00;
    for (int line : {524, 0, 50, 99, 100, 101, 250, 399, 400}) {
        const uint32_t expected = line != 524 && line >= c.first_colour_1_line ? red
                                  : c.work_until_line < 0                      ? red
                                                                               : green;
        EXPECT_EQ(colourOfLine(line), expected) << "line " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Work, BorderPhases,
                         ::testing::Values(PhaseCase{"no_work", -1, 0},
                                           PhaseCase{"work_to_line_100", 100, 100},
                                           PhaseCase{"work_to_line_300", 300, 300}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
