// The kit's own PulseAudio-protocol stream (libpulse), for the system's
// default output and the server's named sinks wherever such a server
// answers: PulseAudio itself, or PipeWire's server of the same protocol.
//
// The stream is the kit's own, so the server's timing of it is the truth of
// what is heard: with automatic timing updates the server answers, stamped
// with its own time (one host, one clock), how far it has read the stream's
// queue and how long its sink takes to play what it read. The sample heard
// now is what the sink had played as the server answered, carried on at the
// stream's rate for the time since, so an answer taken late says the same;
// it follows the server wherever it goes (back too, after a time in which
// the server ran the stream without playing it). The kit's timeline is
// anchored at the sample heard now each time the server asks for more and
// each time a timing answer comes (buffer_ns 0: the anchors are heard
// samples, kit/kit_output.h). Sample k of the stream is frame
// first_frame + k of the kit's output.
//
// Nothing of libpulse runs on a thread of its own: the connection is a
// plain main loop (kit_pulse_connection.h), serviced without blocking, under
// one lock, by whichever thread comes first. The program's thread services
// it as a retrace wait begins (kit_program_waits.h), while it would go to
// sleep anyway, once the server may have asked for more (a request's worth
// of the queue played: streamService), so every fifth frame or so at the
// default buffer: that answers the server's requests (the mixing), takes
// its timing answers and notices a server that went away. A thread of the
// stream's own sleeps on a deadline that each service moves on, quietly
// (kit_deadline.h), to the last moment the stream can wait before its queue
// at the server runs low; while the program waits every frame the deadline
// moves on before it comes, and the thread never wakes. It services the
// stream itself when the program is busy or not waiting for the retrace
// (the set-up, the loading, the end, a stall), and whenever the buffer is
// too short for a frame's wait.
//
// The server asks for samples when its queue has room for a request
// (minreq, half the stream's buffer here). Nothing is anchored before the
// stream's first sample is heard (its time is 0 until then), so a stream
// that starts late, or again after its server came back, holds the song
// rather than running ahead of it. A returning server may take the new
// stream's first buffer and play it a second later: heard that far behind
// the picture, the stream drops what it holds (pa_stream_flush) and takes
// the song again from the sample the picture shows, at the write index the
// server then reports.
//
// When the server goes away (its connection or the stream fails) the kit is
// told once (kitOutputLost); it closes this device and opens a new one when
// the server is back.
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <thread>

#include "kit_deadline.h"
#include "kit_mixer.h"
#include "kit_output_backend.h"
#include "kit_program_waits.h"
#include "kit_pulse_connection.h"

namespace platform::kit {
namespace {

class PulseOutput;

// The stream that plays. The kit has one device open at a time.
struct Serviced {
    // Held while the stream is serviced (by the program's thread or its
    // own), started or closed; the stream's own thread sleeps without it.
    std::mutex mutex;
    PulseOutput* playing = nullptr;  // mutex: started and not yet closed
};

// Never destroyed: the program's thread may look at it as the process ends.
Serviced& serviced() {
    static Serviced& s = *new Serviced;
    return s;
}

vga::EdgeWaitListener& programWaitService();

class PulseOutput final : public OutputBackend {
  public:
    ~PulseOutput() override { close(); }

    bool open(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
              std::string& reason) override {
        close();
        rate_hz_ = format.rate_hz;
        frame_bytes_ = format.channels * format.bits / 8;
        if (!connection_.connect("demo", contextChanged, this, reason)) return false;
        // A named output is the server's sink of that name. PipeWire's server
        // connects a stream to a sink that is not there (and plays it
        // elsewhere): a sink that is gone fails the open, on either server,
        // and the kit tries it again by its name.
        const char* sink =
            settings.device == KitDevice::Named ? settings.device_name.c_str() : nullptr;
        if (sink != nullptr && !sinkThere(sink)) {
            reason = "no sound output named " + settings.device_name;
            close();
            return false;
        }
        const pa_sample_spec sample_format{format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16NE,
                                           static_cast<uint32_t>(format.rate_hz),
                                           static_cast<uint8_t>(format.channels)};
        stream_ = pa_stream_new(connection_.context(), "the demo's music", &sample_format, nullptr);
        if (stream_ == nullptr) return failWithContextError(reason);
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
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, sink, &attr, flags, nullptr, nullptr) < 0)
            return failWithContextError(reason);
        if (!connection_.iterateUntil(
                [this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }))
            return failWithContextError(reason);
        // The server may have changed the buffer asked for.
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
        buffer_frames_ =
            granted != nullptr ? static_cast<int>(granted->tlength / frame_bytes_) : frames;
        request_frames_ =
            granted != nullptr ? static_cast<int>(granted->minreq / frame_bytes_) : request_frames;
        buffer_ns = 0;
        return true;
    }

