// The recorder's pieces: slotting display frames into the video's fixed
// rate, nearest scaling, the PNG encoder (decoded by stb_image), the child
// process and the frame writer thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "recorder/recorder_testing.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "vga/monitor_scale.h"

namespace {

using namespace platform;

// The VGA's frame periods: 525 and 449 lines of 800 dots at 25.175 MHz.
constexpr double kDemoPeriodNs = 800.0 * 525.0 / 25.175e6 * 1e9;
// Each loading frame lasts about 14.27 ms (70.09 Hz), shorter than the 16.68 ms video slot, so
// some of its frames get no slot.
constexpr double kLoadingPeriodNs = 800.0 * 449.0 / 25.175e6 * 1e9;

// One display rate run through the slotter. The two bounds hold for every frame after the first,
// so equal bounds demand a perfectly even cadence.
struct SlotCase {
    const char* name;
    double period_ns;
    int frames;
    int64_t fewest_per_frame;  // slots emitted at each frame after the first
    int64_t most_per_frame;
};
// googletest finds this overload by argument lookup and prints the case's name in failures instead
// of the struct's raw bytes.
void PrintTo(const SlotCase& c, std::ostream* out) {
    *out << c.name;
}

// A video slot lasts 1001/60000 s, about 16683333 ns, and a demo frame about 117 ns less. Over
// 7000 frames that adds up to some 0.8 ms, far below one slot, so one slot for each frame holds
// all the way. At the loading rate 700 frames last about 9.99 s and share roughly 599 slots, so
// about a hundred frames get none.
const SlotCase kSlotCases[] = {
    {"demo_59_94_hz_maps_one_to_one", kDemoPeriodNs, 7000, 1, 1},
    {"loading_70_hz_is_thinned", kLoadingPeriodNs, 700, 0, 1},
    {"slow_30_hz_passes_repeat", kDemoPeriodNs * 2.0, 600, 2, 2},
};

class Slotting : public testing::TestWithParam<SlotCase> {};

// Plays a whole run through one slotter, which keeps count between calls: each call returns only
// the slots that have become due since the call before, so the returned numbers are summed here.
TEST_P(Slotting, EachFrameGetsTheSlotsOfItsTime) {
    const SlotCase& c = GetParam();
    rec::FrameSlotter slotter;
    int64_t total = slotter.slotsBefore(0);
    EXPECT_EQ(total, 0) << "nothing before the first frame";
    // Starts at 1 because frame 0 was already handed over above, at time 0. Times are computed as
    // k times the period rather than summed, so rounding to whole nanoseconds does not build up.
    for (int k = 1; k < c.frames; ++k) {
        const int64_t n = slotter.slotsBefore(static_cast<TimeNs>(k * c.period_ns));
        ASSERT_GE(n, c.fewest_per_frame) << "frame " << k;
        ASSERT_LE(n, c.most_per_frame) << "frame " << k;
        total += n;
    }
    // The end is one period after the start of the last frame, so that the last frame also gets
    // its time on screen.
    const TimeNs end = static_cast<TimeNs>(c.frames * c.period_ns);
    total += slotter.slotsUntilEnd(end);
    // The video lasts as long as the run, at 60000/1001 frames a second.
    const double expected = static_cast<double>(end) * 60000.0 / 1001.0 / 1e9;
    // Slots are whole, so the count may differ from the exact length by up to one. For the demo
    // rate the exact length is about 6999.95 slots.
    EXPECT_NEAR(static_cast<double>(total), expected, 1.0);
    EXPECT_EQ(slotter.slotsEmitted(), total);
}

// The generator's results become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rates, Slotting, testing::ValuesIn(kSlotCases),
                         [](const testing::TestParamInfo<SlotCase>& param_info) {
                             return param_info.param.name;
                         });

// One slot is 16683333 and a third nanoseconds, so a start has to be computed from the slot's
// number. Adding up rounded periods would give 50049999 for slot 3 instead of 50050000, and be
// 20000 ns short at slot 60000.
TEST(Slotting, SlotStartsFollowTheVideoRateExactly) {
    EXPECT_EQ(rec::videoSlotStartNs(0), 0);
    EXPECT_EQ(rec::videoSlotStartNs(60000), TimeNs{1001} * kNsPerSecond);
    EXPECT_EQ(rec::videoSlotStartNs(3), 50050000);
}

