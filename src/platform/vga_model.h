// The VGA model's own interface for the rest of the machine (the sound kit's
// retrace-synchronised timer, tests, benchmarks). The demo's code reaches the
// adapter only through ports.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace platform::vga {

// Frame timing as derived from the present register values.
struct Timing {
    double dot_clock_hz = 0;
    int dots_per_char = 0;
    int horizontal_total_chars = 0;
    int total_lines = 0;          // lines a frame
    int display_end_line = 0;     // first line not displayed
    int retrace_start_line = 0;   // first line of the vertical retrace pulse
    int retrace_end_line = 0;     // first line after the pulse
    int blank_start_line = 0;
    int blank_end_line = 0;
    TimeNs line_ns = 0;           // rounded; exact times use the rates below
    double frame_rate_hz = 0;
};

Timing currentTiming();

// Clock time of the start of the first retrace pulse strictly after `after_ns`.
TimeNs nextRetraceStartNs(TimeNs after_ns);

// The port accesses since the last clear, for tests.
enum class Access : uint8_t { in_byte, out_byte, out_word };
struct PortAccess {
    Access kind;
    uint16_t port;
    uint16_t value;  // the value written, or the value a read gave
    TimeNs time_ns;
};
void setPortLogEnabled(bool enabled);
const std::vector<PortAccess>& portLog();
void clearPortLog();

// Power-on state: text mode 0x03 registers, cleared memory, beam at line 0 at
// the clock's present time. Tests call it after switching clocks.
void resetAdapter();

}  // namespace platform::vga
