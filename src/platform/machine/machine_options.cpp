// The port's command-line options. The DOS program took none; these only
// choose how the machine under it is shown, timed and recorded.
//
// Each option is one entry of the table below: its name, the name of its
// value, the paragraph --help prints for it, and the code that reads it. A
// paragraph names the facts it tells in braces ({default_limit}, and the
// demo's {end_position} and {end_after_row}); --help puts in their values.
// Values come as "--name VALUE" or "--name=VALUE".
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "machine/machine.h"
#include "recorder/recorder.h"

namespace platform {
namespace {

// Turns the command line into a MachineOptions and renders the same table as help text.
// parseMachineOptions finds each argument's entry with findOption, settles where its value comes
// from and hands it to the entry's apply, which checks it and writes the matching field; the first
// failure ends the parse with a reason in `error`. machineHelpText walks the table in order,
// sending each paragraph through withFacts and then wrap. The two share only constant data, so
// neither has to run before the other.
struct OptionEntry {
    const char* name;
    const char* value_name;  // null: the option takes no value
    // One flowing paragraph with single spaces between words: wrap breaks at spaces only, so a
    // line break written in here would upset its column count.
    const char* doc;
    // `value` is null exactly when value_name is null; an entry with a value_name may therefore
    // dereference it without a test, though it can still be an empty string ("--trace=").
    // Returning false ends the parse, so `error` must be set first.
    bool (*apply)(const char* value, MachineOptions& options, std::string& error);
};

// A whole number of 1 to 5 digits, 1 to 16384.
bool parseSize(std::string_view text, int& value) {
    // Five digits are at most 99999, so the sum below cannot overflow an int. Leading zeros count
    // towards the five: "00064" is 64, "000064" is refused.
    if (text.empty() || text.size() > 5) return false;
    int result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    // Zero is refused because the size fields of MachineOptions use 0 for "not given". `value` is
    // written only after every test has passed, so a failed call leaves the caller's number alone.
    if (result < 1 || result > 16384) return false;
    value = result;
    return true;
}

// A positive decimal number of seconds (digits, at most one point), up to a
// billion seconds.
bool parseSeconds(std::string_view text, double& seconds) {
    if (text.empty() || text.size() > 20) return false;
    double whole = 0;
    double scale = 0;  // 0 before the point
    bool any_digit = false;
    for (char c : text) {
        // Only the first point gets in here, since it makes scale non-zero. A second one falls
        // through to the digit test and is refused, as are signs, exponents and blanks.
        if (c == '.' && scale == 0) {
            scale = 1;
            continue;
        }
        if (c < '0' || c > '9') return false;
        any_digit = true;
        if (scale == 0) {
            whole = whole * 10 + (c - '0');
        } else {
            // Each digit after the point weighs a tenth of the one before. "12.5" gives whole 1,
            // then 12; the point sets scale to 1; the 5 makes scale 0.1 and adds 0.5, giving 12.5.
            scale /= 10;
            whole += (c - '0') * scale;
        }
    }
    // any_digit refuses a lone "."; ".5" and "5." both pass. Zero in any spelling is refused.
    // machineStart turns the result into nanoseconds: the largest value, a billion seconds, is
    // 1e18 ns, which still fits a signed 64-bit integer.
    if (!any_digit || whole <= 0 || whole > 1e9) return false;
    seconds = whole;
    return true;
}

// The order here is the order of the help text. The lambdas capture nothing, which is what lets
// them convert to the plain function pointer in `apply`; one that captured would not compile.
const OptionEntry kOptions[] = {
    {"--fullscreen", nullptr, "Show the demo on the whole screen instead of in a window.",
     [](const char*, MachineOptions& options, std::string&) {
         options.fullscreen = true;
         return true;
     }},

    {"--window", "WIDTHxHEIGHT",
     "Open the window at this size in pixels (each 1 to 16384), for example "
     "--window 1280x960. The picture keeps its 4:3 shape inside it.",
     [](const char* value, MachineOptions& options, std::string& error) {
         const std::string_view text(value);
         // Splits at the first x of either case: "1280x960" has it at 4, leaving "1280" and "960".
         // A second x lands in the height and fails there as a non-digit, and "1280x" fails on its
         // empty height.
         const size_t x = text.find_first_of("xX");
         int width = 0;
         int height = 0;
         if (x == std::string_view::npos || !parseSize(text.substr(0, x), width) ||
             !parseSize(text.substr(x + 1), height)) {
             error =
                 "--window wants WIDTHxHEIGHT, each 1 to 16384, not '" + std::string(text) + "'";
             return false;
         }
         // Stored only once both halves have parsed, so a width is never set without its height.
         options.window_width_px = width;
         options.window_height_px = height;
         return true;
     }},

    {"--vsync", "on|off",
     "on (the default): the window shows each frame at the screen's vertical "
     "blank, so the picture never tears; where the screen's rate differs "
     "from the demo's 59.94 Hz a frame is now and then shown twice or "
     "skipped. off: each frame is shown as soon as it is drawn, which can "
     "tear. Either way the demo keeps its own time.",
     [](const char* value, MachineOptions& options, std::string& error) {
         const std::string_view text(value);
         if (text != "on" && text != "off") {
             error = "--vsync wants on or off, not '" + std::string(text) + "'";
             return false;
         }
         options.vsync = text == "on";
         return true;
     }},

    {"--audio-buffer", "FRAMES",
     "Give the sound device buffers of this many frames (64 to 16384) instead "
     "of its default (about 170 ms through a sound server, 40 ms through SDL). "
     "Longer buffers wake the computer less often; the picture stays in step "
     "with the sound either way.",
     [](const char* value, MachineOptions& options, std::string& error) {
         int frames = 0;
         // parseSize sets the upper bound of 16384 and this test the lower one. A typed 0 is
         // refused; the field's 0, meaning the kit's default, comes only from leaving the option
         // out.
         if (!parseSize(value, frames) || frames < 64) {
             error = "--audio-buffer wants a number of frames from 64 to 16384, not '" +
                     std::string(value) + "'";
             return false;
         }
         options.audio_buffer_frames = frames;
         return true;
     }},

    {"--headless", nullptr,
     "Open no window. The demo runs and plays its sound as usual, in real "
     "time; nothing is shown.",
     [](const char*, MachineOptions& options, std::string&) {
         options.headless = true;
         return true;
     }},

    {"--offline", nullptr,
     "Run on a virtual clock instead of real time, headless and as fast as "
     "the computer allows, with no sound output. The sound set-up still "
     "asks, so answer it on standard input (a line end accepts the defaults, "
     "for example: printf '\\r' | demo --offline); keys waiting on standard "
     "input end the show as a key press would. Use with --trace or --capture.",
     [](const char*, MachineOptions& options, std::string&) {
         options.offline = true;
         return true;
     }},

    {"--limit", "SECONDS",
     "End an offline run after this much machine time, as a key press would "
     "(default {default_limit}). A song that never reaches the demo's end point would "
     "otherwise play for ever. Ignored in real time.",
     [](const char* value, MachineOptions& options, std::string& error) {
         // Writes straight into the options: parseSeconds leaves its target untouched on failure,
         // so the default limit is not disturbed by a bad value.
         if (!parseSeconds(value, options.limit_seconds)) {
             error = "--limit wants a number of seconds above 0, not '" + std::string(value) + "'";
             return false;
         }
         return true;
     }},

    {"--trace", "FILE",
     "Write one tab-separated line per presented frame to FILE, after a "
     "header line: frame (counted from 0), time_ms (clock time of the "
     "retrace at which the frame was presented), position and row (the song "
     "position and row the frame was drawn from), scene (the picture's name, "
     "wobble, or loading for the loading screen) and fb_crc32 (CRC-32 of the "
     "64000 bytes of the frame, 8 hex digits).",
     [](const char* value, MachineOptions& options, std::string& error) {
         // "--trace=" arrives here as an empty string. Stored, it would count as no trace at all,
         // because machineStart tests the path for being empty.
         if (*value == '\0') {
             error = "--trace wants a file name";
             return false;
         }
         options.trace_path = value;
         return true;
     }},

    {"--capture", "FILE.mp4|DIR",
     "Record the run with its sound: to FILE.mp4 (H.264 and AAC, made with "
     "ffmpeg; FILE.mkv and FILE.mov hold the same, FILE.webm VP9 and Opus), "
     "or to the folder DIR (a name without an extension, or one ending in /) "
     "as one PNG picture per display frame and a WAV file. An existing file "
     "or a folder that is not empty is refused; a run cut short by a signal "
     "keeps nothing. Implies --offline.",
     [](const char* value, MachineOptions& options, std::string& error) {
         if (*value == '\0') {
             error = "--capture wants a file or folder name";
             return false;
         }
         options.capture_path = value;
         return true;
     }},

    {"--capture-size", "SIZE",
     "The size of a recording's frames: 720p (960x720, the default), 1080p "
     "(1440x1080), 1440p (1920x1440) or 4k (2880x2160), all 4:3, or "
     "WIDTHxHEIGHT in even numbers, whose frames then have the pixel aspect "
     "that shows them at 4:3. Every column and every scanline of the picture "
     "gets the same share of the frame at any size.",
     [](const char* value, MachineOptions& options, std::string& error) {
         // A scratch object: the recorder's own parser reads the value and supplies the error
         // text, and only the two sizes are carried over. The codec is left to --capture-codec, so
         // the two options can come in either order.
         CaptureSettings settings;
         if (!parseCaptureSize(value, settings, error)) return false;
         options.capture_width_px = settings.width_px;
         options.capture_height_px = settings.height_px;
         return true;
     }},

    {"--capture-codec", "standard|lossless",
     "What a recording to a file is encoded as: 'standard' (the default) as "
     "the file's extension says; 'lossless' as a master to make other copies "
     "from, lossless H.264 in RGB and FLAC sound in FILE.mkv, whose frames decode to "
     "exactly the scaled pictures.",
     [](const char* value, MachineOptions& options, std::string& error) {
         CaptureSettings settings;
         if (!parseCaptureCodec(value, settings, error)) return false;
         // Kept as a flag, not as the codec itself; machineStart sets CaptureCodec::Lossless from
         // it when it starts the recorder.
         options.capture_lossless = settings.codec == CaptureCodec::Lossless;
         return true;
     }},

    {"--content", "DIR",
     "Read DEMO.XM and the img folder from DIR instead of the folder the demo "
     "is started in. Relative paths given to --trace and --capture still mean "
     "the folder the demo was started in.",
     [](const char* value, MachineOptions& options, std::string& error) {
         if (*value == '\0') {
             error = "--content wants a folder name";
             return false;
         }
         options.content_path = value;
         return true;
     }},

    {"--setup", "menu|accept",
     "How the sound set-up is answered: 'menu' (the default) asks on the "
     "terminal; 'accept' takes its default answer at once without reading "
     "any input, for a launcher, a desktop file or a script.",
     [](const char* value, MachineOptions& options, std::string& error) {
         const std::string_view text(value);
         if (text == "menu") {
             options.setup = SetupMode::Menu;
         } else if (text == "accept") {
             options.setup = SetupMode::Accept;
         } else {
             error = "--setup wants 'menu' or 'accept', not '" + std::string(text) + "'";
             return false;
         }
         return true;
     }},

    {"--check", nullptr,
     "Check the content folder (the current one, or --content DIR) and exit: "
     "whether DEMO.XM is there and what the sound kit makes of it, its "
     "positions and rows and whether the song reaches the end point "
     "(position {end_position} past row {end_after_row}), and for every picture whether it is "
     "there, "
     "its size and whether the demo's GIF reader takes it as it is. Exit "
     "status 0 when all is well, 1 when something needs a look.",
     [](const char*, MachineOptions& options, std::string&) {
         options.check = true;
         return true;
     }},

    {"--version", nullptr, "Print the version and exit.",
     [](const char*, MachineOptions& options, std::string&) {
         options.version = true;
         return true;
     }},

    {"--help", nullptr, "Print this help and exit (also -h).",
     [](const char*, MachineOptions& options, std::string&) {
         options.help = true;
         return true;
     }},
};

// Compares whole names, case included, so abbreviations such as "--full" are not found. Returns
// null when no entry matches; otherwise a pointer into the constant table, which the caller need
// not free.
const OptionEntry* findOption(std::string_view name) {
    for (const OptionEntry& entry : kOptions) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

// `text` wrapped to lines of at most `width` columns, each indented.
std::string wrap(std::string_view text, size_t indent, size_t width) {
    std::string out;
    size_t column = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        // The 1 is the space before the word. At width 78 with column 70, a 7-letter word ends
        // exactly at 78 and stays; an 8-letter word goes to the next line. The column > 0 test
        // puts a word longer than the width on a line of its own instead of breaking again.
        if (column > 0 && column + 1 + word.size() > width) {
            out += '\n';
            column = 0;
        }
        // Column 0 means that nothing has been written on this line yet, so the first word gets
        // the indent and later words one space. The indent counts towards the width.
        if (column == 0) {
            out.append(indent, ' ');
            column = indent;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps over the space. After the last word `end` is the text's size, so this goes one
        // past it and the loop ends.
        start = end + 1;
    }
    out += '\n';
    return out;
}

}  // namespace

// Options are applied from left to right, so a repeated option keeps its last value. --help,
// --version and --check only set a flag: the arguments after them are still parsed and can still
// fail.
bool parseMachineOptions(int argc, char** argv, MachineOptions& options, std::string& error) {
    // Clears whatever the caller passed in. On failure the options read before the bad one stay
    // set, so the result is meaningful only when this returns true.
    options = MachineOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const size_t equals = arg.find('=');
        // Without an '=' the position is npos and substr yields the whole argument. Only the first
        // '=' splits, so "--trace=a=b" names the file "a=b".
        const std::string_view name = arg.substr(0, equals);
        // -h is the one short option: the name most people try first.
        const OptionEntry* entry = arg == "-h"             ? findOption("--help")
                                   : arg.starts_with("--") ? findOption(name)
                                                           : nullptr;
        if (entry == nullptr) {
            // A lone "--" is looked up like any other name and ends up here as an unknown option;
            // it does not end the options.
            error = arg.starts_with("-") ? "unknown option '" + std::string(name) + "'"
                                         : "unexpected argument '" + std::string(arg) + "'";
            return false;
        }
        const char* value = nullptr;
        if (entry->value_name == nullptr) {
            if (equals != std::string_view::npos) {
                error = "option " + std::string(name) + " takes no value";
                return false;
            }
        } else if (equals != std::string_view::npos) {
            // Points into argv itself, not the view, because apply needs a null-terminated string;
            // the value runs to the argument's own end.
            value = argv[i] + equals + 1;
        } else if (i + 1 < argc) {
            // Takes the next argument whatever it looks like, even one starting with "--", and
            // advances i so that the loop does not read it as an option.
            value = argv[++i];
        } else {
            error = "option " + std::string(name) + " wants " + entry->value_name;
            return false;
        }
        if (!entry->apply(value, options, error)) return false;
    }
    // Done after the loop so that the order of the arguments does not matter. Capture must come
    // before offline: with the two lines swapped, --capture alone would leave headless unset.
    if (!options.capture_path.empty()) options.offline = true;
    if (options.offline) options.headless = true;
    return true;
}

namespace {

// The paragraph with each fact it names in braces put in.
std::string withFacts(std::string text, const DemoContent& content) {
    char limit[32];
    // %g prints 900.0 as "900", where std::to_string would give "900.000000".
    std::snprintf(limit, sizeof limit, "%g", kDefaultLimitSeconds);
    const std::pair<const char*, std::string> facts[] = {
        {"{default_limit}", limit},
        {"{end_position}", std::to_string(content.end_position)},
        {"{end_after_row}", std::to_string(content.end_after_row)},
    };
    for (const auto& [name, value] : facts) {
        // The search resumes where the value was put in, not after it. This ends because the
        // values are plain numbers and cannot contain a name in braces.
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, std::strlen(name), value);
    }
    return text;
}

}  // namespace

