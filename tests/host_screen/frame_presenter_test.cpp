// Presenting on a thread of its own: a host whose present blocks for 30 ms a
// frame (as a present that waits for a slow display's vertical blank can)
// never holds up the machine. The demo's display loop with its song runs on
// the virtual clock, once with such a presenter on the monitor and once
// without: the frames' times and the song's positions are the same, frame by
// frame, and on the display's schedule; the presenter only ever shows the
// newest frame it was given.
#include "host/frame_presenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kit_fixture.h"
#include "music/music_player.h"
#include "vga/monitor.h"
#include "vga/vga_model.h"
#include "video/vga_display.h"

namespace {

using platform::TimeNs;
using namespace kit_test;

struct FrameSample {
    TimeNs retrace_ns = 0;  // the clock when presentFrame returned
    uint32_t position = 0;
    uint32_t row = 0;
    int32_t frames = 0;  // frameCount after the poll

    bool operator==(const FrameSample&) const = default;
};

// Forwards composed frames to a presenter.
class PresenterSink final : public platform::MonitorSink {
  public:
    explicit PresenterSink(platform::FramePresenter& presenter) : presenter_(presenter) {}
    void onGraphicsMode(bool) override {}
    void onFrame(const platform::MonitorPicture& picture) override { presenter_.submit(picture); }

  private:
    platform::FramePresenter& presenter_;
};

// What the slow host showed: the retrace time of each presented frame.
struct Shown {
    std::mutex mutex;
    std::vector<TimeNs> retrace_ns;
};

class FramePresenterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        freshMachine();
        platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, offlineSettings());
        writeSong(dir_.path() / "DEMO.XM", TestSong{{16, 16}, {0, 1}, 0, 3, 125});
    }
    void TearDown() override { platform::kitHostReset(); }

    // The frame loop's display and song calls, `frames` times, with a
    // different picture every frame (the whole frame buffer in another
    // colour) so that every frame is new to show.
    static std::vector<FrameSample> runFrames(int frames) {
        EXPECT_TRUE(startMusicSystem());
        startSong();
        setVideoMode(0x13);
        setTiming60Hz();
        std::vector<FrameSample> samples;
        for (int i = 0; i < frames; ++i) {
            std::memset(FrameBuffer, (i % 15) + 1, kFrameBufferBytes);
            presentFrame();
            const TimeNs retrace_ns = platform::machineClock().now_ns();
            pollPlayStatus();
            samples.push_back(FrameSample{retrace_ns, PlayStatus.songPosition, PlayStatus.row,
                                          frameCount.load()});
        }
        stopMusicSystem();
        return samples;
    }

    WorkDir dir_;
};

TEST_F(FramePresenterTest, ABlockingPresentLeavesTheFramesAndTheSongOnSchedule) {
    constexpr int kFrames = 240;  // 4 seconds of the display, two passes of the song
    const int32_t count_before = frameCount.load();
    const std::vector<FrameSample> alone = runFrames(kFrames);

    SetUp();
    frameCount.store(count_before);
    Shown shown;
    platform::FramePresenter::Hooks hooks;
    hooks.present = [&shown](const platform::MonitorPicture& picture) {
        {
            std::lock_guard lock(shown.mutex);
            shown.retrace_ns.push_back(picture.retrace_start_ns);
        }
        // The host's present waits for its vertical blank: 30 ms, on this thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    std::vector<FrameSample> presented;
    TimeNs last_retrace_ns = 0;
    {
        platform::FramePresenter presenter(std::move(hooks));
        PresenterSink sink(presenter);
        platform::attachMonitorSink(&sink);
        presented = runFrames(kFrames);
        platform::detachMonitorSink(&sink);
        last_retrace_ns = platform::vga::nextRetraceStartNs(presented.back().retrace_ns - 1);
        presenter.flush();
    }

    // Frame by frame the same times, positions, rows and frame counts.
    ASSERT_EQ(presented.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(presented[i], alone[i]) << "frame " << i;
    // On the display's schedule: one retrace period apart, to the nanosecond
    // of the beam's rounding.
    const double period_ns = 1e9 / platform::vga::currentTiming().frame_rate_hz;
    for (size_t i = 1; i < presented.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(presented[i].retrace_ns - presented[i - 1].retrace_ns),
                    period_ns, 1.0)
            << "frame " << i;
    }
    // The song moved on as it does without the presenter: it reached its
    // second pattern and came round again.
    EXPECT_EQ(presented.back().position, alone.back().position);

    // The slow host showed frames in order, never an older one after a newer,
    // and the last composed frame in the end.
    std::lock_guard lock(shown.mutex);
    ASSERT_FALSE(shown.retrace_ns.empty());
    for (size_t i = 1; i < shown.retrace_ns.size(); ++i)
        EXPECT_GT(shown.retrace_ns[i], shown.retrace_ns[i - 1]);
    EXPECT_EQ(shown.retrace_ns.back(), last_retrace_ns);
}

// A frame equal to the one before is not presented again; a repaint shows
// the last one once more.
TEST(FramePresenter, EqualFramesAreShownOnceAndARepaintShowsTheLastAgain) {
    std::mutex mutex;
    std::vector<uint32_t> shown;
    platform::FramePresenter::Hooks hooks;
    hooks.present = [&](const platform::MonitorPicture& picture) {
        std::lock_guard lock(mutex);
        shown.push_back(picture.pixels_xrgb.front());
    };
    platform::FramePresenter presenter(std::move(hooks));
    platform::MonitorPicture picture;
    picture.width_px = 2;
    picture.height_px = 1;
    struct Step {
        uint32_t pixel;  // 0: a repaint instead of a frame
        std::vector<uint32_t> shown_after;
    };
    const Step steps[] = {
        {7, {7}}, {7, {7}}, {8, {7, 8}}, {8, {7, 8}}, {0, {7, 8, 8}}, {7, {7, 8, 8, 7}},
    };
    for (const Step& step : steps) {
        if (step.pixel == 0) {
            presenter.repaint();
        } else {
            picture.pixels_xrgb = {step.pixel, step.pixel};
            presenter.submit(picture);
        }
        presenter.flush();
        std::lock_guard lock(mutex);
        EXPECT_EQ(shown, step.shown_after) << "after pixel " << step.pixel;
    }
}

}  // namespace