// Slot 0 starts at time 0 and belongs to the video only if the run goes on past that moment: an
// end at 0 gives nothing, an end at 1 ns gives slot 0. Asking again for the same end must not give
// it twice.
TEST(Slotting, AnEndAtTheSameTimeAddsNothing) {
    rec::FrameSlotter slotter;
    slotter.slotsBefore(0);
    EXPECT_EQ(slotter.slotsUntilEnd(0), 0);
    EXPECT_EQ(slotter.slotsUntilEnd(1), 1);
    EXPECT_EQ(slotter.slotsUntilEnd(1), 0);
}

// The size of a picture for the encoder tests; the pixels are made from it in the test.
struct ScaleCase {
    int src_w;
    int src_h;
};
void PrintTo(const ScaleCase& c, std::ostream* out) {
    *out << c.src_w << "x" << c.src_h;
}

class Png : public testing::TestWithParam<ScaleCase> {};

// Encodes a picture and lets an independent decoder read it back, so an error in the filtering,
// the compression or the chunk checksums cannot be hidden by a matching error in a decoder of our
// own.
TEST_P(Png, StbImageDecodesTheSamePixels) {
    const ScaleCase& c = GetParam();
    // Seeded from the width, so each size gets the same pixels on every run and a failure can be
    // repeated.
    std::mt19937 random(static_cast<unsigned>(c.src_w));
    std::vector<uint32_t> pixels(static_cast<size_t>(c.src_w) * c.src_h);
    // Runs of 40 pixels: the first of every three is one flat colour, the other two are noise. The
    // encoder so meets both data that compresses well and data that hardly does, within one
    // picture.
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
    // The decoder is asked for 3 channels, but this value is what the file itself holds: RGB
    // without alpha.
    EXPECT_EQ(channels, 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t got = static_cast<uint32_t>(decoded.get()[i * 3]) << 16 |
                             static_cast<uint32_t>(decoded.get()[i * 3 + 1]) << 8 |
                             decoded.get()[i * 3 + 2];
        ASSERT_EQ(got, pixels[i] & 0xFFFFFF) << "pixel " << i;
    }
}

// A single pixel, an odd size whose rows do not line up with the 40 pixel runs, and a large frame.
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
    MonitorScaler scaler;
    // Scaling from 320x200 is what makes the repeated pixels and rows; the noise in the small
    // picture keeps neighbouring source pixels different.
    scaler.scale(small.data(), 320, 200, frame.data(), rec::kOutputWidthPx, rec::kOutputHeightPx);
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
        // Compared without a mask: the source pixels have a clear top byte and nearest scaling
        // only copies them, so the frame has none to lose.
        ASSERT_EQ(got, frame[i]) << "pixel " << i;
    }
}

// The video encoder's input: BT.601 in the 16-235 range, chroma from the
// mean of each 2x2 block.
TEST(Yuv420, ColoursAndTheirChromaMeans) {
    // The expected bytes are exact and so pin the converter's rounding as well. Red's luma by the
    // unrounded formula is 81.48 and green's 144.55, yet 82 and 144 are expected here: a change in
    // the arithmetic needs new values.
    struct ColourCase {
        uint32_t xrgb;
        uint8_t y, u, v;
    };
    for (const ColourCase& c :
         {ColourCase{0x000000, 16, 128, 128}, ColourCase{0xFFFFFF, 235, 128, 128},
          ColourCase{0xFF0000, 82, 90, 240}, ColourCase{0x00FF00, 144, 54, 34},
          ColourCase{0x0000FF, 41, 240, 110}}) {
        std::vector<uint8_t> yuv;
        const std::vector<uint32_t> flat(4 * 2, c.xrgb);
        rec::xrgbToYuv420(flat.data(), 4, 2, yuv);
        // 4x2 pixels give 8 luma bytes, then 2 of U, then 2 of V, one for each 2x2 block. That
        // puts the first U at index 8 and the first V at index 10.
        ASSERT_EQ(yuv.size(), 12u);
        EXPECT_EQ(yuv[0], c.y) << std::hex << c.xrgb;
        EXPECT_EQ(yuv[8], c.u) << std::hex << c.xrgb;
        EXPECT_EQ(yuv[10], c.v) << std::hex << c.xrgb;
    }
    // Half black, half white in one block: the chroma of mid grey, each luma its own.
    std::vector<uint8_t> yuv;
    const std::vector<uint32_t> block = {0xFFFFFF, 0x000000, 0x000000, 0xFFFFFF};
    rec::xrgbToYuv420(block.data(), 2, 2, yuv);
    // Four luma bytes in row order, then one U and one V. A grey has neutral chroma, 128, whatever
    // its brightness.
    EXPECT_EQ(yuv, (std::vector<uint8_t>{235, 16, 16, 235, 128, 128}));
}

