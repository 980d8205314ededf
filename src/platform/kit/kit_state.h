// The sound kit's inner state, shared by its stages: errors and host hooks
// (kit_core), the set-up menu (kit_menu), the mixer and output (kit_mixer),
// modules (kit_module) and the frame timer (kit_timer). Not for use outside
// the kit.
#pragma once

#include <string>

#include "kit/kit_host.h"
#include "kit/sound_kit.h"

namespace platform::kit {

struct KitState {
    bool started = false;          // kitStartup ran
    bool set_up = false;           // kitSetupMenu accepted
    bool running = false;          // kitInit opened the output
    bool display_untimed = false;  // the last refresh-rate measurement gave 0
    KitSettings settings;
    int last_error = kKitOk;
    std::string last_detail;
};

KitState& state();

// Host hooks (kit_core).
KitSetupAnswer setupAnswer();
const KitSettings& scriptedSettings();
bool setupAcceptsDefaults();
bool displayUntimeable();
const std::string& hostWavPath();
// Gives back everything the kit holds; safe to call more than once.
void shutDown();

// Logs the call and applies an injected failure; false means the operation
// must fail at once (the error is already set).
bool enter(const char* operation);
// The kit's text for `code`, with the detail after it when there is one.
std::string errorText(int code, const std::string& detail);
// Sets the last error with its detail (a file name, a reason) and returns 0.
int fail(int code, const std::string& detail = {});

// Set-up menu on the terminal; 1 accepted, 0 cancelled or failed.
int runSetupMenu(KitSettings& settings);

// Mixer and output.
bool mixerOpen(const KitSettings& settings, std::string& reason);
void mixerClose();
bool mixerIsOpen();
// Start playing `ctx` (a loaded module whose player the caller started).
void mixerPlay(void* ctx, bool loop);
void mixerStop();
void mixerSetVolume(int volume_0_64);
void mixerStatus(KitPlayStatus& status);
int mixerRateHz();
int mixerFormatFlags();  // libxmp's format flags for the chosen mode

// The frame timer.
void timerRemove();

// WAV output of clock-driven mixing.
bool wavOpen(const std::string& path, int rate_hz, int channels, int bits, std::string& error);
void wavWrite(const void* data, size_t bytes);
void wavClose();
const std::string& wavPath();
bool wavOk(std::string& error);
void setWavTap(KitWavTap tap);

// Modules.
void freeAllModules();

}  // namespace platform::kit
