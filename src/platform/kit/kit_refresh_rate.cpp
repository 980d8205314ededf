// The measurement of the display's refresh rate, as a DOS program would make
// it: by polling the vertical retrace bit of Input Status 1 (port 0x3DA,
// bit 3) and timing the starts of successive retrace pulses against the
// clock. When it cannot be trusted the result is 0 (see kit_host.h for when).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit_state.h"
#include "vga/ports.h"
#include "vga/vga_model.h"

namespace platform {
namespace kit {
namespace {

constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr int kMeasuredPeriods = 12;
constexpr TimeNs kEdgeTimeoutNs = 100 * kNsPerMs;
constexpr long kMaxReadsPerEdge = 5'000'000;

// Time of the next rising edge of the retrace bit; -1 when none comes in time.
TimeNs nextRetraceEdge(Clock& clock, TimeNs deadline_ns) {
    bool previous = (inp(kInputStatus1) & kVerticalRetrace) != 0;
    for (long reads = 0; reads < kMaxReadsPerEdge; ++reads) {
        const bool retrace = (inp(kInputStatus1) & kVerticalRetrace) != 0;
        const TimeNs now_ns = clock.now_ns();
        // The edge as the card showed it, not as late as the host woke for it.
        if (retrace && !previous) return vga::inputStatusAnsweredNs();
        if (now_ns > deadline_ns) return -1;
        previous = retrace;
    }
    return -1;
}

uint32_t measureRefreshMhz() {
    Clock& clock = machineClock();
    std::vector<TimeNs> edges;
    TimeNs last_ns = clock.now_ns();
    for (int i = 0; i <= kMeasuredPeriods; ++i) {
        const TimeNs edge_ns = nextRetraceEdge(clock, last_ns + kEdgeTimeoutNs);
        if (edge_ns < 0) return 0;
        edges.push_back(edge_ns);
        last_ns = edge_ns;
    }
    std::vector<TimeNs> periods;
    for (size_t i = 1; i < edges.size(); ++i) periods.push_back(edges[i] - edges[i - 1]);
    std::vector<TimeNs> sorted = periods;
    std::sort(sorted.begin(), sorted.end());
    const TimeNs median_ns = sorted[sorted.size() / 2];
    if (median_ns <= 0) return 0;
    TimeNs sum_ns = 0;
    int agreeing = 0;
    for (TimeNs p : periods) {
        if (std::llabs(p - median_ns) * 50 <= median_ns) {  // within 2%
            sum_ns += p;
            ++agreeing;
        }
    }
    if (agreeing * 2 < kMeasuredPeriods) return 0;
    const long double rate_mhz = 1e12L * agreeing / static_cast<long double>(sum_ns);
    return static_cast<uint32_t>(rate_mhz + 0.5L);
}

}  // namespace
}  // namespace kit

using kit::enter;

uint32_t kitDisplayRefreshRate() {
    kit::KitState& s = kit::state();
    const int error_before = s.last_error;
    const std::string detail_before = s.last_detail;
    // No failure flag here: an injected failure reads as a display that cannot be timed.
    const bool injected = !enter("kitDisplayRefreshRate");
    s.last_error = error_before;
    s.last_detail = detail_before;
    const uint32_t rate_mhz = kit::displayUntimeable() || injected ? 0 : kit::measureRefreshMhz();
    s.display_untimed = rate_mhz == 0;
    return rate_mhz;
}

}  // namespace platform
