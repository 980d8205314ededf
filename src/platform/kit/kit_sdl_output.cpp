// The kit's sound device in the native build: SDL2 audio. SDL's audio
// callback runs on SDL's thread and asks the kit for one buffer; the
// timeline is anchored on the callbacks' hand-over line (kit/kit_output.h)
// rather than at each callback's own time, which scatters around it by up to
// one of the sound server's requests. The latency is one device buffer
// (while the callback fills one buffer, the one before it is still being
// played), or the server's own figure when SDL plays through PulseAudio
// (kit_latency.cpp).
#include <SDL.h>

#include <cstring>

#include "kit/kit_output.h"
#include "kit_mixer.h"

namespace platform::kit {
namespace {

struct SdlOutput {
    bool audio_initialised = false;
    SDL_AudioDeviceID device = 0;
    int frame_bytes = 4;
    HandOverLine hand_over{48000};
};

SdlOutput& output() {
    static SdlOutput o;
    return o;
}

// SDL's audio subsystem, brought up once (with SDL's signal handlers off).
bool ensureSdlAudio(std::string& reason) {
    SdlOutput& o = output();
    if (o.audio_initialised) return true;
    // SDL must never install its own SIGINT/SIGTERM handlers: the machine has its own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reason = SDL_GetError();
        return false;
    }
    o.audio_initialised = true;
    return true;
}

void SDLCALL audioCallback(void*, Uint8* stream, int len) {
    const TimeNs now_ns = machineClock().now_ns();
    const int frames = len / output().frame_bytes;
    const int64_t first = kitOutputFill(stream, frames);
    // The timeline may run on past this buffer by one more: the next callback
    // comes up to one of the server's requests (never more than a buffer)
    // after the line's time for it, and the server plays on meanwhile.
    kitOutputAnchor(output().hand_over.add(now_ns, first, frames), first, 2 * frames);
}

// The device's buffer when none is asked for. The play status does not
// depend on the buffer's length (it follows the clock from the callbacks'
// hand-over line), and a sound server wakes its client several times a
// buffer, so a longer buffer costs fewer wake-ups. Through PulseAudio the
// latency is the server's own figure, whatever the buffer: about 170 ms
// (8192 frames at 48 kHz) wakes SDL's thread a seventh as often as 40 ms. Other
// outputs count one buffer as their latency, so they keep about 40 ms, where
// that guess is off by less.
int defaultBufferFrames(int rate_hz) {
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool server_latency_known = driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
    if (rate_hz >= 44100) return server_latency_known ? 8192 : 2048;
    if (rate_hz >= 22050) return server_latency_known ? 4096 : 1024;
    return server_latency_known ? 2048 : 512;
}

}  // namespace

std::vector<OutputChoice> hostOutputChoices() {
    std::vector<OutputChoice> choices;
    std::string reason;
    if (!ensureSdlAudio(reason)) return choices;
    // -1: SDL cannot list the outputs, but its default may still open.
    const int count = SDL_GetNumAudioDevices(0);
    if (count != 0) {
        const char* driver = SDL_GetCurrentAudioDriver();
        choices.push_back(OutputChoice{
            std::string("System default output") + (driver ? std::string(" (") + driver + ")" : ""),
            KitDevice::SystemDefault,
            {}});
    }
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name) choices.push_back(OutputChoice{name, KitDevice::Named, name});
    }
    return choices;
}

bool hostOutputOpen(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
                    std::string& reason) {
    SdlOutput& o = output();
    if (!ensureSdlAudio(reason)) return false;
    SDL_AudioSpec want{};
    want.freq = format.rate_hz;
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples =
        static_cast<Uint16>(configured_buffer_frames > 0 ? configured_buffer_frames
                                                         : defaultBufferFrames(format.rate_hz));
    want.callback = audioCallback;
    SDL_AudioSpec have{};
    const char* name = settings.device == KitDevice::Named ? settings.device_name.c_str() : nullptr;
    o.frame_bytes = format.channels * format.bits / 8;
    o.hand_over = HandOverLine(format.rate_hz);
    o.device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (o.device == 0) {
        reason = SDL_GetError();
        if (reason.empty()) reason = "the output refused the settings";
        return false;
    }
    buffer_ns = static_cast<TimeNs>(have.samples) * kNsPerSecond / format.rate_hz;
    return true;
}

void hostOutputStart() {
    if (output().device == 0) return;
    SDL_PauseAudioDevice(output().device, 0);
    // The latency as the sound server gives it, unless the host set one.
    if (configured_latency_ns < 0) serverLatencyStart();
}

void hostOutputClose() {
    SdlOutput& o = output();
    if (o.device == 0) return;
    serverLatencyStop();
    SDL_CloseAudioDevice(o.device);  // waits for a running callback to finish
    o.device = 0;
}

void hostOutputQuit() {
    SdlOutput& o = output();
    hostOutputClose();
    if (!o.audio_initialised) return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    o.audio_initialised = false;
}

}  // namespace platform::kit
