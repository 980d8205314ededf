// The recorder tests' fixture: the virtual clock, a fresh folder for the
// targets, and display frames handed over as the monitor sinks hand them
// while the clock runs; and whether ffmpeg is installed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "recorder/recorder.h"
#include "support/child.h"
#include "support/temp_folder.h"
#include "vga/vga_testing.h"

namespace recorder_test {

using namespace platform;

constexpr TimeNs kFramePeriodNs = 16683217;  // 59.94 Hz

inline bool haveFfmpeg() {
    return support::runProgram({"ffmpeg", "-version"}).status == 0;
}

class Recorder : public testing::Test {
  protected:
    void SetUp() override { useVirtualClock(); }
    void TearDown() override {
        std::string error;
        if (recorderActive()) recorderFinish(false, error);
    }

    // `count` frames at 59.94 Hz of `w` x `h`, each a flat colour of its own.
    void showFrames(int count, int w = 320, int h = 200) {
        for (int i = 0; i < count; ++i) {
            MonitorPicture picture;
            picture.width_px = w;
            picture.height_px = h;
            picture.pixels_xrgb.assign(static_cast<size_t>(w) * h,
                                       static_cast<uint32_t>(0x010203 * (shown_ % 80)));
            picture.frame_start_ns = shown_ * kFramePeriodNs;
            picture.retrace_start_ns = picture.frame_start_ns + kFramePeriodNs * 9 / 10;
            picture.frame_rate_mhz = 59940;
            ++shown_;
            machineClock().sleep_until_ns(picture.retrace_start_ns);
            platform::testDeliverMonitorPicture(picture);
        }
        machineClock().sleep_until_ns(shown_ * kFramePeriodNs);
    }

    support::TempFolder dir_;
    int64_t shown_ = 0;
};

}  // namespace recorder_test
