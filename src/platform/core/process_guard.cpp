// The process's own guards (guardProcess): the standard descriptors, the file
// size limit, the fatal signals, uncaught exceptions and exit() called from
// elsewhere than machineExit.
//
// A fatal signal's handler runs only async-signal-safe code: the emergency
// undoing (the terminal's saved modes, the recorder's children and partial
// files), a line on standard error, then the signal again under the action
// that was there before (the default, or a sanitizer's report), so that the
// shell sees the process end by that signal. A fault the kernel raised (a
// bad address, a bad instruction) is not raised by hand: the handler returns
// and the faulting instruction raises it again, with its own address.
//
// An exit() that is not machineExit's is a library ending the process, on any
// thread (Xlib's I/O error handler was one): the exit handlers would destroy
// objects that the program's other threads still use, so the guard, once the
// machine has started, runs the emergency undoing and ends the process with
// _exit at once. It is registered first and so runs after the exit handlers
// registered later; the objects that own a thread are never destroyed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <exception>
#include <new>

#include "core/life.h"

namespace platform {
namespace {

struct FatalSignal {
    int number;
    const char* name;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"}, {SIGSYS, "SIGSYS"},   {SIGTRAP, "SIGTRAP"}, {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
};

// The actions the fatal signals had before the guard's, by signal number:
// written once by guardProcess before the handlers are installed.
std::array<struct sigaction, NSIG> previous_actions{};

// The handlers' own stack, so that a stack overflow on the program's thread
// still reaches them.
alignas(16) char signal_stack[64 * 1024];

void say(const char* text) {
    const size_t length = std::strlen(text);
    size_t done = 0;
    while (done < length) {
        const ssize_t written = write(STDERR_FILENO, text + done, length - done);
        if (written <= 0 && errno != EINTR) return;
        if (written > 0) done += static_cast<size_t>(written);
    }
}

const char* signalName(int signal_number) {
    for (const FatalSignal& s : kFatalSignals) {
        if (s.number == signal_number) return s.name;
    }
    return "a signal";
}

extern "C" void onFatalSignal(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    say("demo: ended by ");
    say(signalName(signal_number));
    say("\n");
    runMachineEmergency();
    sigaction(signal_number, &previous_actions[static_cast<size_t>(signal_number)], nullptr);
    // Sent (kill, raise, abort): raised again here. Raised by a fault: the
    // instruction faults again once the handler returns.
    if (info == nullptr || info->si_code <= 0) {
        raise(signal_number);
        sigset_t this_one;
        sigemptyset(&this_one);
        sigaddset(&this_one, signal_number);
        sigprocmask(SIG_UNBLOCK, &this_one, nullptr);
    }
    errno = saved_errno;
}

[[noreturn]] void onTerminate() {
    const char* what = nullptr;
    const char* message = "demo: ended by an internal error";
    if (const std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::bad_alloc&) {
            message = "demo: out of memory";
        } catch (const std::exception& e) {
            message = "demo: ended by an unexpected error: ";
            what = e.what();
        } catch (...) {
            message = "demo: ended by an unexpected error";
        }
    }
    say(message);
    if (what != nullptr) say(what);
    say("\n");
    runMachineEmergency();
    _exit(1);
}

void onProcessExit(int status, void*) {
    if (!machineRunStarted() || machineExitStarted()) return;
    runMachineEmergency();
    _exit(status);
}

void openClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as the ones below are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void installFatalSignalHandlers() {
    stack_t stack{};
    stack.ss_sp = signal_stack;
    stack.ss_size = sizeof signal_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (const FatalSignal& s : kFatalSignals) {
        struct sigaction& previous = previous_actions[static_cast<size_t>(s.number)];
        if (sigaction(s.number, nullptr, &previous) != 0) continue;
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s.number, &action, nullptr);
    }
}

}  // namespace

void guardProcess() {
    openClosedStandardDescriptors();
    signal(SIGXFSZ, SIG_IGN);
    installFatalSignalHandlers();
    std::set_terminate(onTerminate);
    on_exit(onProcessExit, nullptr);
}

}  // namespace platform
