// The host screen's thread and its mailbox, shared by host_screen.cpp (the
// machine's side: frames, window requests, keys and tests, which only leave
// work in the mailbox and wait for its answer) and host_screen_thread.cpp
// (the screen thread's side: SDL's video, the window's events and the
// presents). Only the host room includes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "host/host_screen.h"
#include "host/host_screen_testing.h"
#include "host_window.h"
#include "vga/monitor.h"

namespace platform::hostscreen {

// The screen thread wakes for every frame and request; with a window open it
// also looks at the window's events at least this often, and without one
// (text mode) at this slower pace.
constexpr auto kEventPoll = std::chrono::milliseconds(20);
constexpr auto kIdleWait = std::chrono::milliseconds(250);
// A frame handed over ahead of its blanking start is shown from this long
// before it, so that the screen thread's sleep to the frame it expects,
// worked out from the frame rate to a fraction of a microsecond, serves it.
// The machine's thread leaves such a frame to that sleep rather than waking
// the thread: one wake a frame.
constexpr auto kFrameDueSlack = std::chrono::microseconds(10);
// How long the machine's thread waits for the screen thread to open or close
// the window (only at mode sets) or to answer a test.
constexpr auto kAnswerWait = std::chrono::seconds(10);

// What the machine's thread and the screen thread share, under `mutex`.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable work;  // something for the screen thread
    bool work_pending = false;
    std::condition_variable answered;  // the screen thread has acted on a request
    // From the machine's thread.
    bool stop = false;
    bool want_window = false;
    uint64_t window_requests = 0;
    MonitorPicture frame;  // the newest composed frame not yet taken
    uint64_t frames_left = 0;
    // When `frame` may be shown: its blanking start, for a frame handed over
    // ahead of it; else when it came.
    std::chrono::steady_clock::time_point frame_due{};
    // A frame that was due and not yet taken when `frame` came ahead of its
    // time: the screen thread shows it meanwhile.
    MonitorPicture earlier;
    bool earlier_left = false;
    bool capture_wanted = false;
    uint64_t syncs_asked = 0;
    std::function<void()> present_hook;
    ScreenshotHandler screenshot_handler;
    // From the screen thread.
    uint64_t window_requests_done = 0;
    bool window_open = false;
    uint64_t syncs_done = 0;
    // Where the screen thread's present wait for work ends; max() while it
    // is awake.
    std::chrono::steady_clock::time_point screen_wakes_at =
        std::chrono::steady_clock::time_point::max();
    std::deque<int> keys;
    bool capture_done = false;
    HostScreenCapture capture;

    // Back to the state before the screen thread starts.
    void clear() {
        work_pending = false;
        stop = false;
        want_window = false;
        window_requests = window_requests_done = 0;
        frame = {};
        frames_left = 0;
        frame_due = {};
        earlier = {};
        earlier_left = false;
        screen_wakes_at = std::chrono::steady_clock::time_point::max();
        capture_wanted = capture_done = false;
        capture = {};
        syncs_asked = syncs_done = 0;
        window_open = false;
        keys.clear();
    }
};

class ScreenThread final : public MonitorSink {
  public:
    // Starts the thread, which brings up SDL's video; false with a reason
    // when there is no real display.
    bool start(const HostScreenOptions& options, std::string& error) {
        options_ = options;
        std::promise<std::string> started;
        auto result = started.get_future();
        thread_ = std::thread([this, &started] { run(started); });
        error = result.get();
        if (!error.empty()) {
            thread_.join();
            return false;
        }
        return true;
    }

    void stop() {
        if (!thread_.joinable()) return;
        if (lost_.load()) {
            // Held for good where the connection broke: SDL's video is left
            // as it is.
            thread_.detach();
            return;
        }
        {
            std::lock_guard lock(box_.mutex);
            box_.stop = true;
        }
        wake();
        thread_.join();
        std::lock_guard lock(box_.mutex);
        box_.clear();
    }

    // --- the machine's thread ---------------------------------------------

    void onGraphicsMode(bool graphics) override { setWindowWanted(graphics); }

    // The window shows a frame handed over ahead of its blanking start
    // itself, then: the machine's thread need not wake for it.
    bool takesFrameAhead() const override { return true; }

