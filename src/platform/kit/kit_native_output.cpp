// The native build's sound device (kit/kit_output.h): which output plays,
// and the list the set-up offers.
//
// The system's default output is the kit's own PulseAudio-protocol stream
// when such a server answers (PulseAudio, or PipeWire's server of that
// protocol), for there the server's timing of the stream says what is
// heard; otherwise it is SDL's default (plain ALSA, or whatever SDL's
// driver is). SDL's named outputs always play through SDL. Once the default
// has been found to be the server, it stays the server for the run: when
// the server goes away the kit opens the same kind of output again, not
// some other device.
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

enum class DefaultRoute { Unknown, Server, Sdl };

// The program's thread, or the mixer's watch over a lost device: never both.
struct NativeOutputs {
    DefaultRoute route = DefaultRoute::Unknown;  // where the system default plays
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

DefaultRoute findRoute(std::string& server_name) {
    if (sdlDriverChosen()) return DefaultRoute::Sdl;
    return pulseServerAnswers(server_name) ? DefaultRoute::Server : DefaultRoute::Sdl;
}

}  // namespace

std::vector<OutputChoice> hostOutputChoices() {
    if (fakeOutputInUse())
        return {OutputChoice{"Stand-in output (tests)", KitDevice::SystemDefault, {}}};
    if (machineClock().is_virtual())
        return {OutputChoice{"System default output", KitDevice::SystemDefault, {}}};
    NativeOutputs& o = outputs();
    std::string server_name;
    o.route = findRoute(server_name);
    if (o.route == DefaultRoute::Sdl) return sdlOutputChoices(/*with_default=*/true);
    std::vector<OutputChoice> choices{
        OutputChoice{"System default output (" + server_name + ")", KitDevice::SystemDefault, {}}};
    for (OutputChoice& choice : sdlOutputChoices(/*with_default=*/false))
        choices.push_back(std::move(choice));
    return choices;
}

bool hostOutputOpen(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
                    std::string& reason) {
    NativeOutputs& o = outputs();
    hostOutputClose();
    if (o.route == DefaultRoute::Unknown && sdlDriverChosen()) o.route = DefaultRoute::Sdl;
    if (fakeOutputInUse()) {
        o.open = makeFakeOutput();
    } else if (settings.device == KitDevice::SystemDefault && o.route != DefaultRoute::Sdl) {
        o.open = makePulseOutput();
        if (o.open->open(settings, format, buffer_ns, reason)) {
            o.route = DefaultRoute::Server;
            return true;
        }
        o.open.reset();
        if (o.route == DefaultRoute::Server) return false;  // the server is away
        // Not listed first (a scripted set-up), and no server answers: SDL's default.
        o.route = DefaultRoute::Sdl;
        o.open = makeSdlOutput();
    } else {
        o.open = makeSdlOutput();
    }
    if (o.open->open(settings, format, buffer_ns, reason)) return true;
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
