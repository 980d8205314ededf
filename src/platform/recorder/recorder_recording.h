// One recording as the recorder's pieces share it: the target, its part
// files, the encoders or the folder, and the frame writer. recorder.cpp
// takes the frames and starts and finishes it; recorder_video.cpp and
// recorder_folder.cpp hold what is particular to each kind of target.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recorder/recorder.h"
#include "recorder/recorder_testing.h"
#include "vga/monitor.h"

namespace platform::rec {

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

// The container for a file name's extension (in any letter case), or null.
const Container* containerFor(const std::string& extension);

class Recording final : public MonitorSink {
  public:
    Target target = Target::Video;
    std::string final_path;
    CaptureSettings settings;
    uint32_t aspect_x = 1;  // the pixel aspect of the frames (capturePixelAspect)
    uint32_t aspect_y = 1;
    // FILE.mp4 and the other containers
    const Container* container = nullptr;
    std::string video_part, mux_part, wav_part, audio_part;
    ChildProcess encoder;
    // The sound is encoded while the run goes on, by a second ffmpeg fed from
    // the kit's WAV output as it is written; when that fails the WAV file is
    // encoded at the end instead.
    ChildProcess audio_encoder;
    bool audio_started = false;
    bool audio_failed = false;
    FrameSlotter slotter;
    // DIR
    std::string folder_part;
    bool in_place = false;  // an empty folder that was there: filled where it is
    std::FILE* times = nullptr;
    int64_t png_index = 0;
    std::unique_ptr<PngFolderWriter> pngs;

    std::unique_ptr<FrameWriter> writer;
    FrameWriter::Picture latest;
    bool end_asked = false;
    ProgressLine progress;

    void onGraphicsMode(bool) override {}
    void onFrame(const MonitorPicture& picture) override;

    bool writerFailed() const { return writer_failed_flag->load(); }
    // Set by the writer thread when a write fails; read by the run's thread.
    std::shared_ptr<std::atomic<bool>> writer_failed_flag =
        std::make_shared<std::atomic<bool>>(false);
    // Why the writer failed; written by the writer thread before the flag is
    // set, read after the writer has been closed.
    std::shared_ptr<std::string> writer_error = std::make_shared<std::string>();
};

// Each kind of target: started before the run (false with a one-line reason
// in `error`), finished after it (false when writing failed).
bool startVideo(Recording& r, std::string& error);
bool finishVideo(Recording& r, bool run_ok, std::string& error);
bool startFolder(Recording& r, std::string& error);
bool finishFolder(Recording& r, bool run_ok, std::string& error);

// What both kinds share.
std::string alreadyThere(const std::string& path, const char* what);
// The folder that will hold `path` is there and may be written.
bool folderWritable(const std::filesystem::path& path, std::string& error);
void removeQuietly(const std::string& path);
// One line on standard error.
void notice(const std::string& line);
// The run did not end by itself: nothing may look like a complete recording.
void noticeCutShort(const Recording& r);

}  // namespace platform::rec
