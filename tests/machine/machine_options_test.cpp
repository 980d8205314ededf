// The port's command-line options and the help built from them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace {

// Runs the command-line parser over a table of argument lists and checks the help text built for a
// sample demo. A table row holds the arguments without the program name, whether the parser must
// accept them, and either the full set of options they must give or a piece of the error they must
// cause. One parameterised test takes the rows in turn, and the row's index and arguments form the
// name it is reported under. The help tests stand apart from the table: they search the generated
// text for option lines and filled-in facts, then measure its lines.
struct OptionsCase {
    std::vector<std::string> args;
    bool ok;
    platform::MachineOptions expected;  // compared when ok
    const char* error_part;             // found in the error when not ok
};

// Starts from default-constructed options and applies one change, so a row names just the fields
// that differ from the defaults and the other compared fields must still equal them. The parameter
// is a plain function pointer, so the lambdas passed in the table cannot capture anything.
platform::MachineOptions with(void (*change)(platform::MachineOptions&)) {
    platform::MachineOptions options;
    change(options);
    return options;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// OptionsCase. The quotes keep an empty argument visible: the row {"--trace", ""} prints as demo
// '--trace' ''.
void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << "demo";
    for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

class MachineOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(MachineOptionsTest, Parses) {
    const OptionsCase& c = GetParam();
    // The strings are copied because argv needs writable char pointers. The vector must be
    // complete before the pointers are taken, since a later insertion could move the strings and
    // leave argv dangling.
    std::vector<std::string> args = {"demo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // Ends the array with a null pointer, as the argv of main does. The count passed to the parser
    // is args.size(), which leaves this entry out.
    argv.push_back(nullptr);

    platform::MachineOptions options;
    options.limit_seconds = -1;  // must be reset by the parser
    std::string error;
    const bool ok =
        platform::parseMachineOptions(static_cast<int>(args.size()), argv.data(), options, error);
    // An assertion rather than an expectation: when the verdict differs from the row's, neither
    // the error nor the options are worth comparing.
    ASSERT_EQ(ok, c.ok) << error;
    // A refused row checks the message alone. The contents of options after a failure are not
    // examined, so the row's expected value can stay {}.
    if (!ok) {
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        return;
    }
    const platform::MachineOptions& e = c.expected;
    EXPECT_EQ(options.help, e.help);
    EXPECT_EQ(options.headless, e.headless);
    EXPECT_EQ(options.fullscreen, e.fullscreen);
    EXPECT_EQ(options.window_width_px, e.window_width_px);
    EXPECT_EQ(options.window_height_px, e.window_height_px);
    EXPECT_EQ(options.offline, e.offline);
    EXPECT_DOUBLE_EQ(options.limit_seconds, e.limit_seconds);
    EXPECT_EQ(options.trace_path, e.trace_path);
    EXPECT_EQ(options.capture_path, e.capture_path);
    EXPECT_EQ(options.version, e.version);
    EXPECT_EQ(options.check, e.check);
    EXPECT_EQ(options.setup, e.setup);
    EXPECT_EQ(options.content_path, e.content_path);
    EXPECT_EQ(options.capture_width_px, e.capture_width_px);
    EXPECT_EQ(options.capture_height_px, e.capture_height_px);
    EXPECT_EQ(options.capture_lossless, e.capture_lossless);
}

// Limits are tested from both sides where it matters: a window width of 16384 passes and 16385 is
// refused. A named capture size gives the height, and the width follows as 4/3 of it, so 720p
// means 720 * 4 / 3 = 960. Being even is not enough for a size given in numbers: 318x240 and
// 7682x720 are refused as well as the odd 961x720. Inserting a row shifts the index in the test
// names of the rows after it.
const OptionsCase kOptionsCases[] = {
    {{}, true, {}, ""},
    {{"--help"}, true, with([](auto& o) { o.help = true; }), ""},
    {{"--fullscreen"}, true, with([](auto& o) { o.fullscreen = true; }), ""},
    {{"--headless"}, true, with([](auto& o) { o.headless = true; }), ""},
    {{"--window", "1280x960"},
     true,
     with([](auto& o) { o.window_width_px = 1280, o.window_height_px = 960; }),
     ""},
    {{"--window=640X480"},
     true,
     with([](auto& o) { o.window_width_px = 640, o.window_height_px = 480; }),
     ""},
    {{"--window", "16384x1"},
     true,
     with([](auto& o) { o.window_width_px = 16384, o.window_height_px = 1; }),
     ""},
    // Offline and capture bring what they need.
    {{"--offline"}, true, with([](auto& o) { o.offline = true, o.headless = true; }), ""},
    {{"--capture", "run.mp4"},
     true,
     with([](auto& o) { o.capture_path = "run.mp4", o.offline = true, o.headless = true; }),
     ""},
    {{"--offline", "--limit", "30"},
     true,
     with([](auto& o) { o.offline = true, o.headless = true, o.limit_seconds = 30; }),
     ""},
    {{"--limit=2.5"}, true, with([](auto& o) { o.limit_seconds = 2.5; }), ""},
    {{"--limit", ".5"}, true, with([](auto& o) { o.limit_seconds = 0.5; }), ""},
    {{"--trace", "out.tsv"}, true, with([](auto& o) { o.trace_path = "out.tsv"; }), ""},
    {{"--trace=a=b.tsv"}, true, with([](auto& o) { o.trace_path = "a=b.tsv"; }), ""},
    // A value that looks like an option is still the value.
    {{"--trace", "--headless"}, true, with([](auto& o) { o.trace_path = "--headless"; }), ""},
    // The last of a repeated option counts.
    {{"--limit", "5", "--limit", "7"}, true, with([](auto& o) { o.limit_seconds = 7; }), ""},

    {{"--bogus"}, false, {}, "unknown option '--bogus'"},
    {{"-h"}, true, with([](auto& o) { o.help = true; }), ""},
    {{"--version"}, true, with([](auto& o) { o.version = true; }), ""},
    {{"--check"}, true, with([](auto& o) { o.check = true; }), ""},
    {{"--setup", "accept"}, true, with([](auto& o) { o.setup = platform::SetupMode::Accept; }), ""},
    {{"--setup=menu"}, true, with([](auto& o) { o.setup = platform::SetupMode::Menu; }), ""},
    {{"--content", "../my demo"}, true, with([](auto& o) { o.content_path = "../my demo"; }), ""},
    {{"--setup", "yes"}, false, {}, "--setup wants 'menu' or 'accept'"},
    {{"--content="}, false, {}, "--content wants"},
    {{"-x"}, false, {}, "unknown option '-x'"},
    {{"DEMO.XM"}, false, {}, "unexpected argument 'DEMO.XM'"},
    {{"--headless=yes"}, false, {}, "takes no value"},
    {{"--window"}, false, {}, "wants WIDTHxHEIGHT"},
    {{"--window", "1280"}, false, {}, "--window wants"},
    {{"--window", "0x200"}, false, {}, "--window wants"},
    {{"--window", "16385x200"}, false, {}, "--window wants"},
    {{"--window", "-320x200"}, false, {}, "--window wants"},
    {{"--window", "320x200x1"}, false, {}, "--window wants"},
    {{"--window", "x200"}, false, {}, "--window wants"},
    {{"--limit"}, false, {}, "wants SECONDS"},
    {{"--limit", "0"}, false, {}, "--limit wants"},
    {{"--limit", "-5"}, false, {}, "--limit wants"},
    {{"--limit", "1e3"}, false, {}, "--limit wants"},
    {{"--limit", "inf"}, false, {}, "--limit wants"},
    {{"--limit", "1.2.3"}, false, {}, "--limit wants"},
    {{"--limit", "."}, false, {}, "--limit wants"},
    {{"--limit", "10000000000"}, false, {}, "--limit wants"},
    {{"--trace", ""}, false, {}, "--trace wants"},
    {{"--capture="}, false, {}, "--capture wants"},
    // Capture sizes by name are 4:3; any even size may be given.
    {{"--capture-size", "720p"},
     true,
     with([](auto& o) { o.capture_width_px = 960, o.capture_height_px = 720; }),
     ""},
    {{"--capture-size", "1080P"},
     true,
     with([](auto& o) { o.capture_width_px = 1440, o.capture_height_px = 1080; }),
     ""},
    {{"--capture-size", "1440p"},
     true,
     with([](auto& o) { o.capture_width_px = 1920, o.capture_height_px = 1440; }),
     ""},
    {{"--capture-size=4k"},
     true,
     with([](auto& o) { o.capture_width_px = 2880, o.capture_height_px = 2160; }),
     ""},
    {{"--capture-size", "984x720"},
     true,
     with([](auto& o) { o.capture_width_px = 984, o.capture_height_px = 720; }),
     ""},
    {{"--capture-size", "961x720"}, false, {}, "--capture-size wants"},
    {{"--capture-size", "318x240"}, false, {}, "--capture-size wants"},
    {{"--capture-size", "7682x720"}, false, {}, "--capture-size wants"},
    {{"--capture-size", "8k"}, false, {}, "--capture-size wants"},
    {{"--capture-size", "x720"}, false, {}, "--capture-size wants"},
    {{"--capture-codec", "lossless"}, true, with([](auto& o) { o.capture_lossless = true; }), ""},
    {{"--capture-codec", "ffv1"}, false, {}, "--capture-codec wants"},
};

// The case's index and its arguments with only letters and digits kept.
std::string caseName(const ::testing::TestParamInfo<OptionsCase>& info) {
    // The index keeps names unique, which GoogleTest requires: "--limit=2.5" and "--limit", "2.5"
    // would otherwise both become "___limit_2_5". The row for --window 1280x960 has index 4 and is
    // named "4___window_1280x960"; the row without arguments is just "0".
    std::string name = std::to_string(info.index);
    for (const std::string& arg : info.param.args) {
        name += '_';
        // The cast matters because isalnum is undefined for negative values other than EOF, which
        // a plain char can hold.
        for (char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// Has to come after the table: the rows are built at start-up in order of definition, and ValuesIn
// copies them here.
INSTANTIATE_TEST_SUITE_P(CommandLines, MachineOptionsTest, ::testing::ValuesIn(kOptionsCases),
                         caseName);

// The help speaks of the demo's end point as the demo hands it over.
platform::DemoContent someContent() {
    platform::DemoContent content;
    content.end_position = 7;
    content.end_after_row = 21;
    return content;
}

TEST(MachineHelpTest, ListsEveryOptionWithItsValueAndDefault) {
    const std::string help = platform::machineHelpText(someContent());
    for (const char* line :
         {"  --fullscreen\n", "  --window WIDTHxHEIGHT\n", "  --headless\n", "  --offline\n",
          "  --limit SECONDS\n", "  --trace FILE\n", "  --capture FILE.mp4|DIR\n", "  --help\n"}) {
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
    EXPECT_NE(help.find("(default 900)"), std::string::npos);
    // Wrapping may split the end point's sentence anywhere, so line ends become spaces and runs of
    // spaces shrink to one. "(position 7", a line break, an indent and "past row 21)" then read as
    // one phrase. The empty() test comes first because back() on an empty string is undefined.
    std::string flat;  // the paragraphs without their line breaks
    for (char c : help) {
        if (c == '\n') c = ' ';
        if (c != ' ' || flat.empty() || flat.back() != ' ') flat += c;
    }
    EXPECT_NE(flat.find("(position 7 past row 21)"), std::string::npos) << help;
    EXPECT_EQ(help.find('{'), std::string::npos) << "a fact left unfilled:\n" << help;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(help.rfind("Usage: demo", 0), 0u);
}

TEST(MachineHelpTest, KeepsLinesWithinEightyColumns) {
    const std::string help = platform::machineHelpText(someContent());
    size_t start = 0;
    while (start < help.size()) {
        const size_t end = help.find('\n', start);
        // Must stop the test on failure: with end at npos, end + 1 would wrap to 0 and the loop
        // would start over without end.
        ASSERT_NE(end, std::string::npos) << "help ends with a line end";
        // The length leaves out the line end, so a line of exactly 80 characters passes. It counts
        // bytes, so a character outside ASCII would count more than once in UTF-8.
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace
