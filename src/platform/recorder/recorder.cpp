// Recording a run. The recorder is a monitor sink: every composed display
// frame reaches it on the run's thread, on the virtual clock, and goes to a
// video through ffmpeg (recorder_video.cpp) or to a folder of PNG frames
// (recorder_folder.cpp).
//
// A run that fails, or an encoder that fails, leaves only .part names, or
// nothing.
#include "recorder/recorder.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/life.h"
#include "kit/kit_host.h"
#include "recorder_recording.h"

namespace platform {
namespace rec {

namespace fs = std::filesystem;

// The writer's pool gets each buffer back when its last holder lets go, and the holders here are
// the queue, the writer's thread and `latest`. The pixels are copied before anything is queued, so
// the writer reads only its own buffer while the run goes on.
void Recording::onFrame(const MonitorPicture& picture) {
    // Into a buffer the writer has finished with: no fresh memory a frame.
    std::shared_ptr<std::vector<uint32_t>> pixels = writer->buffer(picture.pixels_xrgb.size());
    std::copy(picture.pixels_xrgb.begin(), picture.pixels_xrgb.end(), pixels->begin());
    FrameWriter::Picture copy{std::move(pixels), picture.width_px, picture.height_px};
    if (target == Target::Video) {
        // How long a picture stays is known only when the next one arrives, so the video gets the
        // previous picture here, once for each slot whose middle has passed by the new frame's
        // start. A picture that covers no slot's middle gets zero copies, which push ignores.
        writer->push(latest, slotter.slotsBefore(picture.frame_start_ns));
    } else {
        std::fprintf(times, "%lld %lld %lld %u\n", static_cast<long long>(png_index++),
                     static_cast<long long>(picture.frame_start_ns),
                     static_cast<long long>(picture.retrace_start_ns), picture.frame_rate_mhz);
        // A folder takes each frame exactly once, whatever its length. push waits while the queue
        // is full, so a slow writer holds up the run's thread instead of losing frames.
        writer->push(copy, 1);
    }
    latest = std::move(copy);
    progress.update(picture.frame_start_ns);
    // A dead encoder cannot be helped: end the run now rather than at the
    // end of the song.
    if (!end_asked && writerFailed()) {
        // Frames may still arrive after the request, so the flag keeps it to one.
        end_asked = true;
        requestMachineEnd();
    }
}

// `what` is joined on directly after "it already exists", so it brings its own leading space, as
// in " and is not an empty folder".
std::string alreadyThere(const std::string& path, const char* what) {
    return "cannot record to " + path + ": it already exists" + what +
           ", and the demo overwrites nothing (name a new one, or remove it first)";
}

// Looks at the parent, since the path itself is yet to be made: clips/run.mp4 checks clips, and a
// bare run.mp4 checks the current folder. Making an entry in a folder needs both write and search
// permission, hence W_OK with X_OK.
bool folderWritable(const fs::path& path, std::string& error) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "cannot record to " + path.string() + ": the folder " + folder.string() +
                " does not exist";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "cannot record to " + path.string() + ": the folder " + folder.string() +
                " is not writable (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// The error_code overload keeps a missing or stubborn file from throwing; the result is dropped.
void removeQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void notice(const std::string& line) {
    std::fprintf(stderr, "demo: %s\n", line.c_str());
}

// The text says the partial files are gone, so call it after the cleaning, as finishFolder does.
void noticeCutShort(const Recording& r) {
    notice("the run was cut short, so " + r.final_path +
           " was not written (its partial files are removed)");
}

}  // namespace rec

namespace {

// Changes A to Z only, whatever the locale; other bytes pass through as they are.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Names are compared with lowered text, so an entry must be spelled in lower case to be found.
struct NamedSize {
    const char* name;
    int width_px;
    int height_px;
};
// 4:3 frames at the heights video sites name their sizes by.
constexpr NamedSize kNamedSizes[] = {
    {"720p", 960, 720},
    {"1080p", 1440, 1080},
    {"1440p", 1920, 1440},
    {"4k", 2880, 2160},
};
// These limits hold for WIDTHxHEIGHT only; a named size is taken from the table without passing
// them.
constexpr int kMinWidthPx = 320;
constexpr int kMinHeightPx = 240;
constexpr int kMaxWidthPx = 7680;
constexpr int kMaxHeightPx = 4320;

// Five digits at most keep the value at 99999 or below, so the sum cannot overflow an int. Signs
// and spaces fail. `value` may be half filled on failure ("12a" leaves 12), so use it only after
// true.
bool parseDimension(std::string_view text, int& value) {
    if (text.empty() || text.size() > 5) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Euclid's method; the result is 0 only when both arguments are 0, which capturePixelAspect tests
// for.
uint32_t greatestCommonDivisor(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

namespace fs = std::filesystem;

// At most one recording at a time. The monitor is handed a bare pointer to it, so it must be
// detached before this is reset.
std::unique_ptr<rec::Recording> active;

}  // namespace

bool parseCaptureSize(std::string_view text, CaptureSettings& settings, std::string& error) {
    const std::string lower = lowerCase(std::string(text));
    for (const NamedSize& size : kNamedSizes) {
        if (lower == size.name) {
            settings.width_px = size.width_px;
            settings.height_px = size.height_px;
            return true;
        }
    }
    // Splits at the first x; a second one lands in the height and fails there as a non-digit. The
    // text is already lowered, so 1280X960 works too.
    const size_t x = lower.find('x');
    int w = 0;
    int h = 0;
    // The tests run left to right, so the halves are cut only once an x is found and the ranges
    // see only parsed numbers. Both sides must be even because the yuv420p conversion takes pixels
    // in 2x2 blocks: 1280x960 passes, 1281x960 does not. `settings` stays untouched on failure.
    if (x == std::string::npos || !parseDimension(std::string_view(lower).substr(0, x), w) ||
        !parseDimension(std::string_view(lower).substr(x + 1), h) || w % 2 != 0 || h % 2 != 0 ||
        w < kMinWidthPx || h < kMinHeightPx || w > kMaxWidthPx || h > kMaxHeightPx) {
        error = "--capture-size wants 720p, 1080p, 1440p, 4k or WIDTHxHEIGHT (even numbers, " +
                std::to_string(kMinWidthPx) + "x" + std::to_string(kMinHeightPx) + " to " +
                std::to_string(kMaxWidthPx) + "x" + std::to_string(kMaxHeightPx) + "), not '" +
                std::string(text) + "'";
        return false;
    }
    settings.width_px = w;
    settings.height_px = h;
    return true;
}

// Matches exact lower case, unlike the sizes. Whether lossless suits the file's name is checked in
// recorderStart, where the name is known.
bool parseCaptureCodec(std::string_view text, CaptureSettings& settings, std::string& error) {
    if (text == "standard") {
        settings.codec = CaptureCodec::Standard;
    } else if (text == "lossless") {
        settings.codec = CaptureCodec::Lossless;
    } else {
        error = "--capture-codec wants standard or lossless, not '" + std::string(text) + "'";
        return false;
    }
    return true;
}

void capturePixelAspect(const CaptureSettings& settings, uint32_t& aspect_x, uint32_t& aspect_y) {
    // Shown at 4:3, a frame of W x H has pixels (4 / W) : (3 / H) = 4H : 3W.
    aspect_x = 4u * static_cast<uint32_t>(settings.height_px);
    // For 1920x1080 this gives 4320:5760, and the common divisor 1440 reduces it to 3:4; 1440x1080
    // gives 4320:4320, so square pixels.
    aspect_y = 3u * static_cast<uint32_t>(settings.width_px);
    const uint32_t d = greatestCommonDivisor(aspect_x, aspect_y);
    if (d == 0) {
        aspect_x = aspect_y = 1;
        return;
    }
    aspect_x /= d;
    aspect_y /= d;
}

bool recorderStart(const std::string& path, std::string& error, const CaptureSettings& settings) {
    if (active) {
        error = "a recording is already running";
        return false;
    }
    std::string target = path;
    // Noted before the slashes are stripped, because it decides the kind of target: "run.mp4/" is
    // a folder named run.mp4. A lone "/" is left as it is.
    const bool trailing_slash = target.size() > 1 && target.back() == '/';
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (target.empty()) {
        error = "--capture wants a file or folder name";
        return false;
    }
    // A name with an extension is a video in the container the extension
    // names; a folder is a name without one, or any name ending in '/'.
    const std::string extension =
        trailing_slash ? std::string() : fs::path(target).extension().string();
    // From here a null container means a folder, since an extension with no container is refused
    // just below.
    const rec::Container* container = extension.empty() ? nullptr : rec::containerFor(extension);
    if (!extension.empty() && container == nullptr) {
        error = "cannot record to " + target +
                ": ffmpeg's containers here are .mp4, .mkv, .webm and .mov; " +
                "for a folder of pictures give a name without an extension, or end it with /";
        return false;
    }
    // The extension is lowered for this test, so FILE.MKV counts as Matroska as well.
    if (settings.codec == CaptureCodec::Lossless &&
        (container == nullptr || lowerCase(extension) != ".mkv")) {
        error =
            "cannot record to " + target +
            ": the lossless master is lossless H.264 and FLAC in Matroska, so name it FILE.mkv" +
            (container == nullptr ? " (a folder of PNG pictures is lossless already)" : "");
        return false;
    }
    // A dead encoder must show up as a failed write, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    // Held locally until the start succeeds, so a failed start leaves `active` empty and another
    // can be tried.
    auto r = std::make_unique<rec::Recording>();
    r->final_path = target;
    r->settings = settings;
    capturePixelAspect(settings, r->aspect_x, r->aspect_y);
    r->target = container != nullptr ? rec::Target::Video : rec::Target::Folder;
    r->container = container;
    const bool started =
        r->target == rec::Target::Video ? rec::startVideo(*r, error) : rec::startFolder(*r, error);
    if (!started) {
        // The start may have listed its partial files before it failed; a later emergency must not
        // remove what then stands under those names.
        rec::forgetEmergencyRemovals();
        return false;
    }
    active = std::move(r);
    // Attached last, since onFrame uses the writer and the times file that the start sets up.
    attachMonitorSink(active.get());
    return true;
}

// With no recording there is nothing to finish, which counts as success.
bool recorderFinish(bool run_ok, std::string& error) {
    if (!active) return true;
    // Detached first, so that no frame is pushed while the writer is being closed.
    detachMonitorSink(active.get());
    active->progress.clear();
    kitHostSetWavOutput("");
    kitHostSetWavTap({});
    const bool ok = active->target == rec::Target::Video
                        ? rec::finishVideo(*active, run_ok, error)
                        : rec::finishFolder(*active, run_ok, error);
    active.reset();
    // Forgotten only after the finish, so an emergency during it can still remove the partial
    // files.
    rec::forgetEmergencyRemovals();
    return ok;
}

bool recorderActive() {
    return active != nullptr;
}

}  // namespace platform
