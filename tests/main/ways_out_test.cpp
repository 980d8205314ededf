// The ways a run ends that the demo does not choose itself, each on the
// built program in a child process: the ending signals and a closed standard
// output give 128 + the signal's number, leave no recording under its final
// name and no partial files, and give the terminal back in line mode; the
// fatal signals end the process by the same signal, after a line that says
// so, with the terminal given back; a lost display ends the run with its own
// message and status 1. The ends from inside the program (an uncaught
// exception, exit() on another thread) are shown by the process's guards in
// a child of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/life.h"
#include "core/terminal.h"
#include "support/child.h"
#include "xm_writer.h"

namespace {

namespace fs = std::filesystem;

// A song that loops for ever without reaching the end point.
xmw::Module endlessSong() {
    xmw::Module song;
    song.channels = 1;
    song.speed = 3;
    song.bpm = 125;
    song.instruments.push_back(xmw::synthInstrument("tone", xmw::Wave::Square));
    song.addPattern(8).at(0, 0) = xmw::Cell{xmw::note("C-4"), 1};
    song.orders = {0, 0, 0};
    return song;
}

class WaysOut : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/demo-ways-out-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ASSERT_TRUE(xmw::saveXm(endlessSong(), (folder_ / "DEMO.XM").string()));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Names in the folder other than the song and the child's own files.
    std::vector<std::string> madeByTheRun() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename();
            if (name != "DEMO.XM" && !name.starts_with(".running-child")) names.push_back(name);
        }
        return names;
    }

    fs::path folder_;
};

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
    void SetUp() override {
        WaysOut::SetUp();
        char pattern[] = "/tmp/demo-ways-out-bin-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        bin_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(bin_, ec);
        WaysOut::TearDown();
    }

    // The stand-in's processes, as each wrote its number.
    std::vector<pid_t> encoders() const {
        std::vector<pid_t> pids;
        std::ifstream in(bin_ / "pids");
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }

    fs::path bin_;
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
        folder_, {"env", "PATH=" + bin_.string() + ":" + (path != nullptr ? path : ""),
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

// The fatal signals, and those whose default action ends the process: the
// terminal back in line mode, a line naming the signal, and the process
// ended by that signal, so that a shell reports 128 + its number.
struct FatalCase {
    const char* name;  // without the SIG
    int signal_number;
    // The address sanitizer takes these itself, and after the demo's own
    // handler it reports them and ends with status 1.
    bool sanitizer_reports = false;
};
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

const FatalCase kFatalSignals[] = {
    {"SEGV", SIGSEGV, true}, {"BUS", SIGBUS, true}, {"FPE", SIGFPE, true}, {"ILL", SIGILL},
    {"ABRT", SIGABRT},       {"SYS", SIGSYS},       {"TRAP", SIGTRAP},     {"USR1", SIGUSR1},
    {"USR2", SIGUSR2},       {"ALRM", SIGALRM},     {"XCPU", SIGXCPU},     {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},
};

class WaysOutByFatalSignal : public WaysOut, public ::testing::WithParamInterface<FatalCase> {
  protected:
    void SetUp() override {
        WaysOut::SetUp();
        // No core files from the signals that leave one.
        rlimit no_core{};
        getrlimit(RLIMIT_CORE, &no_core);
        no_core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &no_core);
    }
};

TEST_P(WaysOutByFatalSignal, GiveTheTerminalBackAndEndByTheSignal) {
    const FatalCase& c = GetParam();
    support::RunningChild demo(folder_, {DEMO_BINARY, "--offline", "--limit", "900"},
                               support::RunningChild::Console::PseudoTerminal);
    ASSERT_TRUE(demo.waitFor("Sound set-up")) << demo.output();
    demo.send("\r");
    ASSERT_TRUE(demo.waitFor("Please wait...")) << demo.output();
    ASSERT_FALSE(support::terminalInLineMode(demo.terminalSide()));
    kill(demo.pid(), c.signal_number);
    const support::ChildResult result = demo.finish();
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_CHILD_STATUS(result, c.sanitizer_reports ? 1 : -c.signal_number);
#else
    EXPECT_CHILD_STATUS(result, -c.signal_number);
#endif
    EXPECT_NE(result.out.find(std::string("demo: ended by SIG") + c.name), std::string::npos)
        << result.out;
    EXPECT_TRUE(support::terminalInLineMode(demo.terminalSide()));
}

INSTANTIATE_TEST_SUITE_P(Signals, WaysOutByFatalSignal, ::testing::ValuesIn(kFatalSignals),
                         [](const ::testing::TestParamInfo<FatalCase>& param_info) {
                             return param_info.param.name;
                         });

