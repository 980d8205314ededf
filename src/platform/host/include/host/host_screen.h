// The host screen: where the composed VGA picture is shown.
//
//  * window: an SDL2 window, opened when the program first enters a graphics
//    mode and closed when it returns to text mode (the terminal is the text
//    screen), scaled with sharp pixels to the largest 4:3 size that fits.
//  * headless: nothing is shown; frames are still composed (tests, offline).
//
// The host screen never paces the program; the VGA model does. The window
// lives on a thread of its own, which presents the newest composed frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct HostScreenOptions {
    bool headless = false;
    bool fullscreen = false;
    int window_width_px = 0;  // 0: a default size
    int window_height_px = 0;
    // Present at the host's vertical blank (tear-free) rather than at once.
    // Either way presenting never holds up the machine.
    bool vsync = true;
};

// Start the host screen. In window mode, checks that a real display is
// available (not SDL's offscreen or dummy driver); returns false with a one-line
// reason in `error` when there is none.
bool hostScreenStart(const HostScreenOptions& options, std::string& error);
void hostScreenStop();

// A key was pressed in the window (or the window was closed), and has not been
// taken with hostScreenTakeKey. Pumps events first.
bool hostScreenKeyWaiting();
// Take the oldest waiting key: returns its character code (27 for Esc, 13 for
// Enter, 0 for keys without one), or -1 when none is waiting.
int hostScreenTakeKey();

// F12 in the window saves a screenshot: the key is the window's own, never
// the program's, and the handler gets the monitor picture on screen
// (0x00RRGGBB, row-major, on the screen thread). Without a handler F12 does
// nothing.
using ScreenshotHandler =
    std::function<void(const std::vector<uint32_t>& pixels_xrgb, int width_px, int height_px)>;
void hostScreenSetScreenshotHandler(ScreenshotHandler handler);

}  // namespace platform
