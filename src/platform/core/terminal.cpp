// The terminal on standard input and output.
//
// Key mode turns off canonical input and echo (signals stay on, so Ctrl-C
// still raises SIGINT) and is given back with TCSANOW rather than TCSAFLUSH:
// bytes typed and not read stay in the input queue for the shell.
//
// The waiting test never reads: it asks how many bytes the input holds
// (FIONREAD), which works for a terminal, a pipe and a file alike, so a key
// left waiting is never taken from the shell. Reads wait with poll so that a
// timeout can tell a lone Esc from the start of an arrow-key sequence, and an
// ending signal (EINTR with the machine's end request) ends the wait.
//
// Job control: on SIGTSTP (Ctrl-Z) the terminal's own settings are put back
// before the process stops, and on the way on (fg) key mode comes back and a
// redraw is asked for; SIGWINCH (a resized terminal) asks for one as well. A
// read that such a signal interrupts returns kTerminalRedraw, so that the
// set-up menu draws itself again.
//
// On the way out, an escape sequence waiting on the terminal (a lone Esc, an
// arrow, a function key) is taken out of the input: left there, the shell's
// line editor would take it as the start of a command of its own and eat
// the first letter of the user's next line. Other keys stay, as on DOS.
#include "core/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "core/life.h"

namespace platform {
namespace {

termios saved_settings{};
termios key_settings{};
std::atomic<bool> key_mode_active{false};
std::atomic<bool> redraw_requested{false};
// The redraw's wake-up: a signal that comes after the reader has looked at
// the flag and before it waits would otherwise be seen only with the next
// key. The handlers write a byte here, and the reader waits on it as well.
int redraw_pipe[2] = {-1, -1};
static_assert(std::atomic<bool>::is_always_lock_free, "terminalRestore runs in signal handlers");

void installStopHandler();

void askForRedraw() {
    redraw_requested.store(true);
    if (redraw_pipe[1] >= 0) {
        const char byte = 'r';
        [[maybe_unused]] const ssize_t ignored = write(redraw_pipe[1], &byte, 1);
    }
}

// Ctrl-Z: the terminal as the shell wants it, then the stop itself (the
// default action, with the handler out of the way); once continued, key
// mode again and a redraw. Only async-signal-safe calls.
extern "C" void onStopSignal(int) {
    const int saved_errno = errno;
    const bool was_key_mode = key_mode_active.load();
    if (was_key_mode) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // stopped here until SIGCONT
    installStopHandler();
    if (was_key_mode && key_mode_active.load()) tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
    askForRedraw();
    errno = saved_errno;
}

extern "C" void onResizeSignal(int) {
    const int saved_errno = errno;
    askForRedraw();
    errno = saved_errno;
}

void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

long long monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool terminalInputIsTty() {
    return isatty(STDIN_FILENO) == 1;
}
bool terminalOutputIsTty() {
    return isatty(STDOUT_FILENO) == 1;
}

void terminalClearScreen() {
    if (terminalOutputIsTty()) std::fputs("\x1b[H\x1b[2J", stdout);
}

void terminalEnterKeyMode() {
    if (key_mode_active.load() || !terminalInputIsTty()) return;
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
    saved_settings = settings;
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    key_settings = settings;
    key_mode_active.store(true);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) key_mode_active.store(false);
}

bool terminalKeyModeActive() {
    return key_mode_active.load();
}

void terminalRestore() {
    // Only tcsetattr and an atomic exchange: safe inside a signal handler.
    if (key_mode_active.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
}

// The waiting test's watch on a terminal or pipe input. The show asks once a
// frame, and a call to the host after every frame's sleep is a cold one; so
// once the input has been found empty, a thread of its own waits in poll for
// it to stir and says so, and until then the test answers "nothing" from a
// flag. What stirs it (a byte, the end of a pipe's input) is asked of the
// host again, as before: a byte is still never read, and the test answers
// as it would have, a byte being seen at most a wake-up of the watch after
// it came. Only a terminal or a pipe is watched: a file or another device is
// always "ready" to poll. An input that hangs up, or that stirs the watch
// twice in a row with nothing to read, is asked of the host from then on,
// every time, as before. The thread takes no signals
// (the program's thread handles them) and is never ended: it holds nothing
// that a way out must give back.
namespace {

enum class InputWatch : int {
    none,     // not started: the test asks the host
    quiet,    // the watch found nothing since it last looked, and waits
    stirred,  // something came (or the watch is starting): the test asks
    off,      // no watch here (not a terminal or pipe, hung up, no thread)
};

// Written by the program's thread (started, re-armed) and the watch (stirred,
// off); read by the waiting test.
std::atomic<InputWatch> input_watch{InputWatch::none};
// The watch's wake-up after the test found the input empty again (a byte
// read meanwhile): the program's thread writes, the watch reads.
int rearm_pipe[2] = {-1, -1};
// Program's thread only: how often in a row the watch stirred and the host
// found nothing to read.
int empty_stirs = 0;

bool watchableInput() {
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) != 0) return false;
    return S_ISFIFO(input.st_mode) || isatty(STDIN_FILENO) == 1;
}

void watchInput() {
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, -1) < 0) {
            if (errno == EINTR) continue;
            input_watch.store(InputWatch::off, std::memory_order_release);
            return;
        }
        if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            input_watch.store(InputWatch::off, std::memory_order_release);
            return;
        }
        input_watch.store(InputWatch::stirred, std::memory_order_release);
        char byte = 0;
        ssize_t got = 0;
        while ((got = read(rearm_pipe[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) {
            input_watch.store(InputWatch::off, std::memory_order_release);
            return;
        }
    }
}

// A child of fork has no watch thread: it asks the host again.
extern "C" void forgetInputWatch() {
    input_watch.store(InputWatch::none, std::memory_order_relaxed);
    rearm_pipe[0] = rearm_pipe[1] = -1;
    empty_stirs = 0;
}

void startInputWatch() {
    if (!watchableInput() || pipe2(rearm_pipe, O_CLOEXEC) != 0) {
        input_watch.store(InputWatch::off, std::memory_order_relaxed);
        return;
    }
    static const bool fork_handled = [] {
        pthread_atfork(nullptr, nullptr, forgetInputWatch);
        return true;
    }();
    (void)fork_handled;
    input_watch.store(InputWatch::quiet, std::memory_order_release);
    // The thread starts with every signal blocked.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread(watchInput).detach();
    } catch (const std::system_error&) {
        input_watch.store(InputWatch::off, std::memory_order_relaxed);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

bool terminalByteWaiting() {
    const InputWatch watch = input_watch.load(std::memory_order_acquire);
    if (watch == InputWatch::quiet) return false;
    int available = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &available) != 0) available = 0;
    if (available > 0) {
        empty_stirs = 0;
        return true;
    }
    if (watch == InputWatch::none) {
        startInputWatch();
    } else if (watch == InputWatch::stirred) {
        if (++empty_stirs >= 2) {
            // An input that poll calls ready with nothing in it: the watch
            // would wake with every test.
            input_watch.store(InputWatch::off, std::memory_order_relaxed);
            return false;
        }
        // Taken meanwhile: the watch looks again (and finds at once what
        // came since the host's answer).
        input_watch.store(InputWatch::quiet, std::memory_order_release);
        const char byte = 'r';
        [[maybe_unused]] const ssize_t ignored = write(rearm_pipe[1], &byte, 1);
    }
    return false;
}

