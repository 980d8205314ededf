// The kit's own PulseAudio-protocol stream (libpulse), for the system's
// default output and the server's named sinks wherever such a server
// answers: PulseAudio itself, or PipeWire's server of the same protocol.
//
// The stream is the kit's own, so the server's timing of it is the truth of
// what is heard: with automatic timing updates and interpolation libpulse
// keeps the stream's playback time (pa_stream_get_time: the read index of
// the server's queue less the sink's own latency, on a smoothed line; not
// held from going back, so that it comes back to the truth after a time in
// which the server ran it without playing the stream), and
// the kit's timeline is anchored at the sample heard now each time the
// server asks for more and each time a timing update comes (buffer_ns 0:
// the anchors are heard samples, kit/kit_output.h). Sample k of the stream
// is frame first_frame + k of the kit's output.
//
// The server asks for samples when its queue has room for a request
// (minreq, half the stream's buffer here): the kit's thread wakes that
// often and no more. Nothing is anchored before the stream's first sample
// is heard (its time is 0 until then), so a stream that starts late, or
// again after its server came back, holds the song rather than running
// ahead of it. A returning server may take the new stream's first buffer
// and play it a second later: heard that far behind the picture, the
// stream drops what it holds (pa_stream_flush) and takes the song again
// from the sample the picture shows, at the write index the server then
// reports.
//
// When the server goes away (its connection or the stream fails) the kit is
// told once (kitOutputLost); it closes this device and opens a new one when
// the server is back.
#include <pulse/pulseaudio.h>

#include <cstring>

#include "kit_mixer.h"
#include "kit_output_backend.h"

namespace platform::kit {
namespace {

// A main loop and a connected context, or nothing (RAII over libpulse).
class PulseConnection {
  public:
    PulseConnection() = default;
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection() { reset(); }

