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
#include "core/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "core/life.h"

namespace platform {
namespace {

termios saved_settings{};
std::atomic<bool> key_mode_active{false};
static_assert(std::atomic<bool>::is_always_lock_free, "terminalRestore runs in signal handlers");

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

bool terminalByteWaiting() {
    int available = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &available) != 0) return false;
    return available > 0;
}

int terminalReadByte(int timeout_ms) {
    const long long deadline_ms = timeout_ms < 0 ? -1 : monotonicMs() + timeout_ms;
    for (;;) {
        int wait_ms = -1;
        if (deadline_ms >= 0) {
            const long long left = deadline_ms - monotonicMs();
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&fd, 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR && !machineEndRequested()) continue;
            return -1;
        }
        if (ready == 0) return -2;
        unsigned char byte = 0;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN) && !machineEndRequested()) continue;
        return -1;
    }
}

}  // namespace platform
