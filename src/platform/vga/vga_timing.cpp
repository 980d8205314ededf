// Frame timing from the CRTC, sequencer and clock registers.
//
// Nothing here knows mode numbers: the dot clock comes from the clock select
// bits of the Miscellaneous Output register, the character width from the
// sequencer's Clocking Mode register, and every line count from the CRTC
// registers with their overflow bits. The model re-derives the timing after
// each write that can change it.
//
// Vertical counts, as the adapter uses them:
//   total       = Vertical Total + 2 lines
//   display end = Vertical Display End + 1 (the first line not displayed)
//   retrace     = from Vertical Retrace Start up to (not including) the first
//                 later line whose low 4 bits equal Vertical Retrace End & 0x0F
//   blanking    = from the line after Start Vertical Blanking through the
//                 first later line whose low 8 bits equal End Vertical
//                 Blanking; the line after that is the first one shown again
// Horizontally the blanking starts at character Start Horizontal Blanking
// and ends at the first later character whose low 6 bits equal the End
// Horizontal Blanking field (bits 0-4 in CRTC 0x03, bit 5 in CRTC 0x05).
#include <algorithm>
#include <cmath>

#include "vga_state.h"

namespace platform::vga::detail {
namespace {

int bit(int value, int n) {
    return (value >> n) & 1;
}

// The first value after `from` whose low `bits` bits equal `low`.
int firstLaterWithLowBits(int from, int low, int bits) {
    const int mask = (1 << bits) - 1;
    int step = (low - from) & mask;
    if (step == 0) step = mask + 1;
    return from + step;
}

int64_t dotClockKhz(uint8_t misc_output) {
    // Clock select 01 is the 28.322 MHz crystal; 00 (and the external
    // selections 10 and 11, which this adapter does not have) run at 25.175.
    return ((misc_output >> 2) & 3) == 1 ? 28322 : 25175;
}

}  // namespace

Timing deriveTiming(const Registers& regs) {
    const auto& c = regs.crtc;
    const int overflow = c[0x07];
    Timing t;
    t.dot_clock_hz = static_cast<double>(dotClockKhz(regs.misc_output)) * 1000.0;
    t.dots_per_char = (regs.sequencer[1] & 0x01) ? 8 : 9;
    t.horizontal_total_chars = c[0x00] + 5;
    t.horizontal_display_chars = c[0x01] + 1;
    t.hblank_start_char = c[0x02];
    const int hblank_end_field = (c[0x03] & 0x1F) | (bit(c[0x05], 7) << 5);
    t.hblank_end_char = firstLaterWithLowBits(c[0x02], hblank_end_field, 6);
    t.line_dots = t.horizontal_total_chars * t.dots_per_char;

    t.total_lines = (c[0x06] | bit(overflow, 0) << 8 | bit(overflow, 5) << 9) + 2;
    t.display_end_line = (c[0x12] | bit(overflow, 1) << 8 | bit(overflow, 6) << 9) + 1;
    t.retrace_start_line = c[0x10] | bit(overflow, 2) << 8 | bit(overflow, 7) << 9;
    t.retrace_end_line = firstLaterWithLowBits(t.retrace_start_line, c[0x11] & 0x0F, 4);
    const int blank_start_field = c[0x15] | bit(overflow, 3) << 8 | bit(c[0x09], 5) << 9;
    t.blank_start_line = blank_start_field + 1;
    t.blank_end_line = firstLaterWithLowBits(blank_start_field, c[0x16], 8) + 1;

    const double line_s = t.line_dots / t.dot_clock_hz;
    t.line_ns = static_cast<TimeNs>(std::llround(line_s * 1e9));
    t.frame_rate_hz = 1.0 / (line_s * t.total_lines);
    return t;
}

Beam beamFor(const Timing& timing) {
    Beam beam;
    beam.dot_khz = static_cast<int64_t>(std::llround(timing.dot_clock_hz / 1000.0));
    beam.line_dots = timing.line_dots;
    beam.frame_dots = static_cast<int64_t>(timing.line_dots) * timing.total_lines;
    return beam;
}

void timingRegistersChanged(Adapter& a) {
    const Timing timing = deriveTiming(a.regs);
    const TimeNs now_ns = machineClock().now_ns();
    std::lock_guard lock(a.timing_mutex);
    const BeamPosition at = positionAt(a.beam, now_ns);
    Beam beam = beamFor(timing);
    // Anchor at the start of the dot the beam is on, so that several changes
    // at one moment do not each lose a fraction of a dot.
    beam.origin_ns = timeOfDot(a.beam, dotAt(a.beam, now_ns));
    if (at.line < timing.total_lines) {
        const int64_t dot = at.dot < beam.line_dots ? at.dot : beam.line_dots - 1;
        beam.origin_dot = at.line * beam.line_dots + dot;
    }
    a.timing = timing;
    a.beam = beam;
    // The monitor resynchronises: the next frame it shows ends after now.
    a.last_composed_ns = std::max(a.last_composed_ns, now_ns);
}

void restartBeam(Adapter& a, TimeNs now_ns) {
    const Timing timing = deriveTiming(a.regs);
    std::lock_guard lock(a.timing_mutex);
    a.timing = timing;
    a.beam = beamFor(timing);
    a.beam.origin_ns = now_ns;
}

}  // namespace platform::vga::detail