    void start() override {
        if (stream_ == nullptr) return;
        {
            Serviced& s = serviced();
            std::lock_guard lock(s.mutex);
            started_ = true;
            writeWhatFits();  // the request that came while corked
            pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
            if (op != nullptr) pa_operation_unref(op);
            connection_.service();  // sends the samples and the start
            s.playing = this;
            stop_ = false;
            deadline_ = std::make_unique<ThreadDeadline>();
            moveDeadline(machineClock().now_ns(), /*refigure=*/true);
            thread_ = std::thread([this] { ownThreadMain(); });
        }
        setProgramWaitUser(WaitUser::Stream, &programWaitService());
    }

    void close() override {
        bool was_playing = false;
        {
            Serviced& s = serviced();
            std::lock_guard lock(s.mutex);
            if (s.playing == this) {
                s.playing = nullptr;
                was_playing = true;
            }
            stop_ = true;
            if (deadline_) deadline_->set(0);  // now: the thread wakes and ends
        }
        // The program's thread may still be looking at the listener, which
        // outlives us; the stream is no longer there for it.
        if (was_playing) setProgramWaitUser(WaitUser::Stream, nullptr);
        if (thread_.joinable()) thread_.join();
        deadline_.reset();
        // No other thread uses the stream now.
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
        connection_.reset();
        closing_ = false;
        lost_ = false;
        joined_ = false;
        refilling_ = false;
        first_frame_ = -1;
        written_frames_ = 0;
        deadline_ns_ = -1;
        program_from_ns_ = 0;
    }

    // Runs what the server sent and what falls due, and moves the stream's
    // own deadline on (serviced().mutex held).
    void service(TimeNs now_ns) {
        if (!started_ || lost_) return;
        connection_.service();
        moveDeadline(now_ns, /*refigure=*/false);
    }

    // The server may have asked for samples by `now_ns` (serviced().mutex held).
    bool dueForProgram(TimeNs now_ns) const { return now_ns >= program_from_ns_; }

  private:
    bool failWithContextError(std::string& reason) {
        reason = pa_strerror(pa_context_errno(connection_.context()));
        close();
        return false;
    }

    // The server has a sink named `name`.
    bool sinkThere(const char* name) {
        struct Answer {
            bool found = false;
            bool done = false;
        } answer;
        pa_operation* op = pa_context_get_sink_info_by_name(
            connection_.context(), name,
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto* a = static_cast<Answer*>(userdata);
                if (eol == 0 && info != nullptr) a->found = true;
                if (eol != 0) a->done = true;
            },
            &answer);
        connection_.await(op, answer.done);
        return answer.found;
    }

    // The stream's own thread: it services the stream only when the
    // deadline comes before a retrace wait of the program's has.
    void ownThreadMain() {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "demo_stream");
