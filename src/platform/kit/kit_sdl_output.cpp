// The kit's SDL2 sound device, for the outputs where no sound server of the
// kit's own streams answers (plain ALSA) or SDL_AUDIODRIVER names a driver:
// SDL's default and its named outputs. SDL's audio callback runs on SDL's
// thread and asks the kit for one buffer; the timeline is anchored on the
// callbacks' hand-over line (kit/kit_output.h) rather than at each
// callback's own time, which scatters around it by up to one of the sound
// server's requests. The latency is one device buffer (while the callback
// fills one buffer, the one before it is still being played), or the
// server's own figure when SDL plays through PulseAudio (kit_latency.cpp).
//
// When the sound server goes away under SDL, SDL says so on some drivers
// only: its PulseAudio driver (and its ALSA driver, on an error it cannot
// recover from) marks the device stopped, posts SDL_AUDIODEVICEREMOVED
// (which the window's thread pumps and nobody else does) and goes on calling
// back at the nominal pace into a buffer nobody hears; its PipeWire driver
// calls back no more and says nothing. So the callback looks at the
// device's status, and a watchdog thread of the device's own notices
// callbacks that stopped (CallbackStall, kit/kit_output.h); either tells the
// kit once with kitOutputLost, and from then on nothing more is mixed. The
// kit's watch closes the device and opens the same output again (the same
// name, or SDL's default) once a second, each time a new SdlOutput.
//
// A device opened again after a loss takes the timeline only once it calls
// back at its pace (its third callback): a returning PulseAudio server asks
// for a new stream's second buffer up to two seconds after its first, and
// its latency figure meanwhile is that of a sink still waking. Until then
// the timeline stays on the clock, each buffer starts with the sample the
// picture shows (kitOutputFill catches the song up), and the server's
// latency is asked for from then on.
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "kit/kit_host.h"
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

// SDL plays through PulseAudio, whose figure of the latency the kit asks
// for (kit_latency.cpp).
bool serverLatencyKnown() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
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
    const bool server_latency_known = serverLatencyKnown();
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
        buffer_ns_ = buffer_ns;
        // Opened again after a loss, through a server whose own figure the kit
        // asks for: the figure from before the loss stands until then.
        if (configured_latency_ns < 0 && serverLatencyKnown() &&
            kitOutputAwayFrame(machineClock().now_ns()) >= 0)
            buffer_ns = kitHostDeviceLatencyNs();
        silence_ = have.silence;
        return true;
    }

    void start() override {
        if (device_ == 0) return;
        bool latency_now = false;
        {
            std::lock_guard lock(mutex_);
            lost_ = false;
            stop_watchdog_ = false;
            stall_.emplace(buffer_ns_, machineClock().now_ns());
            // The latency as the sound server gives it, unless the host set
            // one; for a device opened again after a loss, once it is at its
            // pace (until then a returning server's figure is that of a sink
            // still waking, and the song is handed over for it).
            const bool rejoining = kitOutputAwayFrame(machineClock().now_ns()) >= 0;
            latency_now = configured_latency_ns < 0 && !rejoining;
            latency_at_pace_ = configured_latency_ns < 0 && rejoining;
            latency_pending_ = false;
        }
        watchdog_ = std::thread([this] { watchdogMain(); });
        SDL_PauseAudioDevice(device_, 0);
        if (latency_now) serverLatencyStart();
    }

    void close() override {
        if (device_ == 0) return;
        if (watchdog_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_watchdog_ = true;
            }
            watchdog_wake_.notify_all();
            watchdog_.join();
        }
        serverLatencyStop();
        SDL_CloseAudioDevice(device_);  // waits for a running callback to finish
        device_ = 0;
    }

  private:
    static void SDLCALL callback(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlOutput*>(userdata);
        std::lock_guard lock(self->mutex_);
        if (self->lost_) {
            std::memset(stream, self->silence_, static_cast<size_t>(len));
            return;
        }
        if (SDL_GetAudioDeviceStatus(self->device_) == SDL_AUDIO_STOPPED) {
            // SDL's driver lost the device: what SDL asks for now is heard by no one.
            std::memset(stream, self->silence_, static_cast<size_t>(len));
            self->goneLocked();
            return;
        }
        const TimeNs now_ns = machineClock().now_ns();
        self->stall_->callback(now_ns);  // set by start(), before any callback
        const int frames = len / self->frame_bytes_;
        const int64_t first = kitOutputFill(stream, frames);
        // Opened again after a loss: the timeline waits for the pace.
        if (!self->stall_->atPace() && kitOutputAwayFrame(now_ns) >= 0) return;
        if (self->latency_at_pace_) {
            self->latency_at_pace_ = false;
            self->latency_pending_ = true;  // asked on the watchdog's thread, not SDL's
            self->watchdog_wake_.notify_all();
        }
        // The timeline may run on past this buffer by one more: the next callback
        // comes up to one of the server's requests (never more than a buffer)
        // after the line's time for it, and the server plays on meanwhile.
        kitOutputAnchor(self->hand_over_.add(now_ns, first, frames), first, 2 * frames);
    }

    // The device is gone (mutex_ held): said once; no callback mixes after it.
    void goneLocked() {
        if (lost_) return;
        lost_ = true;
        kitOutputLost();
    }

    // Sleeps until the stall check's time and looks again, until the device is
    // gone or closed.
    void watchdogMain() {
        std::unique_lock lock(mutex_);
        while (!stop_watchdog_ && !lost_) {
            if (latency_pending_) {
                latency_pending_ = false;
                lock.unlock();
                serverLatencyStart();
                lock.lock();
                continue;
            }
            const TimeNs now_ns = machineClock().now_ns();
            const TimeNs gone_ns = stall_->goneAtNs();
            if (now_ns >= gone_ns) {
                goneLocked();
                break;
            }
            watchdog_wake_.wait_until(lock, std::chrono::steady_clock::now() +
                                                std::chrono::nanoseconds(gone_ns - now_ns));
        }
    }

    SDL_AudioDeviceID device_ = 0;  // set and cleared while no callback runs
    int frame_bytes_ = 4;
    Uint8 silence_ = 0;              // set at open, while no callback runs
    TimeNs buffer_ns_ = 0;           // set at open, while no callback runs
    HandOverLine hand_over_{48000};  // SDL's thread only, while the device is open
    std::mutex mutex_;            // held by each callback throughout, so that none mixes once lost_
    bool lost_ = false;           // mutex_: the kit was told the device is gone
    bool stop_watchdog_ = false;  // mutex_: close() ends the watchdog
    std::optional<CallbackStall> stall_;  // mutex_: when the callbacks count as stopped
    bool latency_at_pace_ = false;        // mutex_: the server's latency is asked once at the pace
    bool latency_pending_ = false;        // mutex_: the watchdog asks for it now
    std::condition_variable watchdog_wake_;  // close() wakes the watchdog with it
    std::thread watchdog_;                   // started and joined by start() and close()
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
