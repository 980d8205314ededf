// The display refresh measurement and the frame timer on the virtual clock:
// the measured rate in each display timing, the untimeable display, one
// before-retrace callback per display frame across mode and timing changes,
// and the plain periodic timer. On a clock that stands for the host's, the
// callbacks that fall due while the program waits for the retrace, beside
// the kit's other user of those waits.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kit/kit_testing.h"
#include "kit/kit_waits_testing.h"
#include "kit_fixture.h"
#include "support/hand_clock.h"
#include "vga/ports.h"
#include "video/vga_display.h"

namespace {

using platform::TimeNs;
using namespace kit_test;

std::vector<TimeNs> callback_times;
int at_retrace_calls = 0;
void recordBeforeRetrace() {
    callback_times.push_back(platform::machineClock().now_ns());
}
void countAtRetrace() {
    ++at_retrace_calls;
}

class KitTimer : public ::testing::Test {
  protected:
    void SetUp() override {
        freshMachine();
        callback_times.clear();
        at_retrace_calls = 0;
        platform::kitStartup();
        platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, offlineSettings());
        ASSERT_TRUE(platform::kitSetupMenu());
    }
    void TearDown() override { platform::kitHostReset(); }

    // Retrace starts in (from, to].
    static int retracesBetween(TimeNs from_ns, TimeNs to_ns) {
        int n = 0;
        for (TimeNs t = platform::vga::nextRetraceStartNs(from_ns); t <= to_ns;
             t = platform::vga::nextRetraceStartNs(t))
            ++n;
        return n;
    }
};

enum class Display { Text, Mode13, Mode13At60Hz };

void setDisplay(Display d) {
    if (d == Display::Text) return;
    platform::biosSetVideoMode(0x13);
    if (d == Display::Mode13At60Hz) setTiming60Hz();
}

struct RateCase {
    const char* name;
    Display display;
    uint32_t approx_mhz;
};

class KitRefreshRate : public KitTimer, public ::testing::WithParamInterface<RateCase> {};

