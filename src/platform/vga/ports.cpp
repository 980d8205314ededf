// Port I/O onto the VGA model: the attribute controller (0x3C0), the
// Miscellaneous Output register (write 0x3C2), the DAC (0x3C8 write index,
// 0x3C9 data), the CRT controller (0x3D4 index, 0x3D5 data) and Input
// Status 1 (read 0x3DA). Other ports are not decoded: writes are dropped and
// reads give 0xFF, as from an empty bus. Reads of 0x3C0 give the attribute
// index byte, of 0x3C8 the DAC write index; 0x3C2 and 0x3C9 are write-only
// here and read as 0xFF.
//
// A word write is one access: its low byte goes to the port, its high byte to
// the port + 1, the way a 16-bit OUT reaches two 8-bit registers.
#include "vga/ports.h"

#include "monitor_sinks.h"
#include "vga_state.h"

namespace platform::vga::detail {
namespace {

constexpr uint16_t kAttributePort = 0x3C0;
constexpr uint16_t kMiscOutputPort = 0x3C2;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint16_t kCrtcIndexPort = 0x3D4;
constexpr uint16_t kCrtcDataPort = 0x3D5;
constexpr uint16_t kInputStatus1Port = 0x3DA;
constexpr uint8_t kCrtcWriteProtectBit = 0x80;

bool isTimingCrtcRegister(uint8_t index) {
    switch (index) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0x09:
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x15:
        case 0x16:
            return true;
        default:
            return false;
    }
}

void log(Adapter& a, Access kind, uint16_t port, uint16_t value) {
    if (a.port_log_enabled) a.port_log.push_back({kind, port, value, machineClock().now_ns()});
}

void writeCrtcData(Adapter& a, uint8_t value) {
    const uint8_t index = a.regs.crtc_index;
    if (index >= kCrtcRegisterCount) return;
    // Vertical Retrace End bit 7 protects registers 0x00-0x07.
    if (index <= 0x07 && (a.regs.crtc[0x11] & kCrtcWriteProtectBit)) return;
    if (a.regs.crtc[index] == value) return;
    a.regs.crtc[index] = value;
    if (isTimingCrtcRegister(index)) timingRegistersChanged(a);
}

void writeAttribute(Adapter& a, uint8_t value) {
    Registers& r = a.regs;
    if (!r.attribute_expects_data) {
        r.attribute_index = value;
    } else {
        const uint8_t index = r.attribute_index & 0x1F;
        if (index < kAttributeRegisterCount) r.attribute[index] = value;
    }
    r.attribute_expects_data = !r.attribute_expects_data;
    // The time touch has just read: the border changes at this access.
    noteAttributeState(a, a.seen_now_ns);
}

// One byte at 0x3C9 into the entry being written; true when it completed the
// entry (and the index has moved on to the next).
bool storeDacByte(Registers& r, uint8_t value) {
    r.dac_pending[r.dac_component] = value & 0x3F;
    if (++r.dac_component < 3) return false;
    r.dac_component = 0;
    const uint8_t index = r.dac_write_index;
    for (int c = 0; c < 3; ++c) r.dac[index * 3 + c] = r.dac_pending[c];
    r.dac_write_index = static_cast<uint8_t>(index + 1);
    return true;
}

void writeDacData(Adapter& a, uint8_t value) {
    Registers& r = a.regs;
    if (!storeDacByte(r, value) || !a.dac_log_enabled) return;
    const uint8_t index = static_cast<uint8_t>(r.dac_write_index - 1);
    a.dac_log.push_back(
        {machineClock().now_ns(), index, r.dac_pending[0], r.dac_pending[1], r.dac_pending[2]});
}

void writeByte(Adapter& a, uint16_t port, uint8_t value) {
    Registers& r = a.regs;
    switch (port) {
        case kAttributePort:
            writeAttribute(a, value);
            break;
        case kMiscOutputPort:
            if (r.misc_output != value) {
                r.misc_output = value;
                timingRegistersChanged(a);
            }
            break;
        case kDacWriteIndexPort:
            r.dac_write_index = value;
            r.dac_component = 0;
            break;
        case kDacDataPort:
            writeDacData(a, value);
            break;
        case kCrtcIndexPort:
            r.crtc_index = value;
            break;
        case kCrtcDataPort:
            writeCrtcData(a, value);
            break;
        default:
            break;
    }
}

// Whether a byte write may go without a look at the clock. On the real clock
// a look is a call to the host (in a web page a call out to the page), and a
// palette upload is a thousand writes. Writes of the DAC's write index and
// data and of the CRTC index change nothing the beam depends on, and the logs
// read the clock themselves; what a look would do for them is the catch-up
// of the composition, which must come before the DAC changes only for a sink
// that will see the composed frame. So with no sink attached, on the real
// clock the model has already seen, they go by the last look: the next access
// that looks composes the same latest frame, and ends with the same state.
bool writeNeedsNoTime(const Adapter& a, uint16_t port) {
    if (port != kDacWriteIndexPort && port != kDacDataPort && port != kCrtcIndexPort) return false;
    if (a.seen_clock_virtual || a.sinks_attached) return false;
    return a.seen_clock == &machineClock();
}

void touch(Adapter& a) {
    syncClock(a);
    a.status_poll_run = 0;
    // The time syncClock has just read: one look at the clock an access.
    if (!a.seen_clock_virtual) catchUpComposition(a, a.seen_now_ns);
}

void touchForWrite(Adapter& a, uint16_t port) {
    if (writeNeedsNoTime(a, port)) {
        a.status_poll_run = 0;
        return;
    }
    touch(a);
}

// One byte write as the model takes every access: the look at the clock (or
// the last look, where that serves), the register, the log. Out of line, so
// that outp's quiet path stays a few instructions.
[[gnu::noinline]] void writeByteAccess(uint16_t port, uint8_t value) {
    Adapter& a = adapter();
    touchForWrite(a, port);
    // The DAC's data port first: a palette upload is three of these an entry.
    if (port == kDacDataPort)
        writeDacData(a, value);
    else
        writeByte(a, port, value);
    log(a, vga::Access::out_byte, port, value);
}

}  // namespace
}  // namespace platform::vga::detail

