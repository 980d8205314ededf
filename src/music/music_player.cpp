// Placeholder: the music player lands with the sound kit.
#include "music/music_player.h"

PlayStatusRecord PlayStatus;
std::atomic<int32_t> frameCount{0};

void onFrameTick() { frameCount.fetch_add(1, std::memory_order_relaxed); }
