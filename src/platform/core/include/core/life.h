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
// restores the terminal and ends the process at once. SIGPIPE is ignored, so
// that a closed output is a failed write (the console turns one on standard
// output into the end request). Install before any library that would take
// the signals for itself.
void installEndSignalHandlers();

// An offline run ends once the clock reaches `limit_ns` of machine time; the
// key test reports it as a key. No limit until set.
void setMachineTimeLimit(TimeNs limit_ns);
bool machineTimeLimitReached();
// The limit set, 0 when there is none.
TimeNs machineTimeLimitNs();

}  // namespace platform
