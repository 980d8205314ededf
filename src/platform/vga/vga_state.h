// Internal state of the VGA model, shared by its register, timing, beam,
// composition and BIOS files. Private to the VGA model.
//
// One adapter exists. Its registers, DAC, video memory and logs belong to the
// main thread. The timing and the beam origin are also read by the sound
// kit's timer thread (through currentTiming and nextRetraceStartNs), so every
// change of them and every read from another thread holds `timing_mutex`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "vga/monitor.h"
#include "vga/vga_model.h"
#include "vga/vga_testing.h"

namespace platform::vga::detail {

constexpr int kVideoMemoryBytes = 64000;
constexpr int kCrtcRegisterCount = 0x19;
constexpr int kAttributeRegisterCount = 0x15;
constexpr uint8_t kOverscanRegister = 0x11;
constexpr uint8_t kPaletteAddressSourceBit = 0x20;

struct Registers {
    uint8_t misc_output = 0;
    std::array<uint8_t, 5> sequencer{};
    std::array<uint8_t, kCrtcRegisterCount> crtc{};
    uint8_t crtc_index = 0;
    std::array<uint8_t, 9> graphics{};
    std::array<uint8_t, kAttributeRegisterCount> attribute{};
    uint8_t attribute_index = 0;          // the whole last index byte, bit 5 included
    bool attribute_expects_data = false;  // the index/data flip-flop
    std::array<uint8_t, 768> dac{};       // 6-bit red, green, blue per entry
    uint8_t dac_write_index = 0;
    int dac_component = 0;  // 0 red, 1 green, 2 blue
    std::array<uint8_t, 3> dac_pending{};
};

// Where the beam is on the timeline: at `origin_ns` it was `origin_dot` dots
// into a frame; from there it runs at the dot clock.
struct Beam {
    TimeNs origin_ns = 0;
    int64_t origin_dot = 0;
    int64_t dot_khz = 25175;
    int64_t line_dots = 800;
    int64_t frame_dots = 800 * 449;
};

struct BeamPosition {
    int64_t frame = 0;
    int line = 0;
    int dot = 0;  // dot within the line
};

// The overscan colour and the palette-address-source state from a moment on.
struct AttributeState {
    TimeNs time_ns = 0;
    uint8_t overscan = 0;
    bool picture_on = true;
};

// The start of the next frame's vertical blanking, with what it was worked
// out from (vga_compose.cpp keeps it).
struct ComposeDue {
    bool valid = false;
    TimeNs origin_ns = 0;
    int64_t origin_dot = 0;
    int64_t dot_khz = 0;
    int64_t frame_dots = 0;
    int64_t line_dots = 0;
    int line = 0;
    TimeNs last_composed_ns = 0;
    TimeNs at_ns = 0;
};

// vga_compose.cpp: where the monitor picture's rows come from.
struct MonitorGeometry {
    int width_px = 0;
    int height_px = 0;
    int border_columns = 0;  // left and right, each
    int picture_columns = 0;
    int first_line = 0;     // the beam line of the first row shown
    int shown_lines = 0;    // rows that come from the beam
    int top_band_rows = 0;  // black rows above them
};

// What the picture area of the last composed frame (`Adapter::picture`, its
// rows between the border columns) was made of, so that a frame made of the
// same keeps those pixels (vga_compose.cpp keeps it).
struct ComposedFrom {
    bool valid = false;
    MonitorGeometry geometry;
    std::array<uint8_t, 768> dac{};
    // Per shown row: the video memory offset its picture came from, or
    // kBorderRow (a border line, no picture) or kBlankRow (picture off, or
    // past the end of video memory).
    std::vector<int32_t> row_sources;
    // Per shown row: its border colour (XRGB), or kUnknownBorder.
    std::vector<uint32_t> row_borders;
    // Video memory as those rows read it: every byte a row read is here as
    // it was then.
    alignas(16) std::array<uint8_t, kVideoMemoryBytes> video_memory{};
};
inline constexpr int32_t kBorderRow = -1;
inline constexpr int32_t kBlankRow = -2;
inline constexpr uint32_t kUnknownBorder = 0xFF000000u;  // no XRGB colour

struct Adapter {
    Registers regs;
    alignas(16) std::array<uint8_t, kVideoMemoryBytes> video_memory{};
    uint8_t mode = 0x03;
    bool graphics = false;

    // What the sound kit's timer thread reads too (currentTiming,
    // nextRetraceStartNs); written on the main thread only.
    std::mutex timing_mutex;
    Timing timing;  // timing_mutex: the frame timing the registers describe
    Beam beam;      // timing_mutex: where the beam is on the timeline

    // Port and DAC logs.
    bool port_log_enabled = false;
    std::vector<PortAccess> port_log;
    bool dac_log_enabled = false;
    std::vector<DacWrite> dac_log;