// A large frame is converted in strips on threads: every row pair comes out
// as it does converted on its own.
TEST(Yuv420, ALargeFrameInStripsIsTheSameAsRowByRow) {
    constexpr int kW = 1440, kH = 1080;
    std::mt19937 random(5);
    std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
    for (uint32_t& v : frame) v = random() & 0xFFFFFF;
    std::vector<uint8_t> whole;
    rec::xrgbToYuv420(frame.data(), kW, kH, whole);
    const size_t luma = static_cast<size_t>(kW) * kH;
    // Steps by two because a chroma row is the mean of two pixel rows; a single row has no chroma
    // of its own.
    for (int y = 0; y < kH; y += 2) {
        std::vector<uint8_t> pair;
        rec::xrgbToYuv420(&frame[static_cast<size_t>(y) * kW], kW, 2, pair);
        const size_t row = static_cast<size_t>(y) * kW;
        ASSERT_TRUE(std::equal(pair.begin(), pair.begin() + 2 * kW, whole.begin() + row)) << y;
        // Chroma rows are half as long and half as many. For y = 2 the luma starts at 2880 and the
        // chroma 720 bytes into each chroma plane.
        const size_t chroma = static_cast<size_t>(y / 2) * (kW / 2);
        ASSERT_TRUE(std::equal(pair.begin() + 2 * kW, pair.begin() + 2 * kW + kW / 2,
                               whole.begin() + luma + chroma))
            << y;
        // The V plane follows the U plane, which takes a quarter of the luma's size: 1555200 / 4 =
        // 388800 bytes.
        ASSERT_TRUE(std::equal(pair.begin() + 2 * kW + kW / 2, pair.end(),
                               whole.begin() + luma + luma / 4 + chroma))
            << y;
    }
}

