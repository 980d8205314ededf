// The music player over the kit, on the virtual clock: each way through
// startMusicSystem, the fatal path from every tested kit call (run in a child
// so that its exit status and console output can be seen), the ordered
// shut-down, the song files that cannot be played, frameCount against the
// display's frames, and the play status that follows what is heard.
#include "music/music_player.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/life.h"
#include "kit/kit_testing.h"
#include "kit_fixture.h"
#include "support/child.h"
#include "support/temp_folder.h"
#include "vga/ports.h"
#include "vga/vga_testing.h"
#include "video/vga_display.h"

namespace {

using platform::TimeNs;
using namespace kit_test;

constexpr TimeNs kMs = platform::kNsPerMs;

// The kit calls of a complete start, in order. The tests where the start is given up expect the
// leading part of this list, up to the call after which it stopped.
const std::vector<std::string> kStartCalls = {"kitStartup", "kitSetupMenu", "kitDisplayRefreshRate",
                                              "kitInit", "kitSetTimerCallbacks"};

class MusicPlayer : public ::testing::Test {
  protected:
    // The log is cleared last, so what a test reads from calls() begins with the calls it caused
    // itself. Tests for another answer script the set-up again before they start the music.
    void SetUp() override {
        freshMachine();
        platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, offlineSettings());
        platform::kitHostClearCallLog();
    }
    void TearDown() override { platform::kitHostReset(); }

    static std::vector<std::string> calls() { return platform::kitHostCallLog(); }

    // startSong() is given no path, so the folder into which the tests write DEMO.XM is entered as
    // the working folder.
    support::TempFolder dir_{support::TempFolder::Enter::Yes};
};

// No song is written here: starting the system does not touch the song file, which is left to
// startSong().
TEST_F(MusicPlayer, AcceptedSetUpStartsTheKitAndTheClock) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(startMusicSystem());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(calls(), kStartCalls);
    const int32_t before = frameCount.load();
    runUntil(platform::machineClock().now_ns() + 100 * kMs);
    // At 70 Hz, 100 ms hold about 7 frame ticks, so 6 is reached wherever in a frame the window
    // begins. The difference is taken because ticks during the start count too.
    EXPECT_GE(frameCount.load() - before, 6);
}

TEST_F(MusicPlayer, CancelledSetUpSaysExitedAndCallsNothingMore) {
    // Replaces the accepting answer that SetUp() scripted.
    platform::kitHostScriptSetup(platform::KitSetupAnswer::Cancel);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(startMusicSystem());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "EXITED!\n");
    // Neither kitInit nor kitClose follows: the menu comes before the device is opened, so there
    // is nothing to shut down.
    const std::vector<std::string> expected = {"kitStartup", "kitSetupMenu"};
    EXPECT_EQ(calls(), expected);
}

TEST_F(MusicPlayer, UntimeableDisplayAndEscDeclines) {
    platform::kitHostSetDisplayUntimeable(true);
    // The question about the display is answered from standard input, so the key has to be waiting
    // before startMusicSystem() is called.
    PipedStdin keys("\x1b");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(startMusicSystem());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "RUN IN DOS\n");
    // The refresh rate is asked for before kitInit, so declining here leaves the kit not yet
    // initialised.
    const std::vector<std::string> expected = {"kitStartup", "kitSetupMenu",
                                               "kitDisplayRefreshRate"};
    EXPECT_EQ(calls(), expected);
}

TEST_F(MusicPlayer, UntimeableDisplayAndAnotherKeyRunsTheClockAt60Hz) {
    platform::kitHostSetDisplayUntimeable(true);
    PipedStdin keys("y");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(startMusicSystem());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "RUN IN DOS\n");
    EXPECT_EQ(calls(), kStartCalls);
    // 60 a second whatever the display does (text mode here, at 70 Hz).
    const int32_t before = frameCount.load();
    runUntil(platform::machineClock().now_ns() + 2 * platform::kNsPerSecond);
    // Exact, as the virtual clock has no jitter: 2 s at 60 a second are 120 ticks, where following
    // the 70 Hz display would give about 140.
    EXPECT_EQ(frameCount.load() - before, 120);
}