#endif
        Serviced& s = serviced();
        Clock& clock = machineClock();
        std::unique_lock lock(s.mutex);
        while (!stop_) {
            const TimeNs now_ns = clock.now_ns();
            if (deadline_ns_ >= 0 && now_ns >= deadline_ns_) {
                if (started_ && !lost_) connection_.service();
                moveDeadline(now_ns, /*refigure=*/true);
            }
            deadline_->set(deadline_ns_);
            deadline_->sleep(lock);
        }
    }

    // The deadline, figured again from the queue after a write (or when
    // `refigure`, or while the queue's read position is not known); else it
    // stays, since the queue drains at the pace it was figured for and a
    // move would cost a call for nothing.
    void moveDeadline(TimeNs now_ns, bool refigure) {
        if (lost_) {
            deadline_ns_ = -1;  // nothing more to do until the stream is closed
        } else if (refigure || written_frames_ != deadline_written_frames_ || deadline_ns_ < 0 ||
                   !deadline_read_known_) {
            const int64_t read = readFrames();
            deadline_read_known_ = read >= 0;
            deadline_written_frames_ = written_frames_;
            const StreamService next = streamService(
                now_ns,
                StreamQueue{written_frames_, read, buffer_frames_, request_frames_, rate_hz_});
            program_from_ns_ = next.from_ns;
            deadline_ns_ = next.deadline_ns;
        }
        deadline_->set(deadline_ns_);
    }

    // The server's last timing answer, carried on to now: how far it had
    // read the stream's queue and how far its sink had played it, as it
    // answered (stamped with its own time: one host, one clock), and the
    // time since at the stream's rate while it plays the stream. libpulse's
    // own interpolation would take an answer as of the moment it is read,
    // which a service may make a frame or more after it came.
    struct ServerPosition {
        bool known = false;
        bool playing = false;
        int64_t read_frames = 0;    // the server's read index
        int64_t played_frames = 0;  // of it, played by the sink
    };
    ServerPosition serverPosition() const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (timing == nullptr || timing->read_index_corrupt || timing->read_index < 0) return {};
        ServerPosition at;
        at.known = true;
        at.playing = timing->playing != 0;
        at.read_frames = timing->read_index / frame_bytes_;
        at.played_frames =
            at.read_frames - framesIn(static_cast<TimeNs>(timing->sink_usec) * kNsPerUs, rate_hz_);
        if (at.playing) {
            const int64_t since = framesIn(
                static_cast<TimeNs>(pa_timeval_age(&timing->timestamp)) * kNsPerUs, rate_hz_);
            at.read_frames += since;
            at.played_frames += since;
        }
        return at;
    }

    // What the server has read of the stream by now (a sink that reads
    // ahead in blocks has read no more than that); -1 before its first
    // timing answer. Not the sample heard plus the sink's latency: a new
    // sink reports a latency of seconds until it settles.
    int64_t readFrames() const {
        const ServerPosition at = serverPosition();
        return at.known ? at.read_frames : -1;
    }

    // The callbacks run inside a service, with serviced().mutex held.
    static void contextChanged(pa_context* context, void* userdata) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            static_cast<PulseOutput*>(userdata)->lost();
    }
    static void streamChanged(pa_stream* stream, void* userdata) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            static_cast<PulseOutput*>(userdata)->lost();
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
        const ServerPosition at = serverPosition();
        if (!at.known || !at.playing) return;
        const int64_t played = at.played_frames;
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
    // The fields below are the stream's: once it has started, read and
    // written under serviced().mutex; before that, and after its own thread
    // has ended, by the thread that opens or closes it.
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
    int buffer_frames_ = 0;                // the stream's buffer as the server granted it
    int request_frames_ = 0;               // the least it asks for, as granted
    TimeNs program_from_ns_ = 0;           // the program's waits service the stream from then on
    TimeNs deadline_ns_ = -1;              // when the stream's own thread services it; -1: never
    int64_t deadline_written_frames_ = 0;  // written_frames_ when the deadline was figured
    bool deadline_read_known_ = false;     // the server's read position was known then
    bool stop_ = false;                    // the stream's own thread is to end
    // The stream's own thread's sleep; made and reset by start() and close().
    std::unique_ptr<ThreadDeadline> deadline_;
    std::thread thread_;  // started by start(), joined by close()
};

// Told of the program's thread's retrace waits: as one begins, the stream
// that plays is serviced, unless its own thread is at it just then.
class ProgramWaitService final : public vga::EdgeWaitListener {
  public:
    void edgeWaitBegins(TimeNs now_ns, TimeNs) override {
        Serviced& s = serviced();
        std::unique_lock lock(s.mutex, std::try_to_lock);
        if (lock.owns_lock() && s.playing != nullptr && s.playing->dueForProgram(now_ns))
            s.playing->service(now_ns);
    }
    void edgeWaitEnded(TimeNs) override {}
};

vga::EdgeWaitListener& programWaitService() {
    static ProgramWaitService& listener = *new ProgramWaitService;
    return listener;
}

}  // namespace

std::unique_ptr<OutputBackend> makePulseOutput() {
    return std::make_unique<PulseOutput>();
}

}  // namespace platform::kit
