// The model on a real clock, which runs no events: the composition catches up
// at port accesses and in waits, and the writes of a palette upload go
// without a look at the clock while no sink is attached. A hand-driven clock
// that is not virtual stands in for the host's and counts the model's looks.
#include <array>
#include <optional>

#include "support/hand_clock.h"
#include "vga_fixture.h"

using platform::inp;
using platform::outp;
using platform::outpw;
using platform::TimeNs;

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;

class RealClockTest : public VgaTest {
  protected:
    void SetUp() override {
        hand = &support::useHandClock(5 * platform::kNsPerSecond);
        platform::vga::resetAdapter();
        platform::biosSetVideoMode(0x13);
        // The 60 Hz retiming: blanking from line 400, retrace from line 451.
        outpw(0x3D4, 0x0E11);
        outp(0x3C2, 0xE3);
        for (uint16_t word : kRetimingWords) outpw(0x3D4, word);
        setDac(1, 0x3F, 0, 0);
        setDac(2, 0, 0x3F, 0);
        setDac(3, 0, 0, 0x3F);
        std::fill_n(platform::videoMemory(), 64000, uint8_t{3});
    }
    void TearDown() override {
        VgaTest::TearDown();
        platform::useVirtualClock();
    }

    // Move the hand clock a little into the next `line`, with no access.
    void moveTo(int line, double fraction = 0.25) {
        hand->now = nextLineTime(line) + static_cast<TimeNs>(fraction * lineNs());
    }

    support::HandClock* hand = nullptr;
};

TEST_F(RealClockTest, APaletteUploadLooksAtTheClockOnlyWhenASinkWillSeeIt) {
    auto upload = [] {
        for (int i = 0; i < 256; ++i) setDac(static_cast<uint8_t>(i), 1, 2, 3);
    };
    moveTo(100);
    hand->looks = 0;
    upload();
    outp(0x3D4, 0x11);  // the CRTC index, too
    EXPECT_EQ(hand->looks.load(), 0) << "no sink";
    FrameCatcher catcher;
    hand->looks = 0;
    upload();
    EXPECT_GE(hand->looks.load(), 1024) << "a sink: every write first catches up the composition";
}

