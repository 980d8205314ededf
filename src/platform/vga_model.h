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
    // Horizontal timing, in characters of dots_per_char dots.
    int horizontal_display_chars = 0;  // characters displayed a line
    int hblank_start_char = 0;         // first blanked character
    int hblank_end_char = 0;           // first character after the blanking
    int line_dots = 0;                 // dots a line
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

// DAC entries as written through 0x3C8/0x3C9: one record per completed
// red-green-blue triple, with the clock time of its last byte. Off unless
// enabled; enabling does not clear.
struct DacWrite {
    TimeNs time_ns;
    uint8_t index;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};
void setDacLogEnabled(bool enabled);
const std::vector<DacWrite>& dacLog();
void clearDacLog();

// The adapter's present state, for tests and the monitor.
struct DacEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};
DacEntry dacEntry(uint8_t index);
uint8_t overscanColour();
// False while the last attribute index byte lacked the palette address
// source bit (0x20): the adapter then shows no picture, only the border.
bool pictureEnabled();
uint8_t videoMode();
bool graphicsMode();
uint8_t crtcRegister(uint8_t index);
uint8_t miscOutput();

// Power-on state: text mode 0x03 registers, cleared memory, beam at line 0 at
// the clock's present time. Tests call it after switching clocks.
void resetAdapter();

}  // namespace platform::vga
