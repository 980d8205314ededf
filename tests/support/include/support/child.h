// Running a piece of a test, or a program, in a child process: for what
// changes the whole process (standard input and output, signal handlers, the
// machine's end request, the exit list) and for the built programs
// themselves. One runner and one result for all of them.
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
    // pipes. The input is written once the output shows `input_after` (at
    // once when empty); `when_shown`, when given, is called then instead.
    bool terminal = false;
    std::string input_after{};
    std::function<void(pid_t)> when_shown{};
};

// Forks, runs `body` in the child and ends the child with status 0 when body
// returns.
ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options = {});

// Runs the program `argv[0]` (looked for on the PATH when it has no slash)
// with its arguments; status 127 when it cannot be run.
ChildResult runProgram(const std::vector<std::string>& argv, const ChildOptions& options = {});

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
