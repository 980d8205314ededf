// The ends a run meets from outside its control, each in a child process:
// the fatal signals end the built program by the same signal, after a line
// that says so, with the terminal given back; a lost display ends the run
// with its own message and status 1, also at the sound set-up. The ends from
// inside the program (an uncaught exception, out of memory, exit() on
// another thread) are shown by the process's guards in a child of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/life.h"
#include "core/terminal.h"
#include "support/child.h"
#include "ways_out_fixture.h"

namespace {

using ways_out::WaysOut;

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

}  // namespace
