// The recorder's frame path: fixed-rate slotting and the writer thread that
// scales the frames and feeds the encoder while the run goes on.
#include <algorithm>
#include <cstring>
#include <thread>

#include "recorder/recorder_testing.h"
#include "vga/monitor_scale.h"

namespace platform::rec {

namespace {

// The luma of one pixel (BT.601, limited range).
inline uint8_t lumaOf(uint32_t xrgb) {
    const int r = static_cast<int>((xrgb >> 16) & 0xFF);
    const int g = static_cast<int>((xrgb >> 8) & 0xFF);
    const int b = static_cast<int>(xrgb & 0xFF);
    return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// One channel's rounded mean over a 2x2 block.
inline int meanOf(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int shift) {
    const auto channel = [shift](uint32_t xrgb) {
        return static_cast<int>((xrgb >> shift) & 0xFF);
    };
    return (channel(a) + channel(b) + channel(c) + channel(d) + 2) >> 2;
}

// Rows [first_row, end_row) (even numbers) of the conversion. Each plane's
// row is a loop of its own over plain arrays, which the compiler turns into
// vector code: at 4K a frame's conversion is otherwise the writer's
// largest cost.
void yuv420Rows(const uint32_t* pixels_xrgb, int width_px, int height_px, uint8_t* yuv,
                size_t first_row, size_t end_row) {
    const size_t w = static_cast<size_t>(width_px);
    const size_t h = static_cast<size_t>(height_px);
    uint8_t* y_plane = yuv;
    uint8_t* u_plane = y_plane + w * h;
    uint8_t* v_plane = u_plane + (w / 2) * (h / 2);
    for (size_t y = first_row; y < end_row; y += 2) {
        const uint32_t* top = pixels_xrgb + y * w;
        const uint32_t* bottom = top + w;
        uint8_t* y_top = y_plane + y * w;
        uint8_t* y_bottom = y_top + w;
        for (size_t x = 0; x < w; ++x) y_top[x] = lumaOf(top[x]);
        for (size_t x = 0; x < w; ++x) y_bottom[x] = lumaOf(bottom[x]);
        uint8_t* u_row = u_plane + (y / 2) * (w / 2);
        uint8_t* v_row = v_plane + (y / 2) * (w / 2);
        for (size_t c = 0; c < w / 2; ++c) {
            const uint32_t p0 = top[2 * c];
            const uint32_t p1 = top[2 * c + 1];
            const uint32_t p2 = bottom[2 * c];
            const uint32_t p3 = bottom[2 * c + 1];
            const int r = meanOf(p0, p1, p2, p3, 16);
            const int g = meanOf(p0, p1, p2, p3, 8);
            const int b = meanOf(p0, p1, p2, p3, 0);
            u_row[c] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            v_row[c] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

// Frames of a million pixels or more are converted in strips on a few
// threads: at 4K a frame's conversion would otherwise take as long as
// ffmpeg's encoding of it.
constexpr size_t kStripsFromPixels = size_t{1} << 20;
constexpr unsigned kMostStrips = 4;

}  // namespace

void xrgbToYuv420(const uint32_t* pixels_xrgb, int width_px, int height_px,
                  std::vector<uint8_t>& yuv) {
    yuv.resize(static_cast<size_t>(width_px) * static_cast<size_t>(height_px) * 3 / 2);
    xrgbToYuv420(pixels_xrgb, width_px, height_px, yuv.data());
}

void xrgbToYuv420(const uint32_t* pixels_xrgb, int width_px, int height_px, uint8_t* yuv) {
    const size_t w = static_cast<size_t>(width_px);
    const size_t h = static_cast<size_t>(height_px);
    const unsigned strips = w * h < kStripsFromPixels
                                ? 1u
                                : std::clamp(std::thread::hardware_concurrency(), 1u, kMostStrips);
    // Strip boundaries on even rows.
    auto boundary = [&](unsigned k) { return (h / 2 * k / strips) * 2; };
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < strips; ++k)
        helpers.emplace_back([&, k] {
            yuv420Rows(pixels_xrgb, width_px, height_px, yuv, boundary(k), boundary(k + 1));
        });
    yuv420Rows(pixels_xrgb, width_px, height_px, yuv, 0, boundary(1));
    for (std::thread& helper : helpers) helper.join();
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

FrameWriter::FrameWriter(Consumer consume, size_t queue_limit, int width_px, int height_px)
    : consume_(std::move(consume)),
      queue_limit_(std::max<size_t>(1, queue_limit)),
      width_px_(width_px),
      height_px_(height_px),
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
    if (thread_.joinable()) thread_.join();
    consume_ = nullptr;
    std::lock_guard lock(mutex_);
    return !failed_;
}

std::shared_ptr<std::vector<uint32_t>> FrameWriter::buffer(size_t pixels) {
    std::unique_ptr<std::vector<uint32_t>> held;
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->free.empty()) {
            held = std::move(pool_->free.back());
            pool_->free.pop_back();
        }
    }
    if (!held) held = std::make_unique<std::vector<uint32_t>>();
    held->resize(pixels);
    return std::shared_ptr<std::vector<uint32_t>>(held.release(),
                                                  [pool = pool_](std::vector<uint32_t>* buffer) {
                                                      std::lock_guard lock(pool->mutex);
                                                      pool->free.emplace_back(buffer);
                                                  });
}

int64_t FrameWriter::framesWritten() const {
    std::lock_guard lock(mutex_);
    return written_;
}

namespace {

// The rows [first, end) in which two pictures of the same size differ.
MonitorRows differingRows(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                          int width_px, int height_px) {
    const size_t row_bytes = static_cast<size_t>(width_px) * sizeof(uint32_t);
    auto same = [&](int y) {
        const size_t at = static_cast<size_t>(y) * width_px;
        return std::memcmp(&a[at], &b[at], row_bytes) == 0;
    };
    int first = 0;
    while (first < height_px && same(first)) ++first;
    int end = height_px;
    while (end > first && same(end - 1)) --end;
    return {first, end};
}

}  // namespace

void FrameWriter::scaleInBands(const Picture& picture, std::vector<uint32_t>& scaled) {
    const unsigned bands = std::clamp(std::thread::hardware_concurrency(), 1u, kMostStrips);
    // One scaler a band, kept from frame to frame for its tables: the
    // writer thread's own, lent to the helpers by reference.
    static thread_local std::vector<MonitorScaler> writer_scalers;
    std::vector<MonitorScaler>& scalers = writer_scalers;
    scalers.resize(bands);
    auto edge = [&](unsigned k) { return static_cast<int>(int64_t{height_px_} * k / bands); };
    const uint32_t* source = picture.pixels_xrgb->data();
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < bands; ++k)
        helpers.emplace_back([&, k] {
            scalers[k].scaleBand(source, picture.width_px, picture.height_px, scaled.data(),
                                 width_px_, height_px_, edge(k), edge(k + 1));
        });
    scalers[0].scaleBand(source, picture.width_px, picture.height_px, scaled.data(), width_px_,
                         height_px_, 0, edge(1));
    for (std::thread& helper : helpers) helper.join();
}

void FrameWriter::run() {
    std::vector<uint32_t> scaled(static_cast<size_t>(width_px_) * height_px_, 0);
    MonitorScaler scaler;
    // The picture now in `scaled` (null with black or nothing yet).
    Picture last;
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
            if (failed_) continue;
        }
        // A picture repeated over several slots is scaled once, and of one
        // that follows a picture of its size only the rows that differ.
        const Picture& picture = item.picture;
        const std::vector<uint32_t>* source = picture.pixels_xrgb.get();
        const bool same_size =
            have_scaled && last.pixels_xrgb && source && last.width_px == picture.width_px &&
            last.height_px == picture.height_px && last.pixels_xrgb->size() == source->size();
        // What differs from the picture before: nothing for the same
        // buffer again, every row after a change of size or from black.
        MonitorRows rows{0, picture.height_px};
        if (same_size) {
            rows = source == last.pixels_xrgb.get()
                       ? MonitorRows{}
                       : differingRows(*last.pixels_xrgb, *source, picture.width_px,
                                       picture.height_px);
        }
        const bool changed = !same_size || rows.first_row < rows.end_row;
        const bool large = static_cast<size_t>(width_px_) * height_px_ >= kStripsFromPixels;
        if (source == nullptr || !same_size) {
            if (large && source != nullptr) {
                scaleInBands(picture, scaled);
            } else {
                scaler.scale(source ? source->data() : nullptr, picture.width_px, picture.height_px,
                             scaled.data(), width_px_, height_px_);
            }
        } else if (changed) {
            if (large) {
                scaleInBands(picture, scaled);
            } else {
                scaler.scaleRows(source->data(), picture.width_px, picture.height_px, scaled.data(),
                                 width_px_, height_px_, rows.first_row, rows.end_row);
            }
        }
        last = picture;
        have_scaled = true;
        for (int64_t i = 0; i < item.copies; ++i) {
            if (!consume_(scaled, changed && i == 0)) {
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
