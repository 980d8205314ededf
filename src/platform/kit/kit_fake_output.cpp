// The stand-in sound device for tests (kit/kit_testing.h): a device that
// plays at the nominal rate on the machine clock's events, so that a run
// with a device, and one whose device goes away and comes back, is as
// deterministic as an offline run.
#include <vector>

#include "core/clock.h"
#include "kit/kit_testing.h"
#include "kit_mixer.h"
#include "kit_output_backend.h"

namespace platform::kit {
namespace {

// Set by the test's thread before kitInit; read by the clock's events on it.
struct FakeSetup {
    bool in_use = false;
    KitFakeOutput fake;
    KitFakeOutputLog log;
};

FakeSetup& setup() {
    static FakeSetup s;
    return s;
}

bool away(TimeNs now_ns) {
    const KitFakeOutput& f = setup().fake;
    return f.away_from_ns >= 0 && now_ns >= f.away_from_ns &&
           (f.away_until_ns < 0 || now_ns < f.away_until_ns);
}

class FakeOutput final : public OutputBackend {
  public:
    ~FakeOutput() override { close(); }

    bool open(const KitSettings& settings, const OutputFormat& format, TimeNs& buffer_ns,
              std::string& reason) override {
        const TimeNs now_ns = machineClock().now_ns();
        setup().log.opens_tried_ns.push_back(now_ns);
        setup().log.outputs_tried.push_back(settings.device_name);
        if (away(now_ns)) {
            reason = "the stand-in output is away";
            return false;
        }
        rate_hz_ = format.rate_hz;
        frame_bytes_ = format.channels * format.bits / 8;
        buffer_ns = 0;
        return true;
    }

    void start() override {
        start_ns_ = machineClock().now_ns();
        if (!setup().log.started_ns.empty()) start_ns_ += setup().fake.late_start_ns;
        next_ns_ = start_ns_;
        event_ = addClockEvent(
            ClockEvent{[this] { return next_ns_; }, [this](TimeNs due_ns) { request(due_ns); }});
    }

    void close() override {
        if (event_ != 0) removeClockEvent(event_);
        event_ = 0;
    }

  private:
    int64_t heardAt(TimeNs at_ns) const {
        return framesIn(at_ns - start_ns_ - setup().fake.latency_ns, rate_hz_);
    }

    void request(TimeNs now_ns) {
        const KitFakeOutput& f = setup().fake;
        if (away(now_ns)) {
            next_ns_ = -1;  // no more requests; the kit closes this device
            kitOutputLost();
            return;
        }
        const int64_t played = framesIn(now_ns - start_ns_, rate_hz_);
        while (written_ - played < f.buffer_frames) {
            samples_.resize(static_cast<size_t>(f.request_frames) * frame_bytes_);
            const int64_t first = kitOutputFill(samples_.data(), f.request_frames);
            if (written_ == 0) {
                setup().log.started_ns.push_back(start_ns_);
                setup().log.first_frames.push_back(first);
                first_frame_ = first;
            }
            written_ += f.request_frames;
        }
        // As a real stream's time: nothing is anchored before a sample is heard.
        const int64_t heard = heardAt(now_ns);
        if (heard > 0)
            kitOutputAnchor(now_ns, first_frame_ + heard, static_cast<int>(written_ - heard));
        // The next request: when the buffer has room for one.
        const int64_t due = written_ - f.buffer_frames + f.request_frames;
        next_ns_ =
            start_ns_ + due / rate_hz_ * kNsPerSecond + due % rate_hz_ * kNsPerSecond / rate_hz_;
        if (next_ns_ <= now_ns) next_ns_ = now_ns + 1;
    }

    int event_ = 0;
    TimeNs start_ns_ = 0;
    TimeNs next_ns_ = -1;
    int64_t first_frame_ = 0;
    int64_t written_ = 0;
    int rate_hz_ = 48000;
    int frame_bytes_ = 4;
    std::vector<uint8_t> samples_;
};

}  // namespace

std::unique_ptr<OutputBackend> makeFakeOutput() {
    return std::make_unique<FakeOutput>();
}

bool fakeOutputInUse() {
    return setup().in_use;
}

void resetFakeOutput() {
    setup() = FakeSetup{};
}

}  // namespace platform::kit

namespace platform {

void kitHostUseFakeOutput(const KitFakeOutput& fake) {
    kit::setup() = kit::FakeSetup{true, fake, {}};
}

KitFakeOutputLog kitHostFakeOutputLog() {
    return kit::setup().log;
}

}  // namespace platform