// frameCount counts display frames: 70 a second on the loading screen's mode,
// 59.94 after the retiming, one per retrace in both.
TEST_F(MusicPlayer, FrameCountAdvancesOncePerDisplayFrameInBothTimings) {
    ASSERT_TRUE(startMusicSystem());
    // Both timings run under one start of the music system, so the frame timer has to follow a
    // change of display timing without being set up again.
    for (bool retimed : {false, true}) {
        platform::biosSetVideoMode(0x13);
        if (retimed) setTiming60Hz();
        // The first 100 ms after the mode change are left out of the count, so that it covers the
        // new timing alone.
        const TimeNs from_ns = platform::machineClock().now_ns() + 100 * kMs;
        runUntil(from_ns);
        const int32_t before = frameCount.load();
        const TimeNs to_ns = from_ns + 3 * platform::kNsPerSecond;
        runUntil(to_ns);
        // Callbacks run one scanline before each retrace.
        const TimeNs line_ns = platform::vga::currentTiming().line_ns;
        // Retraces are counted in a window moved one line later than the clock's. A callback at
        // time t belongs to the retrace at t plus one line, so both counts cover the same frames
        // even at the window's edges.
        int retraces = 0;
        for (TimeNs t = platform::vga::nextRetraceStartNs(from_ns + line_ns); t <= to_ns + line_ns;
             t = platform::vga::nextRetraceStartNs(t))
            ++retraces;
        EXPECT_EQ(frameCount.load() - before, retraces) << (retimed ? "59.94 Hz" : "70 Hz");
        // A check against fixed numbers, 3 s at 70 and at 59.94 a second. Without it the test
        // would also pass if setTiming60Hz() changed nothing, since both counts would agree at the
        // old rate.
        EXPECT_NEAR(retraces, retimed ? 180 : 210, 1);
    }
}

// Calls the tick function directly, with no kit running. Overflow of a plain signed integer is
// undefined in C++, so the count has to be advanced by an operation that wraps. The old value is
// put back because frameCount is shared by the whole test program.
TEST(MusicPlayerFrameTick, FrameCountWrapsToTheMostNegativeValue) {
    const int32_t saved = frameCount.load();
    frameCount.store(INT32_MAX);
    onFrameTick();
    EXPECT_EQ(frameCount.load(), INT32_MIN);
    onFrameTick();
    EXPECT_EQ(frameCount.load(), INT32_MIN + 1);
    frameCount.store(saved);
}

TEST_F(MusicPlayer, ShutDownSilencesStopsFreesRemovesAndCloses) {
    writeSong(dir_.path() / "DEMO.XM", TestSong{});
    ASSERT_TRUE(startMusicSystem());
    startSong();
    runUntil(platform::machineClock().now_ns() + 200 * kMs);
    // Drops the calls made by the start and the song, leaving those of the shut-down to be
    // compared in full.
    platform::kitHostClearCallLog();
    stopMusicSystem();
    // All 64 volume calls come before the module is stopped. The order after them matters as well:
    // the module is stopped before it is freed, and the timer callbacks are removed before the kit
    // closes.
    std::vector<std::string> expected(64, "kitSetMusicVolume");
    for (const char* op : {"kitStopModule", "kitFreeModule", "kitRemoveTimerCallbacks", "kitClose"})
        expected.push_back(op);
    EXPECT_EQ(calls(), expected);
    const int32_t after = frameCount.load();
    runUntil(platform::machineClock().now_ns() + 200 * kMs);
    EXPECT_EQ(frameCount.load(), after) << "the clock stops with the timer";
}

