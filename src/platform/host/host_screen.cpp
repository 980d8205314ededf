// The host screen: an SDL2 window showing the composed VGA picture, or
// nothing at all when headless.
//
// The window is a monitor sink. It opens when the adapter enters a graphics
// mode and closes when it returns to text mode, where the terminal is the
// screen. Each composed frame is uploaded to a streaming texture and drawn
// with nearest-pixel scaling into the largest 4:3 rectangle the window holds,
// centred, black around it. Presenting never waits for the host's vsync: the
// VGA model's retrace is the program's only pace.
//
// Keys pressed in the window queue up for the program's key test. Closing the
// window counts as a key (Esc) and also asks the machine to end.
#include "host/host_screen.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "core/life.h"
#include "host/host_screen_testing.h"
#include "vga/monitor.h"
#include "vga/vga_model.h"

namespace platform {
namespace {

constexpr int kDefaultWindowWidthPx = 960;
constexpr int kDefaultWindowHeightPx = 720;
constexpr int kEscKey = 27;

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

class HostWindow final : public MonitorSink {
  public:
    void onGraphicsMode(bool graphics) override {
        if (graphics) {
            open();
        } else {
            close();
        }
    }
    void onFrame(const MonitorPicture& picture) override {
        pollEvents();
        if (renderer_) present(picture);
    }

    void configure(const HostScreenOptions& options) { options_ = options; }
    bool isOpen() const { return window_ != nullptr; }

    void open() {
        if (window_) return;
        const int width =
            options_.window_width_px > 0 ? options_.window_width_px : kDefaultWindowWidthPx;
        const int height =
            options_.window_height_px > 0 ? options_.window_height_px : kDefaultWindowHeightPx;
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window_.reset(SDL_CreateWindow("Demo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       width, height, flags));
        if (!window_) return;
        // No SDL_RENDERER_PRESENTVSYNC: the host's refresh must not pace us.
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
        if (!renderer_) {
            window_.reset();
            return;
        }
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer_.get());
        SDL_RenderPresent(renderer_.get());
        close_reported_ = false;
    }

    void close() {
        texture_.reset();
        renderer_.reset();
        window_.reset();
        texture_width_px_ = 0;
        texture_height_px_ = 0;
    }

    void pollEvents() {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            switch (event.type) {
                case SDL_QUIT:
                    reportClose();
                    break;
                case SDL_WINDOWEVENT:
                    if (event.window.event == SDL_WINDOWEVENT_CLOSE) reportClose();
                    break;
                case SDL_KEYDOWN:
                    if (event.key.repeat == 0 && isBufferedKey(event.key.keysym.sym))
                        keys_.push_back(keyCode(event.key.keysym.sym));
                    break;
                default:
                    break;
            }
        }
    }

    std::deque<int>& keys() { return keys_; }
    HostScreenCapture& capture() { return capture_; }
    void requestCapture() { capture_requested_ = true; }

  private:
    // A PC keyboard puts a keystroke in its buffer for the keys that type
    // something or move (letters, digits, punctuation, Enter, Esc, Space,
    // Tab, Backspace, arrows, function and editing keys, the keypad), never
    // for a modifier or a lock key pressed alone; nor does SDL's window see
    // the keys of the window manager (the Alt of Alt-Tab comes alone).
    static bool isBufferedKey(SDL_Keycode sym) {
        switch (sym) {
            case SDLK_LSHIFT:
            case SDLK_RSHIFT:
            case SDLK_LCTRL:
            case SDLK_RCTRL:
            case SDLK_LALT:
            case SDLK_RALT:
            case SDLK_LGUI:
            case SDLK_RGUI:
            case SDLK_MODE:
            case SDLK_CAPSLOCK:
            case SDLK_NUMLOCKCLEAR:
            case SDLK_SCROLLLOCK:
            case SDLK_UNKNOWN:
                return false;
            default:
                return true;
        }
    }

    static int keyCode(SDL_Keycode sym) {
        if (sym == SDLK_KP_ENTER) return 13;
        if (sym >= 0 && sym < 128) return static_cast<int>(sym);
        return 0;
    }

    void reportClose() {
        if (close_reported_) return;
        close_reported_ = true;
        keys_.push_back(kEscKey);
        requestMachineEnd();
    }

