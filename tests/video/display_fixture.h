// The display on a fresh adapter and virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/picture.h"
#include "platform/clock.h"
#include "platform/monitor.h"
#include "platform/ports.h"
#include "platform/vga_model.h"
#include "video/vga_display.h"

class DisplayTest : public ::testing::Test {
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

    static double lineNs() {
        const auto t = platform::vga::currentTiming();
        return t.line_dots * 1e9 / t.dot_clock_hz;
    }
    static double frameNs() { return 1e9 / platform::vga::currentTiming().frame_rate_hz; }

    // Put the beam `fraction` of a line into the next occurrence of `line`.
    static void moveToLine(int line, double fraction = 0.25) {
        const auto t = platform::vga::currentTiming();
        const platform::TimeNs retrace = platform::vga::nextRetraceStartNs(now());
        const int after = (line - t.retrace_start_line + t.total_lines) % t.total_lines;
        double start = static_cast<double>(retrace) + after * lineNs() - frameNs();
        if (start <= static_cast<double>(now())) start += frameNs();
        platform::machineClock().sleep_until_ns(
            static_cast<platform::TimeNs>(std::ceil(start + fraction * lineNs())));
    }
};

// A picture with its own storage.
struct OwnedPicture {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kPicturePixelBytes);
    std::vector<uint8_t> palette = std::vector<uint8_t>(kPicturePaletteBytes);
    Picture picture;
    OwnedPicture() {
        picture.pixels = pixels.data();
        picture.palette = palette.data();
    }
};

class FrameCatcher : public platform::MonitorSink {
public:
    FrameCatcher() { platform::attachMonitorSink(this); }
    ~FrameCatcher() override { platform::detachMonitorSink(this); }
    FrameCatcher(const FrameCatcher&) = delete;
    FrameCatcher& operator=(const FrameCatcher&) = delete;
    void onGraphicsMode(bool) override {}
    void onFrame(const platform::MonitorPicture& picture) override { frames.push_back(picture); }
    std::vector<platform::MonitorPicture> frames;
};
