// The real clock of the web page: the page's performance clock, and waits
// that give the page its turn. A page has no threads, so this clock runs the
// scheduled events itself (the kit's frame timer, the sound output's
// refills), on the one thread, each when real time reaches it; between them
// it waits.
#include <algorithm>

#include "core/clock.h"
#include "web_host.h"

namespace platform {
namespace {

class WebClock final : public Clock {
  public:
    WebClock() : epoch_ms_(web_now_ms()) {}

    // The page's clock counts in coarse steps (100 us in a page that is not
    // cross-origin isolated). A caller that polls it in a loop, as the VGA
    // model does in the last stretch before a retrace edge, sees it creep on
    // by a microsecond a read within a step, so that its poll ends; the
    // reading never runs more than a step ahead and never goes back.
    TimeNs now_ns() const override {
        const TimeNs real_ns = static_cast<TimeNs>((web_now_ms() - epoch_ms_) * 1e6);
        if (real_ns > last_ns_) {
            last_ns_ = real_ns;
            last_real_ns_ = real_ns;
        } else if (last_ns_ - last_real_ns_ < kCreepLimitNs) {
            last_ns_ += kCreepNs;
        }
        return last_ns_;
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
            // The exact time left: the page rounds it as its timers need.
            web::wait(static_cast<double>(wake_ns - now) / 1e6);
        }
    }

    bool is_virtual() const override { return false; }
    bool runs_events() const override { return true; }
    int add_event(ClockEvent event) override { return events_.add(std::move(event)); }
    void remove_event(int handle) override { events_.remove(handle); }

  private:
    static constexpr TimeNs kCreepNs = kNsPerUs;
    static constexpr TimeNs kCreepLimitNs = 100 * kNsPerUs;

    double epoch_ms_;
    mutable TimeNs last_ns_ = 0;
    mutable TimeNs last_real_ns_ = 0;
    ClockEventList events_;
    bool running_events_ = false;
};

}  // namespace

std::unique_ptr<Clock> makeRealClock() {
    return std::make_unique<WebClock>();
}

}  // namespace platform
