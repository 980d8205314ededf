// The ways a run ends that the demo does not choose itself, each on the
// built program in a child process: the ending signals and a closed standard
// output give 128 + the signal's number, leave no recording under its final
// name and no partial files (the encoders stopped, however stuck), and give
// the terminal back in line mode; the keys that end the show leave the shell
// what it can take; Ctrl-Z and a resized terminal at the set-up. The ends
// the demo meets from outside its control are in fatal_ends_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_folder.h"
#include "ways_out_fixture.h"

namespace {

using ways_out::WaysOut;
namespace fs = std::filesystem;

struct SignalCase {
    const char* name;
    int signal_number;
    const char* capture;  // null: no recording
};
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

const SignalCase kSignalCases[] = {
    {"Interrupt", SIGINT, nullptr},
    {"Terminate", SIGTERM, nullptr},
    {"HangUp", SIGHUP, nullptr},
    {"Quit", SIGQUIT, nullptr},
    {"InterruptAVideo", SIGINT, "run.mp4"},
    {"TerminateAFolderCapture", SIGTERM, "frames"},
    {"HangUpAMatroskaVideo", SIGHUP, "run.mkv"},
    {"QuitAFolderCapture", SIGQUIT, "frames"},
};

class WaysOutBySignal : public WaysOut, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(WaysOutBySignal, GiveTheSignalsStatusAndKeepNoRecording) {
    const SignalCase& c = GetParam();
    std::vector<std::string> args = {DEMO_BINARY, "--offline", "--limit", "900"};
    if (c.capture != nullptr) args.insert(args.end(), {"--capture", c.capture});
    support::RunningChild demo(folder_, args);
    demo.send("\r");  // accepts the set-up; standard input stays open
    ASSERT_TRUE(demo.waitFor("Please wait...")) << demo.output() << demo.errors();
    kill(demo.pid(), c.signal_number);
    const support::ChildResult result = demo.finish();
    EXPECT_CHILD_STATUS(result, 128 + c.signal_number);
    EXPECT_EQ(madeByTheRun(), std::vector<std::string>{}) << "no final name, no partial files";
    if (c.capture != nullptr) {
        EXPECT_NE(result.err.find("cut short"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.capture), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, WaysOutBySignal, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& param_info) {
                             return param_info.param.name;
                         });

TEST_F(WaysOut, AClosedStandardOutputEndsTheRunAsSigpipeWould) {
    support::RunningChild demo(folder_, {DEMO_BINARY, "--offline", "--limit", "900"},
                               support::RunningChild::Console::ClosedOutput);
    demo.send("\r");
    EXPECT_CHILD_STATUS(demo.finish(), 128 + SIGPIPE);
}

// On a terminal: the signal's status, and the terminal back in line mode
// with echo, whatever the signal.
class WaysOutOnATerminal : public WaysOut, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(WaysOutOnATerminal, GiveTheTerminalBack) {
    const SignalCase& c = GetParam();
    support::RunningChild demo(folder_, {DEMO_BINARY, "--offline", "--limit", "900"},
                               support::RunningChild::Console::PseudoTerminal);
    ASSERT_TRUE(demo.waitFor("Sound set-up")) << demo.output();
    demo.send("\r");
    ASSERT_TRUE(demo.waitFor("Please wait...")) << demo.output();
    EXPECT_FALSE(support::terminalInLineMode(demo.terminalSide()))
        << "key mode while the show runs";
    kill(demo.pid(), c.signal_number);
    EXPECT_CHILD_STATUS(demo.finish(), 128 + c.signal_number);
    EXPECT_TRUE(support::terminalInLineMode(demo.terminalSide()));
}

INSTANTIATE_TEST_SUITE_P(Signals, WaysOutOnATerminal,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, nullptr},
                                           SignalCase{"Quit", SIGQUIT, nullptr}),
                         [](const ::testing::TestParamInfo<SignalCase>& param_info) {
                             return param_info.param.name;
                         });

// A recording's encoders when the run ends by a signal, with a stand-in
// ffmpeg: on an ending signal the encoders are stopped (SIGTERM, then
// SIGKILL for one deaf to it) even when they take no frames, and the run
// ends with the signal's status; on a fatal signal they are killed. Either
// way no encoder is left running and no partial file stays.
struct CaptureEndCase {
    const char* name;
    int signal_number;
    const char* capture;
    const char* encoder;  // the stand-in's script; null: a folder capture, no encoder
    int status;
};
void PrintTo(const CaptureEndCase& c, std::ostream* os) {
    *os << c.name;
}

const CaptureEndCase kCaptureEnds[] = {
    {"InterruptWithStoppedEncoders", SIGINT, "run.mp4", "kill -STOP $$", 128 + SIGINT},
    {"TerminateWithEncodersDeafToIt", SIGTERM, "run.mkv",
     "trap '' TERM\nkill -STOP $$\nexec /bin/sleep 60", 128 + SIGTERM},
    {"AbortWhileEncoding", SIGABRT, "run.mp4", "exec /bin/cat > /dev/null", -SIGABRT},
    {"UserSignalDuringAFolderCapture", SIGUSR1, "frames", nullptr, -SIGUSR1},
};

class WaysOutOfACapture : public WaysOut, public ::testing::WithParamInterface<CaptureEndCase> {
  protected:
    // The stand-in's processes, as each wrote its number.
    std::vector<pid_t> encoders() const {
        std::vector<pid_t> pids;
        std::ifstream in(bin_ / "pids");
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }

    support::TempFolder bin_;  // the stand-in, first on the PATH
};