// The status at chosen clock times is the row being heard: with a device
// latency of 30 ms, a row shows 30 ms after its first sample was handed over.
TEST_F(MusicPlayer, PollReportsTheAudiblePositionAndRow) {
    // Three positions of 8 rows, 24 rows in all, each 3 ticks of 20 ms long. After the last row
    // the song goes on at position 1 and not at 0, which the probes at song rows 24 and 33 check.
    writeSong(dir_.path() / "DEMO.XM", TestSong{{8, 8}, {1, 0, 1}, 1, 3, 125});
    platform::kitHostSetDeviceLatencyNs(30 * kMs);
    ASSERT_TRUE(startMusicSystem());
    runUntil(500 * kMs);
    startSong();
    // Lets the kit produce the song's first tick, so that the history read next is not empty.
    runUntil(platform::machineClock().now_ns() + 2 * kMs);
    const std::vector<platform::KitTickRecord> ticks = platform::kitHostTickHistory();
    ASSERT_FALSE(ticks.empty());
    // Read from the history so that the test does not depend on which sample the kit began the
    // song.
    const int64_t first_sample = ticks.front().start_sample;
    // Clock time of the first sample of row k of the song (rounded up to whole ns).
    auto rowHandedOver = [&](int k) {
        // A row of 60 ms is 2880 samples at 48000 a second. Adding 47999 before dividing rounds
        // up, so the clock is not a fraction of a nanosecond short of the sample: sample 1 falls
        // at 20833.3 ns and gives 20834.
        return ((first_sample + k * 2880) * platform::kNsPerSecond + 47999) / 48000;
    };
    struct Probe {
        int song_row;      // rows of 60 ms from the song's first sample
        TimeNs offset_ns;  // after that row is first heard
        uint32_t position, row;
    };
    // Listed in rising time, as the clock runs forwards. Song row 8 is probed on both sides of its
    // border: 1 ms before it is heard the status is still 0/7, and at that very moment it is 1/0.
    // Row 33 is 9 rows after the loop to position 1, which gives 2/1.
    const Probe probes[] = {{0, 1 * kMs, 0, 0},   {3, 59 * kMs, 0, 3}, {7, 58 * kMs, 0, 7},
                            {8, -1 * kMs, 0, 7},  {8, 0, 1, 0},        {16, 5 * kMs, 2, 0},
                            {23, 30 * kMs, 2, 7}, {24, 1 * kMs, 1, 0}, {33, 1 * kMs, 2, 1}};
    for (const Probe& p : probes) {
        runUntil(rowHandedOver(p.song_row) + 30 * kMs + p.offset_ns);
        // PlayStatus changes when it is polled, so each probe polls at its own time before reading
        // it.
        pollPlayStatus();
        EXPECT_EQ(PlayStatus.songPosition, p.position) << "song row " << p.song_row;
        EXPECT_EQ(PlayStatus.row, p.row) << "song row " << p.song_row;
    }
}

// The child's end: the call log on standard error, after the program's own
// output, and the video mode the fatal path left.
void reportOnExit() {
    platform::atMachineExit([] {
        // Printed before the call log so that the tests can expect it at the very start of
        // standard error.
        std::fprintf(stderr, "mode=%02x\n", platform::vga::videoMode());
        for (const std::string& call : platform::kitHostCallLog())
            std::fprintf(stderr, "%s\n", call.c_str());
    });
}

// Run in a child process, since a kit failure ends the process. Without `failing` the song is
// playing on return; with it, the named operation fails when the start or the song reaches it.
void startAndPlay(const char* failing = nullptr, int code = 0) {
    freshMachine();
    platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, offlineSettings());
    platform::kitHostClearCallLog();
    if (failing) platform::kitHostFailOperation(failing, code);
    if (!startMusicSystem()) return;
    // Graphics mode is set before the song is loaded, so that "mode=03" in the report proves that
    // the fatal path went back to text mode.
    platform::biosSetVideoMode(0x13);
    startSong();
    runUntil(platform::machineClock().now_ns() + 100 * kMs);
}

// One kit operation, the error code it fails with and what the run must leave behind. `message` is
// the text for the code followed by the detail naming the operation, so cases with the same code
// share their first half.
struct FatalCase {
    const char* name;
    const char* failing;  // kit operation made to fail
    int code;
    bool shut_down;  // fail after the song started rather than during start-up
    const char* message;
    // 0 for a failure before the shut-down begins and 64 for one in the steps after the silencing.
    size_t volume_calls;  // the silencing calls made before the failure
};

