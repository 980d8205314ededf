// Recording to FILE.mp4 (and .mov, .mkv, .webm): the frames are resampled
// to a fixed 59.94 frames a second (see FrameSlotter), scaled with even
// pixels to the capture's size on the frame writer's thread and piped raw
// into an ffmpeg child that encodes them (H.264, lossless in RGB for the
// master) while the run goes on; the
// kit writes the song's audio to a WAV file meanwhile, and a second ffmpeg
// encodes it as it comes. At the end a short ffmpeg run puts the video and
// the audio into FILE.mp4.part, which is renamed to FILE.mp4 only when
// everything has worked.
//
// ffmpeg's messages come back through a pipe (recorder_process.cpp), so a
// failure is reported in its own words even when the disk is full. An
// encoder that takes no frame for encoderStallMs is reported and stopped;
// a run cut short stops the encoders at once (SIGTERM, then SIGKILL after
// encoderGraceMs) and keeps none of their files.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/life.h"
#include "kit/kit_host.h"
#include "recorder_recording.h"

namespace platform::rec {
namespace {

namespace fs = std::filesystem;

constexpr int kPipeBytes = 1 << 20;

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

// The lossless master: H.264 at quantiser 0 in RGB (x264's RGB encoder),
// which keeps every pixel; its predictions between frames make it far
// smaller and faster than an intra-only lossless codec on a show whose
// pictures stand still for seconds. The sound is FLAC.
constexpr Container kLosslessMaster = {".mkv", "matroska", "libx264rgb", "flac", false};

bool lossless(const Recording& r) {
    return r.settings.codec == CaptureCodec::Lossless;
}

const Container& containerOf(const Recording& r) {
    return lossless(r) ? kLosslessMaster : *r.container;
}

std::vector<std::string> encoderArguments(const Recording& r) {
    const std::string size =
        std::to_string(r.settings.width_px) + "x" + std::to_string(r.settings.height_px);
    const std::string rate =
        std::to_string(kVideoRateNumerator) + "/" + std::to_string(kVideoRateDenominator);
    // The frames come scaled; the encoder is only told their pixel aspect.
    const std::string aspect =
        "setsar=" + std::to_string(r.aspect_x) + "/" + std::to_string(r.aspect_y);
    const Container& container = containerOf(r);
    const std::string codec = container.video_codec;
    const bool rgb = codec == "libx264rgb";
    const char* pipe_format = rgb ? "bgr0" : "yuv420p";
    std::vector<std::string> args = {
        "ffmpeg",   "-hide_banner", "-loglevel", "error",       "-nostats", "-y",         "-f",
        "rawvideo", "-pix_fmt",     pipe_format, "-video_size", size,       "-framerate", rate};
    if (!rgb) {
        // What xrgbToYuv420 makes: BT.601 colours in the limited range.
        args.insert(args.end(), {"-color_range", "tv", "-colorspace", "smpte170m",
                                 "-color_primaries", "smpte170m", "-color_trc", "smpte170m"});
    }
    args.insert(args.end(), {"-i", "pipe:0", "-vf", aspect, "-c:v", container.video_codec});
    if (rgb) {
        args.insert(args.end(), {"-qp", "0", "-preset", "veryfast", "-pix_fmt", "bgr0"});
    } else if (codec == "libx264") {
        args.insert(args.end(), {"-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"});
    } else {
        // VP9 at a constant quality, at the encoder's fastest settings.
        args.insert(args.end(), {"-b:v", "0", "-crf", "32", "-deadline", "realtime", "-cpu-used",
                                 "8", "-row-mt", "1", "-pix_fmt", "yuv420p"});
    }
    args.insert(args.end(), {"-f", "matroska", r.video_part});
    return args;
}

std::vector<std::string> audioEncoderArguments(const Recording& r) {
    const KitSettings settings = kitHostSettings();
    const bool mono =
        settings.mode == KitOutputMode::Mono16 || settings.mode == KitOutputMode::Mono8;
    const bool eight =
        settings.mode == KitOutputMode::Stereo8 || settings.mode == KitOutputMode::Mono8;
    return {"ffmpeg",    "-hide_banner",
            "-loglevel", "error",
            "-nostats",  "-y",
            "-f",        eight ? "u8" : "s16le",
            "-ar",       std::to_string(kitHostMixRateHz()),
            "-ac",       mono ? "1" : "2",
            "-i",        "pipe:0",
            "-c:a",      containerOf(r).audio_codec,
            "-b:a",      "192k",
            "-f",        "matroska",
            r.audio_part};
}

// An ending signal came while a step waited for ffmpeg.
bool endingSignalCame() {
    return machineEndingSignal() != 0;
}

// Gives the samples the kit writes into the WAV file to the audio encoder,
// starting it with the first of them (the set-up has chosen the format by then).
// The kit writes them on the run's thread (a capture runs on the virtual
// clock, whose events mix the sound there), the thread that ends the
// encoders, and the tap is taken away before they end: unlike the video's,
// the audio encoder's pipe is never closed under a write.
void feedAudioEncoder(Recording& r, const void* data, size_t bytes) {
    // Once the video has failed the recording is lost: no wait on the sound.
    if (r.audio_failed || r.writerFailed()) return;
    if (!r.audio_started) {
        r.audio_started = true;
        std::string spawn_error;
        if (!spawnChild(audioEncoderArguments(r), true, r.audio_encoder, spawn_error)) {
            r.audio_failed = true;
            return;
        }
    }
    if (!writeAll(r.audio_encoder.stdin_fd, data, bytes, encoderStallMs(), endingSignalCame))
        r.audio_failed = true;
}

std::vector<std::string> muxArguments(const Recording& r, bool with_audio, bool audio_encoded) {
    std::vector<std::string> args = {"ffmpeg",   "-hide_banner", "-loglevel", "error",
                                     "-nostats", "-y",           "-i",        r.video_part};
    if (with_audio && audio_encoded) {
        args.insert(args.end(),
                    {"-i", r.audio_part, "-map", "0:v:0", "-map", "1:a:0", "-c:a", "copy"});
    } else if (with_audio) {
        args.insert(args.end(), {"-i", r.wav_part, "-map", "0:v:0", "-map", "1:a:0", "-c:a",
                                 containerOf(r).audio_codec, "-b:a", "192k"});
    }
    args.insert(args.end(), {"-c:v", "copy"});
    if (r.container->faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.insert(args.end(), {"-f", r.container->format, r.mux_part});
    return args;
}

std::string ffmpegFailure(const std::string& what, int status, const std::string& said) {
    std::string line = "ffmpeg failed while " + what;
    line += status >= 0 ? " (exit status " + std::to_string(status) + ")"
                        : " (it was ended by a signal)";
    const std::string last = lastLine(said);
    if (!last.empty()) line += ": " + last;
    return line;
}

}  // namespace

const Container* containerFor(const std::string& extension) {
    const std::string lower = lowerCase(extension);
    for (const Container& c : kContainers) {
        if (lower == c.extension) return &c;
    }
    return nullptr;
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
    r.wav_part = r.final_path + ".wav.part";
    r.audio_part = r.final_path + ".audio.part";
    for (const std::string& part : {r.video_part, r.mux_part, r.wav_part, r.audio_part})
        removeInEmergency(part);
    std::string spawn_error;
    if (!spawnChild(encoderArguments(r), true, r.encoder, spawn_error)) {
        error =
            "cannot record to " + r.final_path + ": " + spawn_error +
            (spawn_error.find("not found") != std::string::npos ? " (scripts/setup.sh installs it)"
                                                                : "");
        return false;
    }
    const int fd = r.encoder.stdin_fd;
    // A frame is megabytes: a pipe of the largest size an unprivileged
    // process may ask for takes it in fewer, longer writes (no harm when
    // refused).
    (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    // The standard codecs are handed yuv420p, converted on the writer's
    // thread: ffmpeg's own conversion would run on its one input thread,
    // and the pipe carries 1.5 bytes a pixel instead of 4. The master gets
    // the RGB pixels as they are.
    EncoderFrames frames;
    frames.width_px = r.settings.width_px;
    frames.height_px = r.settings.height_px;
    frames.as_rgb = lossless(r);
    frames.stall_ms = encoderStallMs();
    frames.give_up = endingSignalCame;
    FrameWriter::Consumer consume =
        encoderFrameConsumer(fd, frames, r.writer_failed_flag, r.writer_error);
    if (!consume) {
        error = "cannot record to " + r.final_path +
                ": no descriptor for the encoder's pipe: " + std::strerror(errno);
        endChildren({&r.encoder}, 0);
        removeQuietly(r.video_part);
        return false;
    }
    r.writer = std::make_unique<FrameWriter>(std::move(consume), 8, r.settings.width_px,
                                             r.settings.height_px);
    kitHostSetWavOutput(r.wav_part);
    Recording* recording = &r;
    kitHostSetWavTap(
        [recording](const void* data, size_t bytes) { feedAudioEncoder(*recording, data, bytes); });
    return true;
}

bool finishVideo(Recording& r, bool run_ok, std::string& error) {
    auto clean = [&r] {
        for (const std::string& p : {r.video_part, r.mux_part, r.wav_part, r.audio_part})
            removeQuietly(p);
    };
    if (!run_ok) {
        // Nothing of it is kept: the encoders stop now, whatever they are
        // doing, and the frames still queued go nowhere (the writer holds
        // an end of the pipe of its own, so they fail on the stopped
        // encoder's pipe rather than reach a file that gets its number).
        notice("stopping the encoders (ffmpeg)");
        endChildren({&r.encoder, &r.audio_encoder}, encoderGraceMs());
        r.writer->close();
        clean();
        noticeCutShort(r);
        return true;
    }
    r.writer->push(r.latest, r.slotter.slotsUntilEnd(machineClock().now_ns()));
    // Closed, the writer has let go of its end of the pipe: the encoder
    // sees the end of its input as finishChild closes this one.
    const bool frames_ok = r.writer->close();
    // An encoder that stopped taking its input will not finish it either;
    // without the video, the sound is of no use.
    if (!frames_ok) {
        endChildren({&r.encoder, &r.audio_encoder}, encoderGraceMs());
    } else if (r.audio_failed) {
        endChildren({&r.audio_encoder}, encoderGraceMs());
    }
    const int status = frames_ok ? finishChild(r.encoder, endingSignalCame, encoderGraceMs()) : -1;
    const int audio_status = r.audio_encoder.pid >= 0
                                 ? finishChild(r.audio_encoder, endingSignalCame, encoderGraceMs())
                                 : -1;
    const bool audio_encoded = r.audio_started && !r.audio_failed && audio_status == 0;
    if (endingSignalCame()) {
        clean();
        noticeCutShort(r);
        return true;
    }
    if (!r.writer_error->empty()) {
        error = *r.writer_error;
        clean();
        return false;
    }
    if (!frames_ok || status != 0) {
        error = ffmpegFailure(status == 0 ? "encoding the video: it stopped reading the frames"
                                          : "encoding the video",
                              status, r.encoder.said());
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
    ChildProcess mux;
    std::string spawn_error;
    if (!spawnChild(muxArguments(r, with_audio, audio_encoded), false, mux, spawn_error)) {
        error = "cannot run ffmpeg to finish " + r.final_path + ": " + spawn_error;
        clean();
        return false;
    }
    const int mux_status = finishChild(mux, endingSignalCame, encoderGraceMs());
    if (endingSignalCame()) {
        clean();
        noticeCutShort(r);
        return true;
    }
    if (mux_status != 0) {
        error = ffmpegFailure("adding the audio", mux_status, mux.said());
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

}  // namespace platform::rec