    // Connects (never starting a server); false with the reason.
    bool connect(const char* client_name, pa_context_notify_cb_t on_state, void* userdata,
                 std::string& reason) {
        reset();
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return failWith("cannot start libpulse's main loop", reason);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name);
        if (context_ == nullptr) return failWith("cannot make a PulseAudio context", reason);
        on_state_ = on_state;
        userdata_ = userdata;
        pa_context_set_state_callback(context_, stateChanged, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return failWith(pa_strerror(pa_context_errno(context_)), reason);
        pa_threaded_mainloop_lock(loop_);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_unlock(loop_);
            return failWith("cannot start libpulse's main loop", reason);
        }
        for (;;) {
            const pa_context_state_t s = pa_context_get_state(context_);
            if (s == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(s)) {
                reason = pa_strerror(pa_context_errno(context_));
                pa_threaded_mainloop_unlock(loop_);
                reset();
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    void reset() {
        if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // With the main loop locked: waits until `op` ends or its callback sets
    // `done` (and signals the loop), then lets it go. An operation that could
    // not be started (null) ends at once.
    void await(pa_operation* op, const bool& done) {
        if (op == nullptr) return;
        while (!done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }

  private:
    static void stateChanged(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseConnection*>(userdata);
        if (self->on_state_ != nullptr) self->on_state_(context, self->userdata_);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    bool failWith(const char* text, std::string& reason) {
        reason = text;
        reset();
        return false;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_context_notify_cb_t on_state_ = nullptr;
    void* userdata_ = nullptr;
};

class PulseOutput final : public OutputBackend {
  public:
    ~PulseOutput() override { close(); }

    bool open(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
              std::string& reason) override {
        close();
        rate_hz_ = format.rate_hz;
        frame_bytes_ = format.channels * format.bits / 8;
        if (!connection_.connect("demo", contextChanged, this, reason)) return false;
        pa_threaded_mainloop* loop = connection_.loop();
        pa_threaded_mainloop_lock(loop);
        // A named output is the server's sink of that name. PipeWire's server
        // connects a stream to a sink that is not there (and plays it
        // elsewhere): a sink that is gone fails the open, on either server,
        // and the kit tries it again by its name.
        const char* sink =
            settings.device == KitDevice::Named ? settings.device_name.c_str() : nullptr;
        if (sink != nullptr && !sinkThere(sink)) {
            reason = "no sound output named " + settings.device_name;
            pa_threaded_mainloop_unlock(loop);
            close();
            return false;
        }
        const pa_sample_spec sample_format{format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16NE,
                                           static_cast<uint32_t>(format.rate_hz),
                                           static_cast<uint8_t>(format.channels)};
        stream_ = pa_stream_new(connection_.context(), "the demo's music", &sample_format, nullptr);
        if (stream_ == nullptr) {
            reason = pa_strerror(pa_context_errno(connection_.context()));
            pa_threaded_mainloop_unlock(loop);
            close();
            return false;
        }
        const int frames = configured_buffer_frames > 0 ? configured_buffer_frames
                                                        : serverStreamBufferFrames(format.rate_hz);
        const int request_frames = frames / 2;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(frames * frame_bytes_);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(request_frames * frame_bytes_);
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_stream_set_state_callback(stream_, streamChanged, this);
        pa_stream_set_write_callback(stream_, writeRequested, this);
        pa_stream_set_latency_update_callback(stream_, timingUpdated, this);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                           PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
        if (pa_stream_connect_playback(stream_, sink, &attr, flags, nullptr, nullptr) < 0) {
            reason = pa_strerror(pa_context_errno(connection_.context()));
            pa_threaded_mainloop_unlock(loop);
            close();
            return false;
        }
        for (;;) {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s)) {
                reason = pa_strerror(pa_context_errno(connection_.context()));
                pa_threaded_mainloop_unlock(loop);
                close();
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        pa_threaded_mainloop_unlock(loop);
        buffer_ns = 0;
        return true;
    }

    void start() override {
        if (stream_ == nullptr) return;
        pa_threaded_mainloop* loop = connection_.loop();
        pa_threaded_mainloop_lock(loop);
        started_ = true;
        writeWhatFits();  // the request that came while corked
        pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
        if (op != nullptr) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop);
    }

    void close() override {
        if (connection_.loop() == nullptr) return;
        pa_threaded_mainloop_lock(connection_.loop());
        started_ = false;
        closing_ = true;
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_threaded_mainloop_unlock(connection_.loop());
        connection_.reset();
        closing_ = false;
        lost_ = false;
        joined_ = false;
        refilling_ = false;
        first_frame_ = -1;
        written_frames_ = 0;
    }

  private:
    // The server has a sink named `name` (main loop locked).
    bool sinkThere(const char* name) {
        struct Answer {
            pa_threaded_mainloop* loop;
            bool found = false;
            bool done = false;
        } answer{connection_.loop()};
        pa_operation* op = pa_context_get_sink_info_by_name(
            connection_.context(), name,
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto* a = static_cast<Answer*>(userdata);
                if (eol == 0 && info != nullptr) a->found = true;
                if (eol != 0) {
                    a->done = true;
                    pa_threaded_mainloop_signal(a->loop, 0);
                }
            },
            &answer);
        connection_.await(op, answer.done);
        return answer.found;
    }

    // The callbacks run on libpulse's thread with its main loop locked.
    static void contextChanged(pa_context* context, void* userdata) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            static_cast<PulseOutput*>(userdata)->lost();
    }
    static void streamChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseOutput*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->lost();
        pa_threaded_mainloop_signal(self->connection_.loop(), 0);
    }
    static void writeRequested(pa_stream*, size_t, void* userdata) {
        static_cast<PulseOutput*>(userdata)->writeWhatFits();
    }
    static void timingUpdated(pa_stream*, void* userdata) {
        static_cast<PulseOutput*>(userdata)->anchor();
    }

    void lost() {
        if (!started_ || closing_ || lost_) return;
        lost_ = true;
        kitOutputLost();
    }

    void writeWhatFits() {
        if (!started_ || lost_ || refilling_) return;
        size_t room = pa_stream_writable_size(stream_);
        while (room >= static_cast<size_t>(frame_bytes_)) {
            void* data = nullptr;
            size_t bytes = room;
            if (pa_stream_begin_write(stream_, &data, &bytes) < 0 || data == nullptr) break;
            const int frames = static_cast<int>(bytes / static_cast<size_t>(frame_bytes_));
            if (frames == 0) {
                pa_stream_cancel_write(stream_);
                break;
            }
            const int64_t first = kitOutputFill(static_cast<uint8_t*>(data), frames);
            if (first_frame_ < 0) first_frame_ = first - written_frames_;
            if (pa_stream_write(stream_, data, static_cast<size_t>(frames) * frame_bytes_, nullptr,
                                0, PA_SEEK_RELATIVE) < 0)
                break;
            written_frames_ += frames;
            room -= static_cast<size_t>(frames) * frame_bytes_;
        }
        anchor();
    }

    // The sample heard now, from the stream's playback time.
    void anchor() {
        if (!started_ || lost_ || refilling_ || first_frame_ < 0) return;
        // A server that has just started may run the stream's time while it
        // plays none of it (its sink still plays a second it had queued):
        // nothing is heard until it says it plays the stream.
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (timing == nullptr || timing->playing == 0) return;
        pa_usec_t played_us = 0;
        if (pa_stream_get_time(stream_, &played_us) < 0) return;  // no timing yet
        const int64_t played = framesIn(static_cast<TimeNs>(played_us) * kNsPerUs, rate_hz_);
        if (played <= 0) return;  // nothing heard yet: the timeline waits for the first sample
        if (!joined_) {
            joined_ = true;
            const int64_t shown = kitOutputAwayFrame(machineClock().now_ns());
            if (shown >= 0 && shown - (first_frame_ + played) > rate_hz_ / 20) {
                refill();
                return;
            }
        }
        const int64_t queued = written_frames_ - played;
        kitOutputAnchor(machineClock().now_ns(), first_frame_ + played,
                        static_cast<int>(queued > 0 ? queued : 0));
    }

    // Drops the queued samples; once the server says where its write index
    // stands, the stream is filled again from there.
    void refill() {
        refilling_ = true;
        pa_operation* op = pa_stream_flush(stream_, flushed, this);
        if (op == nullptr) {
            refilling_ = false;
            return;
        }
        pa_operation_unref(op);
    }
    static void flushed(pa_stream* stream, int, void* userdata) {
        auto* self = static_cast<PulseOutput*>(userdata);
        if (self->stream_ != stream || self->closing_) return;
        pa_operation* op = pa_stream_update_timing_info(stream, timedAfterFlush, self);
        if (op == nullptr) {
            self->refilling_ = false;
            return;
        }
        pa_operation_unref(op);
    }
    static void timedAfterFlush(pa_stream* stream, int, void* userdata) {
        auto* self = static_cast<PulseOutput*>(userdata);
        if (self->stream_ != stream || self->closing_) return;
        const pa_timing_info* ti = pa_stream_get_timing_info(stream);
        pa_usec_t played_us = 0;
        if (ti != nullptr && !ti->write_index_corrupt && ti->write_index >= 0) {
            self->written_frames_ = ti->write_index / self->frame_bytes_;
        } else if (pa_stream_get_time(stream, &played_us) >= 0) {
            // No index: the new samples follow what is being played.
            self->written_frames_ =
                framesIn(static_cast<TimeNs>(played_us) * kNsPerUs, self->rate_hz_);
        }
        self->first_frame_ = -1;
        self->refilling_ = false;
        self->writeWhatFits();
    }

    PulseConnection connection_;
    // The fields below are libpulse's main loop's: read and written under its lock.
    pa_stream* stream_ = nullptr;
    bool started_ = false;        // start() ran: the requests are answered
    bool closing_ = false;        // close() is taking the stream down
    bool lost_ = false;           // the server went away; the kit was told
    bool joined_ = false;         // the stream's first heard sample was checked against the picture
    bool refilling_ = false;      // the queue was dropped; written again once its index is known
    int64_t first_frame_ = -1;    // the kit's frame of the stream's first sample
    int64_t written_frames_ = 0;  // samples handed to the stream
    int rate_hz_ = 48000;
    int frame_bytes_ = 4;
};

}  // namespace

std::unique_ptr<OutputBackend> makePulseOutput() {
    return std::make_unique<PulseOutput>();
}

bool pulseServerAnswers(std::string& server_name, std::vector<ServerSink>* sinks) {
    PulseConnection connection;
    std::string reason;
    if (!connection.connect("demo (outputs)", nullptr, nullptr, reason)) return false;
    struct Answer {
        pa_threaded_mainloop* loop;
        std::string name;
        std::vector<ServerSink> sinks;
        bool done = false;
    } answer{connection.loop(), {}, {}};
    pa_threaded_mainloop_lock(connection.loop());
    pa_operation* op = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* a = static_cast<Answer*>(userdata);
            if (info != nullptr && info->server_name != nullptr) a->name = info->server_name;
            a->done = true;
            pa_threaded_mainloop_signal(a->loop, 0);
        },
        &answer);
    connection.await(op, answer.done);
    if (sinks != nullptr) {
        answer.done = false;
        op = pa_context_get_sink_info_list(
            connection.context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto* a = static_cast<Answer*>(userdata);
                if (eol == 0 && info != nullptr && info->name != nullptr)
                    a->sinks.push_back(ServerSink{
                        info->name, info->description != nullptr ? info->description : ""});
                if (eol != 0) {
                    a->done = true;
                    pa_threaded_mainloop_signal(a->loop, 0);
                }
            },
            &answer);
        connection.await(op, answer.done);
        *sinks = std::move(answer.sinks);
    }
    pa_threaded_mainloop_unlock(connection.loop());
    server_name = answer.name.empty() ? "PulseAudio protocol" : answer.name;
    return true;
}

}  // namespace platform::kit
