// A program as a running child process that a test talks to while it runs
// (where support/child.h runs a child to its end): its standard input is a
// pipe kept open (or a pseudo-terminal), its standard output is read as it
// comes, so that a test can wait for the program to reach a state (a text on
// its output) before it sends a key or a signal, stop and continue it, and
// then collect the exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace support {

class RunningChild {
  public:
    enum class Console {
        Pipes,                // standard input and output are pipes
        ClosedOutput,         // standard output is a pipe whose reader has gone
        PseudoTerminal,       // standard input, output and error are one terminal, in a
                              // process group of its own (so that Ctrl-Z can stop it)
        ControllingTerminal,  // the same terminal as the session's own (setsid)
    };

    // Runs `program_argv` (its first a path to the program) in `folder`, without the
    // display variables.
    RunningChild(const std::filesystem::path& folder, const std::vector<std::string>& program_argv,
                 Console console = Console::Pipes)
        : err_path_(folder / ".running-child-stderr") {
        std::vector<std::string> arg_strings = program_argv;
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY="))
                env_strings.push_back(entry);
        }
        int in_pipe[2] = {-1, -1};
        int out_pipe[2] = {-1, -1};
        int terminal_slave = -1;
        const bool terminal =
            console == Console::PseudoTerminal || console == Console::ControllingTerminal;
        if (terminal) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = 80;
            if (openpty(&terminal_, &terminal_slave, nullptr, nullptr, &size) != 0) std::abort();
            slave_ = terminal_slave;
        } else if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) {
            std::abort();
        }
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(120);
            if (console == Console::PseudoTerminal) setpgid(0, 0);
            if (console == Console::ControllingTerminal &&
                (setsid() < 0 || ioctl(terminal_slave, TIOCSCTTY, 0) != 0))
                _exit(123);
            if (terminal) {
                dup2(terminal_slave, STDIN_FILENO);
                dup2(terminal_slave, STDOUT_FILENO);
                dup2(terminal_slave, STDERR_FILENO);
                close(terminal_);
                close(terminal_slave);
            } else {
                const int err_fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (err_fd < 0) _exit(121);
                dup2(in_pipe[0], STDIN_FILENO);
                dup2(out_pipe[1], STDOUT_FILENO);
                dup2(err_fd, STDERR_FILENO);
                close(in_pipe[0]);
                close(in_pipe[1]);
                close(out_pipe[0]);
                close(out_pipe[1]);
                close(err_fd);
            }
            std::vector<char*> argv;
            for (std::string& a : arg_strings) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& e : env_strings) envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(122);
        }
        if (terminal) {
            input_ = terminal_;
            output_ = terminal_;
        } else {
            close(in_pipe[0]);
            close(out_pipe[1]);
            input_ = in_pipe[1];
            output_ = out_pipe[0];
            if (console == Console::ClosedOutput) {
                close(output_);
                output_ = -1;
            }
        }
    }

    ~RunningChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0 && input_ != terminal_) close(input_);
        if (output_ >= 0 && output_ != terminal_) close(output_);
        if (terminal_ >= 0) close(terminal_);
        if (slave_ >= 0) close(slave_);
        std::error_code ec;
        std::filesystem::remove(err_path_, ec);
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& bytes) {
        if (write(input_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
    }

    // Reads the output until `text` has appeared since the last wait (or the
    // output ends); true when it did.
    bool waitFor(const std::string& text) {
        for (;;) {
            const size_t found = output_text_.find(text, seen_);
            if (found != std::string::npos) {
                seen_ = found + text.size();
                return true;
            }
            if (!readSome()) return false;
        }
    }

    // Waits for the program to stop (SIGTSTP) or end; true when it stopped.
    bool waitStopped() {
        int wait_status = 0;
        if (waitpid(pid_, &wait_status, WUNTRACED) != pid_) return false;
        if (WIFSTOPPED(wait_status)) return true;
        finish(wait_status);
        return false;
    }

    // Waits for the end: the exit status, or minus the signal's number.
    int wait() {
        if (pid_ > 0) {
            int wait_status = 0;
            waitpid(pid_, &wait_status, 0);
            finish(wait_status);
        }
        return status_;
    }

    // What the program wrote on its output so far (after wait: all of it).
    const std::string& output() const { return output_text_; }
    // Standard error (pipes only), complete after wait.
    std::string errors() const {
        std::ifstream in(err_path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The pseudo-terminal as the program's side sees it (its settings, and
    // the input it left unread).
    int terminalSide() const { return slave_; }
    // Sets the terminal's width (the program is told with SIGWINCH).
    void resizeTerminal(int columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(terminal_, TIOCSWINSZ, &size);
        kill(pid_, SIGWINCH);
    }

  private:
    bool readSome() {
        if (output_ < 0) return false;
        pollfd fd{output_, POLLIN, 0};
        if (poll(&fd, 1, -1) < 0) return false;
        char buffer[4096];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0) return false;
        output_text_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    void finish(int wait_status) {
        status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
        pid_ = -1;
        if (output_ >= 0 && output_ != terminal_) {
            while (readSome()) {
            }
        } else if (terminal_ >= 0) {
            // The terminal's output side: take what is left without waiting.
            fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
            char buffer[4096];
            ssize_t got = 0;
            while ((got = read(terminal_, buffer, sizeof buffer)) > 0)
                output_text_.append(buffer, static_cast<size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int terminal_ = -1;
    int slave_ = -1;
    int status_ = -1;
    std::string output_text_;
    size_t seen_ = 0;
    std::filesystem::path err_path_;
};

// What is waiting, unread, on the program's side of a pseudo-terminal.
// In line mode a partial line cannot be read, so it is read with line mode
// off for the moment, and the settings are put back.
inline std::string unreadTerminalInput(int terminal_side) {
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

// The terminal is in its line mode with echo, as a shell expects it.
inline bool terminalInLineMode(int terminal_side) {
    termios settings{};
    if (tcgetattr(terminal_side, &settings) != 0) return false;
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
}

}  // namespace support
