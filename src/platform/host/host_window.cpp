// The SDL window: each composed frame is scaled with even pixels
// (MonitorScaler: every column and every scanline the same footprint) to the
// largest 4:3 rectangle the window holds, uploaded to a streaming texture of
// that size, and drawn one to one, centred, black around it. Only the rows
// that changed since the frame before are scaled and uploaded again.
//
// Where the OpenGL renderer turns out to be a software rasteriser (llvmpipe,
// softpipe, swrast: virtual machines, remote desktops, Xvfb), it is replaced
// by SDL's software renderer, which scales the small picture far more
// cheaply than a rasterised textured quad.
#include "host_window.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

constexpr int kDefaultWindowWidthPx = 960;
constexpr int kDefaultWindowHeightPx = 720;

// An OpenGL renderer whose GL is drawn by the CPU.
bool isSoftwareRasteriser(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return false;
    constexpr unsigned int kGlRenderer = 0x1F01;
    const auto* name = reinterpret_cast<const char*>(get_string(kGlRenderer));
    if (name == nullptr) return false;
    for (const char* soft : {"llvmpipe", "softpipe", "swrast"}) {
        if (std::strstr(name, soft) != nullptr) return true;
    }
    return false;
}

// The host can draw OpenGL on a GPU at all: a DRM render node or NVIDIA's
// device is there for this user, and Mesa is not told to draw in software.
// Without one any GL would be a software rasteriser, and merely loading it
// to ask costs tens of megabytes.
bool hostMayHaveGpu() {
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced != nullptr && *forced != '\0' && std::strcmp(forced, "0") != 0) return false;
    for (int node = 128; node < 136; ++node) {
        const std::string path = "/dev/dri/renderD" + std::to_string(node);
        if (access(path.c_str(), R_OK | W_OK) == 0) return true;
    }
    return access("/dev/nvidia0", R_OK | W_OK) == 0;
}

}  // namespace

bool HostWindow::open(const HostScreenOptions& options) {
    const int width = options.window_width_px > 0 ? options.window_width_px : kDefaultWindowWidthPx;
    const int height =
        options.window_height_px > 0 ? options.window_height_px : kDefaultWindowHeightPx;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_.reset(SDL_CreateWindow("Demo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                   height, flags));
    if (!window_) return false;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    renderer_.reset(createRenderer(options.vsync));
    if (!renderer_) {
        window_.reset();
        return false;
    }
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer_.get());
    SDL_RenderPresent(renderer_.get());
    return true;
}

SDL_Renderer* HostWindow::createRenderer(bool vsync) {
    const Uint32 vsync_flag = vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    // A render driver the user chose (SDL_RENDER_DRIVER) is taken as it is.
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool user_choice = chosen != nullptr && *chosen != '\0';
    SDL_Renderer* renderer = nullptr;
    if (user_choice || hostMayHaveGpu()) {
        renderer = SDL_CreateRenderer(window_.get(), -1, vsync_flag);
        if (renderer != nullptr && !user_choice && isSoftwareRasteriser(renderer)) {
            SDL_DestroyRenderer(renderer);
            renderer = nullptr;
        }
    }
    if (renderer == nullptr) {
        // The software renderer draws into the window's own framebuffer,
        // not through GL.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer = SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window_.get(), -1, 0);
    return renderer;
}

void HostWindow::close() {
    texture_.reset();
    renderer_.reset();
    window_.reset();
    texture_width_px_ = 0;
    texture_height_px_ = 0;
}

bool HostWindow::present(const MonitorPicture& picture, MonitorRows changed,
                         HostScreenCapture* capture, const std::function<void()>& hook) {
    SDL_Renderer* renderer = renderer_.get();
    int output_w = 0;
    int output_h = 0;
    SDL_GetRendererOutputSize(renderer, &output_w, &output_h);
    const PixelSize size = largestFourByThree(output_w, output_h);
    if (size.width_px <= 0 || picture.width_px <= 0) return false;
    if (!texture_ || texture_width_px_ != size.width_px || texture_height_px_ != size.height_px) {
        texture_.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                         SDL_TEXTUREACCESS_STREAMING, size.width_px,
                                         size.height_px));
        if (!texture_) return false;
        texture_width_px_ = size.width_px;
        texture_height_px_ = size.height_px;
        scaled_xrgb_.assign(static_cast<size_t>(size.width_px) * size.height_px, 0);
        texture_stale_ = true;
    }
    const int pitch = size.width_px * static_cast<int>(sizeof(uint32_t));
    if (texture_stale_) {
        scaler_.scale(picture.pixels_xrgb.data(), picture.width_px, picture.height_px,
                      scaled_xrgb_.data(), size.width_px, size.height_px);
        SDL_UpdateTexture(texture_.get(), nullptr, scaled_xrgb_.data(), pitch);
        texture_stale_ = false;
    } else if (changed.first_row < changed.end_row) {
        const MonitorRows rows = scaler_.scaleRows(
            picture.pixels_xrgb.data(), picture.width_px, picture.height_px, scaled_xrgb_.data(),
            size.width_px, size.height_px, changed.first_row, changed.end_row);
        if (rows.first_row < rows.end_row) {
            const SDL_Rect band{0, rows.first_row, size.width_px, rows.end_row - rows.first_row};
            SDL_UpdateTexture(texture_.get(), &band,
                              &scaled_xrgb_[static_cast<size_t>(rows.first_row) * size.width_px],
                              pitch);
        }
    }
    const SDL_Rect target{(output_w - size.width_px) / 2, (output_h - size.height_px) / 2,
                          size.width_px, size.height_px};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture_.get(), nullptr, &target);
    if (capture != nullptr) readBack(output_w, output_h, target, *capture);
    if (hook) hook();
    SDL_RenderPresent(renderer);
    return true;
}

void HostWindow::readBack(int output_w, int output_h, const SDL_Rect& target,
                          HostScreenCapture& capture) {
    capture.pixels_xrgb.assign(static_cast<size_t>(output_w) * output_h, 0);
    capture.valid = SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_RGB888,
                                         capture.pixels_xrgb.data(),
                                         output_w * static_cast<int>(sizeof(uint32_t))) == 0;
    capture.output_width_px = output_w;
    capture.output_height_px = output_h;
    capture.picture_x_px = target.x;
    capture.picture_y_px = target.y;
    capture.picture_width_px = target.w;
    capture.picture_height_px = target.h;
}

}  // namespace platform
