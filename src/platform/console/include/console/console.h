// The console the DOS program printed to and read keys from: the terminal
// (standard input and output) together with the host window's keys.
#pragma once

namespace platform {

// Make standard output unbuffered.
void consoleSetUnbuffered();
// printf to standard output.
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What the command interpreter's "cls" did: clear the text screen. Runs no
// shell; writes the terminal's clear sequence when standard output is a
// terminal, nothing otherwise.
void consoleClearScreen();
// A key is waiting (in the window, on the terminal, or an ending signal was
// received); the key is left unread.
bool consoleKeyWaiting();
// Read one key without echo, waiting for it; returns its character code
// (27 for Esc). An arrow or other key the terminal sends as an escape
// sequence is read whole and returns 0, as an extended key began on DOS; an
// Esc is a lone Esc byte. End of input reads as Esc.
int consoleReadKey();

}  // namespace platform
