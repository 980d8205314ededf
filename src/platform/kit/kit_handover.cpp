// The hand-over line of a device's callbacks, the latency figure from a
// sound server's answers, what a graph cycle's time report says is heard
// and when a server stream must be serviced next (kit/kit_output.h).
#include <algorithm>

#include "kit/kit_output.h"

namespace platform::kit {
namespace {

// The time of `frame` at `rate_hz` from frame 0, without overflow for long runs.
TimeNs nominalNs(int64_t frame, int rate_hz) {
    return frame / rate_hz * kNsPerSecond + frame % rate_hz * kNsPerSecond / rate_hz;
}

}  // namespace

TimeNs HandOverLine::add(TimeNs at_ns, int64_t frame, int frames) {
    const TimeNs offset_ns = at_ns - nominalNs(frame, rate_hz_);
    if (count_ > 0) {
        const TimeNs mean_ns = sum_ns_ / static_cast<TimeNs>(count_);
        const TimeNs distance_ns = offset_ns > mean_ns ? offset_ns - mean_ns : mean_ns - offset_ns;
        if (distance_ns > nominalNs(frames, rate_hz_)) {
            count_ = 0;
            next_ = 0;
            sum_ns_ = 0;
        }
    }
    if (count_ == kCallbacksKept) {
        sum_ns_ -= offsets_ns_[next_];
    } else {
        ++count_;
    }
    offsets_ns_[next_] = offset_ns;
    sum_ns_ += offset_ns;
    next_ = (next_ + 1) % kCallbacksKept;
    return sum_ns_ / static_cast<TimeNs>(count_) + nominalNs(frame, rate_hz_);
}

int64_t latencyFromAnswers(std::vector<int64_t> answers, int64_t band_frames) {
    std::sort(answers.begin(), answers.end());
    const int64_t median = answers[answers.size() / 2];
    const auto low = std::lower_bound(answers.begin(), answers.end(), median - band_frames);
    const auto high = std::upper_bound(answers.begin(), answers.end(), median + band_frames);
    return (*low + *(high - 1)) / 2;
}

HeardInCycle heardInCycle(const CycleReport& report) {
    const int64_t heard = report.written_frames - report.queued_frames - report.buffered_frames -
                          report.delay_frames + report.since_report_frames;
    if (heard <= 0) return {};  // nothing heard yet
    const int64_t ahead = report.written_frames + report.cycle_frames - heard;
    return {heard, static_cast<int>(std::max<int64_t>(ahead, 0))};
}

StreamService streamService(TimeNs now_ns, const StreamQueue& queue) {
    const int64_t read = queue.read_frames < 0 ? 0 : queue.read_frames;
    const int64_t queued = std::clamp<int64_t>(queue.written_frames - read, 0, queue.buffer_frames);
    const TimeNs margin_ns =
        std::min(kLateWakeMarginNs, nominalNs(queue.buffer_frames, queue.rate_hz) / 4);
    const TimeNs wait_ns = std::max(nominalNs(queued, queue.rate_hz) - margin_ns, kShortestWaitNs);
    const int64_t before_request = queued - (queue.buffer_frames - queue.request_frames);
    const TimeNs request_ns = before_request > 0 ? nominalNs(before_request, queue.rate_hz) : 0;
    return {now_ns + std::min(request_ns, wait_ns), now_ns + wait_ns};
}

}  // namespace platform::kit
