// The real clock of the web page: the page's performance clock, and waits
// that give the page its turn. A page has no threads, so this clock runs the
// scheduled events itself (the kit's frame timer, the sound output's
// refills), on the one thread, each when real time reaches it; between them
// it waits.
#include <emscripten.h>

#include <algorithm>

#include "core/clock.h"
#include "web_host.h"

namespace platform {
namespace {

class WebClock final : public Clock {
  public:
    WebClock() : epoch_ms_(emscripten_get_now()) {}

    TimeNs now_ns() const override {
        return static_cast<TimeNs>((emscripten_get_now() - epoch_ms_) * 1e6);
    }

    void sleep_until_ns(TimeNs deadline_ns) override {
        if (running_events_) return;  // an event that waits sees time stand still
        for (;;) {
            const TimeNs now = now_ns();
            int handle = 0;
            TimeNs due_ns = 0;
            if (events_.nextDue(now, handle, due_ns)) {
                running_events_ = true;
                ClockEvent event = events_.event(handle);
                event.run(due_ns);
                running_events_ = false;
                continue;
            }
            if (now >= deadline_ns) return;
            TimeNs wake_ns = deadline_ns;
            if (events_.nextDue(deadline_ns, handle, due_ns)) wake_ns = std::min(wake_ns, due_ns);
            web_wait_ms(static_cast<double>(wake_ns - now) / 1e6);
        }
    }

    bool is_virtual() const override { return false; }
    bool runs_events() const override { return true; }
    int add_event(ClockEvent event) override { return events_.add(std::move(event)); }
    void remove_event(int handle) override { events_.remove(handle); }

  private:
    double epoch_ms_;
    ClockEventList events_;
    bool running_events_ = false;
};

}  // namespace

std::unique_ptr<Clock> makeRealClock() {
    return std::make_unique<WebClock>();
}

}  // namespace platform
