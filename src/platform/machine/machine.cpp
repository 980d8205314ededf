// The machine's start-up in a fixed order.
//
// machineStart brings the pieces up in this order, each registering its own
// undoing on the exit list as it succeeds: the signal handlers (before any
// SDL start, so that SDL never takes them), the terminal's key mode, the
// virtual clock for offline runs, the host screen, the trace file, the
// recorder. machineExit runs the list last-registered first, so the
// recording and the trace are finished while the window still exists and the
// terminal is given back last.
//
// Before any of it, the trace's path is checked against the content: a
// trace never replaces the song or a picture (the same file by device and
// inode, whatever name reaches it).
#include "machine/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/clock.h"
#include "core/dos_file.h"
#include "core/life.h"
#include "core/terminal.h"
#include "host/host_screen.h"
#include "kit/kit_host.h"
#include "recorder/recorder.h"
#include "trace/frame_trace.h"
#include "vga/vga_model.h"

namespace platform {
namespace {

MachineOptions current_options;
// The folder the program was started in, before --content moved it.
std::string start_folder;

// F12 in the window: a screenshot in the folder the program was started in.
void saveScreenshotNoticed(const std::vector<uint32_t>& pixels_xrgb, int width_px, int height_px) {
    std::string saved;
    std::string error;
    if (saveScreenshot(pixels_xrgb, width_px, height_px, start_folder, saved, error)) {
        std::fprintf(stderr, "demo: screenshot saved as %s\n", saved.c_str());
    } else {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
    }
}

// A failed trace or recording must not look like a good run.
void reportOutputFailure(const std::string& error) {
    std::fprintf(stderr, "demo: %s\n", error.c_str());
    machineFailStatus();
}

// `path` as an absolute path from the present folder (empty stays empty).
std::string absoluteFromHere(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    std::string text = absolute.string();
    // Keep a trailing '/' (it makes a capture a folder).
    if (path.back() == '/' && text.back() != '/') text += '/';
    return text;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The content's file that `path` names (the song, or a file of the picture
// folder, in any letter case), or "" when it names none of them.
std::string contentFileAt(const std::string& path) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return "";
    struct stat file {};
    const std::string song = dosResolvePath("DEMO.XM");
    if (!song.empty() && stat(song.c_str(), &file) == 0 && sameFile(file, target)) return song;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name != "img" || !entry.is_directory(ec)) continue;
        for (const auto& picture : std::filesystem::directory_iterator(entry.path(), ec)) {
            if (stat(picture.path().c_str(), &file) == 0 && sameFile(file, target))
                return picture.path().lexically_normal().string();
        }
    }
    return "";
}

}  // namespace

bool machineEnterContent(MachineOptions& options, std::string& error) {
    std::error_code ec;
    start_folder = std::filesystem::current_path(ec).string();
    if (options.content_path.empty()) return true;
    options.trace_path = absoluteFromHere(options.trace_path);
    options.capture_path = absoluteFromHere(options.capture_path);
    if (chdir(options.content_path.c_str()) != 0) {
        error = "cannot use --content " + options.content_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

const MachineOptions& machineOptions() {
    return current_options;
}

bool machineStart(const MachineOptions& options, std::string& error) {
    current_options = options;
    if (!current_options.trace_path.empty()) {
        const std::string content = contentFileAt(current_options.trace_path);
        if (!content.empty()) {
            error = "--trace " + current_options.trace_path + " would overwrite the demo's own " +
                    content + "; name another file";
            return false;
        }
    }
    if (!current_options.capture_path.empty()) current_options.offline = true;
    if (current_options.offline) current_options.headless = true;

    installEndSignalHandlers();
    if (current_options.setup == SetupMode::Accept) kitHostAcceptSetupDefaults();

    terminalEnterKeyMode();
    atMachineExit(terminalRestore);
    // Runs before the restore: the list runs last-registered first.
    atMachineExit(terminalDropEscapeSequences);
    terminalInstallJobControlHandlers();

    if (current_options.offline) {
        useVirtualClock();
        vga::resetAdapter();
        setMachineTimeLimit(
            static_cast<TimeNs>(current_options.limit_seconds * static_cast<double>(kNsPerSecond)));
    }

    kitHostSetDeviceBufferFrames(current_options.audio_buffer_frames);

    HostScreenOptions screen;
    screen.headless = current_options.headless;
    screen.fullscreen = current_options.fullscreen;
    screen.window_width_px = current_options.window_width_px;
    screen.window_height_px = current_options.window_height_px;
    screen.vsync = current_options.vsync;
    if (start_folder.empty()) {
        std::error_code ec;
        start_folder = std::filesystem::current_path(ec).string();
    }
    hostScreenSetScreenshotHandler(saveScreenshotNoticed);
    if (!hostScreenStart(screen, error)) return false;
    atMachineExit(hostScreenStop);

    if (!current_options.trace_path.empty()) {
        if (!traceOpen(current_options.trace_path, error)) {
            // An ending signal while the open waited (a FIFO with no reader
            // yet) ends the run as one during the show does.
            if (machineEndingSignal() != 0) machineExit(0);
            return false;
        }
        atMachineExit([] {
            std::string trace_error;
            if (!traceClose(trace_error)) reportOutputFailure(trace_error);
        });
    }

    if (!current_options.capture_path.empty()) {
        CaptureSettings capture;
        if (current_options.capture_width_px > 0) {
            capture.width_px = current_options.capture_width_px;
            capture.height_px = current_options.capture_height_px;
        }
        if (current_options.capture_lossless) capture.codec = CaptureCodec::Lossless;
        if (!recorderStart(current_options.capture_path, error, capture)) return false;
        atMachineExit([] {
            std::string recorder_error;
            if (!recorderFinish(machineExitStatus() == 0, recorder_error))
                reportOutputFailure(recorder_error);
        });
    }
    return true;
}

}  // namespace platform
