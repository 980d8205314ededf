// Which of the window's keys reach the program, and as what character.
#pragma once

#include <SDL.h>

namespace platform {

constexpr int kEscKey = 27;

// A PC keyboard puts a keystroke in its buffer for the keys that type
// something or move (letters, digits, punctuation, Enter, Esc, Space, Tab,
// Backspace, arrows, function and editing keys, the keypad), never for a
// modifier or a lock key pressed alone.
bool isBufferedKey(SDL_Keycode sym);

// The window's own key for a screenshot (F12): taken before the program
// sees it, so it never ends the show.
bool isScreenshotKey(SDL_Keycode sym);

// The character code the key test sees: 13 for Enter (either), the ASCII code
// for the keys that have one, 0 for the rest.
int keyCode(SDL_Keycode sym);

}  // namespace platform