namespace platform {

using namespace vga::detail;

void outp(uint16_t port, uint8_t value) {
    // A palette upload's writes with nothing to note: on the host's clock
    // the model has already seen, with no sink and no log, they go by the
    // last look (writeNeedsNoTime) and only change their register.
    Adapter* a = made_adapter.load(std::memory_order_acquire);
    if (a != nullptr && a->quiet_writes && isMachineClock(a->seen_clock)) {
        switch (port) {
            case kDacDataPort:
                a->status_poll_run = 0;
                storeDacByte(a->regs, value);
                return;
            case kDacWriteIndexPort:
                a->status_poll_run = 0;
                a->regs.dac_write_index = value;
                a->regs.dac_component = 0;
                return;
            case kCrtcIndexPort:
                a->status_poll_run = 0;
                a->regs.crtc_index = value;
                return;
            default:
                break;
        }
    }
    writeByteAccess(port, value);
}

void outpw(uint16_t port, uint16_t value) {
    Adapter& a = adapter();
    touch(a);
    writeByte(a, port, static_cast<uint8_t>(value & 0xFF));
    writeByte(a, static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    log(a, vga::Access::out_word, port, value);
}

uint8_t inp(uint16_t port) {
    Adapter& a = adapter();
    uint8_t value = 0xFF;
    if (port == kInputStatus1Port) {
        const TimeNs now_ns = syncClock(a);
        // Any read of Input Status 1 sends the next 0x3C0 write to the index.
        a.regs.attribute_expects_data = false;
        value = readInputStatus1(a, now_ns);
    } else {
        touch(a);
        const Registers& r = a.regs;
        switch (port) {
            case kAttributePort:
                value = r.attribute_index;
                break;
            case kDacWriteIndexPort:
                value = r.dac_write_index;
                break;
            case kCrtcIndexPort:
                value = r.crtc_index;
                break;
            case kCrtcDataPort:
                if (r.crtc_index < kCrtcRegisterCount) value = r.crtc[r.crtc_index];
                break;
            default:
                break;
        }
    }
    log(a, vga::Access::in_byte, port, value);
    return value;
}

}  // namespace platform

namespace platform::vga {

using namespace detail;

Timing currentTiming() {
    Adapter& a = adapter();
    std::lock_guard lock(a.timing_mutex);
    return a.timing;
}

TimeNs nextRetraceStartNs(TimeNs after_ns) {
    Adapter& a = adapter();
    std::lock_guard lock(a.timing_mutex);
    const int total = a.timing.total_lines;
    const int line = ((a.timing.retrace_start_line % total) + total) % total;
    return nextLineStartNs(a.beam, line, after_ns);
}

TimeNs inputStatusAnsweredNs() {
    return adapter().status_answered_ns;
}

void setPortLogEnabled(bool enabled) {
    Adapter& a = adapter();
    a.port_log_enabled = enabled;
    noteQuietWrites(a);
}
const std::vector<PortAccess>& portLog() {
    return adapter().port_log;
}
void clearPortLog() {
    adapter().port_log.clear();
}

void setDacLogEnabled(bool enabled) {
    Adapter& a = adapter();
    a.dac_log_enabled = enabled;
    noteQuietWrites(a);
}
const std::vector<DacWrite>& dacLog() {
    return adapter().dac_log;
}
void clearDacLog() {
    adapter().dac_log.clear();
}

DacEntry dacEntry(uint8_t index) {
    const auto& dac = adapter().regs.dac;
    return {dac[index * 3], dac[index * 3 + 1], dac[index * 3 + 2]};
}
uint8_t overscanColour() {
    return adapter().regs.attribute[kOverscanRegister];
}
bool pictureEnabled() {
    return (adapter().regs.attribute_index & kPaletteAddressSourceBit) != 0;
}
uint8_t videoMode() {
    return adapter().mode;
}
bool graphicsMode() {
    return adapter().graphics;
}
uint8_t crtcRegister(uint8_t index) {
    return index < kCrtcRegisterCount ? adapter().regs.crtc[index] : 0xFF;
}
uint8_t miscOutput() {
    return adapter().regs.misc_output;
}

}  // namespace platform::vga
