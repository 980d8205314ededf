// The shut-down list, the end request and the ending signals.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT: the first one only asks for the end,
// which the frame loop's key test sees as a key, so the program leaves
// through its own shut-down (terminal, sound, recorder, ffmpeg); a second one
// restores the terminal and ends the process at once. The handlers are
// installed without SA_RESTART so that a blocking terminal read returns and
// sees the request. SIGPIPE is ignored: a closed standard output shows up as
// a failed write in the console, which ends the run the same way.
//
// A run ended by a signal ends with status 128 + the signal's number, as a
// shell reports a process that the signal killed; the end of the shut-down
// list sees that status, so a recording of the run keeps no final name. A
// failure the run cannot go on after ends it the same way with status 1.
//
// The emergency undoing is a fixed table of plain functions, so that a
// signal handler can run it without taking a lock or allocating.
#include "core/life.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/terminal.h"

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

// Set by any thread that met a failure the run cannot go on after; read by
// machineExit.
std::atomic<bool> ended_by_failure{false};
// Set by machineExit and installEndSignalHandlers on the program's thread;
// read by the exit guard on whatever thread calls exit().
std::atomic<bool> exit_started{false};
std::atomic<bool> run_started{false};

// The emergency undoing: the entries in slot order, null where none (or
// dropped). Written by the program's thread, read by any handler.
std::atomic<MachineEmergencyFn> emergency_slots[kMachineEmergencySlots] = {};
std::atomic<bool> emergency_ran{false};
static_assert(std::atomic<MachineEmergencyFn>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

bool time_limited = false;
TimeNs time_limit_ns = 0;
int exit_status = 0;

void noteEndingSignal(int signal_number) {
    int none = 0;
    ending_signal.compare_exchange_strong(none, signal_number);
}

extern "C" void onEndSignal(int signal_number) {
    if (end_signals_received.fetch_add(1) == 0) {
        noteEndingSignal(signal_number);
        end_requested.store(true);
        return;
    }
    runMachineEmergency();
    _exit(128 + signal_number);
}

}  // namespace

void installEndSignalHandlers() {
    run_started.store(true);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking reads return EINTR
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal_number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void setMachineTimeLimit(TimeNs limit_ns) {
    time_limited = true;
    time_limit_ns = limit_ns;
}

TimeNs machineTimeLimitNs() {
    return time_limited ? time_limit_ns : 0;
}

bool machineTimeLimitReached() {
    return time_limited && machineClock().now_ns() >= time_limit_ns;
}

void atMachineExit(std::function<void()> fn) {
    exitList().push_back(std::move(fn));
}

void machineExit(int status) {
    exit_started.store(true);
    const int signal_number = ending_signal.load();
    if (status == 0 && signal_number != 0) status = 128 + signal_number;
    if (status == 0 && ended_by_failure.load()) status = 1;
    exit_status = status;
    auto& list = exitList();
    while (!list.empty()) {
        auto fn = std::move(list.back());
        list.pop_back();
        fn();
    }
    std::fflush(stdout);
    std::exit(exit_status);
}

int machineExitStatus() {
    return exit_status;
}

void machineFailStatus() {
    if (exit_status == 0) exit_status = 1;
}

bool machineEndRequested() {
    return end_requested.load();
}
void requestMachineEnd() {
    end_requested.store(true);
}

void requestMachineEndBySignal(int signal_number) {
    noteEndingSignal(signal_number);
    end_requested.store(true);
}

int machineEndingSignal() {
    return ending_signal.load();
}

void requestMachineEndByFailure() {
    ended_by_failure.store(true);
    end_requested.store(true);
    terminalWakeReader();  // a menu waiting for a key ends too
}

bool machineEndedByFailure() {
    return ended_by_failure.load();
}

bool machineExitStarted() {
    return exit_started.load();
}

bool machineRunStarted() {
    return run_started.load();
}

void atMachineEmergency(MachineEmergencyFn fn) {
    for (auto& slot : emergency_slots) {
        MachineEmergencyFn none = nullptr;
        if (slot.load() == fn || slot.compare_exchange_strong(none, fn)) return;
    }
}

void dropMachineEmergency(MachineEmergencyFn fn) {
    for (auto& slot : emergency_slots) {
        MachineEmergencyFn expected = fn;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

void runMachineEmergency() {
    if (emergency_ran.exchange(true)) return;
    terminalRestore();
    for (auto& slot : emergency_slots) {
        if (const MachineEmergencyFn fn = slot.load()) fn();
    }
}

}  // namespace platform
