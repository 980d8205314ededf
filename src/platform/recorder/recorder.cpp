// Recording a run. The recorder is a monitor sink: every composed display
// frame reaches it on the run's thread, on the virtual clock.
//
// To FILE.mp4: the frames are resampled to a fixed 59.94 frames a second
// (see FrameSlotter), scaled to 960x720 and piped raw into an ffmpeg child
// that encodes H.264 while the run goes on; the kit writes the song's audio
// to a WAV file meanwhile. At the end a second, short ffmpeg run puts the
// video and the audio (as AAC) into FILE.mp4.part, which is renamed to
// FILE.mp4 only when everything has worked.
//
// To DIR: every display frame is written once, at its own time, as a PNG of
// 960x720 into DIR.part, with its times in frames.txt and the audio in
// audio.wav; DIR.part becomes DIR at the end.
//
// A run that fails, or an encoder that fails, leaves only .part names, or
// nothing.
#include "recorder/recorder.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/life.h"
#include "kit/kit_host.h"
#include "recorder/recorder_testing.h"
#include "vga/monitor.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

enum class Target { Video, Folder };

// The containers ffmpeg writes for the extensions it knows. The video is
// encoded while the run goes on into a Matroska file of its own, then put
// together with the audio in the container.
struct Container {
    const char* extension;  // lower case, with the dot
    const char* format;     // ffmpeg's -f
    const char* video_codec;
    const char* audio_codec;
    bool faststart;  // index at the front, so that a player can start at once
};

constexpr Container kContainers[] = {
    {".mp4", "mp4", "libx264", "aac", true},
    {".mov", "mov", "libx264", "aac", true},
    {".mkv", "matroska", "libx264", "aac", false},
    {".webm", "webm", "libvpx-vp9", "libopus", false},
};

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

const Container* containerFor(const std::string& extension) {
    const std::string lower = lowerCase(extension);
    for (const Container& c : kContainers) {
        if (lower == c.extension) return &c;
    }
    return nullptr;
}

std::string alreadyThere(const std::string& path, const char* what) {
    return "cannot record to " + path + ": it already exists" + what +
           ", and the demo overwrites nothing (name a new one, or remove it first)";
}

// The folder that will hold `path` is there and may be written.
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

class Recording final : public MonitorSink {
  public:
    Target target = Target::Video;
    std::string final_path;
    // FILE.mp4 and the other containers
    const Container* container = nullptr;
    std::string video_part, mux_part, log_part, wav_part;
    rec::ChildProcess encoder;
    rec::FrameSlotter slotter;
    // DIR
    std::string folder_part;
    bool in_place = false;  // an empty folder that was there: filled where it is
    std::FILE* times = nullptr;
    int64_t png_index = 0;

    std::unique_ptr<rec::FrameWriter> writer;
    rec::FrameWriter::Picture latest;
    bool end_asked = false;
    rec::ProgressLine progress;

    void onGraphicsMode(bool) override {}

