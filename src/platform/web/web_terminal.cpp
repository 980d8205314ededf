// The terminal of the web page: the page's 80x25 text screen. What the
// program writes to standard output and standard error reaches it byte by
// byte (the page's stdout device); key presses come from the page as the
// bytes a terminal would send (arrow keys as ESC [ A..D, Enter as CR).
//
// The text screen is a terminal on both sides with no line discipline:
// keys come one by one and unechoed whatever the mode, which is only noted.
#include <cstdio>

#include "core/life.h"
#include "core/terminal.h"
#include "web_host.h"

namespace platform {
namespace {

bool key_mode_active = false;

// While a read waits for ever, it wakes this often to see an end request.
constexpr double kReadSliceMs = 100;

}  // namespace

bool terminalInputIsTty() {
    return true;
}
bool terminalOutputIsTty() {
    return true;
}

void terminalClearScreen() {
    std::fputs("\x1b[H\x1b[2J", stdout);
}

void terminalEnterKeyMode() {
    key_mode_active = true;
}
bool terminalKeyModeActive() {
    return key_mode_active;
}
void terminalRestore() {
    key_mode_active = false;
}

// A read looks at the end request every kReadSliceMs by itself.
void terminalWakeReader() {}

bool terminalByteWaiting() {
    web::yieldWhenDue();
    return web_byte_waiting() != 0;
}

int terminalReadByte(int timeout_ms) {
    std::fflush(stdout);
    // Real time, as the native terminal's: also on the virtual clock the user
    // types in real time.
    const double start_ms = web_now_ms();
    for (;;) {
        const int byte = web_take_byte();
        if (byte >= 0) return byte;
        if (machineEndRequested()) return -1;
        double wait_ms = kReadSliceMs;
        if (timeout_ms >= 0) {
            const double left_ms = timeout_ms - (web_now_ms() - start_ms);
            if (left_ms <= 0) return -2;
            wait_ms = left_ms;
        }
        web::wait(wait_ms);
    }
}

// A page has no job control and its text screen keeps its size: nothing to
// install and no redraw ever asked for.
void terminalInstallJobControlHandlers() {}
bool terminalTakeRedrawRequest() {
    return false;
}
int terminalColumns() {
    return 80;
}

// The keys left in the page's queue end with the run; no shell reads them.
void terminalDropEscapeSequences() {}

}  // namespace platform
