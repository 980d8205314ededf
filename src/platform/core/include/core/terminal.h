// The terminal on standard input and output: key mode (non-canonical, no
// echo) for the set-up menu and the key test, restored on every way out with
// TCSANOW, so that keys typed and not read stay for the shell.
#pragma once

#include <string>

namespace platform {

bool terminalInputIsTty();
bool terminalOutputIsTty();

// Clear the text screen: cursor home and erase, written only when standard
// output is a terminal. Both the BIOS's text mode set and "cls" do this.
void terminalClearScreen();

// Non-canonical, no-echo mode on a terminal input (nothing on a pipe).
// Idempotent; the first call saves the settings to restore.
void terminalEnterKeyMode();
// Key mode is on (entered and not yet restored).
bool terminalKeyModeActive();
// Put back the saved settings. Async-signal-safe; idempotent.
void terminalRestore();

// A byte is waiting on standard input (left unread). False at end of input.
bool terminalByteWaiting();
// Read one byte: 0..255, -1 at end of input or on error, -2 after timeout_ms
// (a negative timeout waits for ever), kTerminalRedraw when a redraw was
// asked for while it waited (see terminalTakeRedrawRequest).
constexpr int kTerminalRedraw = -3;
int terminalReadByte(int timeout_ms);

// Ctrl-Z and fg, and a resized terminal, on a terminal input: the terminal
// is given back while the process is stopped and key mode comes back after;
// both ask for a redraw. Nothing on a pipe.
void terminalInstallJobControlHandlers();
// Wakes a read that waits on a terminal input, which then sees the
// machine's end request (an ending signal does this by itself; another
// thread asking for the end calls this). Async-signal-safe.
void terminalWakeReader();
// A redraw was asked for since the last call (the flag is cleared).
bool terminalTakeRedrawRequest();
// The width of the terminal on standard output; 80 when it cannot be told.
int terminalColumns();

// On the way out, before terminalRestore: escape sequences waiting on the
// terminal input (a lone Esc, arrows, function keys) are taken out; other
// keys stay for the shell.
void terminalDropEscapeSequences();
// `input` without its escape sequences (ESC, ESC [ ... final, ESC O final).
std::string withoutEscapeSequences(const std::string& input);

}  // namespace platform
