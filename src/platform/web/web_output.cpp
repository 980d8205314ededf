// The sound device of the web page: the page's Web Audio graph (an
// AudioWorklet that plays the samples it is handed, in order).
//
// There are no threads in the page, so the device is a scheduled event of
// the clock: every 40 milliseconds it tops the page's queue up to a fixed
// lead with samples the kit mixes, converted to floats, and anchors the kit's
// timeline at the sample the page says is heard now. The page works that
// out from the audio context's own output timestamp (which includes the
// output latency) and the worklet's report of which sample it rendered at
// which frame of the context, so the play status follows what is heard.
// Where the context cannot run, the page counts the samples as heard on its
// own clock: the kit goes on as with a device, and the show runs in silence.
#include <algorithm>
#include <vector>

#include "kit/kit_output.h"
#include "web_host.h"

namespace platform::kit {
namespace {

// How far ahead of what is heard the queue is kept, and how often it is
// topped up. The lead covers a frame's work and the page's timer slack. A
// refill mostly falls inside a wait for the retrace and is then a wake of
// its own: every 40 ms instead of 20 is 0.4 wakes a frame instead of 0.8.
constexpr TimeNs kLeadNs = 120 * kNsPerMs;
constexpr TimeNs kRefillEveryNs = 40 * kNsPerMs;
constexpr int kChunkFrames = 512;

struct WebOutput {
    bool open = false;
    OutputFormat format;
    int frame_bytes = 4;
    int clock_event = 0;
    TimeNs next_refill_ns = 0;
    int64_t handed_over = 0;  // samples pushed to the page
    std::vector<uint8_t> mixed;
    std::vector<float> samples;
};

WebOutput& output() {
    static WebOutput o;
    return o;
}

// Mixes `frames` more samples onto the end of o.samples, as floats.
void mixChunk(WebOutput& o, int frames) {
    o.mixed.resize(static_cast<size_t>(frames) * o.frame_bytes);
    kitOutputFill(o.mixed.data(), frames);
    const size_t count = static_cast<size_t>(frames) * o.format.channels;
    const size_t start = o.samples.size();
    o.samples.resize(start + count);
    float* out = o.samples.data() + start;
    if (o.format.bits == 8) {
        for (size_t i = 0; i < count; ++i)
            out[i] = (static_cast<float>(o.mixed[i]) - 128.0f) / 128.0f;
    } else {
        const auto* pcm = reinterpret_cast<const int16_t*>(o.mixed.data());
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(pcm[i]) / 32768.0f;
    }
    o.handed_over += frames;
}

void refill(TimeNs now_ns) {
    WebOutput& o = output();
    const double heard = web_audio_heard(web_now_ms());
    const int64_t heard_frame = heard < 0 ? 0 : static_cast<int64_t>(heard);
    const int64_t lead_frames = kLeadNs * o.format.rate_hz / kNsPerSecond;
    // The kit mixes in chunks; the page gets them in one message a refill,
    // each message being a task on the page's main thread.
    o.samples.clear();
    while (o.handed_over - heard_frame < lead_frames) mixChunk(o, kChunkFrames);
    if (!o.samples.empty()) {
        const int channels = o.format.channels;
        web_audio_push(o.samples.data(), static_cast<int>(o.samples.size()) / channels, channels);
    }
    // The sample heard now; until the page hears any, the first one is due now.
    kitOutputAnchor(now_ns, heard_frame, static_cast<int>(o.handed_over - heard_frame));
    o.next_refill_ns = now_ns + kRefillEveryNs;
}

}  // namespace

std::vector<OutputChoice> hostOutputChoices() {
    return {OutputChoice{"Web Audio (the page's sound output)", KitDevice::SystemDefault, {}}};
}

bool hostOutputOpen(const KitSettings&, const OutputFormat& format, TimeNs& buffer_ns,
                    std::string& reason) {
    WebOutput& o = output();
    hostOutputClose();
    if (!web_audio_open(format.rate_hz, format.channels)) {
        reason = "the page failed to set up its sound output";
        return false;
    }
    o.open = true;
    o.format = format;
    o.frame_bytes = format.channels * format.bits / 8;
    o.handed_over = 0;
    buffer_ns = 0;  // the anchors say when a sample is heard
    return true;
}

void hostOutputStart() {
    WebOutput& o = output();
    if (!o.open || o.clock_event != 0) return;
    o.next_refill_ns = machineClock().now_ns();
    o.clock_event = addClockEvent(ClockEvent{[] { return output().next_refill_ns; }, refill});
    refill(machineClock().now_ns());
}

void hostOutputClose() {
    WebOutput& o = output();
    if (o.clock_event != 0) removeClockEvent(o.clock_event);
    o.clock_event = 0;
    if (o.open) web_audio_close();
    o.open = false;
}

void hostOutputQuit() {
    hostOutputClose();
}

}  // namespace platform::kit
