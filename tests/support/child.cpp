#include "support/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
    return wait_status;
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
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

// Everything `fd` (non-blocking) has now, without waiting for more.
void drain(int fd, std::string& to) {
    for (;;) {
        const size_t before = to.size();
        if (!readSome(fd, to) || to.size() == before) return;
    }
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The child's side, before the body: its folder and environment.
void prepareChild(const RunningChild::Start& start) {
    if (!start.folder.empty() && chdir(start.folder.c_str()) != 0) {
        std::fprintf(stderr, "cannot enter %s: %s\n", start.folder.c_str(), strerror(errno));
        _exit(126);
    }
    if (start.without_display) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) unsetenv(name);
    }
}

std::function<void()> execBody(const std::vector<std::string>& argv) {
    return [strings = argv]() mutable {
        if (strings.empty()) {
            std::fprintf(stderr, "no program to run\n");
            std::fflush(stderr);
            _exit(127);
        }
        std::vector<char*> pointers;
        for (std::string& s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
        execvp(pointers[0], pointers.data());
        std::fprintf(stderr, "cannot run %s: %s\n", pointers[0], strerror(errno));
        std::fflush(stderr);
        _exit(127);
    };
}

RunningChild::Start startFor(const ChildOptions& options) {
    RunningChild::Start start;
    start.console = options.terminal ? RunningChild::Console::ControllingTerminal
                                     : RunningChild::Console::Pipes;
    start.folder = options.folder;
    start.without_display = options.without_display;
    if (!options.terminal) start.input = options.input;
    return start;
}

// Gives a started child its input as the options say, and collects its result.
ChildResult runToEnd(RunningChild& child, const ChildOptions& options) {
    if (options.terminal) {
        if (options.input_after.empty() || child.waitFor(options.input_after)) {
            if (options.when_shown)
                options.when_shown(child.pid());
            else
                child.send(options.input);
        }
    } else if (!options.input_open) {
        child.closeInput();
    }
    return child.finish();
}

std::string statusText(int status) {
    if (status >= 0) return "status " + std::to_string(status);
    const char* name = sigabbrev_np(-status);
    return "signal " + std::to_string(-status) +
           (name != nullptr ? std::string(" (") + name + ")" : "");
}

}  // namespace

RunningChild::RunningChild(const std::vector<std::string>& argv, const Start& start) {
    launch(execBody(argv), start);
}

RunningChild::RunningChild(const std::function<void()>& body, const Start& start) {
    launch(body, start);
}

RunningChild::RunningChild(const std::filesystem::path& folder,
                           const std::vector<std::string>& argv, Console console) {
    Start start;
    start.console = console;
    start.folder = folder;
    start.without_display = true;
    start.terminal_rows = 24;
    start.terminal_columns = 80;
    start.keep_terminal_side = true;
    launch(execBody(argv), start);
}

void RunningChild::launch(const std::function<void()>& body, const Start& start) {
    terminal_ =
        start.console == Console::PseudoTerminal || start.console == Console::ControllingTerminal;
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (terminal_) {
        winsize size{};
        size.ws_row = start.terminal_rows;
        size.ws_col = start.terminal_columns;
        const bool sized = start.terminal_rows != 0 || start.terminal_columns != 0;
        if (openpty(&master_, &slave_, nullptr, nullptr, sized ? &size : nullptr) != 0)
            std::abort();
    } else {
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
            pipe2(err_pipe, O_CLOEXEC) != 0)
            std::abort();
        // What fits in the pipe is written before the child starts, so that
        // the child finds its input there from its first look, as typed-ahead
        // keys would be, and not only once this side has come round to
        // writing it.
        setNonBlocking(in_pipe[1]);
        pending_ = start.input;
        if (!pending_.empty()) {
            const ssize_t put = write(in_pipe[1], pending_.data(), pending_.size());
            if (put > 0) pending_.erase(0, static_cast<size_t>(put));
        }
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
        if (terminal_) {
            if (start.console == Console::PseudoTerminal) setpgid(0, 0);
            if (start.console == Console::ControllingTerminal &&
                (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0))
                _exit(123);
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDOUT_FILENO);
            dup2(slave_, STDERR_FILENO);
            if (master_ > STDERR_FILENO) close(master_);
            if (slave_ > STDERR_FILENO) close(slave_);
        } else {
            dup2(in_pipe[0], STDIN_FILENO);
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
            // A body runs without exec: the pipes' own ends go now, or the
            // input would never end.
            for (int fd :
                 {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
                if (fd > STDERR_FILENO) close(fd);
            }
        }
        prepareChild(start);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    // The child's end as something poll can wait for along with its output.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) std::abort();
    if (terminal_) {
        setNonBlocking(master_);
        writer_ = master_;
        out_ = master_;
        // Without the test holding it, the terminal's end shows once the
        // child and all it started have closed it.
        if (!start.keep_terminal_side) closeFd(slave_);
    } else {
        close(out_pipe[1]);
        close(err_pipe[1]);
        // The read end of standard input stays here too: what the child left
        // unread is read from it at the end, and writing never meets a closed
        // pipe.
        input_reader_ = in_pipe[0];
        writer_ = in_pipe[1];
        out_ = out_pipe[0];
        err_ = err_pipe[0];
        if (start.console == Console::ClosedOutput) closeFd(out_);
    }
}

