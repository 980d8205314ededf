// The machine as a whole: the host options, start-up, and the one ordered
// shut-down list that every way out (normal end, fatal error, signal) runs,
// so the terminal, the window and the sound device are always given back.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct MachineOptions {
    bool help = false;
    bool headless = false;
    bool fullscreen = false;
    int window_width_px = 0;
    int window_height_px = 0;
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

// An offline run has used up its --limit of machine time; the key test
// reports it as a key. Always false on the real clock.
bool machineTimeLimitReached();

// Run `fn` on the way out; the list runs last-registered first.
void atMachineExit(std::function<void()> fn);

// Run the shut-down list and end the process with `status`. After an ending
// signal a status of 0 becomes 128 + the signal's number. A failure to
// finish the trace or the recording is reported on standard error and turns
// a status of 0 into 1.
[[noreturn]] void machineExit(int status);

// An ending signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT), a closed standard
// output or a closed window asked the program to end; the key test reports
// it as a key.
bool machineEndRequested();
void requestMachineEnd();
// The end was asked for by a signal (or by a closed standard output, as
// SIGPIPE): machineExit turns a status of 0 into 128 + the signal's number.
void requestMachineEndBySignal(int signal_number);
// The signal that asked for the end, 0 when none did.
int machineEndingSignal();

}  // namespace platform
