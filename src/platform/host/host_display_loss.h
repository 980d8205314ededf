// Losing the X server while the window is up (the server ends, the remote
// session drops). Xlib's own answer is to print a line and call exit(1) on
// the thread that saw the broken connection, the screen thread, which would
// tear the process down under the program's feet.
#pragma once

#include <functional>

namespace platform {

// On the screen thread, once SDL's video is up: with SDL's X11 driver, a
// broken connection says "demo: lost the display (...)" on standard error,
// calls `on_lost` on the thread that saw it, and then holds that thread for
// good instead of returning into Xlib, which would end the process. Nothing
// to do with other drivers.
void watchDisplayConnection(std::function<void()> on_lost);

}  // namespace platform
