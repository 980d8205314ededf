// The fan-out of the program's retrace waits (kit_program_waits.h).
#include "kit_program_waits.h"

#include <array>
#include <atomic>
#include <mutex>

namespace platform::kit {
namespace {

class ProgramWaitFanOut final : public vga::EdgeWaitListener {
  public:
    void edgeWaitBegins(TimeNs now_ns, TimeNs until_ns) override {
        for (auto& user : users) {
            if (vga::EdgeWaitListener* listener = user.load(std::memory_order_acquire))
                listener->edgeWaitBegins(now_ns, until_ns);
        }
    }
    void edgeWaitEnded(TimeNs now_ns) override {
        for (auto& user : users) {
            if (vga::EdgeWaitListener* listener = user.load(std::memory_order_acquire))
                listener->edgeWaitEnded(now_ns);
        }
    }

    // Each user's listener, read on the program's thread at every wait;
    // written under `set_mutex`.
    std::array<std::atomic<vga::EdgeWaitListener*>, 2> users{};
    // Held while a user is set and the VGA model's slot follows: two users
    // set at once on two threads leave the slot as the last of them needs.
    std::mutex set_mutex;
};

// Never destroyed: the program's thread may be inside it at exit.
ProgramWaitFanOut& fanOut() {
    static ProgramWaitFanOut& f = *new ProgramWaitFanOut;
    return f;
}

}  // namespace

void setProgramWaitUser(WaitUser user, vga::EdgeWaitListener* listener) {
    ProgramWaitFanOut& f = fanOut();
    std::lock_guard lock(f.set_mutex);
    f.users[static_cast<size_t>(user)].store(listener, std::memory_order_release);
    bool any = false;
    for (const auto& u : f.users) any = any || u.load(std::memory_order_relaxed) != nullptr;
    vga::setEdgeWaitListener(any ? &f : nullptr);
}

}  // namespace platform::kit