int terminalReadByte(int timeout_ms) {
    const long long deadline_ms = timeout_ms < 0 ? -1 : monotonicMs() + timeout_ms;
    for (;;) {
        int wait_ms = -1;
        if (deadline_ms >= 0) {
            const long long left = deadline_ms - monotonicMs();
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {redraw_pipe[0], POLLIN, 0}};
        const int ready = poll(fds, redraw_pipe[0] >= 0 ? 2 : 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR && redraw_requested.load()) return kTerminalRedraw;
            if (errno == EINTR && !machineEndRequested()) continue;
            return -1;
        }
        if (ready == 0) return -2;
        if (redraw_pipe[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
            char drained[64];
            while (read(redraw_pipe[0], drained, sizeof drained) > 0) {
            }
            if (redraw_requested.load()) return kTerminalRedraw;
            if (machineEndRequested()) return -1;
            if ((fds[0].revents & POLLIN) == 0) continue;
        }
        unsigned char byte = 0;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN) && !machineEndRequested()) continue;
        return -1;
    }
}

void terminalInstallJobControlHandlers() {
    if (!terminalInputIsTty()) return;
    if (redraw_pipe[0] < 0 && pipe2(redraw_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        redraw_pipe[0] = redraw_pipe[1] = -1;
    }
    installStopHandler();
    struct sigaction action {};
    action.sa_handler = onResizeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

void terminalWakeReader() {
    if (redraw_pipe[1] >= 0) {
        const char byte = 'w';
        [[maybe_unused]] const ssize_t ignored = write(redraw_pipe[1], &byte, 1);
    }
}

bool terminalTakeRedrawRequest() {
    return redraw_requested.exchange(false);
}

int terminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

std::string withoutEscapeSequences(const std::string& input) {
    std::string kept;
    size_t i = 0;
    while (i < input.size()) {
        if (input[i] != '\x1b') {
            kept += input[i++];
            continue;
        }
        size_t j = i + 1;
        if (j < input.size() && (input[j] == '[' || input[j] == 'O')) {
            ++j;
            // Parameters, then one final byte (0x40..0x7E).
            while (j < input.size() && !(input[j] >= 0x40 && input[j] <= 0x7E)) ++j;
            if (j < input.size()) ++j;
        }
        i = j;
    }
    return kept;
}

// Whether keys can be typed back into the terminal's input (TIOCSTI): on
// one's own controlling terminal, unless the kernel has it switched off, or
// with root's rights. Without it nothing is taken out: a key lost would be
// worse than an escape sequence left.
namespace {
bool canTypeBack() {
    if (geteuid() == 0) return true;
    if (tcgetsid(STDIN_FILENO) != getsid(0)) return false;
    std::FILE* setting = std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "r");
    if (setting == nullptr) return true;  // older kernels have no such switch
    const int value = std::fgetc(setting);
    std::fclose(setting);
    return value != '0';
}
}  // namespace

void terminalDropEscapeSequences() {
    if (!key_mode_active.load() || !canTypeBack()) return;
    int available = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &available) != 0 || available <= 0) return;
    // A terminal cannot be peeked at: what waits is read, and what is to
    // stay is typed back into the input, in its order.
    std::string waiting;
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
        waiting.append(buffer, static_cast<size_t>(got));
    fcntl(STDIN_FILENO, F_SETFL, flags);
    for (char c : withoutEscapeSequences(waiting)) ioctl(STDIN_FILENO, TIOCSTI, &c);
}

}  // namespace platform
