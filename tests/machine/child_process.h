// Running a piece of a test in a child process, for what changes the whole
// process: standard input and output, signal handlers, the machine's end
// request, the exit list. The child's standard error comes back as text;
// CHILD_EXPECT writes failed checks there.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

struct ChildResult {
    bool exited = false;  // ended by exit, not by a signal
    int status = -1;      // exit status when exited
    std::string errors;   // what the child wrote to standard error
};

// Fork, run `body` in the child, end the child with status 0 if body returns.
inline ChildResult runInChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    int err_pipe[2];
    if (pipe(err_pipe) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        close(err_pipe[0]);
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[1]);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(err_pipe[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(err_pipe[0], buffer, sizeof buffer)) > 0)
        result.errors.append(buffer, static_cast<size_t>(got));
    close(err_pipe[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.exited = WIFEXITED(wait_status);
    result.status = result.exited ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    return result;
}

// Replace standard input with a pipe holding `input`; the write end is closed
// (end of input after it) unless `keep_open`.
inline void feedStandardInput(const std::string& input, bool keep_open) {
    int in_pipe[2];
    if (pipe(in_pipe) != 0) std::abort();
    if (write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::abort();
    if (!keep_open) close(in_pipe[1]);
    dup2(in_pipe[0], STDIN_FILENO);
    close(in_pipe[0]);
}

#define CHILD_EXPECT(condition)                                                                \
    do {                                                                                       \
        if (!(condition)) std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
    } while (0)
