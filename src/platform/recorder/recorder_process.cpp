// Running ffmpeg: a child process from an argument list through
// posix_spawnp (never a shell), with a pipe on its standard input for the raw
// frames and a pipe for its messages, which a thread reads as they come.
//
// Every wait on a child is bounded where it has to be: a write that the
// child takes nothing of gives up after its stall time or when the caller
// gives up (an ending signal), and a child that has to stop gets SIGTERM,
// then SIGKILL after a grace time. The children alive are in a table the
// emergency undoing reads, so that it can kill them from a signal handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/life.h"
#include "recorder/recorder_testing.h"
#include "recorder_splice.h"

extern char** environ;

namespace platform::rec {
namespace {

// How often a write that waits looks at its caller's give_up.
constexpr int kLookMs = 100;
// What is kept of a child's messages.
constexpr size_t kOutputKeptBytes = 64 * 1024;

// The children alive, 0 in a free slot: written by the run's thread at
// spawn and reap, read by the emergency undoing.
constexpr int kChildSlots = 8;
std::atomic<pid_t> living[kChildSlots] = {};

void killLivingChildren() {
    for (auto& slot : living) {
        const pid_t pid = slot.load();
        if (pid > 0) kill(pid, SIGKILL);
    }
}

void noteAlive(pid_t pid) {
    atMachineEmergency(killLivingChildren);
    for (auto& slot : living) {
        pid_t none = 0;
        if (slot.compare_exchange_strong(none, pid)) return;
    }
}

void noteGone(pid_t pid) {
    for (auto& slot : living) {
        pid_t expected = pid;
        slot.compare_exchange_strong(expected, 0);
    }
}

int64_t steadyMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The child has ended (or could not be waited for): reaped, its status
// (-1 for a signal), and its messages read to their end.
int reaped(ChildProcess& child, int wait_status, bool waited);

// Waits for the child's end until `deadline_ms` (steady time; negative:
// for ever) or until `give_up` says so. True once it has ended; `status` is
// then waitpid's.
bool waitUntil(ChildProcess& child, int64_t deadline_ms, const std::function<bool()>& give_up,
               int& wait_status) {
    // Looked at often at first (most children end soon after their input
    // does), then every 20 ms.
    long slice_ms = 1;
    for (;;) {
        const pid_t waited = waitpid(child.pid, &wait_status, WNOHANG);
        // Not to be waited for (ECHILD): as if ended by a signal.
        if (waited < 0 && errno != EINTR) wait_status = SIGKILL;
        if (waited == child.pid || (waited < 0 && errno != EINTR)) return true;
        const int64_t now_ms = steadyMs();
        if ((deadline_ms >= 0 && now_ms >= deadline_ms) || (give_up && give_up())) return false;
        long wait_ms = slice_ms;
        if (deadline_ms >= 0)
            wait_ms = std::min<long>(wait_ms, static_cast<long>(deadline_ms - now_ms));
        timespec pause{0, wait_ms * 1000000L};
        nanosleep(&pause, nullptr);
        slice_ms = std::min(slice_ms * 2, 20L);
    }
}

}  // namespace

// Reads a child's standard output and error into a bounded tail. At the
// child's end, what is left in the pipe is read without waiting for its
// end: a grandchild may hold it open.
class ChildOutput {
  public:
    explicit ChildOutput(int fd) : fd_(fd) {
        if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~ChildOutput() { finish(); }
    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;

    void finish() {
        if (!thread_.joinable()) return;
        if (stop_[1] >= 0) {
            const char byte = 's';
            [[maybe_unused]] const ssize_t ignored = write(stop_[1], &byte, 1);
        }
        thread_.join();
        closeFd(fd_);
        closeFd(stop_[0]);
        closeFd(stop_[1]);
    }

    std::string text() const {
        std::lock_guard lock(mutex_);
        return tail_;
    }

  private:
    void run() {
        bool stopping = false;
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // Once stopping, only what is there now.
            const int ready = poll(fds, stop_[0] >= 0 ? 2 : 1, stopping ? 0 : -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return;
            if ((fds[1].revents & POLLIN) != 0) stopping = true;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                if (stopping) continue;
                return;
            }
            char buffer[4096];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            std::lock_guard lock(mutex_);
            tail_.append(buffer, static_cast<size_t>(got));
            if (tail_.size() > kOutputKeptBytes) tail_.erase(0, tail_.size() - kOutputKeptBytes);
        }
    }

    int fd_ = -1;
    int stop_[2] = {-1, -1};  // a byte here: the child has ended
    mutable std::mutex mutex_;
    std::string tail_;  // the last of what the child said; under mutex_
    std::thread thread_;
};

namespace {

int reaped(ChildProcess& child, int wait_status, bool waited) {
    noteGone(child.pid);
    child.pid = -1;
    if (child.output) child.output->finish();
    if (!waited || !WIFEXITED(wait_status)) return -1;
    return WEXITSTATUS(wait_status);
}

}  // namespace

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    if (pid >= 0) endChildren({this}, 0);
    closeFd(stdin_fd);
}

std::string ChildProcess::said() const {
    return output ? output->text() : std::string();
}

