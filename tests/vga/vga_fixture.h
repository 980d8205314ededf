// A fresh adapter on a fresh virtual clock, and helpers to put the beam on a
// chosen line.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/clock.h"
#include "vga/monitor.h"
#include "vga/ports.h"
#include "vga/vga_model.h"
#include "vga/vga_testing.h"

// The word writes of the 60 Hz retiming, after its unlock.
inline constexpr uint16_t kRetimingWords[] = {0x0B06, 0x3E07, 0xC310, 0x8C11,
                                              0x8F12, 0x9015, 0x0B16};

// One DAC entry through the write index and three data writes.
inline void setDac(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    platform::outp(0x3C8, index);
    platform::outp(0x3C9, r);
    platform::outp(0x3C9, g);
    platform::outp(0x3C9, b);
}

// The overscan (border) colour: a status read resets the attribute flip-flop,
// then index 0x11 with the picture left on, then the colour.
inline void setBorder(uint8_t colour) {
    (void)platform::inp(0x3DA);
    platform::outp(0x3C0, 0x31);
    platform::outp(0x3C0, colour);
}

inline uint32_t pixel(const platform::MonitorPicture& p, int x, int y) {
    return p.pixels_xrgb[static_cast<size_t>(y) * p.width_px + x];
}

class VgaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::useVirtualClock();
        platform::vga::resetAdapter();
    }
    void TearDown() override {
        platform::vga::setPortLogEnabled(false);
        platform::vga::setDacLogEnabled(false);
    }

    static platform::TimeNs now() { return platform::machineClock().now_ns(); }

    // Exact length of a line in nanoseconds.
    static double lineNs() {
        const auto t = platform::vga::currentTiming();
        return t.line_dots * 1e9 / t.dot_clock_hz;
    }

    // Clock time of the next start of `line` after the present time.
    static platform::TimeNs nextLineTime(int line) {
        const auto t = platform::vga::currentTiming();
        const platform::TimeNs retrace = platform::vga::nextRetraceStartNs(now());
        const int after = (line - t.retrace_start_line + t.total_lines) % t.total_lines;
        const double frame_ns = t.total_lines * lineNs();
        double start = static_cast<double>(retrace) + after * lineNs() - frame_ns;
        if (start <= static_cast<double>(now())) start += frame_ns;
        return static_cast<platform::TimeNs>(std::ceil(start));
    }

    // Put the beam a little into the next `line`.
    static void moveToLine(int line, double fraction = 0.25) {
        platform::machineClock().sleep_until_ns(nextLineTime(line) +
                                                static_cast<platform::TimeNs>(fraction * lineNs()));
    }

    static uint8_t status() { return platform::inp(0x3DA); }
};

// Keeps every composed frame, the clock's time as each came, and every mode
// change it is told of.
class FrameCatcher : public platform::MonitorSink {
  public:
    explicit FrameCatcher(bool at_blanking_start = true, bool ahead = false)
        : at_blanking_start_(at_blanking_start), ahead_(ahead) {
        platform::attachMonitorSink(this);
    }
    ~FrameCatcher() override { platform::detachMonitorSink(this); }
    FrameCatcher(const FrameCatcher&) = delete;
    FrameCatcher& operator=(const FrameCatcher&) = delete;

    void onGraphicsMode(bool graphics) override { modes.push_back(graphics); }
    void onFrame(const platform::MonitorPicture& picture) override {
        frames.push_back(picture);
        came_ns.push_back(platform::machineClock().now_ns());
    }
    bool wantsFrameAtBlankingStart() const override { return at_blanking_start_; }
    bool takesFrameAhead() const override { return ahead_; }

    std::vector<bool> modes;
    std::vector<platform::MonitorPicture> frames;
    std::vector<platform::TimeNs> came_ns;

  private:
    bool at_blanking_start_;
    bool ahead_;
};
