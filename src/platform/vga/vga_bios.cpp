// The BIOS video service (interrupt 0x10, function 0x00) and the adapter's
// power-on state.
//
// A mode set loads the standard VGA register set of the mode, clears video
// memory, sets the border (overscan) colour to 0 and, for mode 0x13, loads
// the standard default 256-colour DAC palette. Bit 7 of the mode number keeps
// video memory as it is, as the VGA BIOS does. Mode numbers other than 0x03
// and 0x13 are not supported by this adapter: the call leaves everything
// unchanged, as a BIOS does for a mode it does not know.
//
// The beam keeps running through a mode set: the new timing takes over at
// the beam's present line and dot, the way the CRTC counters keep counting
// while its registers are reprogrammed.
#include <algorithm>
#include <cstring>

#include "core/terminal.h"
#include "monitor_sinks.h"
#include "vga/ports.h"
#include "vga_state.h"

namespace platform::vga::detail {
namespace {

struct ModeRegisters {
    uint8_t misc_output;
    std::array<uint8_t, 5> sequencer;
    std::array<uint8_t, kCrtcRegisterCount> crtc;
    std::array<uint8_t, 9> graphics;
    std::array<uint8_t, kAttributeRegisterCount> attribute;
};

// 80x25 colour text: 720x400 at 28.322 MHz, 9-dot characters.
constexpr ModeRegisters kMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

// 320x200, 256 colours: 640x400 dots at 25.175 MHz, each row scanned twice.
constexpr ModeRegisters kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// The default 256-colour palette: the 16 EGA colours, 16 greys, then nine
// wheels of 24 hues (high, medium and low intensity, each at high, medium and
// low saturation), then 8 black entries.
constexpr std::array<uint8_t, 48> kEgaColours = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x00, 0x00, 0x2A, 0x2A, 0x2A, 0x00, 0x00, 0x2A,
    0x00, 0x2A, 0x2A, 0x15, 0x00, 0x2A, 0x2A, 0x2A, 0x15, 0x15, 0x15, 0x15, 0x15, 0x3F, 0x15, 0x3F,
    0x15, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x3F, 0x3F, 0x3F};
constexpr std::array<uint8_t, 16> kGreys = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                            0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
// Five levels per wheel, lowest to highest.
constexpr std::array<std::array<uint8_t, 5>, 9> kWheelLevels = {{
    {0x00, 0x10, 0x1F, 0x2F, 0x3F},
    {0x1F, 0x27, 0x2F, 0x37, 0x3F},
    {0x2D, 0x31, 0x36, 0x3A, 0x3F},
    {0x00, 0x07, 0x0E, 0x15, 0x1C},
    {0x0E, 0x11, 0x15, 0x18, 0x1C},
    {0x14, 0x16, 0x18, 0x1A, 0x1C},
    {0x00, 0x04, 0x08, 0x0C, 0x10},
    {0x08, 0x0A, 0x0C, 0x0E, 0x10},
    {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
}};

void loadDefaultPalette(std::array<uint8_t, 768>& dac) {
    dac.fill(0);
    std::copy(kEgaColours.begin(), kEgaColours.end(), dac.begin());
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) dac[(16 + i) * 3 + c] = kGreys[i];
    }
    int entry = 32;
    for (const auto& v : kWheelLevels) {
        // Blue to magenta to red to yellow to green to cyan and back to blue,
        // one component ramping at a time over four steps.
        for (int hue = 0; hue < 24; ++hue) {
            const int step = hue % 4;
            uint8_t r = 0, g = 0, b = 0;
            switch (hue / 4) {
                case 0:
                    r = v[step], g = v[0], b = v[4];
                    break;
                case 1:
                    r = v[4], g = v[0], b = v[4 - step];
                    break;
                case 2:
                    r = v[4], g = v[step], b = v[0];
                    break;
                case 3:
                    r = v[4 - step], g = v[4], b = v[0];
                    break;
                case 4:
                    r = v[0], g = v[4], b = v[step];
                    break;
                default:
                    r = v[0], g = v[4 - step], b = v[4];
                    break;
            }
            dac[entry * 3] = r;
            dac[entry * 3 + 1] = g;
            dac[entry * 3 + 2] = b;
            ++entry;
        }
    }
}

}  // namespace

void loadModeRegisters(Registers& regs, uint8_t mode) {
    const ModeRegisters& set = mode == 0x13 ? kMode13 : kMode03;
    regs.misc_output = set.misc_output;
    regs.sequencer = set.sequencer;
    regs.crtc = set.crtc;
    regs.graphics = set.graphics;
    regs.attribute = set.attribute;
    regs.attribute_index = kPaletteAddressSourceBit;
    regs.attribute_expects_data = false;
    regs.dac_write_index = 0;
    regs.dac_component = 0;
    if (mode == 0x13) loadDefaultPalette(regs.dac);
}

Adapter& makeAdapter() {
    auto* a = new Adapter;
    loadModeRegisters(a->regs, 0x03);
    a->timing = deriveTiming(a->regs);
    a->beam = beamFor(a->timing);
    a->attribute_history.push_back(AttributeState{});
    made_adapter.store(a, std::memory_order_release);
    return *a;
}

std::atomic<Adapter*> made_adapter{nullptr};

}  // namespace platform::vga::detail

namespace platform {

using namespace vga::detail;

void biosSetVideoMode(uint8_t mode) {
    Adapter& a = adapter();
    syncClock(a);
    const uint8_t number = mode & 0x7F;
    if (number != 0x03 && number != 0x13) return;
    const bool keep_memory = (mode & 0x80) != 0;
    loadModeRegisters(a.regs, number);
    if (!keep_memory) {
        a.video_memory.fill(0);
        // The terminal is the text screen: a text mode set clears it, as the
        // BIOS cleared the screen (nothing is written when it is not a terminal).
        if (number == 0x03) terminalClearScreen();
    }
    a.mode = number;
    timingRegistersChanged(a);
    const TimeNs now_ns = machineClock().now_ns();
    noteAttributeState(a, now_ns);
    a.status_poll_run = 0;
    const bool graphics = number == 0x13;
    const bool changed = graphics != a.graphics;
    a.graphics = graphics;
    resetComposition(a, now_ns);
    if (changed) notifyGraphicsMode(graphics);
}

uint8_t* videoMemory() {
    return adapter().video_memory.data();
}

}  // namespace platform

namespace platform::vga {

using namespace detail;

void resetAdapter() {
    Adapter& a = adapter();
    const bool was_graphics = a.graphics;
    loadModeRegisters(a.regs, 0x03);
    a.regs.dac.fill(0);
    a.video_memory.fill(0);
    a.mode = 0x03;
    a.graphics = false;
    a.status_poll_run = 0;
    // A wait answered ahead belongs to the clock before the reset.
    a.answered_ahead_ns = 0;
    a.seen_clock = &machineClock();
    a.seen_clock_virtual = machineClock().is_virtual();
    noteQuietWrites(a);
    const TimeNs now_ns = machineClock().now_ns();
    a.seen_now_ns = now_ns;
    restartBeam(a, now_ns);
    a.attribute_history.clear();
    noteAttributeState(a, now_ns);
    a.last_composed_ns = now_ns;
    a.composed_from.valid = false;
    resetComposition(a, now_ns);
    a.port_log.clear();
    a.dac_log.clear();
    if (was_graphics) notifyGraphicsMode(false);
}

}  // namespace platform::vga
