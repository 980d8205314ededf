// The SDL window and its renderer, as the screen thread drives them: open,
// present a composed picture, close. Only the screen thread touches it.
#pragma once

#include <SDL.h>

#include <functional>
#include <memory>
#include <vector>

#include "host/host_screen.h"
#include "host/host_screen_testing.h"
#include "vga/monitor.h"
#include "vga/monitor_scale.h"

namespace platform {

class HostWindow {
  public:
    // Opens the window and its renderer; false (and nothing open) when SDL
    // could make neither.
    bool open(const HostScreenOptions& options);
    void close();
    bool isOpen() const { return window_ != nullptr; }

    // Draws the picture into the largest 4:3 rectangle of the window, scaled
    // with even pixels, redoing only the rows in `changed` (the rows that
    // differ from the picture presented before; all of them after a change
    // of size). With
    // `capture` the output is read back into it before it is shown; `hook`
    // runs just before the present. False when the picture could not be
    // drawn (no texture for it).
    bool present(const MonitorPicture& picture, MonitorRows changed, HostScreenCapture* capture,
                 const std::function<void()>& hook);

  private:
    struct WindowDeleter {
        void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    };
    struct RendererDeleter {
        void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    };
    struct TextureDeleter {
        void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
    };

    SDL_Renderer* createRenderer(bool vsync);
    void readBack(int output_w, int output_h, const SDL_Rect& target, HostScreenCapture& capture);

    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture_;
    // The picture scaled to the texture's size, which is the 4:3 rectangle's.
    MonitorScaler scaler_;
    std::vector<uint32_t> scaled_xrgb_;
    int texture_width_px_ = 0;
    int texture_height_px_ = 0;
    bool texture_stale_ = true;  // the whole texture is to be made again
};

}  // namespace platform