TEST_P(KitRefreshRate, MeasuresTheDisplayInEachTiming) {
    setDisplay(GetParam().display);
    const uint32_t expected =
        static_cast<uint32_t>(platform::vga::currentTiming().frame_rate_hz * 1000.0 + 0.5);
    const uint32_t measured = platform::kitDisplayRefreshRate();
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(expected), 1.0);
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(GetParam().approx_mhz), 100.0);
    EXPECT_EQ(platform::kitLastError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Timings, KitRefreshRate,
                         ::testing::Values(RateCase{"text", Display::Text, 70087},
                                           RateCase{"mode13", Display::Mode13, 70087},
                                           RateCase{"mode13_60hz", Display::Mode13At60Hz, 59940}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(KitTimer, UntimeableDisplayGivesZeroAndThePeriodicTimer) {
    platform::kitHostSetDisplayUntimeable(true);
    EXPECT_EQ(platform::kitDisplayRefreshRate(), 0u);
    ASSERT_TRUE(platform::kitInit());
    // With the display untimed, the sync flag falls back to the given rate.
    ASSERT_TRUE(platform::kitSetTimerCallbacks(60000, 1, recordBeforeRetrace, nullptr, nullptr));
    const TimeNs start_ns = platform::machineClock().now_ns();
    runUntil(start_ns + platform::kNsPerSecond);
    ASSERT_EQ(callback_times.size(), 60u);
    for (size_t i = 0; i < callback_times.size(); ++i) {
        EXPECT_EQ(callback_times[i],
                  start_ns + static_cast<TimeNs>(i + 1) * platform::kNsPerSecond / 60)
            << i;
    }
}

TEST_F(KitTimer, WithoutSyncRunsAllPlacesAtTheGivenRate) {
    ASSERT_GT(platform::kitDisplayRefreshRate(), 0u);
    ASSERT_TRUE(
        platform::kitSetTimerCallbacks(100000, 0, recordBeforeRetrace, countAtRetrace, nullptr));
    runUntil(platform::machineClock().now_ns() + platform::kNsPerSecond / 2);
    EXPECT_EQ(callback_times.size(), 50u);
    EXPECT_EQ(at_retrace_calls, 50);
    EXPECT_FALSE(platform::kitSetTimerCallbacks(0, 0, recordBeforeRetrace, nullptr, nullptr));
    EXPECT_EQ(platform::kitLastError(), platform::kKitErrTimer);
}

struct SyncCase {
    const char* name;
    std::vector<Display> displays;  // one second in each, in turn
};

class KitSyncTimer : public KitTimer, public ::testing::WithParamInterface<SyncCase> {};

// Once per display frame, one scanline before the pulse, with no retrace in progress.
TEST_P(KitSyncTimer, OneCallbackShortlyBeforeEachRetrace) {
    ASSERT_GT(platform::kitDisplayRefreshRate(), 0u);
    ASSERT_TRUE(
        platform::kitSetTimerCallbacks(70000, 1, recordBeforeRetrace, countAtRetrace, nullptr));
    for (Display d : GetParam().displays) {
        setDisplay(d);
        callback_times.clear();
        at_retrace_calls = 0;
        const TimeNs from_ns = platform::machineClock().now_ns();
        const TimeNs to_ns = from_ns + platform::kNsPerSecond;
        runUntil(to_ns);
        const TimeNs line_ns = platform::vga::currentTiming().line_ns;
        const int retraces = retracesBetween(from_ns + line_ns, to_ns + line_ns);
        EXPECT_NEAR(static_cast<int>(callback_times.size()), retraces, 1);
        EXPECT_NEAR(at_retrace_calls, retraces, 1);
        // Skip the first callback after a timing change: the old frame ends early.
        for (size_t i = 1; i < callback_times.size(); ++i) {
            const TimeNs t = callback_times[i];
            const TimeNs lead_ns = platform::vga::nextRetraceStartNs(t) - t;
            EXPECT_GT(lead_ns, 0) << i;
            EXPECT_LE(lead_ns, line_ns + 1) << i;
            const TimeNs gap_ns = t - callback_times[i - 1];
            EXPECT_NEAR(static_cast<double>(gap_ns),
                        1e9 / platform::vga::currentTiming().frame_rate_hz, 2e3)
                << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timings, KitSyncTimer,
    ::testing::Values(SyncCase{"text", {Display::Text}}, SyncCase{"mode13_70hz", {Display::Mode13}},
                      SyncCase{"mode13_60hz", {Display::Mode13At60Hz}},
                      SyncCase{"loading_then_demo", {Display::Mode13, Display::Mode13At60Hz}},
                      SyncCase{"text_70_60",
                               {Display::Text, Display::Mode13, Display::Mode13At60Hz}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(KitTimer, RemovedTimerCallsNothingMore) {
    ASSERT_TRUE(platform::kitSetTimerCallbacks(70000, 1, recordBeforeRetrace, nullptr, nullptr));
    runUntil(platform::kNsPerSecond / 10);
    ASSERT_FALSE(callback_times.empty());
    ASSERT_TRUE(platform::kitRemoveTimerCallbacks());
    const size_t seen = callback_times.size();
    runUntil(platform::kNsPerSecond);
    EXPECT_EQ(callback_times.size(), seen);
    EXPECT_TRUE(platform::kitRemoveTimerCallbacks());  // nothing installed: still fine
}

struct HostTick {
    TimeNs at_ns = 0;
    bool on_program_thread = false;
};
std::thread::id program_thread;
std::vector<HostTick> host_ticks;
void recordHostTick() {
    host_ticks.push_back(
        {platform::machineClock().now_ns(), std::this_thread::get_id() == program_thread});
}

// The kit started on the hand clock in the 60 Hz mode, the host ticks
// recorded from here on, this thread the program's.
void startOnTheHostAt60Hz() {
    platform::vga::resetAdapter();
    ASSERT_GT(platform::kitDisplayRefreshRate(), 0u);
    ASSERT_TRUE(platform::kitInit());
    platform::biosSetVideoMode(0x13);
    setTiming60Hz();
    program_thread = std::this_thread::get_id();
    host_ticks.clear();
}

// The timer on its own thread, as on the host, with a hand-moved clock: the
// program's waits move the clock at once, and no host time passes.
TEST_F(KitTimer, OnTheHostACallbackDueInARetraceWaitRunsAsTheProgramWakes) {
    support::HandClock& hand = support::useHandClock(platform::kNsPerSecond);
    ASSERT_NO_FATAL_FAILURE(startOnTheHostAt60Hz());
    ASSERT_TRUE(platform::kitSetTimerCallbacks(59940, 1, recordHostTick, nullptr, nullptr));
    for (size_t frame = 1; frame <= 10; ++frame) {
        presentFrame();
        // presentFrame returns at the retrace start; the tick one line before it has run.
        ASSERT_EQ(host_ticks.size(), frame);
        EXPECT_TRUE(host_ticks.back().on_program_thread) << frame;
        EXPECT_EQ(host_ticks.back().at_ns, platform::vga::inputStatusAnsweredNs()) << frame;
        EXPECT_EQ(hand.now.load(), platform::vga::inputStatusAnsweredNs()) << frame;
    }
    ASSERT_TRUE(platform::kitRemoveTimerCallbacks());
    presentFrame();
    EXPECT_EQ(host_ticks.size(), 10u) << "removed";
}

// The kit's stream hears of the program's waits beside the timer: each
// part's listener comes and goes on its own.
class WaitCount final : public platform::vga::EdgeWaitListener {
  public:
    void edgeWaitBegins(TimeNs, TimeNs) override { ++begins; }
    void edgeWaitEnded(TimeNs) override { ++ends; }
    int begins = 0;
    int ends = 0;
};

TEST_F(KitTimer, OnTheHostTheTimerAndTheStreamEachHearTheWaits) {
    using platform::kit::setProgramWaitUser;
    using platform::kit::WaitUser;
    support::useHandClock(platform::kNsPerSecond);
    ASSERT_NO_FATAL_FAILURE(startOnTheHostAt60Hz());
    WaitCount stream;
    setProgramWaitUser(WaitUser::Stream, &stream);
    ASSERT_TRUE(platform::kitSetTimerCallbacks(59940, 1, recordHostTick, nullptr, nullptr));
    presentFrame();
    presentFrame();
    EXPECT_EQ(stream.begins, 2);
    EXPECT_EQ(stream.ends, 2);
    ASSERT_EQ(host_ticks.size(), 2u);
    EXPECT_TRUE(host_ticks.back().on_program_thread);

    ASSERT_TRUE(platform::kitRemoveTimerCallbacks());
    presentFrame();
    EXPECT_EQ(stream.begins, 3) << "the timer removed";

    ASSERT_TRUE(platform::kitSetTimerCallbacks(59940, 1, recordHostTick, nullptr, nullptr));
    setProgramWaitUser(WaitUser::Stream, nullptr);
    presentFrame();
    EXPECT_EQ(stream.begins, 3) << "the stream gone";
    ASSERT_EQ(host_ticks.size(), 3u);
    EXPECT_TRUE(host_ticks.back().on_program_thread) << "the timer still runs in the wait";
    ASSERT_TRUE(platform::kitRemoveTimerCallbacks());
}

}  // namespace
