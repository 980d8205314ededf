// Running ffmpeg: a child process from an argument list through
// posix_spawnp (never a shell), with a pipe on its standard input for the raw
// frames and its messages in a log file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "recorder/recorder_testing.h"

extern char** environ;

namespace platform::rec {

bool spawnChild(const std::vector<std::string>& argv, const std::string& log_path, bool pipe_stdin,
                ChildProcess& child, std::string& error) {
    if (argv.empty()) {
        error = "no program to run";
        return false;
    }
    // The log is opened here, not by the spawn, so that a log that cannot be
    // made is reported as such and never as a failure to run the program.
    const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        error = "cannot create " + log_path + ": " + std::strerror(errno);
        return false;
    }
    int pipe_fds[2] = {-1, -1};
    if (pipe_stdin && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(log_fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe_stdin) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);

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
    close(log_fd);
    if (result != 0) {
        if (pipe_stdin) close(pipe_fds[1]);
        error = result == ENOENT ? argv[0] + " was not found on the PATH"
                                 : "cannot run " + argv[0] + ": " + std::strerror(result);
        return false;
    }
    child.pid = pid;
    child.stdin_fd = pipe_stdin ? pipe_fds[1] : -1;
    return true;
}

int finishChild(ChildProcess& child) {
    if (child.stdin_fd >= 0) {
        close(child.stdin_fd);
        child.stdin_fd = -1;
    }
    if (child.pid < 0) return -1;
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(child.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    child.pid = -1;
    if (waited < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool writeAll(int fd, const void* data, size_t bytes) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t done = write(fd, at, bytes);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += done;
        bytes -= static_cast<size_t>(done);
    }
    return true;
}

std::string lastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) last = line;
    }
    return last;
}

}  // namespace platform::rec