// Each log, turned on and off again, on the host's clock with no sink: while
// it is on, every write of a palette upload is in it at its time; once it is
// off, the writes go without a look again.
struct LoggedUploadCase {
    const char* name;
    bool port_log;
    size_t port_accesses;  // for two entries
    size_t dac_entries;
};
void PrintTo(const LoggedUploadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoggedUpload : public RealClockTest,
                     public ::testing::WithParamInterface<LoggedUploadCase> {};

TEST_P(LoggedUpload, SeesEveryWriteUntilTurnedOff) {
    const LoggedUploadCase& c = GetParam();
    auto setLog = [&c](bool on) {
        if (c.port_log)
            platform::vga::setPortLogEnabled(on);
        else
            platform::vga::setDacLogEnabled(on);
    };
    moveTo(100);
    setLog(true);
    moveTo(200);
    setDac(1, 1, 2, 3);
    setDac(2, 4, 5, 6);
    ASSERT_EQ(platform::vga::portLog().size(), c.port_accesses);
    ASSERT_EQ(platform::vga::dacLog().size(), c.dac_entries);
    if (c.port_log) {
        EXPECT_EQ(platform::vga::portLog().back().time_ns, hand->now.load());
    } else {
        EXPECT_EQ(platform::vga::dacLog().back().time_ns, hand->now.load());
    }
    setLog(false);
    hand->looks = 0;
    setDac(3, 7, 8, 9);
    EXPECT_EQ(hand->looks.load(), 0);
    EXPECT_EQ(platform::vga::portLog().size(), c.port_accesses);
    EXPECT_EQ(platform::vga::dacLog().size(), c.dac_entries);
    const auto entry = platform::vga::dacEntry(3);
    EXPECT_EQ((std::array<int, 3>{entry.red, entry.green, entry.blue}),
              (std::array<int, 3>{7, 8, 9}));
}

INSTANTIATE_TEST_SUITE_P(Logs, LoggedUpload,
                         ::testing::Values(LoggedUploadCase{"port_log", true, 8, 0},
                                           LoggedUploadCase{"dac_log", false, 0, 2}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A write that goes without a look goes by the clock the model last saw: on
// a clock put in its place, the first access, a write, looks, and the beam
// starts its frame there.
TEST_F(RealClockTest, TheFirstWriteOnAnotherClockStartsTheBeam) {
    moveTo(100);
    (void)inp(0x3DA);
    const TimeNs switch_ns = hand->now.load() / 2;
    support::HandClock& other = support::useHandClock(switch_ns);
    hand = &other;
    setDac(4, 1, 2, 3);
    EXPECT_GE(other.looks.load(), 1);
    other.looks = 0;
    setDac(5, 1, 2, 3);
    EXPECT_EQ(other.looks.load(), 0) << "then writes go by that look";
    other.now = switch_ns + static_cast<TimeNs>(451.5 * lineNs());
    EXPECT_EQ(inp(0x3DA) & 0x08, 0x08) << "line 451 of the frame the write started";
}

TEST_F(RealClockTest, ABorderWrittenAfterWritesWithoutALookLandsWhereTheBeamIs) {
    const auto t = platform::vga::currentTiming();
    moveTo(t.blank_end_line, 0.0);
    setBorder(1);
    moveTo(100);
    (void)inp(0x3DA);  // the last look: line 100
    moveTo(200);
    setDac(5, 0, 0, 0);  // no sink: no look
    moveTo(300, 0.3);
    outp(0x3C0, 0x31);  // no read of 0x3DA between: the border from line 300
    outp(0x3C0, 2);
    moveTo(350);
    FrameCatcher catcher;
    moveTo(t.retrace_start_line);
    (void)inp(0x3DA);
    ASSERT_EQ(catcher.frames.size(), 1u);
    const auto& p = catcher.frames.back();
    const int shown = t.total_lines - t.blank_end_line + t.blank_start_line;
    const int row_of_line_0 = (p.height_px - shown) / 2 + (t.total_lines - t.blank_end_line);
    EXPECT_EQ(pixel(p, 0, row_of_line_0 + 100), kRed);
    EXPECT_EQ(pixel(p, 0, row_of_line_0 + 299), kRed);
    EXPECT_EQ(pixel(p, 0, row_of_line_0 + 300), kGreen);
    EXPECT_EQ(pixel(p, 4, row_of_line_0 + 300), kBlue) << "the picture";
}

TEST_F(RealClockTest, AFrameKeepsThePaletteOfItsBlankingStart) {
    FrameCatcher catcher;
    moveTo(300);
    (void)inp(0x3DA);
    catcher.frames.clear();
    moveTo(420);            // blanking began at line 400: that frame is due
    setDac(3, 0, 0x3F, 0);  // the picture's colour turns green
    ASSERT_EQ(catcher.frames.size(), 1u) << "composed before the write";
    EXPECT_EQ(pixel(catcher.frames.back(), 100, 100), kBlue);
    moveTo(420);
    (void)inp(0x3DA);
    ASSERT_EQ(catcher.frames.size(), 2u);
    EXPECT_EQ(pixel(catcher.frames.back(), 100, 100), kGreen);
}

enum class FrameCame { AtBlankingStart, AsWaitBegins, AtWaitEnd };

struct WaitWakeCase {
    const char* name;
    bool at_blanking_start;
    bool ahead;
    bool beside_one_at_blanking_start;  // a second sink, which wants it there
    int sleeps;                         // for one wait for the retrace from line 300
    FrameCame came;
};
void PrintTo(const WaitWakeCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitForTheRetrace : public RealClockTest,
                          public ::testing::WithParamInterface<WaitWakeCase> {};

// Either way the frame is composed before the program goes on, from the
// palette and memory of its blanking start: a program that writes video
// memory after the wait, with no port access first, must not show in it.
// A sink that takes it ahead gets it before the wait sleeps, stamped with
// the blanking start it must not be shown before, and the wait sleeps once.
TEST_P(WaitForTheRetrace, WakesAtTheBlankingStartOnlyForASinkThatWantsItThere) {
    const WaitWakeCase& c = GetParam();
    FrameCatcher catcher(c.at_blanking_start, c.ahead);
    std::optional<FrameCatcher> second;
    if (c.beside_one_at_blanking_start) second.emplace(true, false);
    moveTo(300);
    (void)inp(0x3DA);
    catcher.frames.clear();
    catcher.came_ns.clear();
    hand->sleeps = 0;
    const TimeNs wait_ns = hand->now.load();
    const TimeNs blank_line_ns = nextLineTime(platform::vga::currentTiming().blank_start_line);
    const TimeNs retrace_ns = nextLineTime(451);
    (void)inp(0x3DA);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0x08) << "the third read waits for the retrace";
    EXPECT_EQ(hand->now.load(), retrace_ns);
    EXPECT_EQ(hand->sleeps.load(), c.sleeps);
    ASSERT_EQ(catcher.frames.size(), 1u) << "composed before the read is answered";
    // (The fixture's line times are within a nanosecond of the model's.)
    const TimeNs blank_ns = catcher.frames.back().blank_start_ns;
    EXPECT_NEAR(static_cast<double>(blank_ns), static_cast<double>(blank_line_ns), 1.0);
    const TimeNs came_ns[] = {blank_ns, wait_ns, retrace_ns};
    EXPECT_EQ(catcher.came_ns.back(), came_ns[static_cast<int>(c.came)]);
    std::fill_n(platform::videoMemory(), 64000, uint8_t{1});
    EXPECT_EQ(pixel(catcher.frames.back(), 100, 100), kBlue);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0x08) << "the retrace, seen again";
    EXPECT_EQ(catcher.frames.size(), 1u) << "a frame composed ahead is not composed again";
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, WaitForTheRetrace,
    ::testing::Values(
        WaitWakeCase{"at_the_blanking_start", true, false, false, 2, FrameCame::AtBlankingStart},
        WaitWakeCase{"ahead", true, true, false, 1, FrameCame::AsWaitBegins},
        WaitWakeCase{"ahead_beside_one_at_the_blanking_start", true, true, true, 2,
                     FrameCame::AtBlankingStart},
        WaitWakeCase{"when_the_wait_ends", false, false, false, 1, FrameCame::AtWaitEnd}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RealClockTest, TheFirstSinkSeesNoFrameThatEndedBeforeIt) {
    moveTo(300);
    (void)inp(0x3DA);
    moveTo(420);            // a frame ended at line 400
    setDac(3, 0, 0x3F, 0);  // no sink: no look, nothing composed yet
    FrameCatcher catcher;
    EXPECT_TRUE(catcher.frames.empty());
    moveTo(300);
    (void)inp(0x3DA);
    EXPECT_TRUE(catcher.frames.empty()) << "the frame that ended before the sink came";
    moveTo(420);
    (void)inp(0x3DA);
    ASSERT_EQ(catcher.frames.size(), 1u);
    EXPECT_EQ(pixel(catcher.frames.back(), 100, 100), kGreen);
}

TEST_F(RealClockTest, WritesWithoutALookEndAPollingRunAndReadsSeeTheBeamNow) {
    moveTo(100);
    hand->sleeps = 0;
    EXPECT_EQ(inp(0x3DA) & 0x08, 0);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0);
    setDac(7, 1, 2, 3);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0) << "a new run: answered at once";
    EXPECT_EQ(hand->sleeps.load(), 0);
    moveTo(452);
    setDac(7, 1, 2, 3);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0x08) << "the beam is in the retrace now";
    EXPECT_EQ(inp(0x3DA) & 0x08, 0x08);
    const TimeNs end_ns = nextLineTime(460);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0) << "the third read answers as of the pulse's end";
    EXPECT_EQ(platform::vga::inputStatusAnsweredNs(), end_ns);
}

