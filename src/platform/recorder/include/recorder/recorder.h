// Recording a run (--capture): every composed display frame at its true time
// and the song's audio, written to FILE.mp4 (H.264 + AAC, yuv420p, through an
// ffmpeg child process) or to a folder of PNG frames plus a WAV file.
// Recording runs on the virtual clock.
#pragma once

#include <string>

namespace platform {

// Prepare the recorder before the run starts (checks ffmpeg and the target,
// attaches a monitor sink, arranges for the audio to be kept). Returns false
// with a one-line reason in `error`.
bool recorderStart(const std::string& path, std::string& error);

// Finish at the end of the run: on success the target is complete under its
// final name; otherwise nothing is left looking complete. Returns false with
// a one-line reason in `error` when writing failed.
bool recorderFinish(bool run_ok, std::string& error);

bool recorderActive();

}  // namespace platform