    void present(const MonitorPicture& picture) {
        SDL_Renderer* renderer = renderer_.get();
        if (!texture_ || texture_width_px_ != picture.width_px ||
            texture_height_px_ != picture.height_px) {
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
            texture_.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                             SDL_TEXTUREACCESS_STREAMING, picture.width_px,
                                             picture.height_px));
            if (!texture_) return;
            texture_width_px_ = picture.width_px;
            texture_height_px_ = picture.height_px;
        }
        SDL_UpdateTexture(texture_.get(), nullptr, picture.pixels_xrgb.data(),
                          picture.width_px * static_cast<int>(sizeof(uint32_t)));
        int output_w = 0;
        int output_h = 0;
        SDL_GetRendererOutputSize(renderer, &output_w, &output_h);
        // The largest 4:3 rectangle that fits, centred.
        int w = std::min(output_w, output_h * 4 / 3);
        int h = w * 3 / 4;
        SDL_Rect target{(output_w - w) / 2, (output_h - h) / 2, w, h};
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture_.get(), nullptr, &target);
        if (capture_requested_) readBack(output_w, output_h, target);
        SDL_RenderPresent(renderer);
    }

    void readBack(int output_w, int output_h, const SDL_Rect& target) {
        capture_requested_ = false;
        capture_.pixels_xrgb.assign(static_cast<size_t>(output_w) * output_h, 0);
        capture_.valid = SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_RGB888,
                                              capture_.pixels_xrgb.data(),
                                              output_w * static_cast<int>(sizeof(uint32_t))) == 0;
        capture_.output_width_px = output_w;
        capture_.output_height_px = output_h;
        capture_.picture_x_px = target.x;
        capture_.picture_y_px = target.y;
        capture_.picture_width_px = target.w;
        capture_.picture_height_px = target.h;
    }

    HostScreenOptions options_;
    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture_;
    int texture_width_px_ = 0;
    int texture_height_px_ = 0;
    std::deque<int> keys_;
    bool close_reported_ = false;
    bool capture_requested_ = false;
    HostScreenCapture capture_;
};

struct HostScreen {
    bool started = false;
    bool video_initialised = false;
    HostWindow window;
};

HostScreen& hostScreen() {
    static HostScreen screen;
    return screen;
}

bool realDisplayDriver(const char* driver) {
    return driver != nullptr && std::strcmp(driver, "offscreen") != 0 &&
           std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "evdev") != 0;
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
    HostScreen& screen = hostScreen();
    hostScreenStop();
    screen.started = true;
    if (options.headless) return true;
    if (!displayInEnvironment()) {
        // Said before SDL is asked: its back ends would print complaints of
        // their own on the way to the offscreen driver.
        error = "no display available (neither DISPLAY nor WAYLAND_DISPLAY is set); use --headless";
        screen.started = false;
        return false;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("no display available (") + SDL_GetError() + "); use --headless";
        screen.started = false;
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!realDisplayDriver(driver)) {
        error = std::string("no display available (SDL video driver \"") +
                (driver ? driver : "none") + "\"); use --headless";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        screen.started = false;
        return false;
    }
    screen.video_initialised = true;
    screen.window.configure(options);
    attachMonitorSink(&screen.window);
    if (vga::graphicsMode()) screen.window.open();
    return true;
}

void hostScreenStop() {
    HostScreen& screen = hostScreen();
    if (!screen.started) return;
    detachMonitorSink(&screen.window);
    screen.window.close();
    if (screen.video_initialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    screen.video_initialised = false;
    screen.started = false;
}

void hostScreenPollEvents() {
    HostScreen& screen = hostScreen();
    if (screen.video_initialised) screen.window.pollEvents();
}

bool hostScreenKeyWaiting() {
    hostScreenPollEvents();
    return !hostScreen().window.keys().empty();
}

int hostScreenTakeKey() {
    hostScreenPollEvents();
    auto& keys = hostScreen().window.keys();
    if (keys.empty()) return -1;
    const int key = keys.front();
    keys.pop_front();
    return key;
}

bool hostScreenWindowOpen() {
    return hostScreen().window.isOpen();
}
void hostScreenRequestCapture() {
    hostScreen().window.requestCapture();
}
const HostScreenCapture& hostScreenCapture() {
    return hostScreen().window.capture();
}

}  // namespace platform
