// The X server's connection watched for its loss.
//
// SDL loads libX11 itself, so the program is not linked with it: its I/O
// error handler is set through the library SDL has loaded, by name. The
// handler may not return (Xlib would call exit), so it holds the thread that
// called it (the screen thread) for good: the machine's thread stops waiting
// for that thread and never touches SDL's video again, and the process ends
// through its own shut-down, with the sound closed, a recording removed and
// status 1.
#include "host_display_loss.h"

#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

// Xlib's types, by their shape: a display is only passed on.
using IoErrorHandler = int (*)(void* display);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler handler);

// Set by watchDisplayConnection on the screen thread before the handler is;
// read by the handler.
std::function<void()> lost_callback;
std::atomic<bool> lost{false};  // the connection broke; set by the first handler call

extern "C" int onDisplayIoError(void*) {
    if (!lost.exchange(true)) {
        const char* name = std::getenv("DISPLAY");
        const std::string server = name != nullptr && *name != '\0' ? std::string(" ") + name : "";
        std::fprintf(stderr, "demo: lost the display (the connection to the X server%s broke)\n",
                     server.c_str());
        if (lost_callback) lost_callback();
    }
    for (;;) pause();
}

}  // namespace

void watchDisplayConnection(std::function<void()> on_lost) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) return;
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    auto set_handler = reinterpret_cast<SetIoErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"));
    if (set_handler != nullptr) {
        lost_callback = std::move(on_lost);
        set_handler(onDisplayIoError);
    }
    dlclose(xlib);  // SDL holds it still
}

}  // namespace platform
