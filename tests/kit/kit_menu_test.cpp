// The sound set-up: the menu as a state machine over keys, the key reader on
// a pipe (arrow sequences against a lone Esc), and the whole kitSetupMenu
// driven through a pipe and through a pseudo-terminal, with the terminal's
// settings given back afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstdio>
#include <sstream>

#include "core/life.h"
#include "core/terminal.h"
#include "kit/kit_menu_testing.h"
#include "kit_fixture.h"
#include "support/child.h"

namespace {

using platform::KitDevice;
using platform::KitOutputMode;
using platform::KitQuality;
using platform::kit::MenuKey;
using platform::kit::MenuOutcome;
using namespace kit_test;

// The order matters to the cases below: the menu starts on the first entry, one Right reaches the
// named device, and one Left wraps round to the last entry, no sound.
std::vector<platform::kit::MenuDevice> someDevices() {
    return {{"System default output", KitDevice::SystemDefault, {}},
            {"Speakers", KitDevice::Named, "Speakers"},
            {"No sound", KitDevice::NoSound, {}}};
}

struct MenuCase {
    const char* name;
    std::vector<MenuKey> keys;
    MenuOutcome outcome;
    KitDevice device;
    int rate_hz;
    KitOutputMode mode;
    KitQuality quality;
};

class SetupMenuKeys : public ::testing::TestWithParam<MenuCase> {};

TEST_P(SetupMenuKeys, KeysMoveChangeAcceptAndCancel) {
    const MenuCase& c = GetParam();
    platform::kit::SetupMenu menu(someDevices());
    MenuOutcome outcome = MenuOutcome::Open;
    for (MenuKey k : c.keys) {
        outcome = menu.press(k);
        if (outcome != MenuOutcome::Open) break;
    }
    EXPECT_EQ(outcome, c.outcome);
    // Cancelling does not put the menu's own choices back: escape_cancels presses Right, then
    // Escape, and still expects the named device here.
    const platform::KitSettings s = menu.settings();
    EXPECT_EQ(s.device, c.device);
    EXPECT_EQ(s.rate_hz, c.rate_hz);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.quality, c.quality);
}

using K = MenuKey;
// In every_line_changed, Right picks the named device; Down and two Rights take the rate from
// 48000 by way of 44100 to 32000; Down and Left wrap the mode from Stereo16 to Mono8; Down and
// Right wrap the quality from Spline to Nearest; Other changes nothing. Up from the device line
// lands on the quality line, where two Lefts also reach Nearest. In lowest_rate one Left from
// 48000 wraps to 11025.
INSTANTIATE_TEST_SUITE_P(Keys, SetupMenuKeys,
                         ::testing::Values(MenuCase{"enter_takes_defaults",
                                                    {K::Enter},
                                                    MenuOutcome::Accepted,
                                                    KitDevice::SystemDefault,
                                                    48000,
                                                    KitOutputMode::Stereo16,
                                                    KitQuality::Spline},
                                           MenuCase{"escape_cancels",
                                                    {K::Right, K::Escape},
                                                    MenuOutcome::Cancelled,
                                                    KitDevice::Named,
                                                    48000,
                                                    KitOutputMode::Stereo16,
                                                    KitQuality::Spline},
                                           MenuCase{"end_of_input_cancels",
                                                    {K::EndOfInput},
                                                    MenuOutcome::Cancelled,
                                                    KitDevice::SystemDefault,
                                                    48000,
                                                    KitOutputMode::Stereo16,
                                                    KitQuality::Spline},
                                           MenuCase{"left_wraps_to_no_sound",
                                                    {K::Left, K::Enter},
                                                    MenuOutcome::Accepted,
                                                    KitDevice::NoSound,
                                                    48000,
                                                    KitOutputMode::Stereo16,
                                                    KitQuality::Spline},
                                           MenuCase{
                                               "every_line_changed",
                                               {K::Right, K::Down, K::Right, K::Right, K::Down,
                                                K::Left, K::Down, K::Right, K::Other, K::Enter},
                                               MenuOutcome::Accepted,
                                               KitDevice::Named,
                                               32000,
                                               KitOutputMode::Mono8,
                                               KitQuality::Nearest},
                                           MenuCase{"up_wraps_to_quality",
                                                    {K::Up, K::Left, K::Left, K::Enter},
                                                    MenuOutcome::Accepted,
                                                    KitDevice::SystemDefault,
                                                    48000,
                                                    KitOutputMode::Stereo16,
                                                    KitQuality::Nearest},
                                           MenuCase{"lowest_rate",
                                                    {K::Down, K::Left, K::Enter},
                                                    MenuOutcome::Accepted,
                                                    KitDevice::SystemDefault,
                                                    11025,
                                                    KitOutputMode::Stereo16,
                                                    KitQuality::Spline}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SetupMenuKeys, NoDevicesStillOffersNoSound) {
    platform::kit::SetupMenu menu({});
    EXPECT_EQ(menu.choiceCount(0), 1);
    EXPECT_EQ(menu.choiceLabel(0), "No sound");
    EXPECT_EQ(menu.settings().device, KitDevice::NoSound);
}

struct KeyCase {
    const char* name;
    std::string bytes;
    bool close_writer;
    std::vector<MenuKey> keys;  // up to and with the first EndOfInput
};

class MenuKeyReader : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MenuKeyReader, BytesOnAPipeBecomeKeys) {
    PipedStdin input(GetParam().bytes, GetParam().close_writer);
    std::vector<MenuKey> keys;
    // Reads as many keys as the case expects and no more. In the lists that end with EndOfInput, a
    // sequence wrongly split into two keys still fails, because the extra key takes the place of a
    // later expected one.
    for (size_t i = 0; i < GetParam().keys.size(); ++i) {
        keys.push_back(platform::kit::readMenuKey(20));
        if (keys.back() == MenuKey::EndOfInput) break;
        if (i + 1 == GetParam().keys.size()) input.closeWriter();
    }
    EXPECT_EQ(keys, GetParam().keys);
}

