// The recorder's pieces: slotting display frames into the video's fixed
// rate, nearest scaling, the PNG encoder (decoded by stb_image), the child
// process and the frame writer thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>

#include "recorder/recorder_testing.h"
#include "support/temp_folder.h"

namespace {

using namespace platform;

// The VGA's frame periods: 525 and 449 lines of 800 dots at 25.175 MHz.
constexpr double kDemoPeriodNs = 800.0 * 525.0 / 25.175e6 * 1e9;
// 359,200 dots at 25.175 MHz take about 14.27 ms, or roughly 70.09 frames a second. That is faster
// than the 59.94 Hz video, so some of these frames have to go without a slot.
constexpr double kLoadingPeriodNs = 800.0 * 449.0 / 25.175e6 * 1e9;

// One steady stream of display frames, with the bounds that a single slotsBefore() call must stay
// within once the first frame has been shown.
struct SlotCase {
    const char* name;
    double period_ns;
    int frames;
    int64_t fewest_per_frame;  // slots emitted at each frame after the first
    int64_t most_per_frame;
};
void PrintTo(const SlotCase& c, std::ostream* out) {
    *out << c.name;
}

// A demo frame lasts 16.683217 ms and a video slot 16.683333 ms, so after 7000 frames the two are
// only about 0.8 ms apart and the count stays at one. A loading frame is worth about 0.855 of a
// slot, so roughly one in seven gets none. Two demo periods cover two slots.
const SlotCase kSlotCases[] = {
    {"demo_59_94_hz_maps_one_to_one", kDemoPeriodNs, 7000, 1, 1},
    {"loading_70_hz_is_thinned", kLoadingPeriodNs, 700, 0, 1},
    {"slow_30_hz_passes_repeat", kDemoPeriodNs * 2.0, 600, 2, 2},
};

class Slotting : public testing::TestWithParam<SlotCase> {};

// Plays the frames in time order and adds up what the slotter returns. The result of a call is the
// number of slots that have come due since the previous call, not a running total, which is why
// the sum can be checked against the length of the run.
TEST_P(Slotting, EachFrameGetsTheSlotsOfItsTime) {
    const SlotCase& c = GetParam();
    rec::FrameSlotter slotter;
    // Slot 0 starts at time 0, which is not before time 0, so the first frame finds nothing to
    // fill.
    int64_t total = slotter.slotsBefore(0);
    EXPECT_EQ(total, 0) << "nothing before the first frame";
    for (int k = 1; k < c.frames; ++k) {
        const int64_t n = slotter.slotsBefore(static_cast<TimeNs>(k * c.period_ns));
        ASSERT_GE(n, c.fewest_per_frame) << "frame " << k;
        ASSERT_LE(n, c.most_per_frame) << "frame " << k;
        total += n;
    }
    // The end is where the next frame would have started. Without slotsUntilEnd() the last frame
    // would never get its slots and the video would be one frame period short.
    const TimeNs end = static_cast<TimeNs>(c.frames * c.period_ns);
    total += slotter.slotsUntilEnd(end);
    // The video lasts as long as the run, at 60000/1001 frames a second.
    const double expected = static_cast<double>(end) * 60000.0 / 1001.0 / 1e9;
    // The end may fall inside a slot, so the count can differ from the exact quotient by a
    // fraction. The 700 loading frames last 9.9877 s, or 598.66 slots; slots 0 to 598 start before
    // that, which makes 599.
    EXPECT_NEAR(static_cast<double>(total), expected, 1.0);
    EXPECT_EQ(slotter.slotsEmitted(), total);
}

INSTANTIATE_TEST_SUITE_P(Rates, Slotting, testing::ValuesIn(kSlotCases),
                         [](const testing::TestParamInfo<SlotCase>& param_info) {
                             return param_info.param.name;
                         });

// One slot is 1001/60000 s, or 16683333.33 ns, which is no whole number. The start has to be
// worked out from the slot's index, because adding up a rounded period would drift. Slots 3 and
// 60000 are chosen because their starts are whole: 50.05 ms and 1001 s.
TEST(Slotting, SlotStartsFollowTheVideoRateExactly) {
    EXPECT_EQ(rec::videoSlotStartNs(0), 0);
    EXPECT_EQ(rec::videoSlotStartNs(60000), TimeNs{1001} * kNsPerSecond);
    EXPECT_EQ(rec::videoSlotStartNs(3), 50050000);
}

TEST(Slotting, AnEndAtTheSameTimeAddsNothing) {
    rec::FrameSlotter slotter;
    slotter.slotsBefore(0);
    // A slot counts only if it starts before the end. Slot 0 starts at 0, so an end at 0 leaves it
    // out and an end 1 ns later takes it in; asking again for the same end finds it already
    // emitted.
    EXPECT_EQ(slotter.slotsUntilEnd(0), 0);
    EXPECT_EQ(slotter.slotsUntilEnd(1), 1);
    EXPECT_EQ(slotter.slotsUntilEnd(1), 0);
}

// A picture size in pixels, shared by the scaling tests and the PNG tests.
struct ScaleCase {
    int src_w;
    int src_h;
};
void PrintTo(const ScaleCase& c, std::ostream* out) {
    *out << c.src_w << "x" << c.src_h;
}

class Scaling : public testing::TestWithParam<ScaleCase> {};

// Gives the source pixels values that hold their own position, so that an output pixel tells which
// source pixel it was copied from.
TEST_P(Scaling, NearestSourcePixelForEveryOutputPixel) {
    const ScaleCase& c = GetParam();
    std::vector<uint32_t> src(static_cast<size_t>(c.src_w) * c.src_h);
    for (int y = 0; y < c.src_h; ++y) {
        for (int x = 0; x < c.src_w; ++x)
            src[static_cast<size_t>(y) * c.src_w + x] = static_cast<uint32_t>(y << 12 | x);
    }
    // An output pixel that the scaler skips keeps this fill, whose low 12 bits read as column
    // 3823. No source here is that wide, so the comparison fails.
    std::vector<uint32_t> dst(static_cast<size_t>(rec::kOutputWidthPx) * rec::kOutputHeightPx,
                              0xDEADBEEF);
    rec::scaleNearest(src.data(), c.src_w, c.src_h, dst.data(), rec::kOutputWidthPx,
                      rec::kOutputHeightPx);
    // Looking at a sample of the pixels keeps the largest sizes quick. The steps of 7 and 5 do not
    // land on the last row or column, so the last pixel is checked by itself below.
    for (int y = 0; y < rec::kOutputHeightPx; y += 7) {
        for (int x = 0; x < rec::kOutputWidthPx; x += 5) {
            const uint32_t v = dst[static_cast<size_t>(y) * rec::kOutputWidthPx + x];
            const int sx = static_cast<int>(v & 0xFFF), sy = static_cast<int>(v >> 12);
            // The source pixel whose span covers the output pixel's left/top edge.
            EXPECT_EQ(sx, x * c.src_w / rec::kOutputWidthPx) << x << "," << y;
            // The division rounds down. From 320 columns to 960, output columns 3 to 5 all show
            // source column 1; from 1920 columns, output column 5 shows source column 10 and the
            // odd ones are passed over.
            EXPECT_EQ(sy, y * c.src_h / rec::kOutputHeightPx) << x << "," << y;
        }
    }
    // The bottom right corner is where an index past the source would show first. From 320x200 it
    // must be column 959 * 320 / 960 = 319 and row 719 * 200 / 720 = 199.
    const uint32_t last = dst.back();
    EXPECT_EQ(static_cast<int>(last & 0xFFF),
              (rec::kOutputWidthPx - 1) * c.src_w / rec::kOutputWidthPx);
    EXPECT_EQ(static_cast<int>(last >> 12),
              (rec::kOutputHeightPx - 1) * c.src_h / rec::kOutputHeightPx);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Scaling,
                         testing::Values(ScaleCase{1, 1}, ScaleCase{320, 200}, ScaleCase{736, 480},
                                         ScaleCase{960, 720}, ScaleCase{1920, 1440}),
                         [](const testing::TestParamInfo<ScaleCase>& param_info) {
                             return std::to_string(param_info.param.src_w) + "x" +
                                    std::to_string(param_info.param.src_h);
                         });

// A null source of size 0x0 must be neither read nor divided by, and the old contents of the
// output must be overwritten. The frame writer is given such a picture further down.
TEST(Scaling, NoPictureGivesBlack) {
    std::vector<uint32_t> dst(16, 0xFFFFFFFF);
    rec::scaleNearest(nullptr, 0, 0, dst.data(), 4, 4);
    for (uint32_t v : dst) EXPECT_EQ(v, 0u);
}

class Png : public testing::TestWithParam<ScaleCase> {};

// Encodes a picture and has an independent decoder read it back, so the test does not depend on
// which filters or compression the encoder picks.
TEST_P(Png, StbImageDecodesTheSamePixels) {
    const ScaleCase& c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.src_w));
    std::vector<uint32_t> pixels(static_cast<size_t>(c.src_w) * c.src_h);
    // One stretch of 40 pixels in three has a single colour and the other two are noise, so the
    // encoder meets data that packs well and data that does not. The seed is the width, which
    // makes a failure repeatable.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i / 40) % 3 == 0 ? 0x00123456u : (random() & 0xFFFFFF);
    const std::vector<uint8_t> png = rec::encodePng(pixels.data(), c.src_w, c.src_h);
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 3),
        stbi_image_free);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, c.src_w);
    ASSERT_EQ(h, c.src_h);
    // The decoder reports the channels stored in the file here, not the 3 that were asked for, so
    // this shows that the PNG has no alpha channel.
    EXPECT_EQ(channels, 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t got = static_cast<uint32_t>(decoded.get()[i * 3]) << 16 |
                             static_cast<uint32_t>(decoded.get()[i * 3 + 1]) << 8 |
                             decoded.get()[i * 3 + 2];
        ASSERT_EQ(got, pixels[i] & 0xFFFFFF) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Png,
                         testing::Values(ScaleCase{1, 1}, ScaleCase{37, 11}, ScaleCase{960, 720}),
                         [](const testing::TestParamInfo<ScaleCase>& param_info) {
                             return std::to_string(param_info.param.src_w) + "x" +
                                    std::to_string(param_info.param.src_h);
                         });

