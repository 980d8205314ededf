// The kit's SDL2 sound device, for the outputs other than the kit's own
// PulseAudio-protocol stream: SDL's named outputs, and its default where no
// such server answers (plain ALSA). SDL's audio callback runs on SDL's
// thread and asks the kit for one buffer; the timeline is anchored on the
// callbacks' hand-over line (kit/kit_output.h) rather than at each
// callback's own time, which scatters around it by up to one of the sound
// server's requests. The latency is one device buffer (while the callback
// fills one buffer, the one before it is still being played), or the
// server's own figure when SDL plays through PulseAudio (kit_latency.cpp).
#include <SDL.h>

#include <cstring>

#include "kit_mixer.h"
#include "kit_output_backend.h"

namespace platform::kit {
namespace {

// SDL's audio subsystem is up (brought up by the program's thread only).
bool audio_initialised = false;

// SDL's audio subsystem, brought up once (with SDL's signal handlers off).
bool ensureSdlAudio(std::string& reason) {
    if (audio_initialised) return true;
    // SDL must never install its own SIGINT/SIGTERM handlers: the machine has its own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reason = SDL_GetError();
        return false;
    }
    audio_initialised = true;
    return true;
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

class SdlOutput final : public OutputBackend {
  public:
    ~SdlOutput() override { close(); }

    bool open(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
              std::string& reason) override {
        close();
        if (!ensureSdlAudio(reason)) return false;
        SDL_AudioSpec want{};
        want.freq = format.rate_hz;
        want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples =
            static_cast<Uint16>(configured_buffer_frames > 0 ? configured_buffer_frames
                                                             : defaultBufferFrames(format.rate_hz));
        want.callback = callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        const char* name =
            settings.device == KitDevice::Named ? settings.device_name.c_str() : nullptr;
        frame_bytes_ = format.channels * format.bits / 8;
        hand_over_ = HandOverLine(format.rate_hz);
        device_ = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
        if (device_ == 0) {
            reason = SDL_GetError();
            if (reason.empty()) reason = "the output refused the settings";
            return false;
        }
        buffer_ns = static_cast<TimeNs>(have.samples) * kNsPerSecond / format.rate_hz;
        return true;
    }

    void start() override {
        if (device_ == 0) return;
        SDL_PauseAudioDevice(device_, 0);
        // The latency as the sound server gives it, unless the host set one.
        if (configured_latency_ns < 0) serverLatencyStart();
    }

    void close() override {
        if (device_ == 0) return;
        serverLatencyStop();
        SDL_CloseAudioDevice(device_);  // waits for a running callback to finish
        device_ = 0;
    }

  private:
    static void SDLCALL callback(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlOutput*>(userdata);
        const TimeNs now_ns = machineClock().now_ns();
        const int frames = len / self->frame_bytes_;
        const int64_t first = kitOutputFill(stream, frames);
        // The timeline may run on past this buffer by one more: the next callback
        // comes up to one of the server's requests (never more than a buffer)
        // after the line's time for it, and the server plays on meanwhile.
        kitOutputAnchor(self->hand_over_.add(now_ns, first, frames), first, 2 * frames);
    }

    SDL_AudioDeviceID device_ = 0;  // set and cleared while no callback runs
    int frame_bytes_ = 4;
    HandOverLine hand_over_{48000};  // SDL's thread only, while the device is open
};

}  // namespace

std::unique_ptr<OutputBackend> makeSdlOutput() {
    return std::make_unique<SdlOutput>();
}

std::vector<OutputChoice> sdlOutputChoices(bool with_default) {
    std::vector<OutputChoice> choices;
    std::string reason;
    if (!ensureSdlAudio(reason)) return choices;
    const char* driver = SDL_GetCurrentAudioDriver();
    const std::string label =
        std::string("System default output") + (driver ? std::string(" (") + driver + ")" : "");
    // -1: SDL cannot list the outputs; 0: it counts none. Its default may
    // still open either way (plain ALSA's "default" is not among the
    // hardware devices it counts): offered when it does.
    const int count = SDL_GetNumAudioDevices(0);
    bool default_opens = count > 0;
    if (!default_opens && with_default) {
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = [](void*, Uint8* stream, int len) { std::memset(stream, 0, len); };
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (probe != 0) {
            SDL_CloseAudioDevice(probe);
            default_opens = true;
        }
    }
    if (default_opens && with_default)
        choices.push_back(OutputChoice{label, KitDevice::SystemDefault, {}});
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name) choices.push_back(OutputChoice{name, KitDevice::Named, name});
    }
    return choices;
}

void sdlOutputQuit() {
    if (!audio_initialised) return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_initialised = false;
}

}  // namespace platform::kit
