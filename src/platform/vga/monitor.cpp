// The monitor sinks: the host window, the recorder, test sinks. Each composed
// frame goes to every attached sink in the order they were attached, on the
// thread that composed it (the main thread). A sink may detach itself or
// another from inside a call: a detached sink is not called again. A sink
// attached during a delivery first hears of the next one.
#include <algorithm>
#include <vector>

#include "monitor_sinks.h"
#include "vga/vga_testing.h"
#include "vga_state.h"

namespace platform {
namespace {

std::vector<MonitorSink*>& sinks() {
    static std::vector<MonitorSink*> list;
    return list;
}

}  // namespace

void attachMonitorSink(MonitorSink* sink) {
    auto& list = sinks();
    // With no sink, DAC writes on the real clock leave the composition behind
    // (ports.cpp); frames that ended before the first sink came are not its,
    // so they are composed first, unseen, as they would have been.
    vga::detail::Adapter& a = vga::detail::adapter();
    if (list.empty() && a.seen_clock == &machineClock() && !a.seen_clock_virtual)
        vga::detail::catchUpComposition(a, machineClock().now_ns());
    if (sink != nullptr && std::find(list.begin(), list.end(), sink) == list.end()) {
        list.push_back(sink);
    }
}

void detachMonitorSink(MonitorSink* sink) {
    auto& list = sinks();
    list.erase(std::remove(list.begin(), list.end(), sink), list.end());
}

bool monitorSinksAttached() {
    return !sinks().empty();
}

namespace {

bool stillAttached(MonitorSink* sink) {
    const auto& list = sinks();
    return std::find(list.begin(), list.end(), sink) != list.end();
}

template <typename Call>
void forEachSink(Call call) {
    const std::vector<MonitorSink*> snapshot = sinks();
    for (MonitorSink* sink : snapshot) {
        if (stillAttached(sink)) call(*sink);
    }
}

}  // namespace

void notifyGraphicsMode(bool graphics) {
    forEachSink([graphics](MonitorSink& sink) { sink.onGraphicsMode(graphics); });
}

void deliverMonitorPicture(const MonitorPicture& picture) {
    forEachSink([&picture](MonitorSink& sink) { sink.onFrame(picture); });
}

void testDeliverMonitorPicture(const MonitorPicture& picture) {
    deliverMonitorPicture(picture);
}

}  // namespace platform
