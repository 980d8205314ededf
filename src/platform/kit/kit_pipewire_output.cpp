// The kit's own PipeWire stream (PipeWire's stream API), for the system's
// default output where the sound server is PipeWire.
//
// PipeWire calls the stream's process event once a graph cycle that wants
// samples from it, with the number of frames it wants (the quantum, which
// the stream asks to be half its buffer: node.latency). The event runs on
// PipeWire's data thread itself (PW_STREAM_FLAG_RT_PROCESS), which the
// server's cycle wakes: the song is mixed there, so one thread wakes a
// cycle and no more, rather than the data thread handing each cycle over
// to the thread loop. The cycle waits for those samples, so the data
// thread runs with the real-time priority PipeWire's configuration for
// audio clients asks for where the system grants it (client-rt.conf:
// module-rt); without it, on a busy machine, it woke up to 5 ms late in
// cycles of 5.3 ms. Each time, before the new samples are
// queued, the stream's time (pw_stream_get_time_n) says, at the moment of
// its report: how many samples are queued in the stream and buffered in
// its resampler (queued counts the `size` the kit gives each buffer: its
// frames), and the delay to the device of the next sample the graph takes.
// So the sample presented at that moment is the number handed over, less
// those three, and the kit's timeline is anchored there (buffer_ns 0: the
// anchors are heard samples, kit/kit_output.h), moved on from the report's
// monotonic time to the clock's present time. Nothing is anchored before
// the first sample is heard.
//
// The stream's other events (its state) run on a thread loop of its own,
// with the loop locked. When the stream fails (the server went away) the
// kit is told once (kitOutputLost), and it closes this device and opens a
// new one when the server is back.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <string>

#include "kit_mixer.h"
#include "kit_output_backend.h"

namespace platform::kit {
namespace {

TimeNs monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<TimeNs>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// PipeWire's library, brought up once for the process.
void ensurePipewire() {
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
}

class PipewireOutput final : public OutputBackend {
  public:
    ~PipewireOutput() override { close(); }

    bool open(const KitSettings&, const OutputFormat& format, TimeNs& buffer_ns,
              std::string& reason) override {
        close();
        ensurePipewire();
        rate_hz_ = format.rate_hz;
        frame_bytes_ = format.channels * format.bits / 8;
        format_silence_ = format.bits == 8 ? 0x80 : 0x00;
        const int frames = configured_buffer_frames > 0 ? configured_buffer_frames
                                                        : serverStreamBufferFrames(format.rate_hz);
        request_frames_ = frames / 2;
        loop_ = pw_thread_loop_new("demo sound", nullptr);
        if (loop_ == nullptr) return failWith("cannot start PipeWire's thread loop", reason);
        const std::string latency =
            std::to_string(request_frames_) + "/" + std::to_string(format.rate_hz);
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
            "Music", PW_KEY_APP_NAME, "demo", PW_KEY_NODE_NAME, "demo", PW_KEY_NODE_DESCRIPTION,
            "the demo's music", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.state_changed = stateChanged;
        events_.process = process;
        pw_thread_loop_lock(loop_);
        if (pw_thread_loop_start(loop_) < 0) {
            pw_thread_loop_unlock(loop_);
            pw_properties_free(props);
            return failWith("cannot start PipeWire's thread loop", reason);
        }
        // PipeWire's configuration for audio clients: its data thread gets
        // real-time priority where the system grants it (module-rt).
        context_ =
            pw_context_new(pw_thread_loop_get_loop(loop_),
                           pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (context_ == nullptr) {
            pw_thread_loop_unlock(loop_);
            pw_properties_free(props);
            return failWith("cannot make a PipeWire context", reason);
        }
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ == nullptr) {
            pw_thread_loop_unlock(loop_);
            pw_properties_free(props);
            return failWith("cannot connect to PipeWire", reason);
        }
        stream_ = pw_stream_new(core_, "the demo's music", props);
        if (stream_ == nullptr) {
            pw_thread_loop_unlock(loop_);
            return failWith("cannot make a PipeWire stream", reason);
        }
        pw_stream_add_listener(stream_, &stream_listener_, &events_, this);
        uint8_t pod_bytes[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, pod_bytes, sizeof pod_bytes);
        spa_audio_info_raw info{};
        info.format = format.bits == 8 ? SPA_AUDIO_FORMAT_U8 : SPA_AUDIO_FORMAT_S16;
        info.rate = static_cast<uint32_t>(format.rate_hz);
        info.channels = static_cast<uint32_t>(format.channels);
        if (format.channels == 2) {
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
        } else {
            info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        }
        const spa_pod* params[1] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags =
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_INACTIVE | PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            pw_thread_loop_unlock(loop_);
            return failWith("cannot connect a PipeWire stream", reason);
        }
        // Connected and its format agreed (paused), or failed.
        for (;;) {
            const char* error = nullptr;
            const pw_stream_state s = pw_stream_get_state(stream_, &error);
            if (s == PW_STREAM_STATE_PAUSED || s == PW_STREAM_STATE_STREAMING) break;
            if (s == PW_STREAM_STATE_ERROR || s == PW_STREAM_STATE_UNCONNECTED) {
                const std::string text = error != nullptr ? error : "the stream did not connect";
                pw_thread_loop_unlock(loop_);
                return failWith(text.c_str(), reason);
            }
            if (pw_thread_loop_timed_wait(loop_, 5) != 0) {
                pw_thread_loop_unlock(loop_);
                return failWith("PipeWire did not answer", reason);
            }
        }
        pw_thread_loop_unlock(loop_);
        buffer_ns = 0;
        return true;
    }