// A folder capture's encoder goes from one picture to the next, also of
// another size, keeping its buffers; each file is whole and says its
// pixel aspect when the pixels are not square.
TEST(Png, OneEncoderForManyPicturesAndThePixelAspectInTheFile) {
    // Lives outside the loop on purpose: bytes left over from an earlier picture are what this
    // test would catch.
    rec::PngEncoder encoder;
    struct Picture {
        int w, h;
        uint32_t aspect_x, aspect_y;
    };
    // Large, small, then large again, so the buffers have to serve a smaller picture and then a
    // bigger one. Only the last has pixels that are not square.
    for (const Picture& p :
         {Picture{64, 48, 1, 1}, Picture{13, 7, 1, 1}, Picture{64, 48, 40, 41}}) {
        std::vector<uint32_t> pixels(static_cast<size_t>(p.w) * p.h);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
        // Taken by reference, so it is read only within this round, before the encoder goes on to
        // the next picture.
        const std::vector<uint8_t>& png =
            encoder.encode(pixels.data(), p.w, p.h, p.aspect_x, p.aspect_y);
        int w = 0, h = 0, channels = 0;
        std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
            stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 3),
            stbi_image_free);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        ASSERT_EQ(w, p.w);
        ASSERT_EQ(h, p.h);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint32_t got = static_cast<uint32_t>(decoded.get()[i * 3]) << 16 |
                                 static_cast<uint32_t>(decoded.get()[i * 3 + 1]) << 8 |
                                 decoded.get()[i * 3 + 2];
            ASSERT_EQ(got, pixels[i]) << "pixel " << i;
        }
        // pHYs: pixels per unit across, then down (a wide pixel: fewer across).
        const std::string bytes(png.begin(), png.end());
        // The chunk stands before the compressed pixels by the PNG standard, so the first match is
        // the chunk itself and not a chance run of pixel data.
        const size_t at = bytes.find("pHYs");
        // Square pixels are the default for a reader, so such a file carries no chunk at all.
        if (p.aspect_x == p.aspect_y) {
            EXPECT_EQ(at, std::string::npos);
            continue;
        }
        ASSERT_NE(at, std::string::npos);
        // PNG stores its numbers with the highest byte first.
        auto big32 = [&](size_t i) {
            return static_cast<uint32_t>(png[i]) << 24 | static_cast<uint32_t>(png[i + 1]) << 16 |
                   static_cast<uint32_t>(png[i + 2]) << 8 | png[i + 3];
        };
        // The data starts right after the four letters of the type. Density is the inverse of
        // size: pixels of aspect 40:41 are narrow, so 41 fit across where 40 fit down.
        EXPECT_EQ(big32(at + 4), p.aspect_y);
        EXPECT_EQ(big32(at + 8), p.aspect_x);
    }
}

// Frames written by the workers: every one, in order, each with its own
// pixels, and a folder that cannot be written is reported with the file.
TEST(PngFolder, EveryFrameIsWrittenUnderItsNumber) {
    support::TempFolder dir;
    constexpr int kFrames = 40;
    {
        rec::PngFolderWriter pngs(dir.path(), 32, 24, 1, 1, 4);
        // Frame i is the flat colour (i, 3i, 5i). The largest value is 5 * 39 = 195, so no channel
        // overflows into the next and each frame has a colour of its own.
        for (int i = 0; i < kFrames; ++i)
            ASSERT_TRUE(
                pngs.add(std::vector<uint32_t>(32 * 24, static_cast<uint32_t>(i * 0x010305))));
        std::string why;
        // The folder is looked at only after this call, which waits for the frames still with the
        // workers.
        ASSERT_TRUE(pngs.finish(why)) << why;
    }
    std::vector<std::string> names = dir.names();
    // An exact count, so a temporary file left behind fails the test just as a missing frame does.
    ASSERT_EQ(names.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        char name[32];
        // Six digits with leading zeros make the order by name the order by number, which the
        // comparison by index relies on.
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        EXPECT_EQ(names[static_cast<size_t>(i)], name);
        int w = 0, h = 0, channels = 0;
        std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
            stbi_load((dir / name).c_str(), &w, &h, &channels, 3), stbi_image_free);
        ASSERT_NE(decoded, nullptr) << name;
        const uint32_t want = static_cast<uint32_t>(i * 0x010305);
        EXPECT_EQ(decoded.get()[0], (want >> 16) & 0xFF) << name;
        EXPECT_EQ(decoded.get()[1], (want >> 8) & 0xFF) << name;
        EXPECT_EQ(decoded.get()[2], want & 0xFF) << name;
    }
}