// A scaled-up frame repeats rows and pixels, which the encoder filters
// differently from rows of their own.
TEST(Png, ScaledUpFramesRoundTrip) {
    std::mt19937 random(9);
    std::vector<uint32_t> small(320 * 200);
    for (uint32_t& v : small) v = random() & 0xFFFFFF;
    std::vector<uint32_t> frame(static_cast<size_t>(rec::kOutputWidthPx) * rec::kOutputHeightPx);
    // Going from 320x200 to 960x720 shows a source pixel 3 times across and a source row 3 or 4
    // times down, since 720 / 200 is 3.6.
    rec::scaleNearest(small.data(), 320, 200, frame.data(), rec::kOutputWidthPx,
                      rec::kOutputHeightPx);
    const std::vector<uint8_t> png =
        rec::encodePng(frame.data(), rec::kOutputWidthPx, rec::kOutputHeightPx);
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 3),
        stbi_image_free);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    for (size_t i = 0; i < frame.size(); ++i) {
        const uint32_t got = static_cast<uint32_t>(decoded.get()[i * 3]) << 16 |
                             static_cast<uint32_t>(decoded.get()[i * 3 + 1]) << 8 |
                             decoded.get()[i * 3 + 2];
        ASSERT_EQ(got, frame[i]) << "pixel " << i;
    }
}

