// A connection to a PulseAudio-protocol server on a plain main loop
// (kit_pulse_connection.h), and the question whether such a server answers.
#include "kit_pulse_connection.h"

#include "kit_output_backend.h"

namespace platform::kit {

// Starts from nothing on each call, then turns the main loop on the calling thread until the
// context is ready or has failed, so it blocks for as long as the server takes. On failure
// `reason` is set and all that was made is released again; on success `reason` is left as it was.
bool PulseConnection::connect(const char* client_name, pa_context_notify_cb_t on_state,
                              void* userdata, std::string& reason) {
    reset();
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) {
        reason = "cannot make libpulse's main loop";
        return false;
    }
    context_ = pa_context_new(pa_mainloop_get_api(loop_), client_name);
    if (context_ == nullptr) {
        reason = "cannot make a PulseAudio context";
        reset();
        return false;
    }
    // Set before connecting, so that the caller's callback also sees the states passed through on
    // the way to ready.
    on_state_ = on_state;
    userdata_ = userdata;
    pa_context_set_state_callback(context_, stateChanged, this);
    // With no autospawn, libpulse starts no server of its own where none is running: the attempt
    // just fails.
    const bool ready =
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        iterateUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                     [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
    if (!ready) {
        // Read before reset(), which releases the context that holds the error.
        reason = pa_strerror(pa_context_errno(context_));
        reset();
        return false;
    }
    return true;
}

// Harmless with nothing open, and after a connect() that stopped halfway. The callback comes off
// first because disconnecting is itself a state change, which would otherwise reach the caller.
// The context goes before the loop whose API it runs on.
void PulseConnection::reset() {
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
    loop_ = nullptr;
    on_state_ = nullptr;
    userdata_ = nullptr;
}

// `done` is a reference because the operation's callback sets it while the loop turns here. An
// operation cancelled by a lost connection also ends the wait, so returning does not mean that an
// answer came.
void PulseConnection::await(pa_operation* op, const bool& done) {
    if (op == nullptr) return;
    iterateUntil([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                 [] { return false; });
    pa_operation_unref(op);
}

void PulseConnection::service() {
    // A request answered writes to the server from a deferred event, which
    // the next turn runs: turn until a turn finds nothing (a few at most).
    for (int turn = 0; turn < 8; ++turn) {
        // Does not block: 0 means nothing was left to do, a negative result that the loop failed
        // or quit, and either ends the servicing.
        if (pa_mainloop_iterate(loop_, 0, nullptr) <= 0) return;
    }
}

void PulseConnection::stateChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    if (self->on_state_ != nullptr) self->on_state_(context, self->userdata_);
}

// When no connection is made, both outputs stay untouched. Once connected the result is true even
// if a query brings nothing: the name then falls back to a general one and the list may be empty.
bool pulseServerAnswers(std::string& server_name, std::vector<ServerSink>* sinks) {
    PulseConnection connection;
    std::string reason;
    if (!connection.connect("demo (outputs)", nullptr, nullptr, reason)) return false;
    struct Answer {
        std::string name;
        std::vector<ServerSink> sinks;
        bool done = false;
    } answer;
    pa_operation* op = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            // libpulse's strings last only for the callback, so they are copied into the answer.
            auto* a = static_cast<Answer*>(userdata);
            if (info != nullptr && info->server_name != nullptr) a->name = info->server_name;
            a->done = true;
        },
        &answer);
    connection.await(op, answer.done);
    if (sinks != nullptr) {
        // The first query left this true, which would end the second wait before its list is in.
        answer.done = false;
        // The callback runs once a sink with `eol` 0, then once more with it nonzero and no sink:
        // two sinks make three calls, and only the last sets `done`.
        op = pa_context_get_sink_info_list(
            connection.context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto* a = static_cast<Answer*>(userdata);
                if (eol == 0 && info != nullptr && info->name != nullptr)
                    a->sinks.push_back(ServerSink{
                        info->name, info->description != nullptr ? info->description : ""});
                if (eol != 0) a->done = true;
            },
            &answer);
        connection.await(op, answer.done);
        *sinks = std::move(answer.sinks);
    }
    server_name = answer.name.empty() ? "PulseAudio protocol" : answer.name;
    return true;
}

}  // namespace platform::kit