// A bracket sequence is judged by its last byte: in ESC [ 1 ; 5 C the numbers are passed over and
// C gives Right, while ESC [ 1 5 ~ is consumed whole as one Other, with no stray keys for its
// digits. After Esc and q the q is swallowed, so the next key is the Enter. A sequence cut off
// after the bracket counts as a plain Escape.
INSTANTIATE_TEST_SUITE_P(
    Bytes, MenuKeyReader,
    ::testing::Values(
        KeyCase{"return", "\r", true, {K::Enter, K::EndOfInput}},
        KeyCase{"newline", "\n", true, {K::Enter, K::EndOfInput}},
        KeyCase{"arrows_csi",
                "\x1b[A\x1b[B\x1b[C\x1b[D",
                true,
                {K::Up, K::Down, K::Right, K::Left, K::EndOfInput}},
        KeyCase{"arrows_ss3", "\x1bOA\x1bOD", true, {K::Up, K::Left, K::EndOfInput}},
        KeyCase{"arrow_with_modifier", "\x1b[1;5C", true, {K::Right, K::EndOfInput}},
        KeyCase{"lone_escape_then_end", "\x1b", true, {K::Escape, K::EndOfInput}},
        // The writer stays open: only the timeout tells a lone Esc.
        KeyCase{"lone_escape_by_timeout", "\x1b", false, {K::Escape}},
        KeyCase{"escape_then_letter", "\x1bq\r", true, {K::Escape, K::Enter, K::EndOfInput}},
        KeyCase{"cut_sequence", "\x1b[", true, {K::Escape, K::EndOfInput}},
        KeyCase{"other_keys", "a ", true, {K::Other, K::Other, K::EndOfInput}},
        KeyCase{"function_key_is_other", "\x1b[15~\r", true, {K::Other, K::Enter, K::EndOfInput}},
        KeyCase{"nothing", "", true, {K::EndOfInput}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The child's report of a set-up run, on standard error.
void reportSetup() {
    // Has to come before the kit starts: SDL takes its driver from the environment, and the dummy
    // driver makes the run independent of the machine's sound hardware.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::kitStartup();
    const int accepted = platform::kitSetupMenu();
    const platform::KitSettings s = platform::kitHostSettings();
    // Enums go out as numbers, so the expected reports depend on the enumerators' values: device 0
    // is no sound and 1 the system default, mode 0 is Stereo16 and quality 2 is Spline. Standard
    // output stays untouched because the test requires it to be empty.
    std::fprintf(stderr, "result=%d error=%d device=%d rate=%d mode=%d quality=%d\n", accepted,
                 platform::kitLastError(), static_cast<int>(s.device), s.rate_hz,
                 static_cast<int>(s.mode), static_cast<int>(s.quality));
}

// The report is matched as a part of the child's standard error, so the cancelled cases can leave
// out the settings.
struct PipeCase {
    const char* name;
    std::string input;
    const char* report;
};

class SetupThroughPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(SetupThroughPipe, ReadsKeysFromThePipeAndWritesNothing) {
    const support::ChildResult r = support::runInChild(reportSetup, {.input = GetParam().input});
    EXPECT_CHILD_STATUS(r, 0);
    EXPECT_EQ(r.out, "") << "no menu drawn to an output that is not a terminal";
    EXPECT_NE(r.err.find(GetParam().report), std::string::npos) << r.err;
}

// In choices_then_return, Down and Right move the rate from 48000 to 44100, and a second Down and
// Right move the mode from 0 to 1. In no_sound_chosen, Left wraps from the first device to the
// last, so the case holds however many devices the dummy driver lists.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SetupThroughPipe,
    ::testing::Values(PipeCase{"return_accepts_defaults", "\r",
                               "result=1 error=0 device=1 rate=48000 mode=0 quality=2"},
                      PipeCase{"lone_escape_cancels", "\x1b", "result=0 error=0"},
                      PipeCase{"end_of_input_cancels", "", "result=0 error=0"},
                      PipeCase{"choices_then_return", "\x1b[B\x1b[C\x1b[B\x1b[C\r",
                               "result=1 error=0 device=1 rate=44100 mode=1 quality=2"},
                      PipeCase{"no_sound_chosen", "\x1b[D\r",
                               "result=1 error=0 device=0 rate=48000"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Runs `child` on a new pseudo-terminal and writes `keys` once the child has
// drawn the set-up (or calls `instead_of_keys` then).
support::ChildResult runOnPty(const std::function<void()>& child, const std::string& keys,
                              const std::function<void(pid_t)>& instead_of_keys = {}) {
    // Waiting for the title matters: keys sent earlier could reach the terminal while it still
    // echoes and collects whole lines, and the test checks that nothing typed is echoed. The text
    // must match what the menu draws.
    return support::runInChild(child, {.input = keys,
                                       .terminal = true,
                                       .input_after = "Sound set-up",
                                       .when_shown = instead_of_keys});
}

// On the terminal, before and after the set-up: canonical input and echo as
// they were, or key mode kept when the program had it on.
void setupOnTerminal(bool key_mode_before) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Key mode goes on before the first reading of the settings, so what is compared is the state
    // the program had when it called the set-up, not the state the terminal was opened in.
    if (key_mode_before) platform::terminalEnterKeyMode();
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    platform::kitStartup();
    const int accepted = platform::kitSetupMenu();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    // Compares the local flags, which hold canonical input, echo and signal keys, and the minimum
    // byte count of a read. The other fields of termios are not looked at.
    const bool same = before.c_lflag == after.c_lflag && before.c_cc[VMIN] == after.c_cc[VMIN];
    std::printf("[result=%d error=%d rate=%d terminal=%s]\n", accepted, platform::kitLastError(),
                platform::kitHostSettings().rate_hz, same ? "same" : "changed");
    // Comes after the comparison, so that this restore cannot hide a change the set-up left
    // behind.
    platform::terminalRestore();
}

struct PtyCase {
    const char* name;
    bool key_mode_before;
    std::string keys;
    const char* report;
};

class SetupThroughPty : public ::testing::TestWithParam<PtyCase> {};

TEST_P(SetupThroughPty, DrawsTheMenuTakesKeysAndGivesTheTerminalBack) {
    const PtyCase& c = GetParam();
    const support::ChildResult run = runOnPty([&] { setupOnTerminal(c.key_mode_before); }, c.keys);
    EXPECT_CHILD_STATUS(run, 0);
    EXPECT_NE(run.out.find("Output device"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("48000 Hz"), std::string::npos);
    EXPECT_NE(run.out.find("spline interpolation"), std::string::npos);
    const size_t report_at = run.out.find("[result=");
    ASSERT_NE(report_at, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.report), std::string::npos) << run.out.substr(report_at);
    // The screen is blank when the set-up returns: a clear comes last before the report.
    const std::string before_report = run.out.substr(0, report_at);
    // ESC [ 2 J erases the whole display. No title may follow the last one, so a menu redrawn
    // after the final clear would fail here.
    const size_t last_clear = before_report.rfind("\x1b[2J");
    ASSERT_NE(last_clear, std::string::npos);
    EXPECT_EQ(before_report.find("Sound set-up", last_clear), std::string::npos);
    // No echo of the keys typed.
    EXPECT_EQ(run.out.find("^["), std::string::npos);
}

// rate_changed goes Down to the rate line and Left, which wraps from 48000 to 11025. key_mode_kept
// begins with key mode on, so "same" there means the set-up did not fall back to canonical input.
INSTANTIATE_TEST_SUITE_P(
    Keys, SetupThroughPty,
    ::testing::Values(PtyCase{"return", false, "\r", "result=1 error=0 rate=48000 terminal=same"},
                      PtyCase{"escape", false, "\x1b", "result=0 error=0 rate=48000 terminal=same"},
                      PtyCase{"rate_changed", false, "\x1b[B\x1b[D\r",
                              "result=1 error=0 rate=11025 terminal=same"},
                      PtyCase{"key_mode_kept", true, "\r",
                              "result=1 error=0 rate=48000 terminal=same"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// C linkage, as for a function handed to the C library. It does no more than ask for the end; the
// menu has to see the request when its wait is interrupted.
extern "C" void askForEnd(int) {
    platform::requestMachineEnd();
}

TEST(SetupThroughPtySignal, InterruptCancelsAndGivesTheTerminalBack) {
    const support::ChildResult run = runOnPty(
        [] {
            // Without a handler SIGINT would end the child at once, with no report. Without
            // SA_RESTART the wait for a key is broken off by the signal instead of being resumed
            // by the system, which lets the menu notice the request.
            struct sigaction action {};
            action.sa_handler = askForEnd;
            sigemptyset(&action.sa_mask);
            sigaction(SIGINT, &action, nullptr);  // no SA_RESTART, as the machine installs it
            setupOnTerminal(false);
        },
        "", [](pid_t pid) { kill(pid, SIGINT); });
    EXPECT_CHILD_STATUS(run, 0);
    EXPECT_NE(run.out.find("result=0 error=0 rate=48000 terminal=same"), std::string::npos)
        << run.out;
}

// The menu fits the terminal it is drawn on: no line wider than it, and no
// word cut, down to a width of 20 columns.
class MenuWidth : public ::testing::TestWithParam<int> {};

// Splitting at white space drops line breaks and indentation, so two layouts of the same text give
// equal lists, while a word broken across lines gives two entries.
std::vector<std::string> wordsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> words;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string word;
        while (in >> word) words.push_back(word);
    }
    return words;
}

TEST_P(MenuWidth, FitsWithoutCuttingAWord) {
    const int columns = GetParam();
    platform::kit::SetupMenu menu({{"System default output (a sound server with a long name)",
                                    platform::KitDevice::SystemDefault,
                                    {}},
                                   {"No sound", platform::KitDevice::NoSound, {}}});
    const std::vector<std::string> wide = platform::kit::menuScreenLines(menu, 200);
    const std::vector<std::string> lines = platform::kit::menuScreenLines(menu, columns);
    // Strictly less than the width: the last column stays free, so at 80 columns a line holds at
    // most 79 characters.
    for (const std::string& line : lines)
        EXPECT_LT(line.size(), static_cast<size_t>(columns)) << "'" << line << "'";
    // Equal lists, in order, also rule out a word dropped or repeated by the wrapping, which the
    // width check alone would let pass.
    EXPECT_EQ(wordsOf(lines), wordsOf(wide));
}

INSTANTIATE_TEST_SUITE_P(Columns, MenuWidth, ::testing::Values(20, 24, 32, 40, 60, 80, 120));

}  // namespace