// A program to start and how it should end. The status is looked at only when the program starts,
// and error_part only when it does not.
struct ChildCase {
    const char* name;
    std::vector<std::string> argv;
    bool spawns;
    int status;
    const char* error_part;
};
void PrintTo(const ChildCase& c, std::ostream* out) {
    *out << c.name;
}

class Child : public testing::TestWithParam<ChildCase> {};

TEST_P(Child, SpawnsAndReportsItsEnd) {
    const ChildCase& c = GetParam();
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    // The false asks for no pipe to the child's standard input. A program that cannot be found has
    // to fail in this call, with a message, and not later as an odd exit status.
    ASSERT_EQ(rec::spawnChild(c.argv, dir / "log", false, child, error), c.spawns) << error;
    if (!c.spawns) {
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(rec::finishChild(child), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Child,
    testing::Values(
        ChildCase{"succeeds", {"true"}, true, 0, ""}, ChildCase{"fails", {"false"}, true, 1, ""},
        ChildCase{
            "missing", {"no-such-program-for-the-recorder"}, false, 0, "was not found on the PATH"},
        ChildCase{"no_program", {}, false, 0, "no program"}),
    [](const testing::TestParamInfo<ChildCase>& param_info) { return param_info.param.name; });

TEST(Child, ArgumentsReachTheProgramUnchangedAndItsOutputGoesToTheLog) {
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    // Shell characters in an argument are just characters: no shell runs.
    ASSERT_TRUE(rec::spawnChild({"echo", "first; echo $HOME `id` > x", "second"}, dir / "log",
                                false, child, error));
    EXPECT_EQ(rec::finishChild(child), 0);
    // The program echo joins its arguments with one space, so the line shows both arguments in
    // order.
    EXPECT_EQ(rec::lastLine(dir / "log"), "first; echo $HOME `id` > x second");
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(Child, ThePipeFeedsStandardInputUntilClosed) {
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    ASSERT_TRUE(rec::spawnChild({"cat"}, dir / "log", true, child, error)) << error;
    const std::string text = "one\ntwo\n\n";
    ASSERT_TRUE(rec::writeAll(child.stdin_fd, text.data(), text.size()));
    // The test never closes stdin_fd itself. finishChild() has to close it before waiting, because
    // cat runs until its input ends and the wait would otherwise last for ever.
    EXPECT_EQ(rec::finishChild(child), 0);
    EXPECT_EQ(rec::lastLine(dir / "log"), "two");
}

TEST(Child, WritingToAChildThatHasEndedFailsWithoutKillingUs) {
    ::signal(SIGPIPE, SIG_IGN);
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    ASSERT_TRUE(rec::spawnChild({"true"}, dir / "log", true, child, error)) << error;
    int status = 0;
    // Waiting here makes sure the child has ended before the write, so the pipe has lost its
    // reader. With SIGPIPE ignored, such a write returns an error instead of ending the test
    // program.
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    // The child has been waited for already, so its pid must not be used again. With -1 there is
    // no exit status left to collect, and finishChild() answers -1.
    child.pid = -1;
    std::vector<uint8_t> block(1 << 20, 1);
    EXPECT_FALSE(rec::writeAll(child.stdin_fd, block.data(), block.size()));
    EXPECT_EQ(rec::finishChild(child), -1);
}

TEST(Child, AChildEndedByASignalGivesMinusOne) {
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    ASSERT_TRUE(rec::spawnChild({"sleep", "30"}, dir / "log", false, child, error)) << error;
    // The signal is only sent here; finishChild() does the waiting. A child ended by a signal has
    // no exit status, so -1 keeps it apart from a program that returned 0 or 1.
    kill(child.pid, SIGKILL);
    EXPECT_EQ(rec::finishChild(child), -1);
}

TEST(LastLine, SkipsBlankLinesAndAMissingFileIsEmpty) {
    support::TempFolder dir;
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // lastLine() reads it. The spaces and the carriage return after "last one" must be trimmed,
    // and a line of spaces counts as blank.
    std::ofstream(dir / "log") << "first\nlast one  \r\n\n   \n";
    EXPECT_EQ(rec::lastLine(dir / "log"), "last one");
    EXPECT_EQ(rec::lastLine(dir / "none"), "");
}

// Pushes pictures with a number of copies and records what the consumer receives: a missing
// picture comes out as a black frame, and a count of 0 hands over nothing.
TEST(FrameWriter, HandsOverEveryCopyScaledInOrder) {
    std::vector<uint32_t> seen;  // the top-left pixel of each frame
    rec::FrameWriter writer([&seen](const std::vector<uint32_t>& scaled) {
        EXPECT_EQ(scaled.size(), static_cast<size_t>(rec::kOutputWidthPx) * rec::kOutputHeightPx);
        seen.push_back(scaled.front());
        return true;
    });
    auto red = std::make_shared<const std::vector<uint32_t>>(4, 0xFF0000u);
    auto green = std::make_shared<const std::vector<uint32_t>>(4, 0x00FF00u);
    writer.push({nullptr, 0, 0}, 1);
    writer.push({red, 2, 2}, 3);
    writer.push({green, 2, 2}, 0);
    writer.push({green, 2, 2}, 2);
    // The list and the count are read only after close(), which must first hand over what is still
    // queued. The copies add up to 1 + 3 + 0 + 2 = 6.
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0xFF0000, 0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00}));
    EXPECT_EQ(writer.framesWritten(), 6);
}

// The consumer accepts the first frame and refuses the second. The later pushes must still return,
// since a push that waited for room after the failure would hang the loop.
TEST(FrameWriter, AFailedConsumerIsReportedAndGetsNoMore) {
    int calls = 0;
    rec::FrameWriter writer([&calls](const std::vector<uint32_t>&) { return ++calls < 2; }, 2);
    auto grey = std::make_shared<const std::vector<uint32_t>>(1, 0x808080u);
    for (int i = 0; i < 20; ++i) writer.push({grey, 1, 1}, 1);
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(calls, 2);
    // The refused frame does not count as written, so two calls make one frame.
    EXPECT_EQ(writer.framesWritten(), 1);
}

}  // namespace