    void onFrame(const MonitorPicture& picture) override {
        rec::FrameWriter::Picture copy{
            std::make_shared<const std::vector<uint32_t>>(picture.pixels_xrgb), picture.width_px,
            picture.height_px};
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

    bool writerFailed() const { return writer_failed_flag->load(); }
    std::shared_ptr<std::atomic<bool>> writer_failed_flag =
        std::make_shared<std::atomic<bool>>(false);
    // Why the writer failed; written by the writer thread before the flag is
    // set, read after the writer has been closed.
    std::shared_ptr<std::string> writer_error = std::make_shared<std::string>();
};

std::unique_ptr<Recording> active;

std::vector<std::string> encoderArguments(const Recording& r) {
    const std::string size =
        std::to_string(rec::kOutputWidthPx) + "x" + std::to_string(rec::kOutputHeightPx);
    const std::string rate =
        std::to_string(rec::kVideoRateNumerator) + "/" + std::to_string(rec::kVideoRateDenominator);
    std::vector<std::string> args = {"ffmpeg",     "-hide_banner", "-loglevel",
                                     "error",      "-nostats",     "-y",
                                     "-f",         "rawvideo",     "-pix_fmt",
                                     "bgr0",       "-video_size",  size,
                                     "-framerate", rate,           "-i",
                                     "pipe:0",     "-c:v",         r.container->video_codec};
    if (std::string(r.container->video_codec) == "libx264") {
        args.insert(args.end(), {"-preset", "veryfast", "-crf", "20"});
    } else {
        // VP9 at a constant quality, at the encoder's fastest settings.
        args.insert(args.end(), {"-b:v", "0", "-crf", "32", "-deadline", "realtime", "-cpu-used",
                                 "8", "-row-mt", "1"});
    }
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-f", "matroska", r.video_part});
    return args;
}

std::vector<std::string> muxArguments(const Recording& r, bool with_audio) {
    std::vector<std::string> args = {"ffmpeg",   "-hide_banner", "-loglevel", "error",
                                     "-nostats", "-y",           "-i",        r.video_part};
    if (with_audio) {
        args.insert(args.end(), {"-i", r.wav_part, "-map", "0:v:0", "-map", "1:a:0", "-c:a",
                                 r.container->audio_codec, "-b:a", "192k"});
    }
    args.insert(args.end(), {"-c:v", "copy"});
    if (r.container->faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.insert(args.end(), {"-f", r.container->format, r.mux_part});
    return args;
}

std::string ffmpegFailure(const std::string& what, int status, const std::string& log_path) {
    std::string line = "ffmpeg failed while " + what;
    line += status >= 0 ? " (exit status " + std::to_string(status) + ")"
                        : " (it was ended by a signal)";
    const std::string last = rec::lastLine(log_path);
    if (!last.empty()) line += ": " + last;
    return line;
}

bool startVideo(Recording& r, std::string& error) {
    const fs::path target(r.final_path);
    std::error_code ec;
    if (!folderWritable(target, error)) return false;
    if (fs::exists(fs::symlink_status(target, ec))) {
        error = alreadyThere(r.final_path, "");
        return false;
    }
    r.video_part = r.final_path + ".video.part";
    r.mux_part = r.final_path + ".part";
    r.log_part = r.final_path + ".log.part";
    r.wav_part = r.final_path + ".wav.part";
    std::string spawn_error;
    if (!rec::spawnChild(encoderArguments(r), r.log_part, true, r.encoder, spawn_error)) {
        removeQuietly(r.log_part);
        error =
            "cannot record to " + r.final_path + ": " + spawn_error +
            (spawn_error.find("not found") != std::string::npos ? " (scripts/setup.sh installs it)"
                                                                : "");
        return false;
    }
    const int fd = r.encoder.stdin_fd;
    auto failed = r.writer_failed_flag;
    r.writer =
        std::make_unique<rec::FrameWriter>([fd, failed](const std::vector<uint32_t>& scaled) {
            const bool ok = rec::writeAll(fd, scaled.data(), scaled.size() * sizeof(uint32_t));
            if (!ok) *failed = true;
            return ok;
        });
    kitHostSetWavOutput(r.wav_part);
    return true;
}

// Everything in `folder`, which stays.
void emptyFolder(const std::string& folder) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        std::error_code remove_ec;
        fs::remove_all(entry.path(), remove_ec);
    }
}

bool startFolder(Recording& r, std::string& error) {
    std::error_code ec;
    const fs::path target(r.final_path);
    const bool exists = fs::exists(fs::symlink_status(target, ec));
    if (exists && !(fs::is_directory(target, ec) && fs::is_empty(target, ec))) {
        error = alreadyThere(r.final_path, " and is not an empty folder");
        return false;
    }
    if (exists) {
        // An empty folder the user made is filled where it is; its parent
        // need not be writable.
        if (access(r.final_path.c_str(), W_OK | X_OK) != 0) {
            error = "cannot record to " + r.final_path + ": the folder is not writable (" +
                    std::strerror(errno) + ")";
            return false;
        }
        r.in_place = true;
        r.folder_part = r.final_path;
    } else {
        if (!folderWritable(target, error)) return false;
        r.folder_part = r.final_path + ".part";
        if (fs::exists(fs::symlink_status(r.folder_part, ec))) {
            error = r.folder_part + " is in the way (left from an earlier run?); remove it first";
            return false;
        }
        if (!fs::create_directories(r.folder_part, ec) || ec) {
            error = "cannot create " + r.folder_part + (ec ? ": " + ec.message() : "");
            return false;
        }
    }
    r.times = std::fopen((fs::path(r.folder_part) / "frames.txt").c_str(), "w");
    if (r.times == nullptr) {
        error = "cannot write in " + r.folder_part + ": " + std::strerror(errno);
        if (r.in_place) {
            emptyFolder(r.folder_part);
        } else {
            fs::remove_all(r.folder_part, ec);
        }
        return false;
    }
    std::fputs("# frame frame_start_ns retrace_start_ns frame_rate_mhz\n", r.times);
    const std::string folder = r.folder_part;
    auto failed = r.writer_failed_flag;
    auto why = r.writer_error;
    auto index = std::make_shared<int64_t>(0);
    r.writer = std::make_unique<rec::FrameWriter>([folder, failed, why,
                                                   index](const std::vector<uint32_t>& scaled) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>((*index)++));
        const std::vector<uint8_t> png =
            rec::encodePng(scaled.data(), rec::kOutputWidthPx, rec::kOutputHeightPx);
        errno = 0;
        std::FILE* file = std::fopen((fs::path(folder) / name).c_str(), "wb");
        bool ok = file != nullptr && std::fwrite(png.data(), 1, png.size(), file) == png.size();
        if (file != nullptr && std::fclose(file) != 0) ok = false;
        if (!ok) {
            *why = std::string(name) + ": " + (errno != 0 ? std::strerror(errno) : "write failed");
            *failed = true;
        }
        return ok;
    });
    kitHostSetWavOutput((fs::path(r.folder_part) / "audio.wav").string());
    return true;
}

