// The process's life: the one ordered shut-down list that every way out
// (normal end, fatal error, signal) runs, the request to end that an ending
// signal or a closed window makes, and the time limit of offline runs.
//
// This is the lowest room's business so that every other room (the terminal,
// the host screen, the recorder, the kit) can register its undoing and see
// the end request without reaching up to the machine that wires them.
#pragma once

#include <functional>

#include "core/clock.h"

namespace platform {

// Run `fn` on the way out; the list runs last-registered first.
void atMachineExit(std::function<void()> fn);

// Run the shut-down list and end the process with `status`. After an ending
// signal a status of 0 becomes 128 + the signal's number. Entries may turn
// the status into a failure (see machineFailStatus) while they run.
[[noreturn]] void machineExit(int status);

// The status the process is ending with, while the shut-down list runs
// (0 before machineExit).
int machineExitStatus();
// An output could not be finished: a status of 0 becomes 1, so that a failed
// trace or recording never looks like a good run.
void machineFailStatus();

// An ending signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT), a closed standard
// output or a closed window asked the program to end; the key test reports
// it as a key.
bool machineEndRequested();
void requestMachineEnd();
// The end was asked for by a signal (or by a closed standard output, as
// SIGPIPE): machineExit turns a status of 0 into 128 + the signal's number,
// as a shell reports a process that a signal ended, and a recording of the
// run is not complete.
void requestMachineEndBySignal(int signal_number);
// The signal that asked for the end, 0 when none did.
int machineEndingSignal();

// The ending signals: the first one only asks for the end, a second one
// runs the emergency undoing and ends the process at once. SIGPIPE is ignored, so
// that a closed output is a failed write (the console turns one on standard
// output into the end request). Install before any library that would take
// the signals for itself.
void installEndSignalHandlers();

// A failure the run cannot go on after (a lost display, an output that can
// no longer be written) asks for the end, and machineExit turns a status of 0
// into 1. The caller has said what failed. Any thread may call it.
void requestMachineEndByFailure();
bool machineEndedByFailure();

// The shut-down list has started (machineExit was called).
bool machineExitStarted();
// The run has started (installEndSignalHandlers): from then on every way out
// is machineExit's, and an exit() from anywhere else is a library's.
bool machineRunStarted();

// Undoing that must happen however the process ends, also where the
// shut-down list cannot run (a fatal signal, a second ending signal, an
// uncaught exception, exit() called by a library): the terminal's modes are
// put back, then the entries registered here run in their order. Each must
// be async-signal-safe. At most kMachineEmergencySlots entries.
constexpr int kMachineEmergencySlots = 8;
using MachineEmergencyFn = void (*)();
void atMachineEmergency(MachineEmergencyFn fn);
void dropMachineEmergency(MachineEmergencyFn fn);
// Runs the emergency undoing, once however often it is called.
// Async-signal-safe.
void runMachineEmergency();

// The process's own guards, first thing in main, before any file is opened:
//  - descriptors 0 to 2 that are closed are opened on /dev/null, so that no
//    file the program opens becomes its standard output or error;
//  - SIGXFSZ is ignored: a write past the file size limit fails with EFBIG
//    and is reported as any failed write is;
//  - the fatal signals (SEGV, BUS, FPE, ILL, ABRT, SYS, TRAP) and those whose
//    default ends the process (USR1, USR2, ALRM, XCPU, VTALRM, PROF) run the
//    emergency undoing, say so and are raised again, so the status stays
//    128 + the signal's number (a signal ignored at start stays ignored);
//  - an uncaught exception says "out of memory" for std::bad_alloc, runs the
//    emergency undoing and ends with status 1;
//  - exit() called from elsewhere than machineExit (a library, on any
//    thread) runs the emergency undoing and ends at once with its status,
//    before the exit handlers can destroy objects that other threads use.
void guardProcess();

// An offline run ends once the clock reaches `limit_ns` of machine time; the
// key test reports it as a key. No limit until set.
void setMachineTimeLimit(TimeNs limit_ns);
bool machineTimeLimitReached();
// The limit set, 0 when there is none.
TimeNs machineTimeLimitNs();

}  // namespace platform
