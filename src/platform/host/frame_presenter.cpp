// The presenting thread behind the host window (see frame_presenter.h).
#include "host/frame_presenter.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Timing fields are left out, so a frame that differs only in its timestamps or rate counts as
// equal.
bool samePicture(const MonitorPicture& a, const MonitorPicture& b) {
    return a.width_px == b.width_px && a.height_px == b.height_px && a.pixels_xrgb == b.pixels_xrgb;
}

}  // namespace

FramePresenter::FramePresenter(Hooks hooks)
    : hooks_(std::move(hooks)), thread_([this] { run(); }) {}

FramePresenter::~FramePresenter() {
    {
        // Set under the mutex so the worker cannot test its wait condition, miss the flag and then
        // sleep through the notify.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FramePresenter::submit(const MonitorPicture& picture) {
    // An equal frame changes nothing on the screen. The comparison is with
    // the machine thread's own copy of the last frame, outside the lock.
    if (submitted_any_ && samePicture(last_, picture)) return;
    // These two fields are used without the mutex, so submit must stay on one thread.
    submitted_any_ = true;
    last_ = picture;
    {
        std::lock_guard lock(mutex_);
        pending_.width_px = picture.width_px;
        pending_.height_px = picture.height_px;
        // Overwrites a frame the worker has not taken yet: only the newest one waits.
        pending_.pixels_xrgb.assign(picture.pixels_xrgb.begin(), picture.pixels_xrgb.end());
        pending_.frame_start_ns = picture.frame_start_ns;
        pending_.retrace_start_ns = picture.retrace_start_ns;
        pending_.frame_rate_mhz = picture.frame_rate_mhz;
        has_pending_ = true;
        ++submitted_;
    }
    changed_.notify_all();
}

void FramePresenter::repaint() {
    {
        std::lock_guard lock(mutex_);
        repaint_ = true;
    }
    changed_.notify_all();
}

void FramePresenter::flush() {
    std::unique_lock lock(mutex_);
    // busy_ covers a repaint in progress, when the counts already match and repaint_ is cleared.
    changed_.wait(lock, [this] {
        return (presented_ == submitted_ && !has_pending_ && !repaint_ && !busy_) || stopping_;
    });
}

void FramePresenter::run() {
    if (hooks_.start) hooks_.start();
    std::unique_lock lock(mutex_);
    bool have_frame = false;
    for (;;) {
        changed_.wait(lock, [this] { return has_pending_ || repaint_ || stopping_; });
        // Tested before has_pending_, so a frame still waiting at shutdown is dropped.
        if (stopping_) break;
        if (has_pending_) {
            // The worker's frame and the slot trade places: no copy here.
            std::swap(showing_.pixels_xrgb, pending_.pixels_xrgb);
            showing_.width_px = pending_.width_px;
            showing_.height_px = pending_.height_px;
            showing_.frame_start_ns = pending_.frame_start_ns;
            showing_.retrace_start_ns = pending_.retrace_start_ns;
            showing_.frame_rate_mhz = pending_.frame_rate_mhz;
            has_pending_ = false;
            have_frame = true;
        }
        repaint_ = false;
        if (!have_frame) continue;
        // Replaced frames count as presented too. If 6 and 7 arrive while 5 is being shown, the
        // next pass takes 7 and presented_ goes from 5 to 7, matching submitted_.
        const uint64_t taken = submitted_;
        busy_ = true;
        // A slow present must not block submit; showing_ needs no lock because the worker alone
        // uses it here.
        lock.unlock();
        if (hooks_.present) hooks_.present(showing_);
        lock.lock();
        busy_ = false;
        presented_ = std::max(presented_, taken);
        changed_.notify_all();
    }
    lock.unlock();
    if (hooks_.stop) hooks_.stop();
}

}  // namespace platform
