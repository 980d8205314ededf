// The window's keys as the program's key test sees them.
#include "host_keys.h"

namespace platform {

bool isBufferedKey(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
        case SDLK_LCTRL:
        case SDLK_RCTRL:
        case SDLK_LALT:
        case SDLK_RALT:
        case SDLK_LGUI:
        case SDLK_RGUI:
        case SDLK_MODE:
        case SDLK_CAPSLOCK:
        case SDLK_NUMLOCKCLEAR:
        case SDLK_SCROLLLOCK:
        case SDLK_UNKNOWN:
            return false;
        default:
            // Anything not listed counts, so an arrow key is still queued, as code 0.
            return true;
    }
}

bool isScreenshotKey(SDL_Keycode sym) {
    return sym == SDLK_F12;
}

int keyCode(SDL_Keycode sym) {
    // SDL's keypad Enter lies far above 127 and would fall through to 0; the main Enter is already
    // 13.
    if (sym == SDLK_KP_ENTER) return 13;
    // Keycodes ignore Shift: Shift+A gives 97, the same as a plain a.
    if (sym >= 0 && sym < 128) return static_cast<int>(sym);
    return 0;
}

}  // namespace platform
