// The recorder's frame path: scaling, fixed-rate slotting and the writer
// thread that feeds the encoder while the run goes on.
#include <algorithm>

#include "recorder/recorder_testing.h"

namespace platform::rec {

// Each output pixel takes the source pixel at floor(x * src_w / out_w), and rows work likewise, so
// the index stays below the source size. Scaling 3 columns to 7 picks 0,0,0,1,1,2,2. Without a
// source the output is filled with zeros.
void scaleNearest(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int out_w, int out_h) {
    if (src == nullptr || src_w <= 0 || src_h <= 0) {
        std::fill(dst, dst + static_cast<size_t>(out_w) * out_h, 0u);
        return;
    }
    std::vector<int> column(static_cast<size_t>(out_w));
    for (int x = 0; x < out_w; ++x)
        column[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * src_w / out_w);
    for (int y = 0; y < out_h; ++y) {
        const uint32_t* src_row = src + static_cast<size_t>(int64_t{y} * src_h / out_h) * src_w;
        uint32_t* dst_row = dst + static_cast<size_t>(y) * out_w;
        for (int x = 0; x < out_w; ++x) dst_row[x] = src_row[column[static_cast<size_t>(x)]];
    }
}

// Computed from slot 0 each time, with the division last, so rounding never adds up over a long
// run.
TimeNs videoSlotStartNs(int64_t slot) {
    return slot * kVideoRateDenominator * kNsPerSecond / kVideoRateNumerator;
}

namespace {

// The middle of slot k's span: half a slot after its start.
TimeNs slotMiddleNs(int64_t slot) {
    return (2 * slot + 1) * kVideoRateDenominator * kNsPerSecond / (2 * kVideoRateNumerator);
}

}  // namespace

// Counts the slots whose middle is at or before start_ns and moves next_slot_ past them. A start
// in the first half of a slot leaves that slot uncounted; one at or past the middle counts it. A
// start earlier than the last one returns 0, since next_slot_ never goes back.
int64_t FrameSlotter::slotsBefore(TimeNs start_ns) {
    const int64_t first = next_slot_;
    while (slotMiddleNs(next_slot_) <= start_ns) ++next_slot_;
    return next_slot_ - first;
}

// Goes by slot starts, not middles: a slot starting exactly at end_ns is left out.
int64_t FrameSlotter::slotsUntilEnd(TimeNs end_ns) {
    const int64_t first = next_slot_;
    while (videoSlotStartNs(next_slot_) < end_ns) ++next_slot_;
    return next_slot_ - first;
}

FrameWriter::FrameWriter(Consumer consume, size_t queue_limit)
    : consume_(std::move(consume)),
      queue_limit_(std::max<size_t>(1, queue_limit)),
      thread_([this] { run(); }) {}

FrameWriter::~FrameWriter() {
    close();
}

void FrameWriter::push(const Picture& picture, int64_t copies) {
    if (copies <= 0) return;
    std::unique_lock lock(mutex_);
    // A full queue holds the caller back until run() takes an item; close() also ends the wait,
    // and the picture is then dropped.
    changed_.wait(lock, [this] { return queue_.size() < queue_limit_ || closing_; });
    if (closing_ || failed_) return;
    queue_.push_back(Item{picture, copies});
    changed_.notify_all();
}

bool FrameWriter::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    // Joined with the mutex released, because run() needs it to drain the queue. Only after the
    // join is failed_ final.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return !failed_;
}

int64_t FrameWriter::framesWritten() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void FrameWriter::run() {
    std::vector<uint32_t> scaled(static_cast<size_t>(kOutputWidthPx) * kOutputHeightPx, 0);
    const std::vector<uint32_t>* last_source = nullptr;
    bool have_scaled = false;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;  // closing, and everything is written
            item = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
            // After a failure items are still taken and discarded, so a push() waiting for room
            // wakes up.
            if (failed_) continue;
        }
        // A picture repeated over several slots is scaled once.
        const std::vector<uint32_t>* source = item.picture.pixels_xrgb.get();
        if (!have_scaled || source != last_source || source == nullptr) {
            scaleNearest(source ? source->data() : nullptr, item.picture.width_px,
                         item.picture.height_px, scaled.data(), kOutputWidthPx, kOutputHeightPx);
            last_source = source;
            have_scaled = true;
        }
        for (int64_t i = 0; i < item.copies; ++i) {
            // Called without the lock, so push() can queue pictures while the consumer works.
            if (!consume_(scaled)) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                break;
            }
            std::lock_guard lock(mutex_);
            ++written_;
        }
    }
}

}  // namespace platform::rec
