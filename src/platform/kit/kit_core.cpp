// The sound kit's core: start-up, opening and closing the output, the error
// codes with their texts, and the host's hooks (scripted set-up, injected
// failures, the call log, latency and display settings).
//
// An error text is one line a user can act on. The kit keeps a detail with
// its last failure (the file name, the device's reason), which the text of
// that code carries.
#include <map>
#include <mutex>

#include "core/life.h"
#include "kit/kit_output.h"
#include "kit/kit_testing.h"
#include "kit_output_backend.h"
#include "kit_state.h"

namespace platform {
namespace kit {
namespace {

struct HostHooks {
    KitSetupAnswer answer = KitSetupAnswer::Menu;
    KitSettings scripted_settings;
    bool accept_defaults = false;  // Accept with the menu's own defaults
    std::map<std::string, int> failures;
    bool call_log_kept =
        false;  // only while a test asks for it: the log would grow with running time
    std::vector<std::string> call_log;
    std::string wav_path;
    bool display_untimeable = false;
};

HostHooks& hooks() {
    static HostHooks h;
    return h;
}

// The call log is also written from the timer thread's removal path; keep it whole.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {kKitOk, "No error"},
    {kKitErrNoDevice, "Unable to open sound device"},
    {kKitErrFileNotFound, "Module file not found"},
    {kKitErrFileRead, "Unable to read module file"},
    {kKitErrNotModule, "Not a module file"},
    {kKitErrOutOfMemory, "Out of memory"},
    {kKitErrInvalidHandle, "Invalid module or play handle"},
    {kKitErrNotInitialised, "Sound kit operation called before the kit was started"},
    {kKitErrTimer, "Unable to run the frame timer"},
    {kKitErrTerminal, "Unable to use the terminal for the sound set-up"},
    {kKitErrUndefined, "Undefined sound kit error"},
    {kKitErrBadModule, "Module file is damaged or uses unsupported features"},
    {kKitErrModuleTooLarge, "Module file is too large"},
};

}  // namespace

KitState& state() {
    static KitState s;
    return s;
}

bool enter(const char* operation) {
    HostHooks& h = hooks();
    if (h.call_log_kept) {
        std::lock_guard lock(logMutex());
        h.call_log.emplace_back(operation);
    }
    if (h.failures.empty()) return true;
    auto it = h.failures.find(operation);
    if (it == h.failures.end()) return true;
    fail(it->second, std::string("injected failure in ") + operation);
    return false;
}

int fail(int code, const std::string& detail) {
    state().last_error = code;
    state().last_detail = detail;
    return 0;
}

KitSetupAnswer setupAnswer() {
    return hooks().answer;
}
const KitSettings& scriptedSettings() {
    return hooks().scripted_settings;
}
bool setupAcceptsDefaults() {
    return hooks().accept_defaults;
}
bool displayUntimeable() {
    return hooks().display_untimeable;
}

// Everything the kit holds, given back; safe to call more than once.
void shutDown() {
    timerRemove();
    freeAllModules();
    mixerClose();
    wavClose();
    hostOutputQuit();
    KitState& s = state();
    s.running = false;
    s.set_up = false;
    s.started = false;
}

}  // namespace kit

using kit::enter;
using kit::fail;
using kit::state;

int kitStartup() {
    if (!enter("kitStartup")) return 0;
    kit::KitState& s = state();
    s.started = true;
    s.set_up = false;
    s.settings = KitSettings{};
    s.last_error = kKitOk;
    s.last_detail.clear();
    return 1;
}

int kitInit() {
    if (!enter("kitInit")) return 0;
    kit::KitState& s = state();
    if (!s.started || !s.set_up)
        return fail(kKitErrNotInitialised, "kitInit before the set-up was accepted");
    if (s.running) return 1;
    std::string reason;
    if (!kit::mixerOpen(s.settings, reason)) return fail(kKitErrNoDevice, reason);
    s.running = true;
    static bool exit_registered = false;
    if (!exit_registered) {
        // Every way out gives the sound device back, whatever the program did.
        exit_registered = true;
        atMachineExit(kit::shutDown);
    }
    return 1;
}

int kitClose() {
    if (!enter("kitClose")) return 0;
    kit::shutDown();
    return 1;
}

int kitLastError() {
    return state().last_error;
}

namespace kit {

std::string errorText(int code, const std::string& detail) {
    std::string text = "Unknown sound kit error";
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code) text = e.text;
    }
    if (code != kKitOk && !detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace kit

const char* kitErrorText(int code) {
    static thread_local std::string text;
    const kit::KitState& s = state();
    text = kit::errorText(code, code == s.last_error ? s.last_detail : std::string());
    return text.c_str();
}

KitSettings kitHostSettings() {
    return state().settings;
}

void kitHostScriptSetup(KitSetupAnswer answer, const KitSettings& settings) {
    kit::hooks().answer = answer;
    kit::hooks().scripted_settings = settings;
    kit::hooks().accept_defaults = false;
}

void kitHostAcceptSetupDefaults() {
    kit::hooks().answer = KitSetupAnswer::Accept;
    kit::hooks().accept_defaults = true;
}

void kitHostSetWavOutput(const std::string& path) {
    kit::hooks().wav_path = path;
}

void kitHostSetWavTap(KitWavTap tap) {
    kit::setWavTap(std::move(tap));
}

bool kitHostWavOk(std::string& error) {
    return kit::wavOk(error);
}

void kitHostSetDisplayUntimeable(bool untimeable) {
    kit::hooks().display_untimeable = untimeable;
}

void kitHostFailOperation(const std::string& operation, int error_code) {
    kit::hooks().failures[operation] = error_code;
}

void kitHostClearFailures() {
    kit::hooks().failures.clear();
}

std::vector<std::string> kitHostCallLog() {
    std::lock_guard lock(kit::logMutex());
    return kit::hooks().call_log;
}

void kitHostClearCallLog() {
    std::lock_guard lock(kit::logMutex());
    kit::hooks().call_log.clear();
    kit::hooks().call_log_kept = true;
}

void kitHostReset() {
    kit::shutDown();
    kit::hooks() = kit::HostHooks{};
    kitHostSetDeviceLatencyNs(-1);
    kitHostSetDeviceBufferFrames(0);
    kitHostSetWavTap({});
    kitHostSetMixObserver({});
    kit::resetFakeOutput();
    kit::KitState& s = state();
    s = kit::KitState{};
}

namespace kit {
const std::string& hostWavPath() {
    return hooks().wav_path;
}
}  // namespace kit

}  // namespace platform
