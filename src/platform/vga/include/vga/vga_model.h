// The VGA model's own interface for the rest of the machine (the sound kit's
// retrace-synchronised timer, the host screen, the machine's start-up). The
// demo's code reaches the adapter only through ports.h; what tests look at
// inside the adapter is in vga_testing.h.
#pragma once

#include <cstdint>

#include "core/clock.h"

namespace platform::vga {

// Frame timing as derived from the present register values.
struct Timing {
    double dot_clock_hz = 0;
    int dots_per_char = 0;
    int horizontal_total_chars = 0;
    int total_lines = 0;         // lines a frame
    int display_end_line = 0;    // first line not displayed
    int retrace_start_line = 0;  // first line of the vertical retrace pulse
    int retrace_end_line = 0;    // first line after the pulse
    int blank_start_line = 0;
    int blank_end_line = 0;
    TimeNs line_ns = 0;  // rounded; exact times use the rates below
    double frame_rate_hz = 0;
    // Horizontal timing, in characters of dots_per_char dots.
    int horizontal_display_chars = 0;  // characters displayed a line
    int hblank_start_char = 0;         // first blanked character
    int hblank_end_char = 0;           // first character after the blanking
    int line_dots = 0;                 // dots a line
};

Timing currentTiming();

// Clock time of the start of the first retrace pulse strictly after `after_ns`.
TimeNs nextRetraceStartNs(TimeNs after_ns);

// The clock time as of which the last read of Input Status 1 answered: the
// time of the read, or the edge a polling loop waited for. A host that woke
// late from that wait is already past it; a program on the real card saw
// the edge within microseconds of it.
TimeNs inputStatusAnsweredNs();

// A polling loop on Input Status 1 that waits on the real clock for a retrace
// edge: the program's thread sleeps, and nothing of the program runs until it
// wakes. The listener hears, on that thread, when such a wait begins (at
// `now_ns`, to end at `until_ns`) and when it has ended (at `now_ns`, before
// the read is answered). The kit's frame timer uses it to run a callback that
// falls due inside the wait when the thread wakes, instead of waking a thread
// of its own for it.
class EdgeWaitListener {
  public:
    virtual ~EdgeWaitListener() = default;
    virtual void edgeWaitBegins(TimeNs now_ns, TimeNs until_ns) = 0;
    virtual void edgeWaitEnded(TimeNs now_ns) = 0;
};
// One listener at a time; nullptr for none.
void setEdgeWaitListener(EdgeWaitListener* listener);

// In a graphics mode (0x13) rather than text mode.
bool graphicsMode();

// Power-on state: text mode 0x03 registers, cleared memory, beam at line 0 at
// the clock's present time. Tests call it after switching clocks.
void resetAdapter();

}  // namespace platform::vga