TEST_P(WaysOutOfACapture, StopsTheEncodersAndKeepsNothing) {
    const CaptureEndCase& c = GetParam();
    if (c.encoder != nullptr) {
        const fs::path script = bin_ / "ffmpeg";
        std::ofstream(script) << "#!/bin/sh\necho $$ >> '" << (bin_ / "pids").string() << "'\n"
                              << c.encoder << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    support::RunningChild demo(
        folder_, {"env", "PATH=" + bin_.path().string() + ":" + (path != nullptr ? path : ""),
                  "DEMO_RECORDER_GRACE_MS=300", DEMO_BINARY, "--offline", "--limit", "900",
                  "--capture", c.capture});
    demo.send("\r");
    ASSERT_TRUE(demo.waitFor("Please wait...")) << demo.output() << demo.errors();
    // The encoder is there before the signal; bounded.
    for (int look = 0; look < 500 && c.encoder != nullptr && encoders().empty(); ++look)
        usleep(10'000);
    if (c.encoder != nullptr) {
        ASSERT_FALSE(encoders().empty());
    }
    kill(demo.pid(), c.signal_number);
    const support::ChildResult result = demo.finish();
    EXPECT_CHILD_STATUS(result, c.status);
    EXPECT_EQ(madeByTheRun(), std::vector<std::string>{}) << "no final name, no partial files";
    if (c.status > 0 && c.encoder != nullptr) {
        EXPECT_NE(result.err.find("demo: stopping the encoders"), std::string::npos) << result.err;
    }
    for (pid_t pid : encoders()) EXPECT_TRUE(support::processEnded(pid)) << "encoder " << pid;
}

INSTANTIATE_TEST_SUITE_P(Signals, WaysOutOfACapture, ::testing::ValuesIn(kCaptureEnds),
                         [](const ::testing::TestParamInfo<CaptureEndCase>& param_info) {
                             return param_info.param.name;
                         });

// The key that ends the show stays for the shell, but an escape sequence
// would be taken by its line editor as a command of its own: those are taken
// out of the terminal's input on the way out; printable keys stay.
struct EndingKeyCase {
    const char* name;
    const char* keys;
    const char* left;  // what the shell then reads
};
void PrintTo(const EndingKeyCase& c, std::ostream* os) {
    *os << c.name;
}

const EndingKeyCase kEndingKeys[] = {
    {"Letter", "q", "q"},
    {"Space", " ", " "},
    {"LoneEsc", "\x1b", ""},
    {"ArrowUp", "\x1b[A", ""},
    {"ArrowUpApplicationMode", "\x1bOA", ""},
    {"F1", "\x1bOP", ""},
    {"F5", "\x1b[15~", ""},
    {"ArrowThenLetter", "\x1b[Bq", "q"},
};

class EndingKeyOnATerminal : public WaysOut, public ::testing::WithParamInterface<EndingKeyCase> {};

TEST_P(EndingKeyOnATerminal, LeavesOnlyWhatTheShellCanTake) {
    const EndingKeyCase& c = GetParam();
    support::RunningChild demo(folder_, {DEMO_BINARY, "--offline", "--limit", "900"},
                               support::RunningChild::Console::ControllingTerminal);
    ASSERT_TRUE(demo.waitFor("Sound set-up")) << demo.output();
    demo.send("\r");
    ASSERT_TRUE(demo.waitFor("Please wait...")) << demo.output();
    demo.send(c.keys);
    EXPECT_CHILD_STATUS(demo.finish(), 0);
    EXPECT_TRUE(support::terminalInLineMode(demo.terminalSide()));
    EXPECT_EQ(support::unreadTerminalInput(demo.terminalSide()), c.left);
}

INSTANTIATE_TEST_SUITE_P(Keys, EndingKeyOnATerminal, ::testing::ValuesIn(kEndingKeys),
                         [](const ::testing::TestParamInfo<EndingKeyCase>& param_info) {
                             return param_info.param.name;
                         });

// Ctrl-Z at the set-up gives the terminal back to the shell while the
// program is stopped; after fg the menu is drawn again and keys work.
TEST_F(WaysOut, StoppedAndContinuedAtTheSetUpTheMenuComesBack) {
    support::RunningChild demo(folder_, {DEMO_BINARY, "--offline", "--limit", "900"},
                               support::RunningChild::Console::PseudoTerminal);
    ASSERT_TRUE(demo.waitFor("Sound set-up")) << demo.output();
    kill(demo.pid(), SIGTSTP);
    ASSERT_TRUE(demo.waitStopped()) << demo.output();
    EXPECT_TRUE(support::terminalInLineMode(demo.terminalSide()))
        << "the shell gets its terminal back";
    kill(demo.pid(), SIGCONT);
    ASSERT_TRUE(demo.waitFor("Sound set-up")) << "drawn again: " << demo.output();
    EXPECT_FALSE(support::terminalInLineMode(demo.terminalSide())) << "key mode again";
    demo.send("\x1b");
    const support::ChildResult result = demo.finish();
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_NE(result.out.find("EXITED!"), std::string::npos) << result.out;
}

TEST_F(WaysOut, AResizedTerminalGetsTheMenuDrawnAgain) {
    support::RunningChild demo(folder_, {DEMO_BINARY, "--offline", "--limit", "900"},
                               support::RunningChild::Console::PseudoTerminal);
    ASSERT_TRUE(demo.waitFor("Sound set-up")) << demo.output();
    demo.resizeTerminal(30);
    ASSERT_TRUE(demo.waitFor("Sound set-up")) << "drawn again: " << demo.output();
    ASSERT_TRUE(demo.waitFor("Esc: cancel")) << demo.output();
    demo.send("\x1b");
    EXPECT_CHILD_STATUS(demo.finish(), 0);
}

}  // namespace
