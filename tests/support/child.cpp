#include "support/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace support {
namespace {

// A child on a terminal that writes nothing for this long is taken to hang
// (waiting for keys that never come): it is killed, and its result says so.
// This only keeps a broken test from hanging the run; nothing is timed.
constexpr int kTerminalSilenceLimitMs = 10000;

int statusOf(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
    return -1;
}

int waitForChild(pid_t pid) {
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return statusOf(wait_status);
}

// The child's side, before the body: its folder and environment.
void prepareChild(const ChildOptions& options) {
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) {
        std::fprintf(stderr, "cannot enter %s: %s\n", options.folder.c_str(), strerror(errno));
        _exit(126);
    }
    if (options.without_display) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) unsetenv(name);
    }
}

[[noreturn]] void runBody(const std::function<void()>& body) {
    body();
    std::fflush(nullptr);
    _exit(0);
}

// Appends what `fd` has to `to`; false at its end.
bool readSome(int fd, std::string& to) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            to.append(buffer, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        return false;  // end, or EIO once a terminal's other side has closed
    }
}

ChildResult runOnPipes(const std::function<void()>& body, const ChildOptions& options) {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0)
        std::abort();
    // What fits in the pipe is written before the child starts, so that the
    // child finds its input there from its first look, as typed-ahead keys
    // would be, and not only once this side has come round to writing it.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (!options.input.empty()) {
        const ssize_t put = write(in_pipe[1], options.input.data(), options.input.size());
        if (put > 0) written = static_cast<size_t>(put);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The body runs without exec: the pipes' own ends go now, or the
        // input would never end.
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > STDERR_FILENO) close(fd);
        }
        prepareChild(options);
        runBody(body);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The read end of standard input stays here too: what the child left
    // unread is read from it afterwards, and writing never meets a closed pipe.
    int writer = in_pipe[1];
    auto inputDone = [&] {
        if (written == options.input.size() && !options.input_open && writer >= 0) {
            close(writer);
            writer = -1;
        }
    };
    inputDone();

    ChildResult result;
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        const bool writing = writer >= 0 && written < options.input.size();
        if (writing) fds[count++] = {writer, POLLOUT, 0};
        if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == writer) {
                const ssize_t put =
                    write(writer, options.input.data() + written, options.input.size() - written);
                if (put > 0) written += static_cast<size_t>(put);
                inputDone();
            } else if (fds[i].fd == out_fd) {
                if (!readSome(out_fd, result.out)) {
                    close(out_fd);
                    out_fd = -1;
                }
            } else if (fds[i].fd == err_fd) {
                if (!readSome(err_fd, result.err)) {
                    close(err_fd);
                    err_fd = -1;
                }
            }
        }
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    result.status = waitForChild(pid);
    if (writer >= 0) close(writer);
    while (readSome(in_pipe[0], result.input_left)) {
    }
    close(in_pipe[0]);
    result.input_left += options.input.substr(written);
    return result;
}

ChildResult runOnTerminal(const std::function<void()>& body, const ChildOptions& options) {
    int master = -1;
    std::fflush(nullptr);
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) std::abort();
    if (pid == 0) {
        prepareChild(options);
        runBody(body);
    }
    ChildResult result;
    bool sent = false;
    auto send = [&] {
        sent = true;
        if (options.when_shown) {
            options.when_shown(pid);
            return;
        }
        size_t written = 0;
        while (written < options.input.size()) {
            const ssize_t put =
                write(master, options.input.data() + written, options.input.size() - written);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            written += static_cast<size_t>(put);
        }
    };
    if (options.input_after.empty()) send();
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        const int ready = poll(&fd, 1, kTerminalSilenceLimitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 || !readSome(master, result.out)) break;
        if (!sent && result.out.find(options.input_after) != std::string::npos) send();
    }
    close(master);
    result.status = waitForChild(pid);
    return result;
}

std::string statusText(int status) {
    if (status >= 0) return "status " + std::to_string(status);
    const char* name = sigabbrev_np(-status);
    return "signal " + std::to_string(-status) +
           (name != nullptr ? std::string(" (") + name + ")" : "");
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options) {
    return options.terminal ? runOnTerminal(body, options) : runOnPipes(body, options);
}

ChildResult runProgram(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) {
        ChildResult result;
        result.status = 127;
        result.err = "no program to run\n";
        return result;
    }
    std::vector<std::string> strings = argv;
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return runInChild(
        [&] {
            execvp(pointers[0], pointers.data());
            std::fprintf(stderr, "cannot run %s: %s\n", pointers[0], strerror(errno));
            std::fflush(stderr);
            _exit(127);
        },
        options);
}

std::string describe(const ChildResult& result) {
    std::ostringstream text;
    text << "the child ended with " << statusText(result.status);
    text << "\n--- its standard output ---\n" << result.out;
    if (!result.out.empty() && result.out.back() != '\n') text << '\n';
    text << "--- its standard error ---\n" << result.err;
    if (!result.err.empty() && result.err.back() != '\n') text << '\n';
    text << "---";
    return text.str();
}

void PrintTo(const ChildResult& result, std::ostream* os) {
    *os << describe(result);
}

::testing::AssertionResult childEndedWith(const char* result_text, const char* status_text,
                                          const ChildResult& result, int expected_status) {
    if (result.status == expected_status) return ::testing::AssertionSuccess();
    const std::string expected = std::to_string(expected_status) == status_text
                                     ? statusText(expected_status)
                                     : statusText(expected_status) + " (" + status_text + ")";
    return ::testing::AssertionFailure() << result_text << ": expected " << expected << ", got "
                                         << statusText(result.status) << "\n"
                                         << describe(result);
}

}  // namespace support