RunningChild::~RunningChild() {
    if (pid_ > 0 && !wait_status_) {
        kill(pid_, SIGKILL);
        waitForChild(pid_);
    }
    if (writer_ != master_) closeFd(writer_);
    if (out_ != master_) closeFd(out_);
    closeFd(err_);
    closeFd(input_reader_);
    closeFd(master_);
    closeFd(slave_);
    closeFd(pidfd_);
}

bool RunningChild::pump() {
    const bool reading = out_ >= 0 || err_ >= 0;
    // On pipes the output's end is the child's; on a terminal the child's own
    // end is watched too.
    const bool watching_end = terminal_ && !wait_status_;
    if (!reading && !watching_end) return false;
    pollfd fds[4];
    nfds_t count = 0;
    if (writer_ >= 0 && !pending_.empty() && !wait_status_) fds[count++] = {writer_, POLLOUT, 0};
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    if (watching_end) fds[count++] = {pidfd_, POLLIN, 0};
    const int ready = poll(fds, count, terminal_ ? kTerminalSilenceLimitMs : -1);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) {
        killForSilence();
        return true;
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        if (fd == pidfd_) {
            ended(waitForChild(pid_));
        } else if (fds[i].events == POLLOUT) {
            const ssize_t put = write(writer_, pending_.data(), pending_.size());
            if (put > 0) pending_.erase(0, static_cast<size_t>(put));
            if (pending_.empty() && close_input_ && writer_ != master_) closeFd(writer_);
        } else if (fd == out_) {
            if (!readSome(out_, result_.out)) {
                if (out_ != master_) close(out_);
                out_ = -1;
            }
        } else if (fd == err_) {
            if (!readSome(err_, result_.err)) closeFd(err_);
        }
    }
    return true;
}

void RunningChild::ended(int wait_status) {
    wait_status_ = wait_status;
    // With the test holding the child's side of the terminal, its end never
    // shows: what is left is taken without waiting.
    if (terminal_ && slave_ >= 0 && out_ >= 0) {
        drain(out_, result_.out);
        out_ = -1;
    }
}

void RunningChild::killForSilence() {
    if (wait_status_) {
        // The child has ended; what it started keeps the terminal, silent.
        out_ = -1;
        return;
    }
    kill(pid_, SIGKILL);
    result_.err += "(killed after " + std::to_string(kTerminalSilenceLimitMs / 1000) +
                   " s without a word on its terminal)\n";
}

void RunningChild::send(const std::string& bytes) {
    if (writer_ < 0) return;
    pending_ += bytes;
    while (!pending_.empty() && !wait_status_ && pump()) {
    }
}

void RunningChild::closeInput() {
    if (terminal_) return;
    close_input_ = true;
    if (pending_.empty()) closeFd(writer_);
}

bool RunningChild::waitFor(const std::string& text) {
    for (;;) {
        const size_t found = result_.out.find(text, seen_);
        if (found != std::string::npos) {
            seen_ = found + text.size();
            return true;
        }
        if (out_ < 0 || !pump()) return false;
    }
}

bool RunningChild::waitStopped() {
    if (wait_status_) return false;
    int wait_status = 0;
    while (waitpid(pid_, &wait_status, WUNTRACED) < 0) {
        if (errno != EINTR) return false;
    }
    if (WIFSTOPPED(wait_status)) return true;
    ended(wait_status);
    return false;
}

ChildResult RunningChild::finish() {
    if (finished_) return result_;
    while (pump()) {
    }
    if (!wait_status_) ended(waitForChild(pid_));
    result_.status = statusOf(*wait_status_);
    if (writer_ != master_) closeFd(writer_);
    if (input_reader_ >= 0) {
        while (readSome(input_reader_, result_.input_left)) {
        }
        closeFd(input_reader_);
    }
    if (!terminal_) result_.input_left += pending_;
    pending_.clear();
    finished_ = true;
    return result_;
}

void RunningChild::resizeTerminal(int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
    kill(pid_, SIGWINCH);
}

ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options) {
    RunningChild child(body, startFor(options));
    return runToEnd(child, options);
}

ChildResult runProgram(const std::vector<std::string>& argv, const ChildOptions& options) {
    RunningChild child(argv, startFor(options));
    return runToEnd(child, options);
}

// In line mode a partial line cannot be read, so it is read with line mode
// off for the moment, and the settings are put back.
bool processEnded(pid_t pid) {
    for (int look = 0; look < 500; ++look) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_text, name, state;
        stat >> pid_text >> name >> state;
        if (state == "Z") return true;
        usleep(10'000);
    }
    return false;
}

std::string unreadTerminalInput(int terminal_side) {
    termios saved{};
    tcgetattr(terminal_side, &saved);
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(terminal_side, TCSANOW, &raw);
    std::string left;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(terminal_side, buffer, sizeof buffer)) > 0)
        left.append(buffer, static_cast<size_t>(got));
    tcsetattr(terminal_side, TCSANOW, &saved);
    return left;
}

bool terminalInLineMode(int terminal_side) {
    termios settings{};
    if (tcgetattr(terminal_side, &settings) != 0) return false;
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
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
