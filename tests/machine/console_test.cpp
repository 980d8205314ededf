// The console and the machine's lifecycle: the key test that leaves keys
// unread, reading a key, the ending signals, the offline time limit, the exit
// list, and "cls". Each case runs in a child process, since it changes
// standard input, signal handlers or the machine's state.
#include "console/console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "core/clock.h"
#include "core/clock_testing.h"
#include "core/life.h"
#include "machine/machine.h"
#include "support/child.h"
#include "trace/frame_trace.h"

namespace {

// Called inside the child. If the machine does not start, the reason goes to standard error and
// the child ends with status 3, so the parent reports that instead of the checks that would
// follow. _exit skips the exit handlers and leaves alone the output buffers copied from the parent
// at the fork.
void startHeadless(bool offline, double limit_seconds = 900) {
    platform::MachineOptions options;
    options.headless = true;
    options.offline = offline;
    options.limit_seconds = limit_seconds;
    std::string error;
    if (!platform::machineStart(options, error)) {
        std::fprintf(stderr, "machineStart: %s\n", error.c_str());
        _exit(3);
    }
}

using support::ChildResult;
using support::runInChild;

// The status alone is not enough: a check that only prints its failure lets the child run on and
// end with 0. The empty standard error is what shows that no check failed.
void expectCleanChild(const ChildResult& result, int status = 0) {
    EXPECT_CHILD_STATUS(result, status);
    EXPECT_EQ(result.err, "");
}

// An empty input with input_open set leaves the key unused, as nothing would ever arrive to be
// read.
struct KeyCase {
    const char* name;
    std::string input;
    bool input_open;  // more input may come
    bool waiting;     // consoleKeyWaiting
    int key;          // consoleReadKey, when no longer than input
};

// GoogleTest finds this by the argument's namespace and prints the name for a failed case; without
// it the struct would be shown as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ConsoleKeyTest, TestsWithoutReadingThenReads) {
    const KeyCase& c = GetParam();
    expectCleanChild(runInChild(
        [&] {
            startHeadless(false);
            // Testing twice: the first test took nothing.
            CHILD_EXPECT(platform::consoleKeyWaiting() == c.waiting);
            CHILD_EXPECT(platform::consoleKeyWaiting() == c.waiting);
            // Reading is left out when nothing was typed and more may come, since the read would
            // wait for ever. With the input closed it returns at once, even when empty.
            if (!c.input.empty() || !c.input_open)
                CHILD_EXPECT(platform::consoleReadKey() == c.key);
        },
        {.input = c.input, .input_open = c.input_open}));
}

