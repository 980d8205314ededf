// A connection to a PulseAudio-protocol server (PulseAudio, or PipeWire's
// server of that protocol) on a plain libpulse main loop, which runs only
// when its owner iterates it: no thread of libpulse's own. The kit's stream
// (kit_pulse_output.cpp) services it without blocking; the short exchanges
// (connecting, asking the server's name and sinks) iterate it until their
// answer comes. Not for use outside the kit.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

namespace platform::kit {

// A main loop and a connected context, or nothing (RAII over libpulse).
// Used by one thread at a time.
class PulseConnection {
  public:
    PulseConnection() = default;
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection() { reset(); }

    // Connects (never starting a server), iterating the loop until the
    // context is ready; false with the reason. `on_state` hears every later
    // change of the context's state.
    bool connect(const char* client_name, pa_context_notify_cb_t on_state, void* userdata,
                 std::string& reason);
    void reset();

    pa_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Iterates the loop, blocking, until `op` ends or its callback sets
    // `done`. An operation that could not be started (null) ends at once.
    void await(pa_operation* op, const bool& done);
    // Iterates the loop, blocking, until `ready` says so; false once
    // `failed` does, or the loop cannot run.
    template <typename Ready, typename Failed>
    bool iterateUntil(Ready ready, Failed failed) {
        while (!ready()) {
            if (failed() || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return false;
        }
        return true;
    }
    // Runs what is ready (replies and requests that came, libpulse's due
    // timers, and the writes they made) without blocking.
    void service();

  private:
    static void stateChanged(pa_context* context, void* userdata);

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_context_notify_cb_t on_state_ = nullptr;
    void* userdata_ = nullptr;
};

}  // namespace platform::kit
