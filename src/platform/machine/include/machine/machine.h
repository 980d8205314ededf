// The machine as a whole: the host options and the start-up that wires the
// rooms together (clock, signals, terminal, host screen, trace, recorder).
// Every room registers its own undoing on the exit list (core/life.h), so
// the terminal, the window and the sound device are always given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// An offline run's time limit when --limit gives none.
constexpr double kDefaultLimitSeconds = 900.0;

// How the sound set-up is answered: the menu on the terminal, or its
// default answer at once, without reading input (--setup accept).
enum class SetupMode { Menu, Accept };

struct MachineOptions {
    bool help = false;
    bool version = false;  // --version
    bool check = false;    // --check: report on the content, run nothing
    SetupMode setup = SetupMode::Menu;
    std::string content_path;  // --content DIR: the folder of DEMO.XM and img
    bool headless = false;
    bool fullscreen = false;
    int window_width_px = 0;
    int window_height_px = 0;
    bool vsync = true;                            // present at the host's vertical blank
    int audio_buffer_frames = 0;                  // the sound device's buffer; 0: the kit's default
    bool offline = false;                         // virtual clock, headless, as fast as possible
    double limit_seconds = kDefaultLimitSeconds;  // offline runs end after this much demo time
    std::string trace_path;                       // --trace FILE
    std::string capture_path;                     // --capture FILE.mp4 or DIR
    int capture_width_px = 0;                     // --capture-size; 0: the recorder's default
    int capture_height_px = 0;
    bool capture_lossless = false;  // --capture-codec lossless
};

// What the demo's GIF reader makes of a picture file: the image size it
// takes, when it finds an image where it looks, and each rule the file
// breaks, with what the demo then shows (none when it takes the file as it is).
struct PictureVerdict {
    bool has_size = false;
    int width_px = 0;
    int height_px = 0;
    std::vector<std::string> problems;
};

// What the demo reads and where it ends, as its own folders define them
// (main.cpp hands them over): --help and --check speak of them.
struct DemoContent {
    std::vector<std::string> picture_names;  // DOS names, in the order the demo reads them
    uint32_t end_position = 0;   // the show ends at the first frame drawn from this position
    uint32_t end_after_row = 0;  // past this row
    // The reader's verdict on a picture open for reading, reading at most
    // about `max_bytes` of it.
    std::function<PictureVerdict(std::FILE* file, size_t max_bytes)> judge_picture;
};

// Parse the port's command-line options. Returns false with a one-line reason
// in `error` for an unknown option or a bad value.
bool parseMachineOptions(int argc, char** argv, MachineOptions& options, std::string& error);
std::string machineHelpText(const DemoContent& content);
// "demo VERSION".
std::string machineVersionText();

// Go to the --content folder, if one was given, so that the demo's own file
// names mean that folder; the relative paths among the options (--trace,
// --capture) are made absolute first, so that they keep meaning the folder
// the program was started in. False with a one-line reason when the folder
// cannot be used.
bool machineEnterContent(MachineOptions& options, std::string& error);

const MachineOptions& machineOptions();

// Bring the machine up with the options: clock, signals, host screen, trace,
// recorder. Returns false with a one-line reason when it cannot.
bool machineStart(const MachineOptions& options, std::string& error);

// demo --check in the present folder: DEMO.XM (found, the kit's verdict, its
// positions and rows, whether and when it reaches the content's end point)
// and every picture of the content (DOS names: found, size, the reader's
// verdict), on standard output. Returns the exit status: 0 when all is well,
// 1 when something needs a look.
int machineCheckContent(const DemoContent& content);

}  // namespace platform
