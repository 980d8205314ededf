// The native build's sound devices behind kit/kit_output.h: the kit's own
// PulseAudio-protocol stream (kit_pulse_output.cpp) and PipeWire stream
// (kit_pipewire_output.cpp), SDL2 audio for the outputs where no such
// server answers or SDL_AUDIODRIVER names a driver (kit_sdl_output.cpp), and a stand-in device on
// the clock for tests (kit_fake_output.cpp). kit_native_output.cpp chooses one per open and lists
// the outputs for the set-up. Not for use outside the kit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/kit_output.h"

namespace platform::kit {

// One open device. open() and close() are called from one thread at a time
// (the program's, or the mixer's watch over a lost device); the device's
// audio (its own thread, or the program's in a retrace wait) only calls
// kitOutputFill, kitOutputAnchor and kitOutputLost.
class OutputBackend {
  public:
    virtual ~OutputBackend() = default;
    // As hostOutputOpen: paused, `buffer_ns` the latency when the anchors
    // give hand-over times, 0 when they give heard samples.
    virtual bool open(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
                      std::string& reason) = 0;
    virtual void start() = 0;
    // No kitOutputFill runs after it returns.
    virtual void close() = 0;
};

// The buffer of the kit's own server streams when the host asks for none:
// 8192 frames at 48 kHz (about 170 ms), taken half a buffer a request. The
// heard position comes from the server's timing whatever the buffer, so a
// longer one only costs fewer wake-ups.
inline int serverStreamBufferFrames(int rate_hz) {
    if (rate_hz >= 44100) return 8192;
    if (rate_hz >= 22050) return 4096;
    return 2048;
}

std::unique_ptr<OutputBackend> makePulseOutput();
std::unique_ptr<OutputBackend> makePipewireOutput();
std::unique_ptr<OutputBackend> makeSdlOutput();
std::unique_ptr<OutputBackend> makeFakeOutput();

// A PulseAudio-protocol server (PulseAudio, or PipeWire's server of that
// protocol) answers; `server_name` is what it calls itself and, unless null,
// `sinks` its sinks. The connection is closed before it returns.
bool pulseServerAnswers(std::string& server_name, std::vector<ServerSink>* sinks = nullptr);

// SDL's outputs for the set-up: its default when one is counted or, with
// none counted, when it opens (plain ALSA with no server); then each named
// output. `with_default` false leaves SDL's default out.
std::vector<OutputChoice> sdlOutputChoices(bool with_default);
// Gives SDL's audio subsystem back (safe to call again).
void sdlOutputQuit();

// The stand-in device is in use (kitHostUseFakeOutput); reset: no more.
bool fakeOutputInUse();
void resetFakeOutput();

}  // namespace platform::kit
