// demoMain in a child process on the virtual clock: the console texts in
// order, the order of the sound kit's operations around the loading screen
// and the frame loop, one poll per presented frame, and the ways the
// start-up can be declined.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "demo_run.h"
#include "kit/kit_host.h"
#include "kit/kit_testing.h"
#include "machine/machine.h"
#include "main/demo_driver.h"
#include "support/child.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "trace/frame_trace.h"
#include "xm_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLoadingFrames = 365;

struct DriverCase {
    const char* name;
    std::string input;   // standard input: the set-up, the prompt, keys
    bool untimeable;     // the kit cannot time the display: the prompt comes
    const char* out;     // standard output, exactly
    bool runs;           // the song is loaded and the loop runs
    bool key_ends_loop;  // a key was waiting when the loop began
};

void PrintTo(const DriverCase& c, std::ostream* os) {
    *os << c.name;
}

const DriverCase kDriverCases[] = {
    {"SetUpLeft", "\x1b", false, "EXITED!\n", false, false},
    {"PromptAnsweredWithEsc", "\r\x1b", true, "RUN IN DOS\n", false, false},
    {"PromptAnsweredWithAKey", "\rx", true, "RUN IN DOS\nPlease wait...", true, false},
    // An arrow comes from the terminal as an escape sequence: not Esc.
    {"PromptAnsweredWithAnArrow", "\r\x1b[A", true, "RUN IN DOS\nPlease wait...", true, false},
    {"KeyWaitingAfterTheSetUp", "\rk", false, "Please wait...", true, true},
    {"RunToTheEndPoint", "\r", false, "Please wait...", true, false},
};

std::vector<std::string> expectedRunLog(size_t polls) {
    std::vector<std::string> log = {"kitStartup",   "kitSetupMenu",         "kitDisplayRefreshRate",
                                    "kitInit",      "kitSetTimerCallbacks", "kitLoadModule",
                                    "kitPlayModule"};
    log.insert(log.end(), polls, "kitGetPlayStatus");
    log.insert(log.end(), 64, "kitSetMusicVolume");
    for (const char* op : {"kitStopModule", "kitFreeModule", "kitRemoveTimerCallbacks", "kitClose"})
        log.push_back(op);
    return log;
}

class DemoMainTest : public ::testing::TestWithParam<DriverCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(xmw::saveXm(quickSong(), (folder_ / "DEMO.XM").string())); }
    support::TempFolder temp_;
    const fs::path folder_ = temp_.path();
};

TEST_P(DemoMainTest, PrintsAndCallsTheKitInOrder) {
    const DriverCase& c = GetParam();
    const support::ChildResult result = support::runInChild(
        [&] {
            const int out_fd = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out_fd, STDOUT_FILENO);
            platform::MachineOptions options;
            options.offline = true;
            std::string error;
            if (!platform::machineStart(options, error) || !platform::traceOpen("trace.tsv", error))
                _exit(3);
            platform::kitHostSetDisplayUntimeable(c.untimeable);
            platform::kitHostClearCallLog();

            const int status = demoMain();

            CHILD_EXPECT(status == 0);
            platform::traceClose(error);
            std::string header;
            const std::vector<TraceRow> trace = parseTrace(support::readFile("trace.tsv"), header);
            CHILD_EXPECT(support::readFile("out.txt") == c.out);
            const std::vector<std::string> log = platform::kitHostCallLog();
            if (!c.runs) {
                // Nothing after the declined start-up: no picture, no song.
                CHILD_EXPECT(trace.empty());
                CHILD_EXPECT(log.size() <= 3u);
                CHILD_EXPECT(std::find(log.begin(), log.end(), "kitLoadModule") == log.end());
                CHILD_EXPECT(std::find(log.begin(), log.end(), "kitInit") == log.end());
                return;
            }
            CHILD_EXPECT(trace.size() >= kLoadingFrames);
            const size_t demo_frames = trace.size() - kLoadingFrames;
            // One poll after each presented frame, none after the pass that ended.
            CHILD_EXPECT(log == expectedRunLog(demo_frames));
            if (c.key_ends_loop) {
                CHILD_EXPECT(demo_frames == 0u);
                CHILD_EXPECT(platform::consoleKeyWaiting());  // still there
            } else {
                CHILD_EXPECT(demo_frames > 0u);
                CHILD_EXPECT(trace.back().position == 13u && trace.back().row <= 50u);
            }
        },
        {.input = c.input, .folder = folder_});
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(StartUps, DemoMainTest, ::testing::ValuesIn(kDriverCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