void notice(const std::string& line) {
    std::fprintf(stderr, "demo: %s\n", line.c_str());
}

// The run did not end by itself: nothing may look like a complete recording.
void noticeCutShort(const Recording& r) {
    notice("the run was cut short, so " + r.final_path +
           " was not written (its partial files are removed)");
}

bool finishVideo(Recording& r, bool run_ok, std::string& error) {
    r.writer->push(r.latest, r.slotter.slotsUntilEnd(machineClock().now_ns()));
    const bool frames_ok = r.writer->close();
    const int status = rec::finishChild(r.encoder);
    auto clean = [&r] {
        for (const std::string& p : {r.video_part, r.mux_part, r.log_part, r.wav_part})
            removeQuietly(p);
    };
    if (!run_ok) {
        clean();
        noticeCutShort(r);
        return true;
    }
    if (!frames_ok || status != 0) {
        error = ffmpegFailure(status == 0 ? "encoding the video: it stopped reading the frames"
                                          : "encoding the video",
                              status, r.log_part);
        clean();
        return false;
    }
    std::error_code ec;
    const bool with_audio = fs::exists(r.wav_part, ec);
    std::string wav_error;
    if (with_audio && !kitHostWavOk(wav_error)) {
        error = "the audio could not be recorded: " + wav_error;
        clean();
        return false;
    }
    if (!with_audio) notice("no audio was recorded; " + r.final_path + " has video only");
    rec::ChildProcess mux;
    std::string spawn_error;
    if (!rec::spawnChild(muxArguments(r, with_audio), r.log_part, false, mux, spawn_error)) {
        error = "cannot run ffmpeg to finish " + r.final_path + ": " + spawn_error;
        clean();
        return false;
    }
    const int mux_status = rec::finishChild(mux);
    if (mux_status != 0) {
        error = ffmpegFailure("adding the audio", mux_status, r.log_part);
        clean();
        return false;
    }
    fs::rename(r.mux_part, r.final_path, ec);
    if (ec) {
        error = "cannot rename " + r.mux_part + " to " + r.final_path + ": " + ec.message();
        clean();
        return false;
    }
    clean();
    return true;
}

bool finishFolder(Recording& r, bool run_ok, std::string& error) {
    const bool frames_ok = r.writer->close();
    const bool times_ok = std::fclose(r.times) == 0;
    r.times = nullptr;
    std::error_code ec;
    auto clean = [&r, &ec] {
        if (r.in_place) {
            emptyFolder(r.folder_part);
        } else {
            fs::remove_all(r.folder_part, ec);
        }
    };
    if (!run_ok) {
        clean();
        noticeCutShort(r);
        return true;
    }
    std::string wav_error;
    const bool with_audio = fs::exists(fs::path(r.folder_part) / "audio.wav", ec);
    if (!frames_ok || !times_ok || (with_audio && !kitHostWavOk(wav_error))) {
        const std::string why = !r.writer_error->empty() ? *r.writer_error : wav_error;
        error = "cannot write the frames into " + r.folder_part + (why.empty() ? "" : ": " + why);
        clean();
        return false;
    }
    if (!with_audio) notice("no audio was recorded into " + r.final_path);
    if (r.in_place) return true;
    fs::rename(r.folder_part, r.final_path, ec);
    if (ec) {
        error = "cannot rename " + r.folder_part + " to " + r.final_path + ": " + ec.message();
        return false;
    }
    return true;
}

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
    const Container* container = extension.empty() ? nullptr : containerFor(extension);
    if (!extension.empty() && container == nullptr) {
        error = "cannot record to " + target +
                ": ffmpeg's containers here are .mp4, .mkv, .webm and .mov; " +
                "for a folder of pictures give a name without an extension, or end it with /";
        return false;
    }
    // A dead encoder must show up as a failed write, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    auto r = std::make_unique<Recording>();
    r->final_path = target;
    r->target = container != nullptr ? Target::Video : Target::Folder;
    r->container = container;
    const bool started =
        r->target == Target::Video ? startVideo(*r, error) : startFolder(*r, error);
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
    const bool ok = active->target == Target::Video ? finishVideo(*active, run_ok, error)
                                                    : finishFolder(*active, run_ok, error);
    active.reset();
    return ok;
}

bool recorderActive() {
    return active != nullptr;
}

}  // namespace platform