// Waiting out a pulse in progress costs the host no sleep: the read answers as
// of the pulse's end, and the accesses after it take place there until the
// host's clock gets there, so the program sees what it would have after a
// sleep. Only the wait for the next pulse's start sleeps: once a frame.
TEST_F(RealClockTest, WaitingOutAPulseAnswersAtItsEndWithoutASleep) {
    moveTo(452);
    hand->sleeps = 0;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(inp(0x3DA) & 0x08, 0x08) << "in the pulse";
    const TimeNs end_ns = nextLineTime(460);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0) << "the pulse's end";
    EXPECT_EQ(platform::vga::inputStatusAnsweredNs(), end_ns);
    EXPECT_LT(hand->now.load(), end_ns) << "the host's clock was not moved";
    EXPECT_EQ(hand->sleeps.load(), 0);
    // Taken before the host's clock, behind the answer, is seen again: it is
    // no new clock whose beam starts afresh.
    const TimeNs start_ns = platform::vga::nextRetraceStartNs(end_ns);

    setBorder(2);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0) << "a new run, still at the pulse's end, not back in it";
    EXPECT_EQ(platform::vga::inputStatusAnsweredNs(), end_ns);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0);
    EXPECT_EQ(inp(0x3DA) & 0x08, 0x08) << "the third read waits for the next pulse";
    EXPECT_EQ(hand->now.load(), start_ns);
    EXPECT_EQ(hand->sleeps.load(), 1);
}

