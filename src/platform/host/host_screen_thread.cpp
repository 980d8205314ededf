// The screen thread of the host screen: it brings up SDL's video, opens and
// closes the window as the machine asks, pumps the window's events (keys,
// closing, exposure, a lost display) and presents the newest frame from the
// mailbox, only when it changed. See host_screen.cpp for the whole picture.
#include "host_screen_thread.h"

#include <SDL.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/life.h"
#include "host_display_loss.h"
#include "host_keys.h"

namespace platform::hostscreen {

void ScreenThread::run(std::promise<std::string>& started) {
    std::string error;
    if (!startVideo(error)) {
        started.set_value(error);
        return;
    }
    started.set_value("");
    // The default 50 us of timer slack would be added to the sleep to each
    // frame's blanking start. The name tells the thread apart in a
    // process's list of threads.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    pthread_setname_np(pthread_self(), "demo_screen");
    for (;;) {
        uint64_t syncs = 0;
        {
            std::unique_lock lock(box_.mutex);
            box_.screen_wakes_at = nextWake();
            box_.work.wait_until(lock, box_.screen_wakes_at, [&] { return box_.work_pending; });
            box_.screen_wakes_at = std::chrono::steady_clock::time_point::max();
            box_.work_pending = false;
            // Taken before the pump: every event pushed before these syncs
            // were asked is then in SDL's queue ahead of the pump's end, so
            // the pump below handles it before they are answered. A sync
            // asked during the pump waits for the next round (its wake
            // makes one).
            syncs = box_.syncs_asked;
        }
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) handle(event);
        if (!serveRequests(syncs)) break;
    }
    closeWindow();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The end of the next wait for work (under box_.mutex): the window's event
// poll, or sooner the time of the frame waiting in the mailbox or, with none
// there, of the frame expected next. Frames come one a frame period, so the
// thread wakes once for each, at its blanking start, and looks at the
// window's events then.
std::chrono::steady_clock::time_point ScreenThread::nextWake() {
    const auto now = std::chrono::steady_clock::now();
    auto wake_at = now + (window_.isOpen() ? kEventPoll : kIdleWait);
    if (box_.earlier_left) {
        wake_at = now;
    } else if (box_.frames_left > 0) {
        wake_at = std::min(wake_at, box_.frame_due);
    } else if (window_.isOpen() && next_frame_due_ > now) {
        wake_at = std::min(wake_at, next_frame_due_);
    }
    return wake_at;
}

bool ScreenThread::startVideo(std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("no display available (") + SDL_GetError() + "); use --headless";
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool real = driver != nullptr && std::strcmp(driver, "offscreen") != 0 &&
                      std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "evdev") != 0;
    if (!real) {
        error = std::string("no display available (SDL video driver \"") +
                (driver ? driver : "none") + "\"); use --headless";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    watchDisplayConnection([this] { displayLost(); });
    return true;
}

// The connection to the display broke (on the screen thread, which is
// then held): the machine's waits for this thread end, and the run ends
// as a failure.
void ScreenThread::displayLost() {
    {
        std::lock_guard lock(box_.mutex);
        lost_.store(true);
    }
    box_.answered.notify_all();
    requestMachineEndByFailure();
}

void ScreenThread::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            reportClose();
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) reportClose();
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                dirty_ = true;
            break;
        case SDL_KEYDOWN:
            if (isScreenshotKey(event.key.keysym.sym)) {
                if (event.key.repeat == 0) takeScreenshot();
                break;
            }
            if (event.key.repeat == 0 && isBufferedKey(event.key.keysym.sym)) {
                std::lock_guard lock(box_.mutex);
                box_.keys.push_back(keyCode(event.key.keysym.sym));
            }
            break;
        default:
            break;
    }
}

// The picture on screen goes to the handler, outside the lock.
void ScreenThread::takeScreenshot() {
    ScreenshotHandler handler;
    {
        std::lock_guard lock(box_.mutex);
        handler = box_.screenshot_handler;
    }
    if (handler && window_.isOpen() && !shown_.pixels_xrgb.empty())
        handler(shown_.pixels_xrgb, shown_.width_px, shown_.height_px);
}

void ScreenThread::reportClose() {
    if (close_reported_) return;
    close_reported_ = true;
    {
        std::lock_guard lock(box_.mutex);
        box_.keys.push_back(kEscKey);
    }
    requestMachineEnd();
}

// Acts on what the machine's thread asked for, and answers the syncs taken
// before this round's pump; false once it asked the thread to stop.
bool ScreenThread::serveRequests(uint64_t syncs) {
    std::unique_lock lock(box_.mutex);
    if (box_.stop) return false;
    const bool want_window = box_.want_window;
    const uint64_t window_requests = box_.window_requests;
    const bool frame_due =
        box_.frames_left > 0 && box_.frame_due <= std::chrono::steady_clock::now() + kFrameDueSlack;
    const bool new_frame = frame_due || box_.earlier_left;
    if (!frame_due && box_.earlier_left) std::swap(shown_next_, box_.earlier);
    box_.earlier_left = false;
    if (frame_due) {
        std::swap(shown_next_, box_.frame);
        box_.frames_left = 0;
        // Aimed inside the slack, before the next frame's time: the rate
        // is rounded to a thousandth of a hertz (a tenth of a microsecond a
        // frame), and the two clocks are read one after the other.
        const uint32_t rate_mhz = shown_next_.frame_rate_mhz;
        if (rate_mhz > 0) {
            const auto period =
                std::chrono::nanoseconds((kNsPerSecond * 1000 + rate_mhz / 2) / rate_mhz);
            next_frame_due_ = box_.frame_due + period - kFrameDueSlack / 2;
        }
    }
    const bool capture_wanted = box_.capture_wanted && !box_.capture_done;
    std::function<void()> hook = box_.present_hook;
    lock.unlock();

    if (want_window && !window_.isOpen()) openWindow();
    if (!want_window && window_.isOpen()) closeWindow();
    lock.lock();
    box_.window_open = window_.isOpen();
    box_.window_requests_done = window_requests;
    lock.unlock();
    box_.answered.notify_all();

    if (window_.isOpen() && (new_frame || (dirty_ && !shown_.pixels_xrgb.empty()))) {
        MonitorRows changed;
        if (new_frame) {
            changed = changedRows(shown_, shown_next_);
            const bool same = changed.first_row == changed.end_row;
            std::swap(shown_, shown_next_);
            if (same && !dirty_ && !capture_wanted) return answerSyncs(syncs);
        }
        present(capture_wanted, changed, hook);
    }
    return answerSyncs(syncs);
}

bool ScreenThread::answerSyncs(uint64_t syncs) {
    {
        std::lock_guard lock(box_.mutex);
        box_.syncs_done = syncs;
    }
    box_.answered.notify_all();
    return true;
}

void ScreenThread::openWindow() {
    if (!window_.open(options_)) return;
    close_reported_ = false;
    dirty_ = false;
    shown_.pixels_xrgb.clear();
}

void ScreenThread::closeWindow() {
    window_.close();
}

void ScreenThread::present(bool capture_wanted, MonitorRows changed,
                           const std::function<void()>& hook) {
    HostScreenCapture capture;
    if (!window_.present(shown_, changed, capture_wanted ? &capture : nullptr, hook)) return;
    dirty_ = false;
    if (!capture_wanted) return;
    {
        std::lock_guard lock(box_.mutex);
        box_.capture = std::move(capture);
        box_.capture_done = true;
        box_.capture_wanted = false;
    }
    box_.answered.notify_all();
}

}  // namespace platform::hostscreen
