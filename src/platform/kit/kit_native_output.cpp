// The native build's sound device (kit/kit_output.h): which output plays,
// and the list the set-up offers.
//
// The system's default output is one of the kit's own streams to the sound
// server, whose timing of the stream says what is heard: PipeWire's own
// stream where the server is PipeWire (with, as a second choice, the
// stream through PipeWire's PulseAudio server), the PulseAudio-protocol
// stream where it is PulseAudio. The named outputs are the server's sinks,
// each played by the PulseAudio-protocol stream connected to it by name (on
// PipeWire through its PulseAudio server), so they keep the same clock.
// Where no server answers the outputs are SDL's, its default and its named
// ones (plain ALSA, or whatever SDL's driver is), and so they are when
// SDL_AUDIODRIVER names a driver. The server is asked once a run, so when
// it goes away the kit opens the same kind of output again, by the same
// name, not some other device.
//
// A run on the virtual clock (offline, capture) opens no device, so its
// list is made without asking any server or SDL: connecting to a sound
// server costs a shared-memory pool of tens of megabytes, which a run under
// a tight memory or file-size limit cannot have.
#include <cstdlib>

#include "core/clock.h"
#include "kit_output_backend.h"

namespace platform::kit {
namespace {

enum class DefaultRoute { Unknown, Pulse, Pipewire, Sdl };

// KitSettings::device_name of the default output through PipeWire's
// PulseAudio server rather than PipeWire's own stream.
constexpr const char* kThroughPulse = "pulse";

// The program's thread, or the mixer's watch over a lost device: never both.
struct NativeOutputs {
    DefaultRoute route = DefaultRoute::Unknown;  // where the outputs play
    std::unique_ptr<OutputBackend> open;         // the device in use, or none
};

NativeOutputs& outputs() {
    static NativeOutputs o;
    return o;
}

// SDL_AUDIODRIVER names SDL's driver: the user asked for SDL to play.
bool sdlDriverChosen() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return driver != nullptr && driver[0] != '\0';
}

// Where the outputs play; with the server's sinks into `sinks` when asked.
DefaultRoute findRoute(std::string& server_name, std::vector<ServerSink>* sinks = nullptr) {
    if (sdlDriverChosen()) return DefaultRoute::Sdl;
    if (!pulseServerAnswers(server_name, sinks)) return DefaultRoute::Sdl;
    return server_name.find("PipeWire") != std::string::npos ? DefaultRoute::Pipewire
                                                             : DefaultRoute::Pulse;
}

// SDL's audio, brought up to list its outputs, keeps a connection to the
// server and a thread watching for devices: given back once the kit's own
// stream plays.
bool sdlNotNeeded() {
    sdlOutputQuit();
    return true;
}

}  // namespace

std::vector<OutputChoice> hostOutputChoices() {
    if (fakeOutputInUse())
        return {OutputChoice{"Stand-in output (tests)", KitDevice::SystemDefault, {}}};
    if (machineClock().is_virtual())
        return {OutputChoice{"System default output", KitDevice::SystemDefault, {}}};
    NativeOutputs& o = outputs();
    std::string server_name;
    std::vector<ServerSink> sinks;
    o.route = findRoute(server_name, &sinks);
    if (o.route == DefaultRoute::Sdl) return sdlOutputChoices(/*with_default=*/true);
    return serverOutputChoices(server_name, o.route == DefaultRoute::Pipewire, sinks);
}

std::vector<OutputChoice> serverOutputChoices(const std::string& server_name, bool pipewire,
                                              const std::vector<ServerSink>& sinks) {
    std::vector<OutputChoice> choices;
    if (pipewire) {
        choices.push_back(
            OutputChoice{"System default output (PipeWire)", KitDevice::SystemDefault, {}});
        choices.push_back(OutputChoice{"System default output through " + server_name,
                                       KitDevice::SystemDefault, kThroughPulse});
    } else {
        choices.push_back(OutputChoice{
            "System default output (" + server_name + ")", KitDevice::SystemDefault, {}});
    }
    for (const ServerSink& sink : sinks) {
        const std::string& label = sink.description.empty() ? sink.name : sink.description;
        choices.push_back(OutputChoice{label, KitDevice::Named, sink.name});
    }
    return choices;
}

bool hostOutputOpen(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
                    std::string& reason) {
    NativeOutputs& o = outputs();
    hostOutputClose();
    bool own_stream = false;  // one of the kit's own streams to the server
    if (fakeOutputInUse()) {
        o.open = makeFakeOutput();
    } else {
        if (o.route == DefaultRoute::Unknown) {
            // Not listed first (a scripted set-up): ask the server now.
            std::string server_name;
            o.route = findRoute(server_name);
        }
        own_stream = o.route == DefaultRoute::Pipewire || o.route == DefaultRoute::Pulse;
        // A named sink plays through the PulseAudio-protocol stream on either server.
        if (o.route == DefaultRoute::Pipewire && settings.device == KitDevice::SystemDefault &&
            settings.device_name != kThroughPulse) {
            o.open = makePipewireOutput();
            if (o.open->open(settings, format, buffer_ns, reason)) return sdlNotNeeded();
            // PipeWire's own stream would not open: its PulseAudio server may.
        }
        o.open = own_stream ? makePulseOutput() : makeSdlOutput();
    }
    if (o.open->open(settings, format, buffer_ns, reason))
        return own_stream ? sdlNotNeeded() : true;
    o.open.reset();
    return false;
}

void hostOutputStart() {
    if (outputs().open) outputs().open->start();
}

void hostOutputClose() {
    NativeOutputs& o = outputs();
    if (!o.open) return;
    o.open->close();
    o.open.reset();
}

void hostOutputQuit() {
    hostOutputClose();
    sdlOutputQuit();
}

}  // namespace platform::kit