bool spawnChild(const std::vector<std::string>& argv, bool pipe_stdin, ChildProcess& child,
                std::string& error) {
    if (argv.empty()) {
        error = "no program to run";
        return false;
    }
    int output_fds[2] = {-1, -1};
    if (pipe2(output_fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    int pipe_fds[2] = {-1, -1};
    if (pipe_stdin && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(output_fds[0]);
        close(output_fds[1]);
        return false;
    }
    // A frame is hundreds of kilobytes: a pipe of the largest size an
    // unprivileged process may ask for (1 MiB by default) takes one at a time
    // instead of in 64 KiB pieces, each a wake-up of both ends.
    if (pipe_stdin) (void)fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe_stdin) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, output_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_fds[1], STDERR_FILENO);

    // The recorder ignores SIGPIPE for itself; the child gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_stdin) close(pipe_fds[0]);
    close(output_fds[1]);
    if (result != 0) {
        if (pipe_stdin) close(pipe_fds[1]);
        close(output_fds[0]);
        error = result == ENOENT ? argv[0] + " was not found on the PATH"
                                 : "cannot run " + argv[0] + ": " + std::strerror(result);
        return false;
    }
    noteAlive(pid);
    child.pid = pid;
    child.output = std::make_unique<ChildOutput>(output_fds[0]);
    child.stdin_fd = -1;
    if (pipe_stdin) {
        child.stdin_fd = pipe_fds[1];
        fcntl(child.stdin_fd, F_SETFL, fcntl(child.stdin_fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

int finishChild(ChildProcess& child, const std::function<bool()>& give_up, int grace_ms) {
    closeFd(child.stdin_fd);
    if (child.pid < 0) {
        if (child.output) child.output->finish();
        return -1;
    }
    int wait_status = 0;
    if (!waitUntil(child, -1, give_up, wait_status)) {
        endChildren({&child}, grace_ms);
        return -1;
    }
    return reaped(child, wait_status, true);
}

void endChildren(const std::vector<ChildProcess*>& children, int grace_ms) {
    for (ChildProcess* child : children) {
        closeFd(child->stdin_fd);
        if (child->pid < 0) continue;
        kill(child->pid, SIGTERM);
        kill(child->pid, SIGCONT);
    }
    const int64_t deadline_ms = steadyMs() + grace_ms;
    for (ChildProcess* child : children) {
        if (child->pid < 0) continue;
        int wait_status = 0;
        if (!waitUntil(*child, deadline_ms, {}, wait_status)) {
            kill(child->pid, SIGKILL);
            waitUntil(*child, -1, {}, wait_status);
        }
        reaped(*child, wait_status, true);
    }
}

namespace {

// The bytes go in as `put` takes them (write, or vmsplice until it is
// refused), waiting whenever the pipe is full.
bool putAll(int fd, const uint8_t* at, size_t bytes, int stall_ms,
            const std::function<bool()>& give_up, bool as_pages) {
    int64_t progress_ms = steadyMs();
    while (bytes > 0) {
        const ssize_t done = as_pages ? putPagesIntoPipe(fd, at, bytes) : write(fd, at, bytes);
        if (done < 0 && as_pages &&
            (errno == ENOSYS || errno == EINVAL || errno == EBADF || errno == EPERM)) {
            // Not a pipe, or pages cannot go into one here (no such call, or
            // a sandbox's filter refuses it): copied instead.
            as_pages = false;
            continue;
        }
        if (done > 0) {
            at += done;
            bytes -= static_cast<size_t>(done);
            progress_ms = steadyMs();
            continue;
        }
        if (done < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (give_up && give_up()) {
            errno = ECANCELED;
            return false;
        }
        if (done < 0 && errno == EINTR) continue;
        // Full: wait until it takes more, the stall time is up, or a look
        // at give_up is due.
        int wait_ms = give_up ? kLookMs : -1;
        if (stall_ms >= 0) {
            const int64_t left_ms = progress_ms + stall_ms - steadyMs();
            if (left_ms <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            wait_ms = wait_ms < 0 ? static_cast<int>(left_ms)
                                  : static_cast<int>(std::min<int64_t>(wait_ms, left_ms));
        }
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, wait_ms) < 0 && errno != EINTR) return false;
        if ((writable.revents & (POLLERR | POLLNVAL)) != 0) {
            errno = EPIPE;
            return false;
        }
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const void* data, size_t bytes, int stall_ms,
              const std::function<bool()>& give_up) {
    return putAll(fd, static_cast<const uint8_t*>(data), bytes, stall_ms, give_up, false);
}

bool spliceAll(int fd, const FramePages& pages, int stall_ms,
               const std::function<bool()>& give_up) {
    return putAll(fd, pages.data(), pages.size(), stall_ms, give_up, true);
}

namespace {

int millisecondsFrom(const char* variable, int default_ms) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return default_ms;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 0 && value <= 3'600'000 ? static_cast<int>(value) : default_ms;
}

}  // namespace

int encoderStallMs() {
    return millisecondsFrom("DEMO_RECORDER_STALL_MS", 10'000);
}

int encoderGraceMs() {
    return millisecondsFrom("DEMO_RECORDER_GRACE_MS", 2'000);
}

std::string lastLine(const std::string& text) {
    std::string last;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) last = line;
        start = end + 1;
    }
    return last;
}

}  // namespace platform::rec