// A frame the same as the one before is not encoded again; its file has the
// bytes of the one before, also across workers.
TEST(PngFolder, AFrameTheSameAsTheOneBeforeGetsItsBytes) {
    support::TempFolder dir;
    {
        rec::PngFolderWriter pngs(dir.path(), 16, 8, 1, 1, 3);
        for (int i = 0; i < 12; ++i) {
            // Frames 1 to 3 repeat frame 0, 5 to 7 repeat 4, and 9 to 11 repeat 8. The writer is
            // told so by the flag; the pixels passed agree with it.
            const bool same = i % 4 != 0;  // frames 0, 4 and 8 are new
            ASSERT_TRUE(pngs.add(
                std::vector<uint32_t>(16 * 8, static_cast<uint32_t>((i / 4 + 1) * 0x203040)),
                same));
        }
        std::string why;
        ASSERT_TRUE(pngs.finish(why)) << why;
    }
    for (int i = 0; i < 12; ++i) {
        char name[32], first[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        // The whole division rounds down to the group's first frame: frame 7 gives 7 / 4 * 4 = 4.
        std::snprintf(first, sizeof first, "frame_%06d.png", i / 4 * 4);
        EXPECT_EQ(support::readFile(dir / name), support::readFile(dir / first)) << name;
        int w = 0, h = 0, channels = 0;
        std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
            stbi_load((dir / name).c_str(), &w, &h, &channels, 3), stbi_image_free);
        ASSERT_NE(decoded, nullptr) << name;
        // Equal bytes alone would also hold if every file came from one picture. The red values
        // 0x20, 0x40 and 0x60 show that each group kept its own.
        EXPECT_EQ(decoded.get()[0], (((i / 4 + 1) * 0x203040) >> 16) & 0xFF) << name;
    }
}

// The folder "gone" is never made, so every write fails. The writes happen on the workers, so the
// failure reaches the caller only later, through add or finish.
TEST(PngFolder, AFailedWriteIsReportedWithTheFileAndStopsTheRest) {
    support::TempFolder dir;
    rec::PngFolderWriter pngs(dir / "gone", 8, 8, 1, 1, 2);
    bool refused = false;
    // Stops at the first refused frame. Whether a refusal comes within these calls depends on the
    // threads' timing, so it is not checked; finish has to report the failure in either case.
    for (int i = 0; i < 50 && !refused; ++i) refused = !pngs.add(std::vector<uint32_t>(64, 0u));
    std::string why;
    EXPECT_FALSE(pngs.finish(why));
    // With more than one worker a later frame may fail first in time, yet the message has to name
    // frame 0.
    EXPECT_NE(why.find("frame_000000.png: "), std::string::npos) << why;
    EXPECT_TRUE(dir.names().empty());
}

// A program to start and what should come of it. The status counts only when it spawns, the error
// text only when it does not.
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
    // A program that cannot be found has to fail here, at the start, and not as a child that ends
    // with some status.
    ASSERT_EQ(rec::spawnChild(c.argv, false, child, error), c.spawns) << error;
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

// With sh -c the arguments after the script become $0, $1 and $2: here the folder and two texts.
// The script itself prints them, so the output shows what the program received.
TEST(Child, ArgumentsReachTheProgramUnchangedAndItsOutputComesBack) {
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    // Shell characters in an argument are just characters: no shell runs.
    ASSERT_TRUE(rec::spawnChild({"sh", "-c", "cd \"$0\" && echo \"$1\" \"$2\" && echo more >&2",
                                 dir.path().string(), "first; echo $HOME `id` > x", "second"},
                                false, child, error));
    EXPECT_EQ(rec::finishChild(child), 0);
    // Standard output and standard error come back together in the order written, so "more"
    // follows the first line.
    EXPECT_EQ(child.said(), "first; echo $HOME `id` > x second\nmore\n");
    // The script went into the folder first, so a shell that took the "> x" in the argument as a
    // redirection would have left the file here.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(Child, ThePipeFeedsStandardInputUntilClosed) {
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    ASSERT_TRUE(rec::spawnChild({"cat"}, true, child, error)) << error;
    const std::string text = "one\ntwo\n\n";
    ASSERT_TRUE(rec::writeAll(child.stdin_fd, text.data(), text.size()));
    // cat ends only when its input ends, so finishing has to close our end of the pipe before it
    // waits; the other order would hang for ever.
    EXPECT_EQ(rec::finishChild(child), 0);
    EXPECT_EQ(child.said(), text);
}

TEST(Child, WritingToAChildThatHasEndedFailsWithoutKillingUs) {
    ::signal(SIGPIPE, SIG_IGN);
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    ASSERT_TRUE(rec::spawnChild({"true"}, true, child, error)) << error;
    int status = 0;
    // Waits for the child here, so that its read end of the pipe is surely gone before the write.
    // Without this the write could win the race and succeed.
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    // The child is already reaped, so its number must not be waited for again; finishing then has
    // no status to give and returns -1.
    child.pid = -1;
    std::vector<uint8_t> block(1 << 20, 1);
    EXPECT_FALSE(rec::writeAll(child.stdin_fd, block.data(), block.size()));
    EXPECT_EQ(rec::finishChild(child), -1);
}

