// Beam arithmetic: where the beam is at a clock time, and when it reaches a
// line. Positions count dots of the dot clock from the beam's origin.
//
// The dot clock is a whole number of kHz, so a whole millisecond holds a
// whole number of dots: time is split into milliseconds and the nanoseconds
// within one, and only the remainder is scaled. Every product stays far
// inside 64 bits for any run length, and the results are exact (the same as
// with unbounded integers).
//
// A dot d starts at the first whole nanosecond t with dotAt(t) >= d, so an
// edge time returned here always reads as "after the edge" at that time.
#include "vga_state.h"

namespace platform::vga::detail {
namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}

}  // namespace

int64_t dotAt(const Beam& beam, TimeNs time_ns) {
    const int64_t elapsed_ns = time_ns - beam.origin_ns;
    const int64_t ms = floorDiv(elapsed_ns, kNsPerMs);
    const int64_t rest_ns = elapsed_ns - ms * kNsPerMs;  // 0 .. 999999
    return beam.origin_dot + ms * beam.dot_khz + rest_ns * beam.dot_khz / kNsPerMs;
}

TimeNs timeOfDot(const Beam& beam, int64_t dot) {
    const int64_t dots = dot - beam.origin_dot;
    const int64_t ms = floorDiv(dots, beam.dot_khz);
    const int64_t rest = dots - ms * beam.dot_khz;  // 0 .. dot_khz - 1
    return beam.origin_ns + ms * kNsPerMs + (rest * kNsPerMs + beam.dot_khz - 1) / beam.dot_khz;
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
    const int64_t frame = floorDiv(after_dot - line_dot, beam.frame_dots) + 1;
    return timeOfDot(beam, frame * beam.frame_dots + line_dot);
}

TimeNs lastLineStartNs(const Beam& beam, int line, TimeNs at_ns) {
    const int64_t line_dot = line * beam.line_dots;
    const int64_t at_dot = dotAt(beam, at_ns);
    const int64_t frame = floorDiv(at_dot - line_dot, beam.frame_dots);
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