std::string machineHelpText(const DemoContent& content) {
    std::string text =
        "Usage: demo [OPTION]...\n"
        "Plays the demo: first the sound set-up (arrow keys, Enter accepts, Esc\n"
        "leaves), then the loading screen and the show, in step with the music.\n"
        "Any key ends the show; so do closing the window and Ctrl+C. Run it in\n"
        "the folder that holds DEMO.XM and img\\.\n"
        "\n"
        "Options:\n";
    for (const OptionEntry& entry : kOptions) {
        text += "  ";
        text += entry.name;
        if (entry.value_name != nullptr) {
            text += ' ';
            text += entry.value_name;
        }
        text += '\n';
        // The facts go in before wrapping, so that lines are measured with the real text:
        // "{default_limit}" is 15 columns wide, its value "900" only 3.
        text += wrap(withFacts(entry.doc, content), 6, 78);
    }
    // Laid out by hand and not passed through wrap. Nothing here is computed, so a change to an
    // exit status has to be repeated in this text. The signal rows follow 128 + N: SIGINT is 2,
    // hence 130.
    text +=
        "\n"
        "Exit status:\n"
        "  0        the show has ended by itself, on a key or at --limit, or the\n"
        "           set-up was left (--check: all is well)\n"
        "  1        the machine could not start, a trace or recording could not be\n"
        "           written, the display was lost, memory ran out, or this text\n"
        "           could not be written (--check: something needs a look)\n"
        "  2        a bad option\n"
        "  255      a sound failure (\"MIDAS error: ...\")\n"
        "  128+N    ended by signal N: 130 Ctrl+C (SIGINT), 131 Ctrl+\\ (SIGQUIT),\n"
        "           129 SIGHUP, 143 SIGTERM, 141 standard output closed (SIGPIPE),\n"
        "           139 SIGSEGV and the other fatal signals; a recording of such a\n"
        "           run is not kept\n";
    return text;
}

std::string machineVersionText() {
    return std::string("demo ") + DEMO_VERSION + "\n";
}

}  // namespace platform
