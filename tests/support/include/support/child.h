// Running a piece of a test, or a program, in a child process: for what
// changes the whole process (standard input and output, signal handlers, the
// machine's end request, the exit list) and for the built programs
// themselves. One runner (RunningChild) and one result (ChildResult) for all
// of them: runInChild and runProgram start a RunningChild, give it its input
// and collect its result.
//
// Checks on a result go through EXPECT_CHILD_STATUS, which on failure prints
// the status, the expected status and what the child wrote. Checks made
// inside the child go through CHILD_EXPECT, which writes the failed condition
// to standard error; a test then expects `err` to be empty.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace support {

struct ChildResult {
    int status = -1;         // exit status, or minus the number of the signal that ended the child
    std::string out;         // standard output; on a terminal, all the child wrote to it
    std::string err;         // standard error (empty on a terminal)
    std::string input_left;  // what the child left unread on standard input (pipes only)

    bool exited() const { return status >= 0; }
};

struct ChildOptions {
    std::string input{};             // standard input
    bool input_open = false;         // no end of input after it while the child runs
    std::filesystem::path folder{};  // the child's current folder; empty: the test's own
    bool without_display = false;    // DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER unset
    // A new pseudo-terminal as standard input, output and error instead of
    // pipes (the child's controlling terminal). The input is written once the
    // output shows `input_after` (at once when empty); `when_shown`, when
    // given, is called then instead.
    bool terminal = false;
    std::string input_after{};
    std::function<void(pid_t)> when_shown{};
};

// A child process that a test talks to while it runs: it can wait for a
// text on the child's output before it sends keys or a signal, stop and
// continue it, resize its terminal, and then collect its result.
//
// A child on a terminal that writes nothing for a long time (waiting for
// keys that never come) is killed, and its result says so: this only keeps
// a broken test from hanging the run; nothing is timed.
class RunningChild {
  public:
    enum class Console {
        Pipes,                // standard input, output and error are pipes
        ClosedOutput,         // the same, but the output's reader has gone
        PseudoTerminal,       // standard input, output and error are one terminal, in a
                              // process group of its own (so that Ctrl-Z can stop it)
        ControllingTerminal,  // the same terminal as the session's own (setsid)
    };

    struct Start {
        Console console = Console::Pipes;
        std::filesystem::path folder{};  // the child's current folder; empty: the test's own
        bool without_display = false;    // DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER unset
        // On pipes: standard input typed ahead, in the pipe before the child
        // starts as far as it fits (the rest follows while the child runs).
        std::string input{};
        // The terminal's size; 0 leaves it unset.
        unsigned short terminal_rows = 0;
        unsigned short terminal_columns = 0;
        // The test holds the child's side of the terminal too (terminalSide):
        // its settings and the input left unread stay there after the end.
        bool keep_terminal_side = false;
    };

    // Runs the program `argv[0]` (looked for on the PATH when it has no
    // slash) with its arguments; status 127 when it cannot be run.
    RunningChild(const std::vector<std::string>& argv, const Start& start);
    // Forks and runs `body` in the child, which ends with status 0 when body
    // returns.
    RunningChild(const std::function<void()>& body, const Start& start);
    // Runs `argv` in `folder` without the display, on an 80x24 terminal when
    // `console` is one.
    RunningChild(const std::filesystem::path& folder, const std::vector<std::string>& argv,
                 Console console = Console::Pipes);
    ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `bytes` to the child's standard input (reading its output
    // meanwhile, so that neither side waits for the other).
    void send(const std::string& bytes);
    // Ends the standard input (pipes) once what was sent is written.
    void closeInput();

    // Reads the output until `text` has appeared since the last wait (or the
    // output ends); true when it did.
    bool waitFor(const std::string& text);
    // Waits for the child to stop (SIGTSTP) or end; true when it stopped.
    bool waitStopped();
    // Waits for the end and gives the result: the status, all the child
    // wrote, and what it left unread on a pipe. The terminal stays open.
    ChildResult finish();

    // What the child wrote so far.
    const std::string& output() const { return result_.out; }
    const std::string& errors() const { return result_.err; }

    // The pseudo-terminal as the child's side sees it (its settings, and the
    // input it left unread).
    int terminalSide() const { return slave_; }
    // Sets the terminal's width (the child is told with SIGWINCH).
    void resizeTerminal(int columns);

  private:
    void launch(const std::function<void()>& body, const Start& start);
    // Waits for something to happen (output, input written, the end);
    // false when there is nothing left to wait for.
    bool pump();
    void ended(int wait_status);
    void killForSilence();

    bool terminal_ = false;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int master_ = -1;
    int slave_ = -1;
    int writer_ = -1;        // where its standard input is written
    int input_reader_ = -1;  // the child's end of an input pipe, kept to read what it left
    int out_ = -1;
    int err_ = -1;
    std::string pending_;  // input not yet written
    bool close_input_ = false;
    std::optional<int> wait_status_;
    bool finished_ = false;
    ChildResult result_;
    size_t seen_ = 0;
};

// Forks, runs `body` in the child and ends the child with status 0 when body
// returns.
ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options = {});

// Runs the program `argv[0]` (looked for on the PATH when it has no slash)
// with its arguments; status 127 when it cannot be run.
ChildResult runProgram(const std::vector<std::string>& argv, const ChildOptions& options = {});

// What is waiting, unread, on the child's side of a pseudo-terminal.
std::string unreadTerminalInput(int terminal_side);
// The terminal is in its line mode with echo, as a shell expects it.
bool terminalInLineMode(int terminal_side);

// The process `pid` has ended: there is no such process, or it waits only
// for its parent to look (a zombie). A process just killed takes a moment to
// end: this looks again for a few seconds before it says no.
bool processEnded(pid_t pid);

// "status 3", "signal 9 (KILL)", then what the child wrote, for messages.
std::string describe(const ChildResult& result);
void PrintTo(const ChildResult& result, std::ostream* os);

// The predicate behind EXPECT_CHILD_STATUS.
::testing::AssertionResult childEndedWith(const char* result_text, const char* status_text,
                                          const ChildResult& result, int expected_status);

}  // namespace support

#define EXPECT_CHILD_STATUS(result, status) \
    EXPECT_PRED_FORMAT2(::support::childEndedWith, result, status)
#define ASSERT_CHILD_STATUS(result, status) \
    ASSERT_PRED_FORMAT2(::support::childEndedWith, result, status)

#define CHILD_EXPECT(condition)                                                                \
    do {                                                                                       \
        if (!(condition)) std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
    } while (0)
