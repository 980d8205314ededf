// What tests and benchmarks look at inside the VGA model: the port and DAC
// logs, the adapter's present register state, and the monitor sinks' feed.
#pragma once

#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "vga/monitor.h"

namespace platform::vga {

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
uint8_t crtcRegister(uint8_t index);
uint8_t miscOutput();

// Whether a frame keeps the last frame's picture pixels on the rows whose
// sources (the DAC, the geometry, the row's video memory bytes, the picture
// on or off) are the same, as it does unless turned off here: tests and
// benchmarks compare with composing every row whole.
void setComposeReuse(bool reuse);

}  // namespace platform::vga

namespace platform {

// Hand a picture to every attached monitor sink, as the model does at the
// end of each frame's visible area (tests that feed a sink directly).
void testDeliverMonitorPicture(const MonitorPicture& picture);

}  // namespace platform
