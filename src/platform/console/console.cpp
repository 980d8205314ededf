// The console: standard output for the program's texts, and the keyboard,
// which is both the host window and the terminal on standard input.
//
// The key test looks, without taking anything, at the ending request (an
// ending signal, a closed window), the offline time limit, a key event
// queued in the window and a byte waiting on standard input. A key that ends
// the show therefore stays where it was: on the terminal it is still there
// for the shell after the program has ended.
#include "console/console.h"

#include <signal.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "core/life.h"
#include "core/terminal.h"
#include "host/host_screen.h"

namespace platform {
namespace {

constexpr int kEscKey = 27;
// What an arrow, function or other extended key reads as: DOS gave 0 and
// then its scan code, so it is never Esc.
constexpr int kExtendedKey = 0;
// While waiting for a key, the terminal is watched in slices this long so
// that window keys are seen as well.
constexpr int kKeyWaitSliceMs = 10;
// A terminal sends an arrow as Esc and more bytes at once; an Esc with
// nothing after it for this long is a lone Esc (the set-up menu's rule).
constexpr int kEscapeTimeoutTtyMs = 50;
constexpr int kEscapeTimeoutPipeMs = 200;

// After an Esc byte from the terminal: a control sequence (Esc [ or Esc O,
// parameters, one final byte 0x40..0x7E) is taken whole and reads as an
// extended key; anything else, a cut sequence included, is the Esc key.
int afterEscByte() {
    const int timeout_ms = terminalInputIsTty() ? kEscapeTimeoutTtyMs : kEscapeTimeoutPipeMs;
    const int next = terminalReadByte(timeout_ms);
    if (next != '[' && next != 'O') return kEscKey;
    for (;;) {
        const int b = terminalReadByte(timeout_ms);
        if (b < 0) return kEscKey;
        if (b >= 0x40 && b <= 0x7E) return kExtendedKey;
    }
}

// SIGPIPE is ignored (core/life.h), so a standard output whose reader has
// gone shows up here as a failed write: it ends the run as that signal would.
void checkOutput() {
    if (!std::ferror(stdout)) return;
    if (errno == EPIPE) requestMachineEndBySignal(SIGPIPE);
    std::clearerr(stdout);
}

}  // namespace

void consoleSetUnbuffered() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void consolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    errno = 0;
    std::vfprintf(stdout, format, args);
    va_end(args);
    checkOutput();
}

void consoleClearScreen() {
    errno = 0;
    terminalClearScreen();
    checkOutput();
}

bool consoleKeyWaiting() {
    return machineEndRequested() || machineTimeLimitReached() || hostScreenKeyWaiting() ||
           terminalByteWaiting();
}

int consoleReadKey() {
    for (;;) {
        if (machineEndRequested()) return kEscKey;
        if (hostScreenKeyWaiting()) {
            const int key = hostScreenTakeKey();
            if (key >= 0) return key;
        }
        const int byte = terminalReadByte(kKeyWaitSliceMs);
        if (byte == kEscKey) return afterEscByte();
        if (byte >= 0) return byte;
        if (byte == -1) return kEscKey;  // end of input, or the read failed
    }
}

}  // namespace platform
