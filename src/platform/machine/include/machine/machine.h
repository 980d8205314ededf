// The machine as a whole: the host options and the start-up that wires the
// rooms together (clock, signals, terminal, host screen, trace, recorder).
// Every room registers its own undoing on the exit list (core/life.h), so
// the terminal, the window and the sound device are always given back.
#pragma once

#include <string>

namespace platform {

struct MachineOptions {
    bool help = false;
    bool headless = false;
    bool fullscreen = false;
    int window_width_px = 0;
    int window_height_px = 0;
    bool vsync = true;             // present at the host's vertical blank
    bool offline = false;          // virtual clock, headless, as fast as possible
    double limit_seconds = 900.0;  // offline runs end after this much demo time
    std::string trace_path;        // --trace FILE
    std::string capture_path;      // --capture FILE.mp4 or DIR
};

// Parse the port's command-line options. Returns false with a one-line reason
// in `error` for an unknown option or a bad value.
bool parseMachineOptions(int argc, char** argv, MachineOptions& options, std::string& error);
std::string machineHelpText();

const MachineOptions& machineOptions();

// Bring the machine up with the options: clock, signals, host screen, trace,
// recorder. Returns false with a one-line reason when it cannot.
bool machineStart(const MachineOptions& options, std::string& error);

}  // namespace platform
