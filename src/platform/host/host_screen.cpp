// The host screen: an SDL2 window showing the composed VGA picture, or
// nothing at all when headless.
//
// The window is a monitor sink. It opens when the adapter enters a graphics
// mode and closes when it returns to text mode, where the terminal is the
// screen. How it draws a frame is host_window.cpp's; which keys count is
// host_keys.cpp's. The screen thread and its mailbox are
// host_screen_thread.h and .cpp.
//
// The VGA model's retrace is the program's only pace, so nothing here may
// hold up the thread that runs the machine. All of SDL's video lives on a
// screen thread of its own: it creates the window and the renderer, pumps
// the window's events and presents. The machine's thread only leaves the
// newest composed frame in a one-frame mailbox and goes on. With vsync (the
// default) a present waits for the host's vertical blank on the screen
// thread alone; a frame that arrives meanwhile replaces the one waiting, so
// where the rates differ a frame is shown twice or skipped, and the picture
// never tears. With --vsync off frames are presented as soon as they come.
//
// The screen thread presents only what changed: a frame equal to the one on
// screen is not uploaded or presented again, unless the window was exposed
// or resized.
//
// Keys pressed in the window queue up for the program's key test; only keys
// that a PC keyboard puts in its buffer count. F12 is the window's own: it
// saves a screenshot through the handler the machine set, and the program
// never sees it. Closing the window counts as a
// key (Esc) and also asks the machine to end.
//
// This file is the machine's side: the host screen's functions over the one
// screen thread.
#include "host/host_screen.h"

#include <cstdlib>
#include <string>

#include "host_screen_thread.h"
#include "vga/vga_model.h"

namespace platform {
namespace {

using hostscreen::ScreenThread;

struct HostScreen {
    bool started = false;
    bool windowed = false;
    ScreenThread screen;
};

// Never destroyed: it owns the screen thread, which an exit() on another
// thread must not find joinable in a destructor.
HostScreen& hostScreen() {
    static HostScreen& screen = *new HostScreen;
    return screen;
}

// A display server is named in the environment, or a video driver is chosen
// explicitly (which SDL then checks itself).
bool displayInEnvironment() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

bool hostScreenStart(const HostScreenOptions& options, std::string& error) {
    HostScreen& host = hostScreen();
    hostScreenStop();
    host.started = true;
    if (options.headless) return true;
    if (!displayInEnvironment()) {
        // Said before SDL is asked: its back ends would print complaints of
        // their own on the way to the offscreen driver.
        error = "no display available (neither DISPLAY nor WAYLAND_DISPLAY is set); use --headless";
        host.started = false;
        return false;
    }
    if (!host.screen.start(options, error)) {
        host.started = false;
        return false;
    }
    host.windowed = true;
    attachMonitorSink(&host.screen);
    if (vga::graphicsMode()) host.screen.setWindowWanted(true);
    return true;
}

void hostScreenStop() {
    HostScreen& host = hostScreen();
    if (!host.started) return;
    if (host.windowed) {
        detachMonitorSink(&host.screen);
        host.screen.stop();
    }
    host.windowed = false;
    host.started = false;
}

bool hostScreenKeyWaiting() {
    HostScreen& host = hostScreen();
    return host.windowed && host.screen.keyWaiting();
}

int hostScreenTakeKey() {
    HostScreen& host = hostScreen();
    return host.windowed ? host.screen.takeKey() : -1;
}

void hostScreenSetScreenshotHandler(ScreenshotHandler handler) {
    hostScreen().screen.setScreenshotHandler(std::move(handler));
}

bool hostScreenWindowOpen() {
    HostScreen& host = hostScreen();
    return host.windowed && host.screen.windowOpen();
}
void hostScreenRequestCapture() {
    hostScreen().screen.requestCapture();
}
const HostScreenCapture& hostScreenCapture() {
    return hostScreen().screen.capture();
}
void hostScreenSync() {
    HostScreen& host = hostScreen();
    if (host.windowed) host.screen.sync();
}
void hostScreenSetPresentHook(std::function<void()> hook) {
    hostScreen().screen.setPresentHook(std::move(hook));
}

}  // namespace platform
