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

// Run the shut-down list and end the process with `status`. Entries may turn
// the status into a failure (see machineFailStatus) while they run.
[[noreturn]] void machineExit(int status);

// The status the process is ending with, while the shut-down list runs
// (0 before machineExit).
int machineExitStatus();
// An output could not be finished: a status of 0 becomes 1, so that a failed
// trace or recording never looks like a good run.
void machineFailStatus();

// An ending signal (SIGINT, SIGTERM, SIGHUP) or a closed window asked the
// program to end; the key test reports it as a key.
bool machineEndRequested();
void requestMachineEnd();

// The ending signals: the first one only asks for the end, a second one
// restores the terminal and ends the process at once. Install before any
// library that would take the signals for itself.
void installEndSignalHandlers();

// An offline run ends once the clock reaches `limit_ns` of machine time; the
// key test reports it as a key. No limit until set.
void setMachineTimeLimit(TimeNs limit_ns);
bool machineTimeLimitReached();

}  // namespace platform
