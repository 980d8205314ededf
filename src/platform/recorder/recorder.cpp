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

void Recording::onFrame(const MonitorPicture& picture) {
    FrameWriter::Picture copy{std::make_shared<const std::vector<uint32_t>>(picture.pixels_xrgb),
                              picture.width_px, picture.height_px};
    if (target == Target::Video) {
        writer->push(latest, slotter.slotsBefore(picture.frame_start_ns));
    } else {
        std::fprintf(times, "%lld %lld %lld %u\n", static_cast<long long>(png_index++),
                     static_cast<long long>(picture.frame_start_ns),
                     static_cast<long long>(picture.retrace_start_ns), picture.frame_rate_mhz);
        writer->push(copy, 1);
    }
    latest = std::move(copy);
    progress.update(picture.frame_start_ns);
    // A dead encoder cannot be helped: end the run now rather than at the
    // end of the song.
    if (!end_asked && writerFailed()) {
        end_asked = true;
        requestMachineEnd();
    }
}

std::string alreadyThere(const std::string& path, const char* what) {
    return "cannot record to " + path + ": it already exists" + what +
           ", and the demo overwrites nothing (name a new one, or remove it first)";
}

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

void removeQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void notice(const std::string& line) {
    std::fprintf(stderr, "demo: %s\n", line.c_str());
}

void noticeCutShort(const Recording& r) {
    notice("the run was cut short, so " + r.final_path +
           " was not written (its partial files are removed)");
}

}  // namespace rec

namespace {

namespace fs = std::filesystem;

std::unique_ptr<rec::Recording> active;

}  // namespace

bool recorderStart(const std::string& path, std::string& error) {
    if (active) {
        error = "a recording is already running";
        return false;
    }
    std::string target = path;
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
    const rec::Container* container = extension.empty() ? nullptr : rec::containerFor(extension);
    if (!extension.empty() && container == nullptr) {
        error = "cannot record to " + target +
                ": ffmpeg's containers here are .mp4, .mkv, .webm and .mov; " +
                "for a folder of pictures give a name without an extension, or end it with /";
        return false;
    }
    // A dead encoder must show up as a failed write, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    auto r = std::make_unique<rec::Recording>();
    r->final_path = target;
    r->target = container != nullptr ? rec::Target::Video : rec::Target::Folder;
    r->container = container;
    const bool started =
        r->target == rec::Target::Video ? rec::startVideo(*r, error) : rec::startFolder(*r, error);
    if (!started) return false;
    active = std::move(r);
    attachMonitorSink(active.get());
    return true;
}

bool recorderFinish(bool run_ok, std::string& error) {
    if (!active) return true;
    detachMonitorSink(active.get());
    active->progress.clear();
    kitHostSetWavOutput("");
    kitHostSetWavTap({});
    const bool ok = active->target == rec::Target::Video
                        ? rec::finishVideo(*active, run_ok, error)
                        : rec::finishFolder(*active, run_ok, error);
    active.reset();
    return ok;
}

bool recorderActive() {
    return active != nullptr;
}

}  // namespace platform
