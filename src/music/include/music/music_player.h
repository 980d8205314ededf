// The program's layer over the sound kit: start-up with the user's sound
// set-up, the display-frame clock, the song, the per-frame play status, the
// ordered shut-down, and the one fatal path for kit failures.
#pragma once

#include <atomic>
#include <cstdint>

struct PlayStatusRecord {
    uint32_t songPosition = 0;
    uint32_t row = 0;
};

// Refreshed once per frame by pollPlayStatus; 0, 0 until the first poll.
extern PlayStatusRecord PlayStatus;

// Display frames counted by onFrameTick since the timer was installed; wraps.
extern std::atomic<int32_t> frameCount;

bool startMusicSystem();
void startSong();
void pollPlayStatus();
void stopMusicSystem();
[[noreturn]] void raiseSoundError();
void onFrameTick();
