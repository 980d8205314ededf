// The sound kit: module playback, sound output, its set-up menu, the
// display-synchronised frame timer, error codes and texts.
//
// Every operation returns a success flag (non-zero is success) unless stated
// otherwise, and keeps the code of its last failure for kitLastError().
// Playback is libxmp, output is the host's sound device (kit_output.h: SDL2
// audio natively, Web Audio in a page), or no sound at all, which still
// plays the song on the clock so that position and row advance.
#pragma once

#include <cstdint>

namespace platform {

struct KitModule;                    // a loaded module
using KitModuleHandle = KitModule*;  // null: none
using KitPlayHandle = uint32_t;      // 0: none

using KitCallback = void (*)();

struct KitPlayStatus {
    uint32_t position = 0;  // 0-based index into the order list
    uint32_t pattern = 0;   // pattern number playing at that position
    uint32_t row = 0;       // 0-based row within the pattern
    uint32_t loop_count = 0;
};

// Error codes. 0 is "no error".
enum KitError : int {
    kKitOk = 0,
    kKitErrNoDevice,      // the chosen output could not be opened
    kKitErrFileNotFound,  // module file not found
    kKitErrFileRead,      // module file could not be read
    kKitErrNotModule,     // not a module file
    kKitErrOutOfMemory,
    kKitErrInvalidHandle,
    kKitErrNotInitialised,
    kKitErrTimer,     // the timer could not be set or removed
    kKitErrTerminal,  // the set-up menu could not use the terminal
    kKitErrUndefined,
    kKitErrBadModule,       // a module file libxmp recognised but could not load
    kKitErrModuleTooLarge,  // larger than any module could be (kKitMaxModuleBytes)
};

// The largest module file the kit reads: 256 MiB. Real XM modules run from
// kilobytes to a few tens of megabytes (the format allows 128 instruments of
// up to 16 samples each, and songs that fill that are rare); a file far
// above that is not a module, and refusing it before it is read keeps the
// kit's memory bounded whatever the file holds.
constexpr long long kKitMaxModuleBytes = 256LL * 1024 * 1024;

int kitStartup();
int kitSetupMenu();
uint32_t kitDisplayRefreshRate();  // thousandths of a hertz; 0: cannot time
int kitInit();
// The timer's callbacks run as interrupt handlers do: one at a time, and on
// either of two threads. On a clock that runs events (the virtual clock, a
// web page's) they run on the program's thread as the clock passes their
// time. On the native real clock they run on the kit's timer thread, or,
// when one falls due while the program's thread sleeps in a wait for the
// retrace, on the program's thread as it wakes, before its read of the port
// is answered. So a callback touches only what it shares with the program
// as an interrupt handler would (an atomic count), takes no lock, and
// returns quickly; once kitRemoveTimerCallbacks returns, none runs.
int kitSetTimerCallbacks(uint32_t rate_mhz, int display_sync, KitCallback before_retrace,
                         KitCallback at_retrace, KitCallback in_retrace);
int kitRemoveTimerCallbacks();
KitModuleHandle kitLoadModule(const char* file_name);
KitPlayHandle kitPlayModule(KitModuleHandle module, int loop_song);
int kitGetPlayStatus(KitPlayHandle play, KitPlayStatus* status);
int kitSetMusicVolume(KitPlayHandle play, unsigned volume);  // 0..64
int kitStopModule(KitPlayHandle play);
int kitFreeModule(KitModuleHandle module);
int kitClose();
int kitLastError();
const char* kitErrorText(int code);

}  // namespace platform