// A sequence counts as one key whatever its length: the six bytes of "\x1b[1;5C" give a single 0.
// An Esc that starts no whole sequence, as in "\x1bq" or the cut "\x1b[", reads as 27. HighByte
// expects 228, so the byte must not be sign-extended to -28. When adding a case, mind that C++
// takes hex digits straight after \x1b into the escape; split the literal there.
const KeyCase kKeyCases[] = {
    {"NothingTypedYet", "", true, false, 0},
    {"EndOfInputIsNoKeyAndReadsAsEsc", "", false, false, 27},
    {"OneKey", "x", true, true, 'x'},
    {"OneKeyThenEndOfInput", "q", false, true, 'q'},
    {"EnterIsCarriageReturn", "\r", false, true, 13},
    {"Esc", "\x1b", false, true, 27},
    {"HighByte", "\xe4", false, true, 0xe4},
    // A terminal sends arrows and function keys as escape sequences: each is
    // one key, 0 as DOS's extended keys began, never Esc.
    {"ArrowIsAnExtendedKey", "\x1b[A", false, true, 0},
    {"ArrowInApplicationModeIsAnExtendedKey", "\x1bOB", false, true, 0},
    {"ArrowWithAModifierIsAnExtendedKey", "\x1b[1;5C", false, true, 0},
    {"FunctionKeyIsAnExtendedKey", "\x1b[15~", false, true, 0},
    {"EscThenALetterIsEsc", "\x1bq", false, true, 27},
    {"CutSequenceIsEsc", "\x1b[", false, true, 27},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ConsoleKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Reading 'a' must not lose the 'b' behind it, even if both bytes were fetched together. After 'b'
// the input has ended, which is no waiting key but still reads as 27.
TEST(ConsoleKeyOrderTest, KeysAreReadOneAtATimeInOrder) {
    expectCleanChild(runInChild(
        [] {
            startHeadless(false);
            CHILD_EXPECT(platform::consoleReadKey() == 'a');
            CHILD_EXPECT(platform::consoleKeyWaiting());
            CHILD_EXPECT(platform::consoleReadKey() == 'b');
            CHILD_EXPECT(!platform::consoleKeyWaiting());
            CHILD_EXPECT(platform::consoleReadKey() == 27);
        },
        {.input = "ab"}));
}

// The nine bytes make three keys: "\x1b[A" gives 0, then 'x', then "\x1b[15~" gives 0. Taking one
// byte too many for the arrow would swallow the 'x'; one too few would hand out the 'A' as a key.
TEST(ConsoleKeyOrderTest, AnArrowIsReadWholeAndTheNextKeyComesAfterIt) {
    expectCleanChild(runInChild(
        [] {
            startHeadless(false);
            CHILD_EXPECT(platform::consoleReadKey() == 0);
            CHILD_EXPECT(platform::consoleKeyWaiting());
            CHILD_EXPECT(platform::consoleReadKey() == 'x');
            CHILD_EXPECT(platform::consoleReadKey() == 0);
            CHILD_EXPECT(!platform::consoleKeyWaiting());
        },
        {.input = "\x1b[Ax\x1b[15~"}));
}

// On a terminal in key mode, as a user types them: the bytes of one key
// come together, and the Esc alone is told by nothing following it.
struct TerminalKeyCase {
    const char* name;
    std::string keys;
    const char* read;  // the key read and whether more is waiting, as the child prints them
};

void PrintTo(const TerminalKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleTerminalKeyTest : public ::testing::TestWithParam<TerminalKeyCase> {};

// The keys are sent only once "ready" has appeared, thus after the machine has started and can
// have the terminal in key mode.
TEST_P(ConsoleTerminalKeyTest, ReadsAnEscapeSequenceAsOneKey) {
    const TerminalKeyCase& c = GetParam();
    const ChildResult result = runInChild(
        [] {
            startHeadless(false);
            std::printf("ready\n");
            // The parent holds the keys back until it sees this text, so it must be out before the
            // read starts to wait.
            std::fflush(stdout);
            // Read into a variable first: the order in which the arguments of printf are evaluated
            // is not fixed, and the waiting test could otherwise run before the read.
            const int key = platform::consoleReadKey();
            std::printf("[key %d waiting %d]\n", key, platform::consoleKeyWaiting() ? 1 : 0);
        },
        {.input = c.keys, .terminal = true, .input_after = "ready"});
    EXPECT_CHILD_STATUS(result, 0);
    // Searched for, not compared whole, as the output also holds "ready".
    EXPECT_NE(result.out.find(c.read), std::string::npos) << result.out;
}

// In TwoLetters the 'y' is read as 121 and the 'x' stays behind, hence waiting 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleTerminalKeyTest,
    ::testing::Values(TerminalKeyCase{"Arrow", "\x1b[B", "[key 0 waiting 0]"},
                      TerminalKeyCase{"FunctionKey", "\x1b[15~", "[key 0 waiting 0]"},
                      TerminalKeyCase{"LoneEsc", "\x1b", "[key 27 waiting 0]"},
                      TerminalKeyCase{"TwoLetters", "yx", "[key 121 waiting 1]"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A key typed while the show runs, after the test has found nothing: the test
// sees it (on the host's clock, tests a yield apart, as the show's frames
// test), leaves it, and after it is read sees the next one too; on a pipe
// and on a terminal.
bool keySeenWithin(double seconds) {
    // The limit runs on the host's steady clock, not the machine's, so it passes whatever the
    // machine's clock does.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!platform::consoleKeyWaiting()) {
        // Looked at only after a test that found nothing, so the console is tested at least once.
        if (std::chrono::steady_clock::now() > until) return false;
        // Gives the processor up between tests, so that the parent can run and send the key.
        sched_yield();
    }
    return true;
}

class ConsoleKeyLaterTest : public ::testing::TestWithParam<support::RunningChild::Console> {};

// Parent and child take turns by the printed marks: the child reports that nothing is waiting, and
// only then does the parent send a key. Each key is thus sure to arrive after a test that came
// back empty.
TEST_P(ConsoleKeyLaterTest, AKeyTypedAfterNothingWasWaitingIsSeenAndLeft) {
    support::RunningChild child(
        [] {
            startHeadless(false);
            for (const char* turn : {"first", "second"}) {
                // In the second turn this also shows that reading the first key took it away.
                CHILD_EXPECT(!platform::consoleKeyWaiting());
                CHILD_EXPECT(!platform::consoleKeyWaiting());
                std::printf("[%s: nothing]\n", turn);
                // On a pipe the output is held in a buffer; unflushed, the parent would wait for
                // the mark while the child waits for the key.
                std::fflush(stdout);
                CHILD_EXPECT(keySeenWithin(10));
                // A second test after the key was seen: seeing it must not have taken it.
                CHILD_EXPECT(platform::consoleKeyWaiting());
                std::printf("[key %d]\n", platform::consoleReadKey());
                std::fflush(stdout);
            }
            CHILD_EXPECT(!platform::consoleKeyWaiting());
        },
        {.console = GetParam()});
    ASSERT_TRUE(child.waitFor("[first: nothing]"));
    child.send("x");
    ASSERT_TRUE(child.waitFor("[second: nothing]"));
    child.send("y");
    const ChildResult result = child.finish();
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_EQ(result.err, "");
    // A failed check prints this file's name. On a terminal the child's two output streams can
    // arrive together, so the output is searched as well.
    EXPECT_EQ(result.out.find(__FILE__), std::string::npos) << "a failed check: " << result.out;
    // 'x' is 120 and 'y', sent in the second turn, is 121.
    EXPECT_NE(result.out.find("[key 120]"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[key 121]"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConsoleKeyLaterTest,
                         ::testing::Values(support::RunningChild::Console::Pipes,
                                           support::RunningChild::Console::PseudoTerminal),
                         [](const auto& param_info) {
                             return std::string(param_info.param ==
                                                        support::RunningChild::Console::Pipes
                                                    ? "Pipe"
                                                    : "Terminal");
                         });

// The input stays open and empty, so the Esc can only come from the request; at the end of input a
// read would give 27 anyway.
TEST(ConsoleEndRequestTest, AnEndRequestIsAKeyAndReadsAsEsc) {
    expectCleanChild(runInChild(
        [] {
            startHeadless(false);
            CHILD_EXPECT(!platform::consoleKeyWaiting());
            platform::requestMachineEnd();
            CHILD_EXPECT(platform::consoleKeyWaiting());
            CHILD_EXPECT(platform::consoleReadKey() == 27);
        },
        {.input = "", .input_open = true}));
}

// The limit of 1.5 seconds is 1,500,000,000 ns on the machine's clock. One nanosecond earlier
// there is no key, and at the exact value there is, so the limit itself counts as reached.
TEST(ConsoleTimeLimitTest, AnOfflineRunSeesAKeyOnceItsLimitIsReached) {
    expectCleanChild(runInChild(
        [] {
            startHeadless(true, 1.5);
            platform::Clock& clock = platform::machineClock();
            // The sleeps below count on a virtual clock, which they move without any host time
            // passing.
            CHILD_EXPECT(clock.is_virtual());
            CHILD_EXPECT(!platform::consoleKeyWaiting());
            clock.sleep_until_ns(1'500'000'000 - 1);
            CHILD_EXPECT(!platform::consoleKeyWaiting());
            clock.sleep_until_ns(1'500'000'000);
            CHILD_EXPECT(platform::consoleKeyWaiting());
        },
        {.input = "", .input_open = true}));
}

TEST(ConsoleTimeLimitTest, ARealTimeRunHasNoLimit) {
    expectCleanChild(runInChild(
        [] {
            platform::useRealClock();
            // A limit of one microsecond, which the host's clock will have passed by the time of
            // the check.
            startHeadless(false, 0.000001);
            // Makes the next check mean something: a virtual clock that stood still would not
            // reach the limit either.
            CHILD_EXPECT(!platform::machineClock().is_virtual());
            CHILD_EXPECT(!platform::machineTimeLimitReached());
        },
        {.input = "", .input_open = true}));
}

class EndSignalTest : public ::testing::TestWithParam<int> {};

// The first signal only sets the request, which the console then shows as an Esc; the second ends
// the process without waiting for the program to notice.
TEST_P(EndSignalTest, FirstAsksForTheEndSecondEndsAtOnce) {
    const int signal_number = GetParam();
    const ChildResult result = runInChild(
        [&] {
            startHeadless(true);
            CHILD_EXPECT(!platform::machineEndRequested());
            // raise returns only after the handler has run, so the request can be tested on the
            // next line.
            raise(signal_number);
            CHILD_EXPECT(platform::machineEndRequested());
            CHILD_EXPECT(platform::consoleKeyWaiting());
            CHILD_EXPECT(platform::consoleReadKey() == 27);
            std::fflush(stderr);
            raise(signal_number);
            // Reached only if the second signal did not end the child; the text then fails the
            // check for an empty standard error.
            std::fprintf(stderr, "still running after the second signal\n");
        },
        {.input = "", .input_open = true});
    // 128 plus the signal's number, as shells report it: 130 for SIGINT, 143 for SIGTERM and 129
    // for SIGHUP.
    EXPECT_CHILD_STATUS(result, 128 + signal_number);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& case_info) {
                             return std::string(sigabbrev_np(case_info.param));
                         });

// The machine is never started here, so the list has to work without it. 255 is the largest status
// that an exit can pass to the parent.
TEST(MachineExitTest, RunsTheListLastRegisteredFirstAndEndsWithTheStatus) {
    const ChildResult result = runInChild([] {
        platform::atMachineExit([] { std::fputs("first\n", stderr); });
        platform::atMachineExit([] { std::fputs("second\n", stderr); });
        platform::machineExit(255);
    });
    EXPECT_CHILD_STATUS(result, 255);
    EXPECT_EQ(result.err, "second\nfirst\n");
}

struct TraceFailureCase {
    int status;
    int expected_status;
};

void PrintTo(const TraceFailureCase& c, std::ostream* os) {
    *os << "status " << c.status;
}

class MachineExitTraceTest : public ::testing::TestWithParam<TraceFailureCase> {};

// /dev/full can be opened but refuses each write as if the disk were full, so the trace fails
// while running, not at the start. A status of 0 must then become 1, while 255 already tells of a
// failure and is kept.
TEST_P(MachineExitTraceTest, AFailedTraceTurnsSuccessIntoFailure) {
    const ChildResult result = runInChild(
        [] {
            platform::MachineOptions options;
            options.offline = true;
            options.trace_path = "/dev/full";
            std::string error;
            if (!platform::machineStart(options, error)) _exit(3);
            // Static, so the 64,000 bytes are zeroed and stay off the stack.
            static uint8_t frame[64000];
            for (int i = 0; i < 1000; ++i) platform::traceFramePresented(frame, sizeof frame);
            // GetParam is a static member, and the fork copies the current parameter, so the
            // lambda needs no capture.
            platform::machineExit(GetParam().status);
        },
        {.input = "", .input_open = true});
    EXPECT_CHILD_STATUS(result, GetParam().expected_status);
    EXPECT_NE(result.err.find("/dev/full"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Statuses, MachineExitTraceTest,
                         ::testing::Values(TraceFailureCase{0, 1}, TraceFailureCase{255, 255}),
                         [](const auto& case_info) {
                             return "Status" + std::to_string(case_info.param.status);
                         });

TEST(ConsoleClearScreenTest, ClearsATerminalAndWritesNothingElsewhere) {
    expectCleanChild(runInChild([] {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(4);
        // Text still buffered from before the switch would otherwise land in the terminal and be
        // read back as part of the answer.
        std::fflush(stdout);
        dup2(slave, STDOUT_FILENO);
        // The sequence has to go out at once, as the read below waits until the terminal has
        // something to give.
        platform::consoleSetUnbuffered();
        platform::consoleClearScreen();
        char buffer[64] = {};
        const ssize_t got = read(master, buffer, sizeof buffer);
        // Cursor to the top left, then erase the screen. A failed read counts as empty text and
        // fails the comparison.
        CHILD_EXPECT(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0) ==
                     "\x1b[H\x1b[2J");

        int out_pipe[2];
        if (pipe(out_pipe) != 0) _exit(4);
        dup2(out_pipe[1], STDOUT_FILENO);
        platform::consoleClearScreen();
        // The word marks where output begins: reading exactly "end" shows that clearing wrote
        // nothing ahead of it.
        platform::consolePrintf("%s", "end");
        // Both descriptors of the write end are closed before the read, so that an empty pipe
        // gives end of file instead of a wait without end.
        close(out_pipe[1]);
        close(STDOUT_FILENO);
        const ssize_t piped = read(out_pipe[0], buffer, sizeof buffer);
        CHILD_EXPECT(std::string(buffer, piped > 0 ? static_cast<size_t>(piped) : 0) == "end");
    }));
}

}  // namespace