// Frames go into the encoder's pipe as their pages. What comes out is what
// was put in, in order, also when the pages are gone before the reader
// reads them and new ones (maybe at the same address) hold other bytes;
// where pages cannot go (a file) the bytes are copied.
struct SpliceCase {
    const char* name;
    bool into_pipe;
};
void PrintTo(const SpliceCase& c, std::ostream* out) {
    *out << c.name;
}

class Splice : public testing::TestWithParam<SpliceCase> {};

TEST_P(Splice, WhatArrivesIsWhatWasPutInAndInOrder) {
    support::TempFolder dir;
    int fds[2] = {-1, -1};  // read end, write end
    if (GetParam().into_pipe) {
        ASSERT_EQ(pipe(fds), 0);
    } else {
        const std::string path = (dir / "frames").string();
        fds[1] = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        // Opened a second time rather than duplicated: the reader so has its own position and
        // starts at the first byte.
        fds[0] = open(path.c_str(), O_RDONLY);
    }
    ASSERT_GE(fds[0], 0);
    ASSERT_GE(fds[1], 0);
    // Three frames of 4 pages and a bit each: 15 of the 16 pages a pipe
    // holds at first (each piece of a page takes one).
    constexpr size_t kFrameBytes = 4 * 4096 + 100;
    // All three frames go in before anything is read, on this one thread. Each takes 5 pipe pages,
    // so a fourth would need 20 of the 16 and block for ever.
    for (const char fill : {'a', 'b', 'c'}) {
        // The pages are released at the end of each round, while the pipe still holds the frame
        // unread; the next round may get the same memory and fills it with another letter.
        std::unique_ptr<rec::FramePages> pages = rec::FramePages::make(kFrameBytes);
        ASSERT_TRUE(pages);
        ASSERT_EQ(pages->size(), kFrameBytes);
        std::memset(pages->data(), fill, kFrameBytes);
        ASSERT_TRUE(rec::spliceAll(fds[1], *pages));
    }
    // Without closing the write end the read loop below would never see the end of a pipe.
    close(fds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(got, std::string(kFrameBytes, 'a') + std::string(kFrameBytes, 'b') +
                       std::string(kFrameBytes, 'c'));
}

const SpliceCase kSpliceCases[] = {{"into_a_pipe", true}, {"into_a_file_copied", false}};
INSTANTIATE_TEST_SUITE_P(Targets, Splice, testing::ValuesIn(kSpliceCases),
                         [](const testing::TestParamInfo<SpliceCase>& param_info) {
                             return param_info.param.name;
                         });

TEST(Splice, IntoAPipeNobodyReadsFailsWithoutKillingUs) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2] = {-1, -1};
    ASSERT_EQ(pipe(fds), 0);
    // With the only read end closed, a write gives EPIPE at once instead of waiting for room.
    close(fds[0]);
    std::unique_ptr<rec::FramePages> pages = rec::FramePages::make(4096);
    ASSERT_TRUE(pages);
    EXPECT_FALSE(rec::spliceAll(fds[1], *pages));
    // The caller can tell a reader that has gone from other failures, so errno has to survive the
    // call.
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

TEST(Child, AChildEndedByASignalGivesMinusOne) {
    support::TempFolder dir;
    rec::ChildProcess child;
    std::string error;
    ASSERT_TRUE(rec::spawnChild({"sleep", "30"}, false, child, error)) << error;
    // SIGKILL cannot be caught, so the child ends without an exit status of its own. The -1 stays
    // apart from real statuses, which are 0 to 255.
    kill(child.pid, SIGKILL);
    EXPECT_EQ(rec::finishChild(child), -1);
}

