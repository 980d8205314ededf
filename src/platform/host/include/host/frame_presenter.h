// Presenting composed frames on a thread of their own, so that a present that
// waits for the host's vertical blank never holds up the emulated machine.
//
// The machine's thread hands each composed frame over with `submit`, which
// only copies it into a slot and returns; a frame not yet shown is replaced
// by the newer one. The worker thread takes the newest frame and presents it
// (which may block until the host's vblank), then the newest again, and so
// on: where the host's refresh and the VGA model's differ, a frame is shown
// twice (nothing new came, nothing is presented again) or skipped. The VGA
// model's retrace stays the only pace of the machine; the host's refresh
// only decides when the newest frame reaches the screen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "vga/monitor.h"

namespace platform {

class FramePresenter {
  public:
    struct Hooks {
        std::function<void()> start;                         // first, on the worker thread
        std::function<void(const MonitorPicture&)> present;  // each frame shown; may block
        std::function<void()> stop;                          // last, on the worker thread
    };

    explicit FramePresenter(Hooks hooks);
    ~FramePresenter();
    FramePresenter(const FramePresenter&) = delete;
    FramePresenter& operator=(const FramePresenter&) = delete;

    // Hand over a composed frame; never waits for a present. A frame the
    // same as the last one handed over is dropped: there is nothing to show.
    void submit(const MonitorPicture& picture);
    // Present the last frame again (the window was exposed or resized).
    void repaint();
    // Wait until the newest frame handed over, and a repaint asked for, have
    // been presented.
    void flush();

  private:
    void run();

    Hooks hooks_;
    MonitorPicture last_;  // the machine thread's copy of the last frame handed over
    bool submitted_any_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    MonitorPicture pending_;  // the newest frame, not yet taken by the worker
    MonitorPicture showing_;  // the worker's frame
    bool has_pending_ = false;
    bool repaint_ = false;
    bool busy_ = false;  // the worker is presenting
    bool stopping_ = false;
    uint64_t submitted_ = 0;  // frames handed over and kept
    uint64_t presented_ = 0;  // of those, the newest one presented (by count)
    std::thread thread_;
};

}  // namespace platform
