// Recording a run (--capture): every composed display frame at its true time
// and the song's audio, written to FILE.mp4 (H.264 + AAC, yuv420p, through an
// ffmpeg child process), to a lossless master FILE.mkv (H.264 at quantiser 0 in RGB, and FLAC),
// or to
// a folder of PNG frames plus a WAV file. Every frame is scaled with even
// pixels to the capture's size. Recording runs on the virtual clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class CaptureCodec { Standard, Lossless };

struct CaptureSettings {
    // The frames' size. The picture fills it; where it is not 4:3 the
    // pixels are not square, and the files say so (their pixel aspect).
    int width_px = 960;
    int height_px = 720;
    CaptureCodec codec = CaptureCodec::Standard;
};

// --capture-size: "720p", "1080p", "1440p" or "4k" (4:3 frames 720, 1080,
// 1440 or 2160 lines high) or WIDTHxHEIGHT (even numbers, 320x240 to
// 7680x4320). False with a one-line reason.
bool parseCaptureSize(std::string_view text, CaptureSettings& settings, std::string& error);
// --capture-codec: "standard" or "lossless".
bool parseCaptureCodec(std::string_view text, CaptureSettings& settings, std::string& error);
// The pixel aspect (width to height of one pixel, in lowest terms) that shows
// frames of the settings' size at 4:3.
void capturePixelAspect(const CaptureSettings& settings, uint32_t& aspect_x, uint32_t& aspect_y);

// Prepare the recorder before the run starts (checks ffmpeg and the target,
// attaches a monitor sink, arranges for the audio to be kept). Returns false
// with a one-line reason in `error`.
bool recorderStart(const std::string& path, std::string& error,
                   const CaptureSettings& settings = {});

// Finish at the end of the run: on success the target is complete under its
// final name; otherwise nothing is left looking complete. Returns false with
// a one-line reason in `error` when writing failed.
bool recorderFinish(bool run_ok, std::string& error);

bool recorderActive();

// A screenshot: the monitor picture (0x00RRGGBB) as a PNG of the default capture size (960x720,
// scaled with even pixels, square pixels) in `folder`, under the first of
// undertow-0001.png ... undertow-9999.png not taken there (an existing file
// is never replaced). True with the file's path in `saved`; false with a
// one-line reason in `error`.
bool saveScreenshot(const std::vector<uint32_t>& pixels_xrgb, int width_px, int height_px,
                    const std::string& folder, std::string& saved, std::string& error);

}  // namespace platform
