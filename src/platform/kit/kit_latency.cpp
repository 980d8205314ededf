// The output's real latency, asked of the sound server.
//
// SDL does not say how long a sample takes from its callback to the
// speakers, and one buffer is not the answer: a sound server asks for the
// next buffer when its queue runs low, by an amount that depends on the
// server, the sink and the buffer size. So when SDL plays through
// PulseAudio, the kit opens a second, silent connection to the same server
// and asks it about four times a second about the kit's own stream (the sink
// input whose client has this process's id): how much of it the server holds
// (buffer_usec) and how long the sink takes after that (sink_usec). Their
// sum is how far what is heard lags behind what has been handed over.
//
// The device's anchors follow its hand-over line (kit/kit_output.h): the
// frames handed over at any moment, on average. So the sum is the kit's
// latency figure as it stands; a single answer is off by where the moment
// falls between two of the server's requests (up to half a request either
// way), and the kit takes the middle of the last answers' range
// (latencyFromAnswers). The moments are spread at random over a quarter of a
// second each, so that they fall at all phases of the requests even when a
// buffer divides the quarter second.
// Other outputs keep one device buffer.
#include <SDL.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/kit_output.h"
#include "kit_mixer.h"

namespace platform::kit {
namespace {

// Between 200 and 300 ms from one question to the next.
constexpr auto kQueryEveryMin = std::chrono::milliseconds(200);
constexpr int kQueryDitherMs = 100;
// Four seconds of answers: at 2048 and 4096 frames their middle was within
// about a millisecond (sd) of the true figure in the runs measured.
constexpr size_t kAnswersKept = 16;

struct ServerLatency {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::deque<int64_t> answers;  // latency figures in frames, newest last
    std::string pid;
    uint32_t sink_input = PA_INVALID_INDEX;  // ours, once found
    bool answered = false;                   // the last question found it
};

ServerLatency* active = nullptr;

// One sink input: of the server's list, or ours asked by its index.
void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* s = static_cast<ServerLatency*>(userdata);
    if (eol != 0 || info == nullptr) {
        pa_threaded_mainloop_signal(s->loop, 0);
        return;
    }
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (pid == nullptr || s->pid != pid) return;
    s->sink_input = info->index;
    s->answered = true;
    const TimeNs latency_ns = static_cast<TimeNs>(info->buffer_usec + info->sink_usec) * kNsPerUs;
    Mixer& m = mixer();
    std::lock_guard lock(m.history_mutex);
    if (!m.anchored) return;
    s->answers.push_back(framesIn(latency_ns, m.rate_hz));
    if (s->answers.size() > kAnswersKept) s->answers.pop_front();
    // The band: the span the device's timeline may run on (two buffers), more
    // than any request.
    m.latency_frames = latencyFromAnswers({s->answers.begin(), s->answers.end()}, m.anchor_frames);
    m.latency_ns = m.latency_frames * kNsPerSecond / m.rate_hz;
}

void onContextState(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<ServerLatency*>(userdata)->loop, 0);
}

// One question, answered before it returns (main loop locked).
void ask(ServerLatency* s, bool by_index) {
    s->answered = false;
    pa_operation* op =
        by_index ? pa_context_get_sink_input_info(s->context, s->sink_input, onSinkInput, s)
                 : pa_context_get_sink_input_info_list(s->context, onSinkInput, s);
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(s->loop);
    pa_operation_unref(op);
}

void queryLoop(ServerLatency* s) {
    std::minstd_rand dither(static_cast<uint32_t>(getpid()));
    std::unique_lock lock(s->mutex);
    while (!s->stop) {
        lock.unlock();
        pa_threaded_mainloop_lock(s->loop);
        if (pa_context_get_state(s->context) == PA_CONTEXT_READY) {
            // Ours by its index once known (the server then looks up one
            // stream); the whole list again if it has gone (a new stream).
            if (s->sink_input != PA_INVALID_INDEX) ask(s, /*by_index=*/true);
            if (!s->answered) ask(s, /*by_index=*/false);
        }
        pa_threaded_mainloop_unlock(s->loop);
        lock.lock();
        const auto wait = kQueryEveryMin + std::chrono::milliseconds(dither() % kQueryDitherMs);
        s->wake.wait_for(lock, wait, [s] { return s->stop; });
    }
}

void release(ServerLatency* s) {
    if (s->loop != nullptr) pa_threaded_mainloop_stop(s->loop);
    if (s->context != nullptr) {
        pa_context_disconnect(s->context);
        pa_context_unref(s->context);
    }
    if (s->loop != nullptr) pa_threaded_mainloop_free(s->loop);
    delete s;
}

}  // namespace

void serverLatencyStart() {
    serverLatencyStop();
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "pulseaudio") != 0) return;
    auto* s = new ServerLatency;
    s->pid = std::to_string(getpid());
    s->loop = pa_threaded_mainloop_new();
    if (s->loop == nullptr) return release(s);
    s->context =
        pa_context_new(pa_threaded_mainloop_get_api(s->loop), "latency of the demo's sound");
    if (s->context == nullptr) return release(s);
    pa_context_set_state_callback(s->context, onContextState, s);
    if (pa_context_connect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return release(s);
    pa_threaded_mainloop_lock(s->loop);
    if (pa_threaded_mainloop_start(s->loop) < 0) {
        pa_threaded_mainloop_unlock(s->loop);
        return release(s);
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(s->context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            pa_threaded_mainloop_unlock(s->loop);
            return release(s);
        }
        pa_threaded_mainloop_wait(s->loop);
    }
    pa_threaded_mainloop_unlock(s->loop);
    s->thread = std::thread(queryLoop, s);
    active = s;
}

void serverLatencyStop() {
    ServerLatency* s = active;
    if (s == nullptr) return;
    active = nullptr;
    {
        std::lock_guard lock(s->mutex);
        s->stop = true;
    }
    s->wake.notify_all();
    s->thread.join();
    release(s);
}

}  // namespace platform::kit
