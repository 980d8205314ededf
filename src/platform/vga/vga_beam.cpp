// Beam arithmetic: where the beam is at a clock time, and when it reaches a
// line. Positions count dots of the dot clock from the beam's origin, in
// 128-bit intermediates so that hours of real time stay exact.
//
// A dot d starts at the first whole nanosecond t with dotAt(t) >= d, so an
// edge time returned here always reads as "after the edge" at that time.
#include "vga_state.h"

namespace platform::vga::detail {
namespace {

__extension__ using Wide = __int128;

constexpr Wide kNsPerDotKhz = 1000000;  // ns per ms: dots = ns * kHz / 1e6

Wide floorDiv(Wide a, Wide b) {
    Wide q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

Wide ceilDiv(Wide a, Wide b) {
    return -floorDiv(-a, b);
}

int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}

}  // namespace

int64_t dotAt(const Beam& beam, TimeNs time_ns) {
    const Wide elapsed = static_cast<Wide>(time_ns - beam.origin_ns);
    return beam.origin_dot + static_cast<int64_t>(floorDiv(elapsed * beam.dot_khz, kNsPerDotKhz));
}

TimeNs timeOfDot(const Beam& beam, int64_t dot) {
    const Wide dots = static_cast<Wide>(dot - beam.origin_dot);
    return beam.origin_ns + static_cast<TimeNs>(ceilDiv(dots * kNsPerDotKhz, beam.dot_khz));
}

BeamPosition positionAt(const Beam& beam, TimeNs time_ns) {
    const int64_t dot = dotAt(beam, time_ns);
    BeamPosition at;
    const int64_t within = floorMod(dot, beam.frame_dots);
    at.frame = (dot - within) / beam.frame_dots;
    at.line = static_cast<int>(within / beam.line_dots);
    at.dot = static_cast<int>(within % beam.line_dots);
    return at;
}

TimeNs nextLineStartNs(const Beam& beam, int line, TimeNs after_ns) {
    const int64_t line_dot = line * beam.line_dots;
    const int64_t after_dot = dotAt(beam, after_ns);
    // The smallest frame * frame_dots + line_dot strictly greater than after_dot.
    const int64_t frame = static_cast<int64_t>(floorDiv(after_dot - line_dot, beam.frame_dots)) + 1;
    return timeOfDot(beam, frame * beam.frame_dots + line_dot);
}

TimeNs lastLineStartNs(const Beam& beam, int line, TimeNs at_ns) {
    const int64_t line_dot = line * beam.line_dots;
    const int64_t at_dot = dotAt(beam, at_ns);
    const int64_t frame = static_cast<int64_t>(floorDiv(at_dot - line_dot, beam.frame_dots));
    return timeOfDot(beam, frame * beam.frame_dots + line_dot);
}

bool lineInRange(int line, int start, int end, int total_lines) {
    if (total_lines <= 0) return false;
    const int s = static_cast<int>(floorMod(start, total_lines));
    const int e = static_cast<int>(floorMod(end, total_lines));
    if (s == e) return end != start;  // a range of a whole frame or none
    return s < e ? (line >= s && line < e) : (line >= s || line < e);
}

uint8_t inputStatusAt(const Timing& timing, const Beam& beam, TimeNs time_ns) {
    const BeamPosition at = positionAt(beam, time_ns);
    uint8_t status = 0;
    const bool vertical_retrace = lineInRange(at.line, timing.retrace_start_line,
                                              timing.retrace_end_line, timing.total_lines);
    const bool vertical_blank =
        lineInRange(at.line, timing.blank_start_line, timing.blank_end_line, timing.total_lines);
    const int character = at.dot / timing.dots_per_char;
    const bool horizontal_blank = lineInRange(
        character, timing.hblank_start_char, timing.hblank_end_char, timing.horizontal_total_chars);
    if (vertical_retrace) status |= 0x08;
    if (vertical_blank || horizontal_blank) status |= 0x01;
    return status;
}

}  // namespace platform::vga::detail