    // Polling of Input Status 1: reads in a row that gave the same retrace bit.
    int status_poll_run = 0;
    bool status_poll_retrace = false;
    // The clock time the last read answered as of: an edge after a waiting read.
    TimeNs status_answered_ns = 0;
    // The end of a retrace pulse answered without sleeping to it on the host's
    // clock: until the host's clock reaches it, accesses take place at it.
    TimeNs answered_ahead_ns = 0;

    // The clock the model last saw, to notice a switch of clocks.
    const Clock* seen_clock = nullptr;
    bool seen_clock_virtual = false;
    TimeNs seen_now_ns = 0;

    // Whether a monitor sink is attached: monitor.cpp keeps it with its list,
    // so a port write can tell without a call out of this file.
    bool sinks_attached = false;
    // The clock last seen is the host's, no sink is attached and neither log
    // is on: the palette's writes may go by the last look (ports.cpp). Kept
    // by noteQuietWrites whenever one of those changes.
    bool quiet_writes = false;

    // Composition.
    std::vector<AttributeState>
        attribute_history;         // in time order; front is in force before the rest
    TimeNs last_composed_ns = -1;  // blank start of the last composed frame
    TimeNs compose_floor_ns = 0;   // no frame ends before this (mode set, timing change)
    ComposeDue compose_due;
    // Alive while the virtual clock holds our composition event; the clock
    // drops its events when it is replaced, which expires the token.
    std::weak_ptr<int> compose_token;
    MonitorPicture picture;
    ComposedFrom composed_from;
    // Compositions so far (MonitorPicture::frame_number), over the whole run.
    uint64_t frames_composed = 0;
    // Off only for tests and benchmarks that compare with composing every
    // row whole (setComposeReuse).
    bool compose_reuse = true;
};

// Recomputes `quiet_writes` after the clock seen, the sinks or the logs change.
inline void noteQuietWrites(Adapter& a) {
    a.quiet_writes =
        !a.seen_clock_virtual && !a.sinks_attached && !a.port_log_enabled && !a.dac_log_enabled;
}

// Makes the one adapter, powered on in text mode (vga_bios.cpp).
Adapter& makeAdapter();
// The one adapter; never destroyed, so exit handlers may still reach it.
// Inline: every port access starts here.
inline Adapter& adapter() {
    static Adapter& instance = makeAdapter();
    return instance;
}
// The adapter once makeAdapter has made it, null before: for outp's quiet
// path, which has nothing to do for an adapter not yet made.
extern std::atomic<Adapter*> made_adapter;

// vga_timing.cpp: the frame timing the registers describe, and the beam for it.
Timing deriveTiming(const Registers& regs);
Beam beamFor(const Timing& timing);
// Re-derive the timing after a timing register changed; the beam keeps its
// line and dot (restarting the frame when the line is past the new total).
void timingRegistersChanged(Adapter& a);
// Restart the beam at line 0 at `now_ns` with the present registers.
void restartBeam(Adapter& a, TimeNs now_ns);

// vga_beam.cpp: beam arithmetic, pure functions of a timing and a beam.
int64_t dotAt(const Beam& beam, TimeNs time_ns);
TimeNs timeOfDot(const Beam& beam, int64_t dot);
BeamPosition positionAt(const Beam& beam, TimeNs time_ns);
// Start of the first line `line` strictly after `after_ns`.
TimeNs nextLineStartNs(const Beam& beam, int line, TimeNs after_ns);
// Start of the last line `line` at or before `at_ns`.
TimeNs lastLineStartNs(const Beam& beam, int line, TimeNs at_ns);
// Input Status 1 bits 3 (vertical retrace) and 0 (blanked) at a time.
uint8_t inputStatusAt(const Timing& timing, const Beam& beam, TimeNs time_ns);
bool lineInRange(int line, int start, int end, int total_lines);

// vga_wait.cpp: the Input Status 1 read with its wait for the next edge, at
// `now_ns`, the time syncClock has just read.
uint8_t readInputStatus1(Adapter& a, TimeNs now_ns);
// Note that the clock may have been switched; re-anchor the beam if so.
// Returns the clock's present time.
TimeNs syncClock(Adapter& a);

// vga_compose.cpp: the monitor picture.
MonitorGeometry monitorGeometry(const Timing& timing, uint8_t misc_output);
void noteAttributeState(Adapter& a, TimeNs now_ns);
void composeFrameEndingAt(Adapter& a, TimeNs blank_start_ns);
// Blank start of the next frame to compose, or -1 when none is due (text mode).
TimeNs nextComposeNs(Adapter& a);
// Real clock: compose the latest frame whose end has passed, if any.
void catchUpComposition(Adapter& a, TimeNs now_ns);
void ensureComposeEvent(Adapter& a);
void resetComposition(Adapter& a, TimeNs now_ns);

// vga_bios.cpp
void loadModeRegisters(Registers& regs, uint8_t mode);

}  // namespace platform::vga::detail