    void onFrame(const MonitorPicture& picture) override {
        using std::chrono::steady_clock;
        const TimeNs ahead_ns = picture.blank_start_ns - machineClock().now_ns();
        const steady_clock::time_point now = steady_clock::now();
        const steady_clock::time_point due =
            now + std::chrono::nanoseconds(ahead_ns > 0 ? ahead_ns : 0);
        bool served_as_it_wakes = false;
        {
            std::lock_guard lock(box_.mutex);
            if (!box_.want_window) return;
            if (due > now && box_.frames_left > 0 && box_.frame_due <= now) {
                // The frame due now is not lost to one ahead of its time.
                std::swap(box_.earlier, box_.frame);
                box_.earlier_left = true;
            } else if (due <= now) {
                box_.earlier_left = false;
            }
            // The mailbox's frame is one shown before (the screen thread
            // swaps it for the one it takes): mostly only the rows that
            // changed since then are copied.
            copyMonitorPicture(box_.frame, picture);
            box_.frame_due = due;
            ++box_.frames_left;
            // The screen thread sleeps to this frame's time already.
            served_as_it_wakes = box_.screen_wakes_at != steady_clock::time_point::max() &&
                                 box_.screen_wakes_at >= due - kFrameDueSlack &&
                                 box_.screen_wakes_at <= due;
        }
        if (!served_as_it_wakes) wake();
    }

    void setWindowWanted(bool wanted) {
        std::unique_lock lock(box_.mutex);
        box_.want_window = wanted;
        const uint64_t request = ++box_.window_requests;
        lock.unlock();
        wake();
        lock.lock();
        box_.answered.wait_for(lock, kAnswerWait, [&] {
            return box_.window_requests_done >= request || lost_.load();
        });
    }

    bool windowOpen() {
        std::lock_guard lock(box_.mutex);
        return box_.window_open;
    }

    bool keyWaiting() {
        std::lock_guard lock(box_.mutex);
        return !box_.keys.empty();
    }

    int takeKey() {
        std::lock_guard lock(box_.mutex);
        if (box_.keys.empty()) return -1;
        const int key = box_.keys.front();
        box_.keys.pop_front();
        return key;
    }

    void sync() {
        std::unique_lock lock(box_.mutex);
        const uint64_t asked = ++box_.syncs_asked;
        lock.unlock();
        wake();
        lock.lock();
        box_.answered.wait_for(lock, kAnswerWait,
                               [&] { return box_.syncs_done >= asked || lost_.load(); });
    }

    void requestCapture() {
        std::lock_guard lock(box_.mutex);
        box_.capture_wanted = true;
        box_.capture_done = false;
        box_.capture.valid = false;
    }

    const HostScreenCapture& capture() {
        std::unique_lock lock(box_.mutex);
        box_.answered.wait_for(lock, kAnswerWait, [&] {
            return !box_.capture_wanted || box_.capture_done || lost_.load();
        });
        return box_.capture;
    }

    void setScreenshotHandler(ScreenshotHandler handler) {
        std::lock_guard lock(box_.mutex);
        box_.screenshot_handler = std::move(handler);
    }

    void setPresentHook(std::function<void()> hook) {
        std::lock_guard lock(box_.mutex);
        box_.present_hook = std::move(hook);
    }

  private:
    // Wakes the screen thread. (Not with an SDL event: SDL's X11 back end
    // would then wake it with an X request of this thread's own, against a
    // window the screen thread may be closing.)
    void wake() {
        {
            std::lock_guard lock(box_.mutex);
            box_.work_pending = true;
        }
        box_.work.notify_one();
    }

    // --- the screen thread ------------------------------------------------
    // (host_screen_thread.cpp)

    void run(std::promise<std::string>& started);
    std::chrono::steady_clock::time_point nextWake();
    bool startVideo(std::string& error);
    void displayLost();
    void handle(const SDL_Event& event);
    void takeScreenshot();
    void reportClose();
    bool serveRequests(uint64_t syncs);
    bool answerSyncs(uint64_t syncs);
    void openWindow();
    void present(bool capture_wanted, MonitorRows changed, const std::function<void()>& hook);
    void closeWindow();

    HostScreenOptions options_;  // set before the screen thread starts
    std::thread thread_;         // the machine's thread only (started and joined there)
    // The display's connection broke; set on the screen thread under
    // box_.mutex, read by the machine's thread.
    std::atomic<bool> lost_{false};
    Mailbox box_;
    // The screen thread's own.
    HostWindow window_;
    bool dirty_ = false;
    bool close_reported_ = false;
    MonitorPicture shown_;       // on screen
    MonitorPicture shown_next_;  // taken from the mailbox
    // When the frame after the last one taken is due, from its frame rate.
    std::chrono::steady_clock::time_point next_frame_due_{};
};

}  // namespace platform::hostscreen
