// The sound set-up menu's pieces: reading keys from the terminal or a pipe,
// and the menu itself as a state machine over those keys, so both can be
// tested without a screen.
#pragma once

#include <string>
#include <vector>

#include "kit/kit_host.h"

namespace platform::kit {

enum class MenuKey { Other, Up, Down, Left, Right, Enter, Escape, EndOfInput, Redraw };

// Reads one key: arrow keys come as ESC [ A..D (or ESC O A..D); an ESC with
// nothing after it within `escape_timeout_ms`, or followed by end of input,
// is a lone Esc. End of input (and an ending signal) gives EndOfInput.
// Redraw: the terminal asked for the menu to be drawn again (after Ctrl-Z
// and fg, or a resize), no key.
MenuKey readMenuKey(int escape_timeout_ms);

enum class MenuOutcome { Open, Accepted, Cancelled };

struct MenuDevice {
    std::string label;
    KitDevice device = KitDevice::NoSound;
    std::string name;
};

// The choices: one line each for the output device, the mixing rate, the
// output mode and the quality. Up and Down move between the lines, Left and
// Right change the choice on the line; Enter accepts, Esc or the end of input
// cancels.
class SetupMenu {
  public:
    static constexpr int kLines = 4;

    explicit SetupMenu(std::vector<MenuDevice> devices);

    MenuOutcome press(MenuKey key);
    KitSettings settings() const;
    int line() const { return line_; }
    int choice(int line) const { return choice_[line]; }
    int choiceCount(int line) const;
    std::string lineTitle(int line) const;
    std::string choiceLabel(int line) const;

  private:
    std::vector<MenuDevice> devices_;
    int line_ = 0;
    int choice_[kLines] = {0, 0, 0, 2};  // defaults: first device, 48000 Hz, 16-bit stereo, spline
};

// The menu's screen for a terminal `columns` wide: one string per screen
// line, without line ends or colours (the current line is marked by the
// caller). Lines are wrapped between words, never inside one, and indented
// under their start.
std::vector<std::string> menuScreenLines(const SetupMenu& menu, int columns);

// The outputs SDL lists: the system default when SDL has an output, each
// named output, and "No sound" last.
std::vector<MenuDevice> listOutputDevices();

}  // namespace platform::kit