    void start() override {
        if (stream_ == nullptr) return;
        pw_thread_loop_lock(loop_);
        started_ = true;
        pw_stream_set_active(stream_, true);
        pw_thread_loop_unlock(loop_);
    }

    void close() override {
        if (loop_ == nullptr) return;
        pw_thread_loop_lock(loop_);
        started_ = false;
        closing_ = true;
        if (stream_ != nullptr) pw_stream_destroy(stream_);
        stream_ = nullptr;
        if (core_ != nullptr) pw_core_disconnect(core_);
        core_ = nullptr;
        if (context_ != nullptr) pw_context_destroy(context_);
        context_ = nullptr;
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
        closing_ = false;
        lost_ = false;
        first_frame_ = -1;
        written_frames_ = 0;
    }

  private:
    bool failWith(const char* text, std::string& out) {
        out = text;
        close();
        return false;
    }

    // On the thread loop, with it locked.
    static void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<PipewireOutput*>(data);
        if ((state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) &&
            self->started_ && !self->closing_ && !self->lost_) {
            self->lost_ = true;
            kitOutputLost();
        }
        pw_thread_loop_signal(self->loop_, false);
    }

    // On PipeWire's data thread, the thread loop not locked.
    static void process(void* data) { static_cast<PipewireOutput*>(data)->fillOne(); }

    void fillOne() {
        pw_buffer* b = pw_stream_dequeue_buffer(stream_);
        if (b == nullptr) return;
        spa_data& d = b->buffer->datas[0];
        if (d.data == nullptr) {
            pw_stream_queue_buffer(stream_, b);
            return;
        }
        int frames = static_cast<int>(d.maxsize / static_cast<uint32_t>(frame_bytes_));
        if (b->requested > 0 && b->requested < static_cast<uint64_t>(frames))
            frames = static_cast<int>(b->requested);
        if (started_ && !lost_) {
            anchor(frames);
            const int64_t first = kitOutputFill(static_cast<uint8_t*>(d.data), frames);
            if (first_frame_ < 0) first_frame_ = first;
            written_frames_ += frames;
        } else {
            std::memset(d.data, format_silence_, static_cast<size_t>(frames) * frame_bytes_);
        }
        d.chunk->offset = 0;
        d.chunk->stride = frame_bytes_;
        d.chunk->size = static_cast<uint32_t>(frames * frame_bytes_);
        // The stream's time counts as queued the sum of the queued buffers'
        // `size`, which is ours to set: in frames, as anchor() reads it.
        b->size = static_cast<uint64_t>(frames);
        pw_stream_queue_buffer(stream_, b);
    }

    // The sample heard now, from the stream's time (heardInCycle).
    void anchor(int cycle_frames) {
        if (first_frame_ < 0) return;
        pw_time t{};
        if (pw_stream_get_time_n(stream_, &t, sizeof t) < 0 || t.rate.denom == 0 || t.now == 0)
            return;
        CycleReport report;
        report.written_frames = written_frames_;
        report.queued_frames = static_cast<int64_t>(t.queued);
        report.buffered_frames = static_cast<int64_t>(t.buffered);
        report.delay_frames = t.delay * rate_hz_ * static_cast<int64_t>(t.rate.num) /
                              static_cast<int64_t>(t.rate.denom);
        report.since_report_frames = framesIn(monotonicNs() - t.now, rate_hz_);
        report.cycle_frames = cycle_frames;
        const HeardInCycle heard = heardInCycle(report);
        if (heard.frame < 0) return;  // nothing heard yet: the timeline waits for the first sample
        kitOutputAnchor(machineClock().now_ns(), first_frame_ + heard.frame, heard.ahead_frames);
    }

    pw_thread_loop* loop_ = nullptr;  // the program's thread (open, close)
    pw_stream_events events_{};
    spa_hook stream_listener_{};
    pw_context* context_ = nullptr;  // set and cleared with the thread loop locked
    pw_core* core_ = nullptr;        // set and cleared with the thread loop locked
    pw_stream* stream_ = nullptr;  // set and cleared with the thread loop locked, no cycle running
    std::atomic<bool> started_ = false;  // start() ran: the cycles take the song
    bool closing_ = false;               // thread loop's lock: close() is taking the stream down
    std::atomic<bool> lost_ = false;     // the stream failed; the kit was told (thread loop)
    // The data thread's, in its cycles; close() resets them once no cycle can run.
    int64_t first_frame_ = -1;    // the kit's frame of the stream's first sample
    int64_t written_frames_ = 0;  // samples handed to the stream
    int rate_hz_ = 48000;
    int frame_bytes_ = 4;
    int request_frames_ = 4096;
    uint8_t format_silence_ = 0;
};

}  // namespace

std::unique_ptr<OutputBackend> makePipewireOutput() {
    return std::make_unique<PipewireOutput>();
}

}  // namespace platform::kit
