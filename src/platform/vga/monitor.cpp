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
    a.sinks_attached = !list.empty();
    vga::detail::noteQuietWrites(a);
}

void detachMonitorSink(MonitorSink* sink) {
    auto& list = sinks();
    list.erase(std::remove(list.begin(), list.end(), sink), list.end());
    vga::detail::Adapter& a = vga::detail::adapter();
    a.sinks_attached = !list.empty();
    vga::detail::noteQuietWrites(a);
}

bool monitorSinksAttached() {
    return vga::detail::adapter().sinks_attached;
}

FrameHandOver monitorSinksFrameHandOver() {
    FrameHandOver hand_over = FrameHandOver::AtWaitEnd;
    for (const MonitorSink* sink : sinks()) {
        if (!sink->wantsFrameAtBlankingStart()) continue;
        if (!sink->takesFrameAhead()) return FrameHandOver::AtBlankingStart;
        hand_over = FrameHandOver::AsWaitBegins;
    }
    return hand_over;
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

namespace {

// No early exit: the loop folds the whole row at once (vector code where the
// target has it), and most rows compared are the same.
bool sameRow(const uint32_t* a, const uint32_t* b, int width_px) {
    uint32_t differ = 0;
    for (int x = 0; x < width_px; ++x) differ |= a[x] ^ b[x];
    return differ == 0;
}

// Whether `later` says which of its rows changed since `earlier`, an
// earlier composition of the model (their sizes are checked by the callers).
bool rowsKnownSince(const MonitorPicture& earlier, const MonitorPicture& later) {
    return earlier.frame_number != 0 && later.frame_number != 0 &&
           earlier.frame_number <= later.frame_number &&
           later.row_changed_at.size() == static_cast<size_t>(later.height_px);
}

// Whether row `y` of `later` may differ from that of `earlier`, where
// rowsKnownSince holds.
bool rowChangedSince(const MonitorPicture& earlier, const MonitorPicture& later, int y) {
    return later.row_changed_at[static_cast<size_t>(y)] > earlier.frame_number;
}

}  // namespace

MonitorRows changedRows(const MonitorPicture& shown, const MonitorPicture& next) {
    const int width = next.width_px;
    const int height = next.height_px;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (shown.width_px != width || shown.height_px != height ||
        shown.pixels_xrgb.size() != pixels || next.pixels_xrgb.size() != pixels) {
        return {0, height};
    }
    auto row = [width](const MonitorPicture& p, int y) {
        return p.pixels_xrgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    };
    // Where `shown` is an earlier composition and `next` says which rows
    // changed since, the other rows are the same: only those are compared.
    const bool rows_known = rowsKnownSince(shown, next);
    auto differ = [&](int y) {
        if (rows_known && !rowChangedSince(shown, next, y)) return false;
        return !sameRow(row(shown, y), row(next, y), width);
    };
    int first = 0;
    while (first < height && !differ(first)) ++first;
    if (first == height) return {0, 0};
    int end = height;
    while (end > first + 1 && !differ(end - 1)) --end;
    return {first, end};
}

void copyMonitorPicture(MonitorPicture& to, const MonitorPicture& from) {
    const int width = from.width_px;
    const int height = from.height_px;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const bool rows_known = to.width_px == width && to.height_px == height &&
                            to.pixels_xrgb.size() == pixels && from.pixels_xrgb.size() == pixels &&
                            rowsKnownSince(to, from);
    if (rows_known) {
        const auto row_pixels = static_cast<size_t>(width);
        for (int y = 0; y < height; ++y) {
            if (!rowChangedSince(to, from, y)) continue;
            const size_t at = static_cast<size_t>(y) * row_pixels;
            std::copy_n(from.pixels_xrgb.begin() + static_cast<std::ptrdiff_t>(at), row_pixels,
                        to.pixels_xrgb.begin() + static_cast<std::ptrdiff_t>(at));
        }
    } else {
        to.pixels_xrgb.assign(from.pixels_xrgb.begin(), from.pixels_xrgb.end());
    }
    to.width_px = width;
    to.height_px = height;
    to.frame_start_ns = from.frame_start_ns;
    to.retrace_start_ns = from.retrace_start_ns;
    to.blank_start_ns = from.blank_start_ns;
    to.frame_rate_mhz = from.frame_rate_mhz;
    to.frame_number = from.frame_number;
    to.row_changed_at.assign(from.row_changed_at.begin(), from.row_changed_at.end());
}

void testDeliverMonitorPicture(const MonitorPicture& picture) {
    deliverMonitorPicture(picture);
}

}  // namespace platform
