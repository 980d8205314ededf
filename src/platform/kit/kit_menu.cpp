// The sound set-up on the text screen (kitSetupMenu).
//
// Keys come from standard input, a terminal or a pipe alike, so that
// `printf '\r' | demo` accepts the defaults and a lone Esc byte cancels. On a
// terminal the menu is drawn with escape sequences and the screen is cleared
// when it returns; to an output that is not a terminal nothing is written.
// The terminal's key mode is entered for the menu when it was not on already
// and is given back before the menu returns.
#include <algorithm>
#include <cstdio>

#include "core/life.h"
#include "core/terminal.h"
#include "kit/kit_menu_testing.h"
#include "kit/kit_output.h"
#include "kit_state.h"

namespace platform {
namespace kit {
namespace {

constexpr int kRates[] = {48000, 44100, 32000, 22050, 11025};
constexpr const char* kModeLabels[] = {"16-bit stereo", "16-bit mono", "8-bit stereo",
                                       "8-bit mono"};
constexpr KitOutputMode kModes[] = {KitOutputMode::Stereo16, KitOutputMode::Mono16,
                                    KitOutputMode::Stereo8, KitOutputMode::Mono8};
constexpr const char* kQualityLabels[] = {"nearest sample", "linear interpolation",
                                          "spline interpolation"};
constexpr KitQuality kQualities[] = {KitQuality::Nearest, KitQuality::Linear, KitQuality::Spline};

// After an ESC, a terminal sends the rest of an arrow key at once; a pipe's
// writer may be slower, and its end of input already says "lone Esc".
constexpr int kEscapeTimeoutTtyMs = 50;
constexpr int kEscapeTimeoutPipeMs = 200;

MenuKey finalByte(int byte) {
    switch (byte) {
        case 'A':
            return MenuKey::Up;
        case 'B':
            return MenuKey::Down;
        case 'C':
            return MenuKey::Right;
        case 'D':
            return MenuKey::Left;
        default:
            return MenuKey::Other;
    }
}

void put(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

// `text` in lines of at most `columns`, broken at spaces only; the lines
// after the first start with `indent` spaces. A word longer than a line
// stands alone on its line, whole.
std::vector<std::string> wrapWords(const std::string& text, size_t columns, size_t first_indent,
                                   size_t indent) {
    std::vector<std::string> lines;
    std::string line(first_indent, ' ');
    bool line_has_word = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (line_has_word && line.size() + 1 + word.size() > columns) {
            lines.push_back(line);
            line.assign(indent, ' ');
            line_has_word = false;
        }
        if (line_has_word) line += ' ';
        line += word;
        line_has_word = true;
    }
    lines.push_back(line);
    return lines;
}

// Phrases that stay together on a line as long as one fits.
std::vector<std::string> wrapPhrases(const std::vector<std::string>& phrases, size_t columns,
                                     size_t indent) {
    std::vector<std::string> lines;
    std::string line(indent, ' ');
    bool line_has_phrase = false;
    for (const std::string& phrase : phrases) {
        if (line_has_phrase && line.size() + 3 + phrase.size() > columns) {
            lines.push_back(line);
            line.assign(indent, ' ');
            line_has_phrase = false;
        }
        if (!line_has_phrase && indent + phrase.size() > columns) {
            for (const std::string& part : wrapWords(phrase, columns, indent, indent + 2))
                lines.push_back(part);
            continue;
        }
        if (line_has_phrase) line += "   ";
        line += phrase;
        line_has_phrase = true;
    }
    if (line_has_phrase) lines.push_back(line);
    return lines;
}

// Which screen lines belong to each menu line (for the highlight).
struct ScreenLayout {
    std::vector<std::string> lines;
    std::vector<int> menu_line;  // per screen line: the menu line, or -1
};

ScreenLayout layout(const SetupMenu& menu, int columns) {
    const size_t width = static_cast<size_t>(std::max(columns, 20)) - 1;
    ScreenLayout screen;
    auto add = [&screen](const std::string& text, int menu_line) {
        screen.lines.push_back(text);
        screen.menu_line.push_back(menu_line);
    };
    add("", -1);
    add("  Sound set-up", -1);
    add("", -1);
    for (int line = 0; line < SetupMenu::kLines; ++line) {
        std::string title = menu.lineTitle(line);
        title.resize(16, ' ');
        const std::string choice = "< " + menu.choiceLabel(line) + " >";
        if (2 + title.size() + choice.size() <= width) {
            add("  " + title + choice, line);
            continue;
        }
        // Too narrow for both on one line: the choice goes under its title.
        add("  " + menu.lineTitle(line), line);
        for (const std::string& part : wrapWords(choice, width, 4, 6)) add(part, line);
    }
    add("", -1);
    for (const std::string& part : wrapPhrases(
             {"Up/Down: choose a line", "Left/Right: change it", "Enter: accept", "Esc: cancel"},
             width, 2))
        add(part, -1);
    return screen;
}

void draw(const SetupMenu& menu) {
    const ScreenLayout screen = layout(menu, terminalColumns());
    std::string text = "\x1b[H\x1b[2J";
    for (size_t i = 0; i < screen.lines.size(); ++i) {
        const bool current = screen.menu_line[i] == menu.line();
        text += current ? "\x1b[7m" + screen.lines[i] + "\x1b[0m\r\n" : screen.lines[i] + "\r\n";
    }
    put(text);
    std::fflush(stdout);
}

// A byte of an escape sequence: a redraw asked for meanwhile waits until the
// key is whole.
int readSequenceByte(int timeout_ms) {
    for (;;) {
        const int byte = terminalReadByte(timeout_ms);
        if (byte != kTerminalRedraw) return byte;
    }
}

}  // namespace

MenuKey readMenuKey(int escape_timeout_ms) {
    for (;;) {
        if (machineEndRequested()) return MenuKey::EndOfInput;
        if (terminalTakeRedrawRequest()) return MenuKey::Redraw;
        const int byte = terminalReadByte(-1);
        if (byte == kTerminalRedraw) continue;  // taken at the top
        if (byte < 0) return MenuKey::EndOfInput;
        if (byte == '\r' || byte == '\n') return MenuKey::Enter;
        if (byte != 0x1B) return MenuKey::Other;
        const int next = readSequenceByte(escape_timeout_ms);
        if (next < 0) return MenuKey::Escape;  // nothing follows: a lone Esc
        if (next != '[' && next != 'O') return MenuKey::Escape;
        // A control sequence: parameters, then one final byte (0x40..0x7E).
        for (;;) {
            const int b = readSequenceByte(escape_timeout_ms);
            if (b < 0) return MenuKey::Escape;
            if (b >= 0x40 && b <= 0x7E) return finalByte(b);
        }
    }
}

SetupMenu::SetupMenu(std::vector<MenuDevice> devices) : devices_(std::move(devices)) {
    if (devices_.empty()) devices_.push_back(MenuDevice{"No sound", KitDevice::NoSound, {}});
}

int SetupMenu::choiceCount(int line) const {
    switch (line) {
        case 0:
            return static_cast<int>(devices_.size());
        case 1:
            return static_cast<int>(std::size(kRates));
        case 2:
            return static_cast<int>(std::size(kModes));
        default:
            return static_cast<int>(std::size(kQualities));
    }
}

std::string SetupMenu::lineTitle(int line) const {
    static constexpr const char* kTitles[kLines] = {"Output device", "Mixing rate", "Output mode",
                                                    "Quality"};
    return kTitles[line];
}

std::string SetupMenu::choiceLabel(int line) const {
    const int c = choice_[line];
    switch (line) {
        case 0:
            return devices_[static_cast<size_t>(c)].label;
        case 1:
            return std::to_string(kRates[c]) + " Hz";
        case 2:
            return kModeLabels[c];
        default:
            return kQualityLabels[c];
    }
}

MenuOutcome SetupMenu::press(MenuKey key) {
    switch (key) {
        case MenuKey::Up:
            line_ = (line_ + kLines - 1) % kLines;
            break;
        case MenuKey::Down:
            line_ = (line_ + 1) % kLines;
            break;
        case MenuKey::Left:
            choice_[line_] = (choice_[line_] + choiceCount(line_) - 1) % choiceCount(line_);
            break;
        case MenuKey::Right:
            choice_[line_] = (choice_[line_] + 1) % choiceCount(line_);
            break;
        case MenuKey::Enter:
            return MenuOutcome::Accepted;
        case MenuKey::Escape:
        case MenuKey::EndOfInput:
            return MenuOutcome::Cancelled;
        case MenuKey::Other:
        case MenuKey::Redraw:
            break;
    }
    return MenuOutcome::Open;
}

KitSettings SetupMenu::settings() const {
    KitSettings s;
    const MenuDevice& d = devices_[static_cast<size_t>(choice_[0])];
    s.device = d.device;
    s.device_name = d.name;
    s.rate_hz = kRates[choice_[1]];
    s.mode = kModes[choice_[2]];
    s.quality = kQualities[choice_[3]];
    return s;
}

std::vector<std::string> menuScreenLines(const SetupMenu& menu, int columns) {
    return layout(menu, columns).lines;
}

std::vector<MenuDevice> listOutputDevices() {
    std::vector<MenuDevice> devices;
    for (const OutputChoice& choice : hostOutputChoices())
        devices.push_back(MenuDevice{choice.label, choice.device, choice.name});
    devices.push_back(MenuDevice{"No sound", KitDevice::NoSound, {}});
    return devices;
}

int runSetupMenu(KitSettings& settings) {
    SetupMenu menu(listOutputDevices());
    const bool was_key_mode = terminalKeyModeActive();
    terminalEnterKeyMode();
    const bool screen = terminalOutputIsTty();
    const int escape_timeout_ms = terminalInputIsTty() ? kEscapeTimeoutTtyMs : kEscapeTimeoutPipeMs;
    MenuOutcome outcome = MenuOutcome::Open;
    while (outcome == MenuOutcome::Open) {
        if (screen) draw(menu);
        outcome = menu.press(readMenuKey(escape_timeout_ms));
    }
    if (screen) {
        put("\x1b[0m\x1b[H\x1b[2J");
        std::fflush(stdout);
    }
    if (!was_key_mode) terminalRestore();
    if (outcome != MenuOutcome::Accepted) return 0;
    settings = menu.settings();
    return 1;
}

}  // namespace kit

int kitSetupMenu() {
    if (!kit::enter("kitSetupMenu")) return 0;
    kit::KitState& s = kit::state();
    if (!s.started) return kit::fail(kKitErrNotInitialised, "kitSetupMenu before kitStartup");
    s.set_up = false;
    s.last_error = kKitOk;
    s.last_detail.clear();
    KitSettings settings;
    int accepted = 0;
    switch (kit::setupAnswer()) {
        case KitSetupAnswer::Menu:
            accepted = kit::runSetupMenu(settings);
            break;
        case KitSetupAnswer::Accept:
            settings = kit::setupAcceptsDefaults()
                           ? kit::SetupMenu(kit::listOutputDevices()).settings()
                           : kit::scriptedSettings();
            accepted = 1;
            break;
        case KitSetupAnswer::Cancel:
            accepted = 0;
            break;
        case KitSetupAnswer::Fail:
            return kit::fail(kKitErrTerminal, "the host refused the set-up");
    }
    if (!accepted) return 0;  // cancelled: no error
    s.settings = settings;
    s.set_up = true;
    return 1;
}

}  // namespace platform