// Ends from inside the program, in a child of the test with the process's
// guards and the terminal in key mode: the status, the line that says why,
// and the terminal back.
struct InsideEndCase {
    const char* name;
    void (*end)();
    int status;
    const char* message;
};
void PrintTo(const InsideEndCase& c, std::ostream* os) {
    *os << c.name;
}

[[noreturn]] void holdForever() {
    for (;;) pause();
}

const InsideEndCase kInsideEnds[] = {
    {"OutOfMemory", [] { throw std::bad_alloc(); }, 1, "demo: out of memory"},
    {"OutOfMemoryOnAnotherThread", [] { std::thread([] { throw std::bad_alloc(); }).join(); }, 1,
     "demo: out of memory"},
    {"AnUncaughtException", [] { throw std::runtime_error("the thing broke"); }, 1,
     "demo: ended by an unexpected error: the thing broke"},
    // A library's exit() on a thread of its own, while the program's thread
    // goes on: its status, and nothing destroyed under the program's feet.
    {"ExitOnAnotherThread",
     [] {
         std::thread([] { std::exit(3); }).detach();
         holdForever();
     },
     3, nullptr},
};

class WaysOutFromInside : public ::testing::TestWithParam<InsideEndCase> {};

TEST_P(WaysOutFromInside, SayWhyAndGiveTheTerminalBack) {
    const InsideEndCase& c = GetParam();
    support::RunningChild::Start start;
    start.console = support::RunningChild::Console::PseudoTerminal;
    start.keep_terminal_side = true;
    support::RunningChild child(
        [&c] {
            platform::guardProcess();
            platform::installEndSignalHandlers();
            platform::terminalEnterKeyMode();
            std::fputs("key mode\n", stdout);
            std::fflush(stdout);
            // Out of reach of the test's own handlers, as in main.
            [&c]() noexcept { c.end(); }();
        },
        start);
    ASSERT_TRUE(child.waitFor("key mode")) << child.output();
    const support::ChildResult result = child.finish();
    EXPECT_CHILD_STATUS(result, c.status);
    if (c.message != nullptr) {
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    }
    EXPECT_TRUE(support::terminalInLineMode(child.terminalSide()));
}

INSTANTIATE_TEST_SUITE_P(Ends, WaysOutFromInside, ::testing::ValuesIn(kInsideEnds),
                         [](const ::testing::TestParamInfo<InsideEndCase>& param_info) {
                             return param_info.param.name;
                         });

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t at = 0;
    while (at <= folders.size()) {
        const size_t end = std::min(folders.find(':', at), folders.size());
        if (access((folders.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// The X server goes away while the show runs in its window, or while the
// sound set-up waits for a key: Xlib would end the process from the screen
// thread; the run ends through its own shut-down with the demo's message,
// status 1 and the terminal back.
struct LostDisplayCase {
    const char* name;
    bool setup_accepted;  // --setup accept: straight to the show
    const char* shown_before;
};
void PrintTo(const LostDisplayCase& c, std::ostream* os) {
    *os << c.name;
}

const LostDisplayCase kLostDisplays[] = {
    {"DuringTheShow", true, "Please wait..."},
    {"AtTheSoundSetUp", false, "Esc: cancel"},
};

class ALostDisplay : public WaysOut, public ::testing::WithParamInterface<LostDisplayCase> {};

TEST_P(ALostDisplay, EndsTheRunWithItsOwnMessage) {
    const LostDisplayCase& c = GetParam();
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
    support::RunningChild server(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, {});
    ASSERT_TRUE(server.waitFor("\n")) << server.errors();
    const std::string display = ":" + server.output().substr(0, server.output().find('\n'));
    support::RunningChild::Start start;
    start.console = support::RunningChild::Console::PseudoTerminal;
    start.folder = folder_;
    start.keep_terminal_side = true;
    std::vector<std::string> argv = {"env", "DISPLAY=" + display, "SDL_AUDIODRIVER=dummy",
                                     DEMO_BINARY};
    if (c.setup_accepted) argv.insert(argv.end(), {"--setup", "accept"});
    support::RunningChild demo(argv, start);
    ASSERT_TRUE(demo.waitFor(c.shown_before)) << demo.output();
    kill(server.pid(), SIGTERM);
    server.finish();
    const support::ChildResult result = demo.finish();
    EXPECT_CHILD_STATUS(result, 1);
    EXPECT_NE(result.out.find("demo: lost the display (the connection to the X server " + display +
                              " broke)"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(support::terminalInLineMode(demo.terminalSide()));
}

INSTANTIATE_TEST_SUITE_P(Moments, ALostDisplay, ::testing::ValuesIn(kLostDisplays),
                         [](const ::testing::TestParamInfo<LostDisplayCase>& param_info) {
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