class MusicPlayerFatal : public MusicPlayer, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(MusicPlayerFatal, KitFailureEndsWithOneMessageAndStatus255) {
    const FatalCase& c = GetParam();
    writeSong(dir_.path() / "DEMO.XM", TestSong{});
    const support::ChildResult r = support::runInChild([&] {
        reportOnExit();
        // For a failure during the start the child ends inside this call and the lines below are
        // not reached. For the others the song starts undisturbed and the failure is armed
        // afterwards, to strike in the poll or in the shut-down.
        startAndPlay(c.shut_down ? nullptr : c.failing, c.code);
        platform::kitHostFailOperation(c.failing, c.code);
        pollPlayStatus();
        stopMusicSystem();
    });
    EXPECT_CHILD_STATUS(r, 255);
    // The whole of standard output is compared, so a second message, as from a close that fails
    // again on the fatal path, would be noticed.
    EXPECT_EQ(r.out, std::string("MIDAS error: ") + c.message + "\n");
    EXPECT_EQ(r.err.rfind("mode=03\n", 0), 0u) << r.err;
    // The fatal path closes the kit once more, whatever failed.
    EXPECT_NE(r.err.find(std::string(c.failing) + "\nkitClose\n"), std::string::npos) << r.err;
    size_t volume_calls = 0;
    // Counts the volume calls in the log, which tells how far the shut-down got: "poll" fails
    // before stopMusicSystem() is called, "stop" after all the silencing.
    for (size_t at = r.err.find("kitSetMusicVolume\n"); at != std::string::npos;
         at = r.err.find("kitSetMusicVolume\n", at + 1))
        ++volume_calls;
    EXPECT_EQ(volume_calls, c.volume_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MusicPlayerFatal,
    ::testing::Values(
        FatalCase{
            "set_up", "kitSetupMenu", platform::kKitErrTerminal, false,
            "Unable to use the terminal for the sound set-up: injected failure in kitSetupMenu", 0},
        FatalCase{"init", "kitInit", platform::kKitErrNoDevice, false,
                  "Unable to open sound device: injected failure in kitInit", 0},
        FatalCase{"timer", "kitSetTimerCallbacks", platform::kKitErrTimer, false,
                  "Unable to run the frame timer: injected failure in kitSetTimerCallbacks", 0},
        FatalCase{"play", "kitPlayModule", platform::kKitErrOutOfMemory, false,
                  "Out of memory: injected failure in kitPlayModule", 0},
        FatalCase{"poll", "kitGetPlayStatus", platform::kKitErrInvalidHandle, true,
                  "Invalid module or play handle: injected failure in kitGetPlayStatus", 0},
        FatalCase{"stop", "kitStopModule", platform::kKitErrInvalidHandle, true,
                  "Invalid module or play handle: injected failure in kitStopModule", 64},
        FatalCase{"free", "kitFreeModule", platform::kKitErrInvalidHandle, true,
                  "Invalid module or play handle: injected failure in kitFreeModule", 64},
        FatalCase{"remove_timer", "kitRemoveTimerCallbacks", platform::kKitErrTimer, true,
                  "Unable to run the frame timer: injected failure in kitRemoveTimerCallbacks", 64},
        FatalCase{"close", "kitClose", platform::kKitErrUndefined, true,
                  "Undefined sound kit error: injected failure in kitClose", 64}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// `exists` is separate from `contents` because a missing file and an empty one give different
// messages.
struct SongFileCase {
    const char* name;
    bool exists;
    std::string contents;
    const char* message;
};

class MusicPlayerSongFile : public MusicPlayer,
                            public ::testing::WithParamInterface<SongFileCase> {};

TEST_P(MusicPlayerSongFile, UnplayableSongEndsWithOneClearLine) {
    if (GetParam().exists) support::writeFile(dir_.path() / "DEMO.XM", GetParam().contents);
    // The start itself succeeds, so the failure comes from startSong() with graphics mode already
    // set. If startAndPlay() returned, the extra line would spoil the exact comparison of the
    // output below.
    const support::ChildResult r = support::runInChild([] {
        reportOnExit();
        startAndPlay();
        std::printf("not reached\n");
    });
    EXPECT_CHILD_STATUS(r, 255);
    EXPECT_EQ(r.out, std::string("MIDAS error: ") + GetParam().message + "\n");
    EXPECT_EQ(r.err.rfind("mode=03\n", 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MusicPlayerSongFile,
    ::testing::Values(SongFileCase{"missing", false, "", "Module file not found: DEMO.XM"},
                      SongFileCase{"empty", true, "",
                                   "Not a module file: DEMO.XM (the file is empty)"},
                      SongFileCase{"not_a_module", true, "GIF87a\x40\x01\xc8\x00 this is a picture",
                                   "Not a module file: DEMO.XM"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