// Used on text with either kind of line end: the carriage return and the spaces after "last one"
// are cut off, and the line of three spaces counts as blank.
TEST(LastLine, SkipsBlankLinesAndNothingIsEmpty) {
    EXPECT_EQ(rec::lastLine("first\nlast one  \r\n\n   \n"), "last one");
    EXPECT_EQ(rec::lastLine("no line end"), "no line end");
    EXPECT_EQ(rec::lastLine(""), "");
}

TEST(FrameWriter, HandsOverEveryCopyScaledInOrder) {
    // Filled by the consumer on the writer's thread and read here only after close, so it needs no
    // lock.
    std::vector<uint32_t> seen;  // the top-left pixel of each frame
    rec::FrameWriter writer([&seen](const std::vector<uint32_t>& scaled, bool) {
        EXPECT_EQ(scaled.size(), static_cast<size_t>(rec::kOutputWidthPx) * rec::kOutputHeightPx);
        seen.push_back(scaled.front());
        return true;
    });
    auto red = std::make_shared<const std::vector<uint32_t>>(4, 0xFF0000u);
    auto green = std::make_shared<const std::vector<uint32_t>>(4, 0x00FF00u);
    // No picture yet still takes a slot in the video, and comes out as black. The second argument
    // is the number of copies: 1 + 3 + 0 + 2 gives the 6 frames, and the green pushed with 0
    // leaves no trace.
    writer.push({nullptr, 0, 0}, 1);
    writer.push({red, 2, 2}, 3);
    writer.push({green, 2, 2}, 0);
    writer.push({green, 2, 2}, 2);
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0xFF0000, 0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00}));
    EXPECT_EQ(writer.framesWritten(), 6);
}

// Of a picture that follows one of its size only the rows that differ are
// scaled again: what comes out is still the whole new picture, scaled.
TEST(FrameWriter, APictureChangedInABandComesOutWhole) {
    std::vector<std::vector<uint32_t>> seen;
    rec::FrameWriter writer([&seen](const std::vector<uint32_t>& scaled, bool) {
        seen.push_back(scaled);
        return true;
    });
    auto first = std::make_shared<std::vector<uint32_t>>(328 * 480);
    // Every fifth pixel is dark and the rest are white. A row of 328 is no multiple of 5, so the
    // dark pixels shift from row to row.
    for (size_t i = 0; i < first->size(); ++i) (*first)[i] = (i * 7 % 5) ? 0xFFFFFFu : 0x102030u;
    // A copy, not a change in place: the writer's thread may still be reading the first picture.
    auto second = std::make_shared<std::vector<uint32_t>>(*first);
    // Changes rows 200 to 216 only, with another colour in each column, so a row left out or
    // scaled to the wrong place differs from the reference.
    for (int y = 200; y < 217; ++y)
        for (int x = 0; x < 328; ++x) (*second)[static_cast<size_t>(y) * 328 + x] = 0x00FF00u + x;
    writer.push({first, 328, 480}, 1);
    writer.push({second, 328, 480}, 1);
    ASSERT_TRUE(writer.close());
    ASSERT_EQ(seen.size(), 2u);
    std::vector<uint32_t> whole(static_cast<size_t>(rec::kOutputWidthPx) * rec::kOutputHeightPx);
    MonitorScaler scaler;
    // The reference comes from a new scaler that has seen no earlier picture and so has to scale
    // every row.
    scaler.scale(second->data(), 328, 480, whole.data(), rec::kOutputWidthPx, rec::kOutputHeightPx);
    EXPECT_TRUE(seen[1] == whole);
}

TEST(FrameWriter, AFailedConsumerIsReportedAndGetsNoMore) {
    int calls = 0;
    // Accepts the first frame and fails on the second.
    rec::FrameWriter writer([&calls](const std::vector<uint32_t>&, bool) { return ++calls < 2; },
                            2);
    auto grey = std::make_shared<const std::vector<uint32_t>>(1, 0x808080u);
    // Most of these pushes may come after the failure. They have to return all the same: a push
    // that waited for room would never let the test reach close.
    for (int i = 0; i < 20; ++i) writer.push({grey, 1, 1}, 1);
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(calls, 2);
    // The frame on which the consumer failed was handed over but does not count as written.
    EXPECT_EQ(writer.framesWritten(), 1);
}

}  // namespace
