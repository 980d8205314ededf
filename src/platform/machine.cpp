// The machine's lifecycle: start-up in a fixed order, the one shut-down list
// that every way out runs, and the ending signals.
//
// machineStart brings the pieces up in this order, each registering its own
// undoing on the exit list as it succeeds: the signal handlers (before any
// SDL start, so that SDL never takes them), the terminal's key mode, the
// virtual clock for offline runs, the host screen, the trace file, the
// recorder. machineExit runs the list last-registered first, so the
// recording and the trace are finished while the window still exists and the
// terminal is given back last.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT: the first one only asks for the end,
// which the frame loop's key test sees as a key, so the program leaves
// through its own shut-down (terminal, sound, recorder, ffmpeg); a second one
// restores the terminal and ends the process at once. The handlers are
// installed without SA_RESTART so that a blocking terminal read returns and
// sees the request. SIGPIPE is ignored: a closed standard output shows up as
// a failed write in the console, which ends the run the same way.
//
// A run ended by a signal (or a closed standard output) ends with status
// 128 + the signal's number, as a shell reports a process killed by it, and
// a recording of it is not complete: the recorder keeps no final name.
#include "platform/machine.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "platform/frame_trace.h"
#include "platform/host_screen.h"
#include "platform/recorder.h"
#include "platform/terminal.h"
#include "platform/vga_model.h"

namespace platform {
namespace {

std::vector<std::function<void()>>& exitList() {
    static std::vector<std::function<void()>> list;
    return list;
}

std::atomic<bool> end_requested{false};
std::atomic<int> end_signals_received{0};
std::atomic<int> ending_signal{0};  // the first ending signal, 0: none
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

MachineOptions current_options;
bool time_limited = false;
TimeNs time_limit_ns = 0;
int exit_status = 0;

// A failed trace or recording must not look like a good run.
void reportOutputFailure(const std::string& error) {
    std::fprintf(stderr, "demo: %s\n", error.c_str());
    if (exit_status == 0) exit_status = 1;
}

extern "C" void onEndSignal(int signal_number) {
    if (end_signals_received.fetch_add(1) == 0) {
        int none = 0;
        ending_signal.compare_exchange_strong(none, signal_number);
        end_requested.store(true);
        return;
    }
    terminalRestore();
    _exit(128 + signal_number);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking reads return EINTR
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal_number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

const MachineOptions& machineOptions() {
    return current_options;
}

bool machineStart(const MachineOptions& options, std::string& error) {
    current_options = options;
    if (!current_options.capture_path.empty()) current_options.offline = true;
    if (current_options.offline) current_options.headless = true;

    installSignalHandlers();

    terminalEnterKeyMode();
    atMachineExit(terminalRestore);

    if (current_options.offline) {
        useVirtualClock();
        vga::resetAdapter();
        time_limited = true;
        time_limit_ns =
            static_cast<TimeNs>(current_options.limit_seconds * static_cast<double>(kNsPerSecond));
    }

    HostScreenOptions screen;
    screen.headless = current_options.headless;
    screen.fullscreen = current_options.fullscreen;
    screen.window_width_px = current_options.window_width_px;
    screen.window_height_px = current_options.window_height_px;
    if (!hostScreenStart(screen, error)) return false;
    atMachineExit(hostScreenStop);

    if (!current_options.trace_path.empty()) {
        if (!traceOpen(current_options.trace_path, error)) return false;
        atMachineExit([] {
            std::string trace_error;
            if (!traceClose(trace_error)) reportOutputFailure(trace_error);
        });
    }

    if (!current_options.capture_path.empty()) {
        if (!recorderStart(current_options.capture_path, error)) return false;
        atMachineExit([] {
            std::string recorder_error;
            if (!recorderFinish(exit_status == 0, recorder_error))
                reportOutputFailure(recorder_error);
        });
    }
    return true;
}

bool machineTimeLimitReached() {
    return time_limited && machineClock().now_ns() >= time_limit_ns;
}

void atMachineExit(std::function<void()> fn) {
    exitList().push_back(std::move(fn));
}

void machineExit(int status) {
    const int signal_number = ending_signal.load();
    exit_status = status == 0 && signal_number != 0 ? 128 + signal_number : status;
    auto& list = exitList();
    while (!list.empty()) {
        auto fn = std::move(list.back());
        list.pop_back();
        fn();
    }
    std::fflush(stdout);
    std::exit(exit_status);
}

bool machineEndRequested() {
    return end_requested.load();
}
void requestMachineEnd() {
    end_requested.store(true);
}

void requestMachineEndBySignal(int signal_number) {
    int none = 0;
    ending_signal.compare_exchange_strong(none, signal_number);
    end_requested.store(true);
}

int machineEndingSignal() {
    return ending_signal.load();
}

}  // namespace platform