struct WaitEvent {
    bool begins = false;
    TimeNs now_ns = 0;
    TimeNs until_ns = 0;
    bool operator==(const WaitEvent&) const = default;
};
void PrintTo(const WaitEvent& e, std::ostream* os) {
    *os << (e.begins ? "begins at " : "ended at ") << e.now_ns << " until " << e.until_ns;
}

class WaitLog final : public platform::vga::EdgeWaitListener {
  public:
    void edgeWaitBegins(TimeNs now_ns, TimeNs until_ns) override {
        events.push_back({true, now_ns, until_ns});
    }
    void edgeWaitEnded(TimeNs now_ns) override { events.push_back({false, now_ns, 0}); }
    std::vector<WaitEvent> events;
};

TEST_F(RealClockTest, AListenerHearsOfEachWaitForAnEdgeOnly) {
    WaitLog log;
    platform::vga::setEdgeWaitListener(&log);
    moveTo(100);
    (void)inp(0x3DA);
    (void)inp(0x3DA);
    EXPECT_TRUE(log.events.empty()) << "reads answered at once";
    const TimeNs from_ns = hand->now.load();
    const TimeNs start_ns = nextLineTime(451);
    (void)inp(0x3DA);
    (void)inp(0x3DA);
    (void)inp(0x3DA);  // the pulse's end, answered without a sleep: no wait to hear of
    const TimeNs end_ns = platform::vga::inputStatusAnsweredNs();
    (void)inp(0x3DA);
    (void)inp(0x3DA);
    const TimeNs next_start_ns = platform::vga::nextRetraceStartNs(end_ns);
    (void)inp(0x3DA);
    platform::vga::setEdgeWaitListener(nullptr);
    (void)inp(0x3DA);
    (void)inp(0x3DA);
    (void)inp(0x3DA);
    EXPECT_EQ(log.events, (std::vector<WaitEvent>{{true, from_ns, start_ns},
                                                  {false, start_ns, 0},
                                                  {true, end_ns, next_start_ns},
                                                  {false, next_start_ns, 0}}));
}

}  // namespace
