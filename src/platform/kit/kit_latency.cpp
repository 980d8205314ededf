// The output's real latency, asked of the sound server.
//
// SDL does not say how long a sample takes from its callback to the
// speakers, and one buffer is not the answer: a sound server asks for the
// next buffer when its queue runs low, by an amount that depends on the
// server, the sink and the buffer size. So when SDL plays through
// PulseAudio, the kit opens a second, silent connection to the same server
// and asks it four times a second about the kit's own stream (the sink input
// whose client has this process's id): how much of it the server holds
// (buffer_usec) and how long the sink takes after that (sink_usec). At that
// moment everything up to the end of the latest callback's buffer has been
// handed over, so the sample being heard is that end less the latency; the
// kit turns this into its latency figure after the latest callback and keeps
// the median of the last few answers, which the play status then uses.
// Other outputs keep one device buffer.
#include <SDL.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit_mixer.h"

namespace platform::kit {
namespace {

constexpr auto kQueryEvery = std::chrono::milliseconds(250);
constexpr size_t kAnswersKept = 9;

struct ServerLatency {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::deque<int64_t> answers;  // latency figures in frames, newest last
    std::string pid;
};

ServerLatency* active = nullptr;

// One sink input of the server's list; ours is the one of this process.
void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* s = static_cast<ServerLatency*>(userdata);
    if (eol != 0 || info == nullptr) {
        pa_threaded_mainloop_signal(s->loop, 0);
        return;
    }
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (pid == nullptr || s->pid != pid) return;
    const TimeNs now_ns = machineClock().now_ns();
    const TimeNs latency_ns = static_cast<TimeNs>(info->buffer_usec + info->sink_usec) * kNsPerUs;
    Mixer& m = mixer();
    std::lock_guard lock(m.history_mutex);
    if (!m.anchored) return;
    // Heard now: what the server has been handed less the latency. SDL hands
    // a buffer over in pieces as the server makes room, so at a moment apart
    // from the callbacks half of the latest buffer is there on average (the
    // answers come at all phases of the callbacks; the median keeps the
    // middle). As a figure after that callback: the frames since it, less
    // what has been handed over of its buffer, plus the latency.
    const int64_t figure = framesIn(now_ns - m.anchor_ns, m.rate_hz) - m.anchor_frames / 2 +
                           framesIn(latency_ns, m.rate_hz);
    s->answers.push_back(figure);
    if (s->answers.size() > kAnswersKept) s->answers.pop_front();
    std::vector<int64_t> sorted(s->answers.begin(), s->answers.end());
    std::sort(sorted.begin(), sorted.end());
    m.latency_frames = std::max<int64_t>(0, sorted[sorted.size() / 2]);
    m.latency_ns = m.latency_frames * kNsPerSecond / m.rate_hz;
}

void onContextState(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<ServerLatency*>(userdata)->loop, 0);
}

void queryLoop(ServerLatency* s) {
    std::unique_lock lock(s->mutex);
    while (!s->stop) {
        lock.unlock();
        pa_threaded_mainloop_lock(s->loop);
        if (pa_context_get_state(s->context) == PA_CONTEXT_READY) {
            pa_operation* op = pa_context_get_sink_input_info_list(s->context, onSinkInput, s);
            if (op != nullptr) {
                while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                    pa_threaded_mainloop_wait(s->loop);
                pa_operation_unref(op);
            }
        }
        pa_threaded_mainloop_unlock(s->loop);
        lock.lock();
        s->wake.wait_for(lock, kQueryEvery, [s] { return s->stop; });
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
