// The program's layer over the sound kit.
//
// startMusicSystem brings the kit up through the user's sound set-up,
// measures the display's refresh rate (offering 60 Hz at the "RUN IN DOS"
// prompt when it cannot be measured), starts sound output and installs the
// display-synchronised timer whose callback, onFrameTick, counts frameCount.
// startSong loads "DEMO.XM" and plays it looping; pollPlayStatus copies the
// song's position and row once per frame; stopMusicSystem silences, stops
// and releases everything. Every kit failure that is tested goes to the one
// fatal path, raiseSoundError.
#include "music/music_player.h"

#include "console/console.h"
#include "core/life.h"
#include "kit/sound_kit.h"
#include "video/vga_display.h"

PlayStatusRecord PlayStatus;
std::atomic<int32_t> frameCount{0};

namespace {

constexpr uint32_t kFallbackRefreshRate = 60000;
constexpr int kEscKey = 27;
constexpr unsigned kFullVolume = 64;

platform::KitModuleHandle songModule = nullptr;
platform::KitPlayHandle songPlay = 0;
uint32_t displayRefreshRate = 0;

}  // namespace

bool startMusicSystem() {
    platform::kitStartup();

    if (!platform::kitSetupMenu()) {
        if (platform::kitLastError() != 0) raiseSoundError();
        platform::consolePrintf("EXITED!\n");
        return false;
    }

    displayRefreshRate = platform::kitDisplayRefreshRate();
    if (displayRefreshRate == 0) {
        platform::consolePrintf("RUN IN DOS\n");
        if (platform::consoleReadKey() == kEscKey) return false;
        displayRefreshRate = kFallbackRefreshRate;
    }

    if (!platform::kitInit()) raiseSoundError();
    if (!platform::kitSetTimerCallbacks(displayRefreshRate, 1, onFrameTick, nullptr, nullptr))
        raiseSoundError();
    return true;
}

void startSong() {
    songModule = platform::kitLoadModule("DEMO.XM");
    if (songModule == nullptr) raiseSoundError();
    songPlay = platform::kitPlayModule(songModule, 1);
    if (songPlay == 0) raiseSoundError();
}

void pollPlayStatus() {
    platform::KitPlayStatus status;
    if (!platform::kitGetPlayStatus(songPlay, &status)) raiseSoundError();
    PlayStatus.songPosition = status.position;
    PlayStatus.row = status.row;
}

void stopMusicSystem() {
    for (unsigned volume = kFullVolume; volume-- > 0;)
        platform::kitSetMusicVolume(songPlay, volume);
    if (!platform::kitStopModule(songPlay)) raiseSoundError();
    if (!platform::kitFreeModule(songModule)) raiseSoundError();
    if (!platform::kitRemoveTimerCallbacks()) raiseSoundError();
    if (!platform::kitClose()) raiseSoundError();
}

void raiseSoundError() {
    setVideoMode(0x03);
    platform::consolePrintf("MIDAS error: %s\n", platform::kitErrorText(platform::kitLastError()));
    platform::kitClose();
    platform::machineExit(255);
}

void onFrameTick() {
    frameCount.fetch_add(1, std::memory_order_relaxed);
}
