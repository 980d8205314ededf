// The recorder as the machine uses it: start with a target, display frames
// arriving through the monitor sinks on the virtual clock, finish. Checks
// what is left on disk in every outcome, with the real ffmpeg and with
// stand-ins that fail.
#include "recorder/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/clock.h"
#include "recorder/recorder_testing.h"
#include "support/child.h"
#include "support/pixel_runs.h"
#include "support/temp_folder.h"
#include "vga/monitor_scale.h"
#include "vga/vga_testing.h"

namespace {

using namespace platform;

// Whole nanoseconds, so the tests can predict the start of frame i as exactly i * kFramePeriodNs,
// without rounding that builds up over a run.
constexpr TimeNs kFramePeriodNs = 16683217;  // 59.94 Hz

// Replaces PATH for the lifetime of the object and puts the old value back on destruction, also
// when an ASSERT leaves the test early. Declare it after the folder it points to, so that PATH is
// restored before that folder goes away.
class PathOverride {
  public:
    // The old value is copied into saved_ before the body calls setenv, because the pointer from
    // getenv may not survive that call. The null test is needed since a std::string cannot be
    // built from a null pointer.
    explicit PathOverride(const std::string& path)
        : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        // The whole PATH is replaced, not extended. Scripts run under it must therefore name
        // programs in full, as /bin/cat and /bin/sleep do in the tables below; echo, kill, trap
        // and ulimit are built into the shell.
        setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { setenv("PATH", saved_.c_str(), 1); }

  private:
    std::string saved_;
};

// Tests that need the real encoder skip themselves when this is false, so the suite still passes
// on a machine without ffmpeg. They take ffprobe to be installed along with it.
bool haveFfmpeg() {
    return support::runProgram({"ffmpeg", "-version"}).status == 0;
}

// A stand-in for ffmpeg: a script in its own folder, put first on the PATH.
void writeFakeFfmpeg(const support::TempFolder& bin, const std::string& body) {
    const std::string path = bin / "ffmpeg";
    // The temporary stream closes the file at the end of this statement. That matters because a
    // script still open for writing cannot be executed on Linux.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

class Recorder : public testing::Test {
  protected:
    // With the virtual clock the tests set the time themselves, so a run of 90 frames does not
    // take a second and a half of waiting.
    void SetUp() override { useVirtualClock(); }
    void TearDown() override {
        std::string error;
        // The recorder is driven through free functions and allows one recording at a time, so a
        // run left open by a failed ASSERT would make the next test's start fail. TearDown runs
        // before dir_ is destroyed, so the folder is still there for the clean-up.
        if (recorderActive()) recorderFinish(false, error);
    }

    // `count` frames at 59.94 Hz of `w` x `h`, each a flat colour of its own.
    void showFrames(int count, int w = 320, int h = 200) {
        // Each pass builds one frame, moves the clock to its retrace and delivers it there, so a
        // picture arrives within its own frame period. shown_ carries on between calls:
        // showFrames(3) followed by showFrames(2) delivers frames 0 to 4 without a gap in time.
        for (int i = 0; i < count; ++i) {
            MonitorPicture picture;
            picture.width_px = w;
            picture.height_px = h;
            // Frame n gets n % 80 times 0x010203, so frame 4 is red 4, green 8, blue 12. The
            // largest factor gives a blue of 79 * 3 = 237, which still fits a byte, so no channel
            // spills into the next. Colours repeat after 80 frames.
            picture.pixels_xrgb.assign(static_cast<size_t>(w) * h,
                                       static_cast<uint32_t>(0x010203 * (shown_ % 80)));
            picture.frame_start_ns = shown_ * kFramePeriodNs;
            // Nine tenths into the frame, in integer arithmetic with the multiplication first:
            // 16683217 * 9 / 10 = 15014895, so frame 1 has its retrace at 31698112 ns. The check
            // of frames.txt uses the same expression and so rounds the same way.
            picture.retrace_start_ns = picture.frame_start_ns + kFramePeriodNs * 9 / 10;
            // In thousandths of a hertz: 59940 stands for 59.94 Hz.
            picture.frame_rate_mhz = 59940;
            ++shown_;
            machineClock().sleep_until_ns(picture.retrace_start_ns);
            platform::testDeliverMonitorPicture(picture);
        }
        // Runs the clock on from the last retrace to the end of that frame, so the run covers the
        // last frame's whole period before the test calls recorderFinish.
        machineClock().sleep_until_ns(shown_ * kFramePeriodNs);
    }

    support::TempFolder dir_;
    // Frames shown so far in this test, which is also the number of the next one. Start times and
    // colours both derive from it; every test gets a new fixture and begins at 0.
    int64_t shown_ = 0;
};

TEST_F(Recorder, WithoutFfmpegAVideoCannotStartAndSaysWhyInOneLine) {
    support::TempFolder empty_bin;
    // PATH now leads only to an empty folder, so no ffmpeg can be found even where one is
    // installed. The failure has to come from recorderStart itself, before anything is created in
    // dir_.
    PathOverride path(empty_bin.path().string());
    std::string error;
    EXPECT_FALSE(recorderStart(dir_ / "run.mp4", error));
    EXPECT_FALSE(recorderActive());
    EXPECT_NE(error.find("ffmpeg was not found"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(dir_.names().empty());
}

struct FailingEncoder {
    const char* name;
    // The body of a shell script that stands in for ffmpeg. What it prints to stderr is expected
    // to come back in error_part, in some cases with the exit status before it.
    const char* script;
    const char* error_part;
};
void PrintTo(const FailingEncoder& c, std::ostream* out) {
    *out << c.name;
}

// The scripts fail at different stages. The first exits without reading, the next two take all the
// input and fail at its end. The last fails only when one of its arguments is exactly "mp4"; in
// other calls it drains its input and creates the file named by its last argument, so the video
// step passes and the failure falls in the step that adds the audio.
const FailingEncoder kFailingEncoders[] = {
    {"exits_at_once", "echo \"Unknown encoder 'libx264'\" >&2\nexit 1",
     "Unknown encoder 'libx264'"},
    {"reads_then_fails", "/bin/cat > /dev/null\necho 'Conversion failed!' >&2\nexit 1",
     "(exit status 1): Conversion failed!"},
    // A full disk: ffmpeg's own writes fail, so its message must not need
    // a file (here a file size limit of 0 stands in for the full disk).
    {"full_disk",
     "ulimit -f 0\n/bin/cat > /dev/null\necho 'run.mp4.video.part: No space left on device' "
     ">&2\nexit 1",
     "(exit status 1): run.mp4.video.part: No space left on device"},
    {"encodes_but_cannot_mux",
     "for a in \"$@\"; do [ \"$a\" = mp4 ] && { echo 'mux broke' >&2; exit 2; }; done\n/bin/cat > "
     "/dev/null\n"
     "for a in \"$@\"; do last=$a; done\n: > \"$last\"",
     "adding the audio (exit status 2): mux broke"},
};

class RecorderWithFailingEncoder : public Recorder,
                                   public testing::WithParamInterface<FailingEncoder> {};

TEST_P(RecorderWithFailingEncoder, ReportsOneLineAndLeavesNothing) {
    support::TempFolder bin;
    writeFakeFfmpeg(bin, GetParam().script);
    PathOverride path(bin.path().string());
    std::string error;
    // Starting succeeds even with the script that exits at once; the tests expect the encoder's
    // failure from recorderFinish.
    ASSERT_TRUE(recorderStart(dir_ / "run.mp4", error)) << error;
    showFrames(90);
    // The run itself ended well, hence true, yet the call must return false because no usable
    // video came of it. The partial files have to be gone as well, which the empty folder shows.
    EXPECT_FALSE(recorderFinish(true, error));
    EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(dir_.names().empty()) << dir_.names().front();
}

INSTANTIATE_TEST_SUITE_P(Encoders, RecorderWithFailingEncoder, testing::ValuesIn(kFailingEncoders),
                         [](const testing::TestParamInfo<FailingEncoder>& param_info) {
                             return param_info.param.name;
                         });

// Like PathOverride, but for a variable that may not have been set: had_ remembers the difference,
// so the destructor either restores the old value or removes the variable again instead of leaving
// it empty.
class EnvironmentOverride {
  public:
    EnvironmentOverride(const char* name, const char* value) : name_(name) {
        const char* saved = std::getenv(name);
        had_ = saved != nullptr;
        // The value is copied before setenv changes the environment, since the pointer from getenv
        // may not stay valid after that.
        if (had_) saved_ = saved;
        setenv(name, value, 1);
    }
    ~EnvironmentOverride() {
        if (had_) {
            setenv(name_, saved_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name has to outlive the object. The callers pass string
    // literals, which do.
    const char* name_;
    bool had_ = false;
    std::string saved_;
};

// An encoder that takes no frames (stopped, even one deaf to SIGTERM) is
// reported after the stall time and stopped: no child is left, and nothing
// of the recording; a run cut short meanwhile stops it the same way.
struct StalledEncoder {
    const char* name;
    const char* script;
    // Handed to recorderFinish: true for a run that ended well, false for one cut short.
    bool run_ok;
    const char* error_part;  // null: the run was cut short, no error
};
void PrintTo(const StalledEncoder& c, std::ostream* out) {
    *out << c.name;
}

// A process stopped by SIGSTOP does not act on SIGTERM until it is continued, so asking it to end
// is not enough. In the second case the signal is ignored too, and an ignored signal stays ignored
// across exec, so the sleep that follows is just as deaf. The third case keeps running but does
// not read its input.
const StalledEncoder kStalledEncoders[] = {
    {"stopped", "kill -STOP $$", true, "ffmpeg is not taking frames (none for 300 ms)"},
    {"stopped_and_deaf_to_sigterm", "trap '' TERM\nkill -STOP $$\nexec /bin/sleep 60", true,
     "ffmpeg is not taking frames (none for 300 ms)"},
    {"reading_nothing", "exec /bin/sleep 60", true,
     "ffmpeg is not taking frames (none for 300 ms)"},
    {"stopped_in_a_run_cut_short", "kill -STOP $$", false, nullptr},
};

class RecorderWithStalledEncoder : public Recorder,
                                   public testing::WithParamInterface<StalledEncoder> {};

TEST_P(RecorderWithStalledEncoder, IsReportedAndStoppedAndLeavesNothing) {
    const StalledEncoder& c = GetParam();
    support::TempFolder bin;
    const std::string pid_file = bin / "pid";
    // The script writes its process id first, before it can stop. The cases that use exec keep
    // that id, so the file names the right process in every case.
    writeFakeFfmpeg(bin, "echo $$ > '" + pid_file + "'\n" + c.script);
    PathOverride path(bin.path().string());
    // Short limits keep the test quick. The stall time of 300 is also the number that the expected
    // message quotes, so the two have to change together.
    EnvironmentOverride stall("DEMO_RECORDER_STALL_MS", "300");
    EnvironmentOverride grace("DEMO_RECORDER_GRACE_MS", "300");
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "run.mp4", error)) << error;
    showFrames(30);  // more than the pipe and the queue hold
    // The expected result is the opposite of run_ok. A good run (true) must return false, as its
    // video is lost to the stalled encoder; a run cut short (false) was to be thrown away anyway,
    // so stopping the encoder counts as success.
    EXPECT_EQ(recorderFinish(c.run_ok, error), !c.run_ok) << error;
    if (c.error_part != nullptr) {
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
    EXPECT_TRUE(dir_.names().empty()) << dir_.names().front();
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(support::processEnded(pid)) << "the stand-in " << pid << " is still there";
}

INSTANTIATE_TEST_SUITE_P(Encoders, RecorderWithStalledEncoder, testing::ValuesIn(kStalledEncoders),
                         [](const testing::TestParamInfo<StalledEncoder>& param_info) {
                             return param_info.param.name;
                         });

TEST_F(Recorder, VideoHoldsOneFrameForEverySlotOfTheRun) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "run.mp4", error)) << error;
    EXPECT_TRUE(recorderActive());
    // 60 and 30 frames fill 90 frame periods, the number that nb_read_frames must show. The source
    // size changes halfway, yet the video has one size from start to end, 960 x 720.
    showFrames(60, 320, 200);
    showFrames(30, 736, 480);  // the composed size may change with the mode
    ASSERT_TRUE(recorderFinish(true, error)) << error;
    EXPECT_FALSE(recorderActive());
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"run.mp4"});

    // With -count_frames ffprobe decodes the stream and counts, so nb_read_frames is what a player
    // would get and not a number taken from the header.
    const support::ChildResult probe = support::runProgram(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,pix_fmt,nb_read_frames", "-of", "default=nw=1",
         dir_ / "run.mp4"});
    ASSERT_CHILD_STATUS(probe, 0);
    const std::string text = probe.out + probe.err;
    EXPECT_NE(text.find("codec_name=h264"), std::string::npos) << text;
    EXPECT_NE(text.find("width=960"), std::string::npos) << text;
    EXPECT_NE(text.find("height=720"), std::string::npos) << text;
    EXPECT_NE(text.find("pix_fmt=yuv420p"), std::string::npos) << text;
    EXPECT_NE(text.find("nb_read_frames=90"), std::string::npos) << text;
}

// The lossless master: ffmpeg decodes every frame to exactly the composed
// picture scaled with even pixels, one-pixel columns and rows each covering
// the same footprint, and the file says the pixel aspect that shows it 4:3.
struct MasterCase {
    const char* name;
    int width_px, height_px;
    const char* aspect;  // as ffprobe writes it
};
void PrintTo(const MasterCase& c, std::ostream* out) {
    *out << c.name;
}

class LosslessMaster : public Recorder, public testing::WithParamInterface<MasterCase> {};

TEST_P(LosslessMaster, DecodesBitForBitToTheScaledPictures) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const MasterCase& c = GetParam();
    CaptureSettings settings;
    settings.width_px = c.width_px;
    settings.height_px = c.height_px;
    settings.codec = CaptureCodec::Lossless;
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "master.mkv", error, settings)) << error;
    // One-pixel columns and rows in the monitor picture's shape, a colour
    // of its own in every frame.
    constexpr int kW = 328, kH = 480, kFrames = 4;
    // The pictures are kept as delivered, so that each decoded frame can be compared with its own
    // source after the recording has ended.
    std::vector<std::vector<uint32_t>> pictures;
    for (int f = 0; f < kFrames; ++f) {
        MonitorPicture picture;
        picture.width_px = kW;
        picture.height_px = kH;
        // A chessboard of single pixels: every pixel differs from its neighbours across and down,
        // so a lost or doubled row or column cannot hide. The dark squares are f * 0x203040, which
        // is black for frame 0 and 0x203040, 0x406080 and 0x6090C0 for the others, so swapped
        // frames are noticed too.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                picture.pixels_xrgb.push_back((x + y) % 2 ? 0xFFFFFFu
                                                          : static_cast<uint32_t>(f * 0x203040));
        picture.frame_start_ns = f * kFramePeriodNs;
        picture.retrace_start_ns = picture.frame_start_ns + kFramePeriodNs * 9 / 10;
        picture.frame_rate_mhz = 59940;
        machineClock().sleep_until_ns(picture.retrace_start_ns);
        platform::testDeliverMonitorPicture(picture);
        pictures.push_back(picture.pixels_xrgb);
    }
    machineClock().sleep_until_ns(kFrames * kFramePeriodNs);
    ASSERT_TRUE(recorderFinish(true, error)) << error;

    const support::ChildResult probe =
        support::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height,sample_aspect_ratio", "-of",
                             "default=nw=1", dir_ / "master.mkv"});
    ASSERT_CHILD_STATUS(probe, 0);
    EXPECT_NE(probe.out.find("codec_name=h264"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("width=" + std::to_string(c.width_px)), std::string::npos)
        << probe.out;
    EXPECT_NE(probe.out.find(std::string("sample_aspect_ratio=") + c.aspect), std::string::npos)
        << probe.out;

    // Pixels in bgr0 are the bytes blue, green, red and a filler. Read as 32-bit words on a
    // little-endian machine they have the 0xRRGGBB layout of the monitor pictures.
    const std::string raw = dir_ / "frames.raw";
    ASSERT_CHILD_STATUS(support::runProgram({"ffmpeg", "-v", "error", "-i", dir_ / "master.mkv",
                                             "-f", "rawvideo", "-pix_fmt", "bgr0", raw}),
                        0);
    std::ifstream in(raw, std::ios::binary);
    const size_t frame_px = static_cast<size_t>(c.width_px) * c.height_px;
    std::vector<uint32_t> decoded(frame_px);
    std::vector<uint32_t> expected(frame_px);
    std::vector<uint32_t> first_frame;
    MonitorScaler scaler;
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(decoded.data()),
                            static_cast<std::streamsize>(frame_px * 4)))
            << "frame " << f << " is missing";
        // Clears the filler byte, whose value does not matter, so that whole words can be
        // compared.
        for (uint32_t& v : decoded) v &= 0xFFFFFF;
        scaler.scale(pictures[static_cast<size_t>(f)].data(), kW, kH, expected.data(), c.width_px,
                     c.height_px);
        ASSERT_TRUE(decoded == expected) << "frame " << f << " differs";
        // decoded is overwritten by the next frame, so the black and white one is copied for the
        // run measurements below.
        if (f == 0) first_frame = decoded;
    }
    // After four whole frames not even one byte may be left; otherwise the file would hold a
    // repeated or extra frame.
    EXPECT_FALSE(in.read(reinterpret_cast<char*>(decoded.data()), 1)) << "more frames than shown";

    // The first frame is black and white: its runs across and down.
    const std::vector<uint32_t>& black_white = pictures[0];
    const std::vector<uint32_t> row(black_white.begin() + kW * 240, black_white.begin() + kW * 241);
    // The output row that holds the centre of source row 240, that is (240 + 1/2) * height / 480
    // in integers. For a height of 720 this is 481 * 720 / 960 = 360 after rounding down. Aiming
    // at the centre keeps the sample away from the border between two source rows.
    const int out_row = (2 * 240 + 1) * c.height_px / (2 * kH);
    const auto across = support::measureRuns(
        row, &first_frame[static_cast<size_t>(out_row) * c.width_px], c.width_px);
    // Neighbouring source pixels always differ in this row, so each of the 328 columns must show
    // up as a run of its own.
    EXPECT_EQ(across.runs, kW);
    EXPECT_EQ(across.first_mismatch, "") << "across";
    std::vector<uint32_t> column;
    for (int y = 0; y < kH; ++y) column.push_back(black_white[static_cast<size_t>(y) * kW + 164]);
    // The same centre rule for source column 164: at a width of 960 it gives 329 * 960 / 656 =
    // 481.
    const int out_col = (2 * 164 + 1) * c.width_px / (2 * kW);
    // The last argument is the distance between two samples. One full row of width_px pixels leads
    // to the pixel directly below, so this walks down a column.
    const auto down = support::measureRuns(column, &first_frame[static_cast<size_t>(out_col)],
                                           c.height_px, c.width_px);
    EXPECT_EQ(down.runs, kH);
    EXPECT_EQ(down.first_mismatch, "") << "down";
}

// The aspect is what stretches the stored size to 4:3. 960 x 720 and 1920 x 1440 have that shape
// already, hence 1:1. 984 is 3 * 328, three pixels for every source column, which makes the
// picture too wide, so each pixel must be shown at 960 / 984 = 40 / 41 of its height.
INSTANTIATE_TEST_SUITE_P(Sizes, LosslessMaster,
                         testing::Values(MasterCase{"default", 960, 720, "1:1"},
                                         MasterCase{"whole_columns", 984, 720, "40:41"},
                                         MasterCase{"p1440", 1920, 1440, "1:1"}),
                         [](const testing::TestParamInfo<MasterCase>& param_info) {
                             return param_info.param.name;
                         });

// Screenshots take the first free number and replace nothing; the file is
// the picture scaled as the default capture.
TEST(Screenshot, TakesTheFirstFreeNameAndReplacesNothing) {
    support::TempFolder dir;
    std::ofstream(dir / "undertow-0001.png") << "mine";
    std::ofstream(dir / "undertow-0003.png") << "mine too";
    MonitorPicture picture;
    picture.width_px = 328;
    picture.height_px = 480;
    for (int i = 0; i < 328 * 480; ++i)
        picture.pixels_xrgb.push_back(i % 2 ? 0xFFFFFFu : 0x102030u);
    std::vector<std::string> saved_names;
    // The second pass starts with 0001, 0002 and 0003 in place, the middle one from the first
    // pass, and so must go on to 0004.
    for (int shot = 0; shot < 2; ++shot) {
        std::string saved, error;
        ASSERT_TRUE(saveScreenshot(picture.pixels_xrgb, 328, 480, dir.path(), saved, error))
            << error;
        saved_names.push_back(std::filesystem::path(saved).filename());
    }
    EXPECT_EQ(saved_names, (std::vector<std::string>{"undertow-0002.png", "undertow-0004.png"}));
    std::ifstream kept(dir / "undertow-0001.png");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "mine");

    int w = 0, h = 0, channels = 0;
    // Owned by a smart pointer because the ASSERT lines that follow return from the test when they
    // fail, and the pixels must be freed then as well.
    std::unique_ptr<stbi_uc, void (*)(void*)> png(
        stbi_load((dir / "undertow-0002.png").c_str(), &w, &h, &channels, 3), stbi_image_free);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 720);
    std::vector<uint32_t> expected(960 * 720);
    MonitorScaler scaler;
    // The expected pixels come from MonitorScaler with the same sizes, so any other scaling, a
    // change of colour or a lossy file format would show up as a differing pixel.
    scaler.scale(picture.pixels_xrgb.data(), 328, 480, expected.data(), 960, 720);
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t got = static_cast<uint32_t>(png.get()[i * 3]) << 16 |
                             static_cast<uint32_t>(png.get()[i * 3 + 1]) << 8 |
                             png.get()[i * 3 + 2];
        ASSERT_EQ(got, expected[i]) << "pixel " << i;
    }
}

TEST(Screenshot, AFolderThatCannotBeWrittenIsNamed) {
    support::TempFolder dir;
    MonitorPicture picture;
    picture.width_px = 2;
    picture.height_px = 2;
    picture.pixels_xrgb.assign(4, 0u);
    std::string saved, error;
    EXPECT_FALSE(saveScreenshot(picture.pixels_xrgb, 2, 2, dir / "missing", saved, error));
    // The message must name the full path of the file that was tried, not just the folder. With
    // nothing numbered in the way, that is number 0001.
    EXPECT_NE(error.find("cannot save a screenshot as " + (dir / "missing").string() +
                         "/undertow-0001.png: "),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The colours survive the encoder: a flat colour decodes to itself, give or
// take the rounding of a lossy video.
TEST_F(Recorder, AVideoKeepsTheColours) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "run.mkv", error)) << error;
    // One flat colour in all frames leaves the encoder no edges to blur, so what remains is the
    // error of converting and rounding the colours.
    for (int f = 0; f < 3; ++f) {
        MonitorPicture picture;
        picture.width_px = 328;
        picture.height_px = 480;
        picture.pixels_xrgb.assign(328 * 480, 0xC04020u);
        picture.frame_start_ns = f * kFramePeriodNs;
        picture.retrace_start_ns = picture.frame_start_ns + kFramePeriodNs / 2;
        machineClock().sleep_until_ns(picture.retrace_start_ns);
        platform::testDeliverMonitorPicture(picture);
    }
    machineClock().sleep_until_ns(3 * kFramePeriodNs);
    ASSERT_TRUE(recorderFinish(true, error)) << error;
    const std::string raw = dir_ / "frame.rgb";
    // Takes just the first frame out of the video as raw rgb24, three bytes a pixel without a
    // header, so the file must be exactly 960 * 720 * 3 = 2073600 bytes long.
    ASSERT_CHILD_STATUS(
        support::runProgram({"ffmpeg", "-v", "error", "-i", dir_ / "run.mkv", "-frames:v", "1",
                             "-f", "rawvideo", "-pix_fmt", "rgb24", raw}),
        0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rgb.size(), 960u * 720 * 3);
    // The pixel at column 480 of row 360, the centre of the picture: (360 * 960 + 480) * 3 =
    // 1038240 is the offset of its red byte, with green and blue after it.
    const size_t middle = (360 * 960 + 480) * 3;
    // The cast is needed where char is signed: 0xC0 would otherwise read as -64 and miss the
    // expected 192. A difference of up to 4 is allowed for the lossy encoding.
    EXPECT_NEAR(static_cast<uint8_t>(rgb[middle]), 0xC0, 4);
    EXPECT_NEAR(static_cast<uint8_t>(rgb[middle + 1]), 0x40, 4);
    EXPECT_NEAR(static_cast<uint8_t>(rgb[middle + 2]), 0x20, 4);
}

struct TargetCase {
    const char* name;
    const char* target;
};
void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << c.name;
}

class RecorderRunFails : public Recorder, public testing::WithParamInterface<TargetCase> {};

TEST_P(RecorderRunFails, NothingIsLeftBehind) {
    if (std::string(GetParam().target).ends_with(".mp4") && !haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / GetParam().target, error)) << error;
    showFrames(10);
    // Cutting a run short is a normal way to end it, so true comes back although nothing is kept.
    // The expectation holds for files and folders alike, .part names included.
    EXPECT_TRUE(recorderFinish(false, error)) << error;
    EXPECT_TRUE(dir_.names().empty()) << dir_.names().front();
}

INSTANTIATE_TEST_SUITE_P(Targets, RecorderRunFails,
                         testing::Values(TargetCase{"video", "run.mp4"},
                                         TargetCase{"video_upper_case", "RUN.MP4"},
                                         TargetCase{"folder", "frames"}),
                         [](const testing::TestParamInfo<TargetCase>& param_info) {
                             return param_info.param.name;
                         });

TEST_F(Recorder, AFolderGetsEveryFrameAtItsOwnTime) {
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "frames/", error)) << error;
    // The unfinished folder carries another name, so a run that dies midway cannot be mistaken for
    // a complete one.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"frames.part"})
        << "nothing looks complete while running";
    showFrames(3, 320, 200);
    showFrames(2, 736, 480);
    ASSERT_TRUE(recorderFinish(true, error)) << error;
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"frames"});
    support::TempFolder listing_check;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "frames"))
        names.push_back(e.path().filename());
    // Sorting makes the comparison independent of the order in which the file system lists its
    // entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "frame_000002.png",
                                        "frame_000003.png", "frame_000004.png", "frames.txt"}));

    std::ifstream times(dir_ / "frames/frames.txt");
    std::string line;
    std::getline(times, line);
    EXPECT_EQ(line.front(), '#');
    for (int64_t i = 0; i < 5; ++i) {
        // One row for each frame, in order, after the heading. A missing row ends the test here,
        // before stale text from the previous row could be parsed.
        ASSERT_TRUE(std::getline(times, line));
        std::istringstream fields(line);
        int64_t index = -1, start = -1, retrace = -1, rate = -1;
        fields >> index >> start >> retrace >> rate;
        EXPECT_EQ(index, i);
        EXPECT_EQ(start, i * kFramePeriodNs);
        EXPECT_EQ(retrace, i * kFramePeriodNs + kFramePeriodNs * 9 / 10);
        EXPECT_EQ(rate, 59940);
    }

    int w = 0, h = 0, channels = 0;
    stbi_uc* png = stbi_load((dir_ / "frames/frame_000004.png").c_str(), &w, &h, &channels, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(png[0], 4);  // frame 4's flat colour 0x040812
    EXPECT_EQ(png[1], 8);
    EXPECT_EQ(png[2], 12);
    stbi_image_free(png);
}

TEST_F(Recorder, AnEmptyFolderMayBeTheTarget) {
    std::filesystem::create_directory(dir_ / "frames");
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "frames", error)) << error;
    showFrames(1);
    ASSERT_TRUE(recorderFinish(true, error)) << error;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "frames/frame_000000.png"));
}

struct RefusedCase {
    const char* name;
    const char* target;
    void (*prepare)(const support::TempFolder& dir);
    const char* error_part;
    // Standard unless a case says otherwise, so only the lossless cases have to name a codec.
    CaptureCodec codec = CaptureCodec::Standard;
};
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

// The first three folder cases and the video cases with an obstacle expect existing things to
// stay. The rest are refused for the name alone: a missing parent folder, an extension outside the
// supported four, or a target that does not go with the lossless codec.
const RefusedCase kRefused[] = {
    {"folder_with_files", "frames",
     [](const support::TempFolder& d) {
         std::filesystem::create_directory(d / "frames");
         std::ofstream(d / "frames/keep.txt") << "mine";
     },
     "not an empty folder"},
    {"file_in_the_way_of_a_folder", "frames",
     [](const support::TempFolder& d) { std::ofstream(d / "frames") << "mine"; },
     "not an empty folder"},
    {"part_folder_left_over", "frames",
     [](const support::TempFolder& d) { std::filesystem::create_directory(d / "frames.part"); },
     "is in the way"},
    {"video_in_a_missing_folder", "nowhere/run.mp4", [](const support::TempFolder&) {},
     "does not exist"},
    {"video_name_is_a_folder", "run.mp4",
     [](const support::TempFolder& d) { std::filesystem::create_directory(d / "run.mp4"); },
     "already exists"},
    {"video_file_there", "run.mp4",
     [](const support::TempFolder& d) { std::ofstream(d / "run.mp4") << "mine"; },
     "already exists, and the demo overwrites nothing"},
    {"video_link_there", "run.mkv",
     [](const support::TempFolder& d) {
         // The link points to nothing, since "elsewhere" does not exist. It still occupies the
         // name and must be refused like a file.
         std::filesystem::create_symlink("elsewhere", d / "run.mkv");
     },
     "already exists"},
    {"extension_ffmpeg_is_not_asked_for", "run.avi", [](const support::TempFolder&) {},
     ".mp4, .mkv, .webm and .mov"},
    {"lossless_master_not_in_matroska", "run.mp4", [](const support::TempFolder&) {},
     "the lossless master is lossless H.264 and FLAC in Matroska, so name it FILE.mkv",
     CaptureCodec::Lossless},
    {"lossless_folder", "frames", [](const support::TempFolder&) {},
     "a folder of PNG pictures is lossless already", CaptureCodec::Lossless},
};

class RecorderRefuses : public Recorder, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RecorderRefuses, TheTargetAndLeavesWhatWasThere) {
    const RefusedCase& c = GetParam();
    c.prepare(dir_);
    const std::vector<std::string> before = dir_.names();
    std::string error;
    CaptureSettings settings;
    settings.codec = c.codec;
    EXPECT_FALSE(recorderStart(dir_ / c.target, error, settings));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_FALSE(recorderActive());
    // Checked after a refusal, this also shows that recorderStart does not leave a .part file or
    // folder behind when it turns a target down.
    EXPECT_EQ(dir_.names(), before);
    if (std::string(c.name) == "folder_with_files" || std::string(c.name) == "video_file_there") {
        std::ifstream kept(std::string(c.name) == "video_file_there" ? dir_ / "run.mp4"
                                                                     : dir_ / "frames/keep.txt");
        std::string text;
        kept >> text;
        EXPECT_EQ(text, "mine");
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, RecorderRefuses, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& param_info) {
                             return param_info.param.name;
                         });

// The container follows the extension; a folder is a name without one or a
// name ending in '/'.
struct ContainerCase {
    const char* name;
    const char* target;
    const char* final_name;
    const char* format_part;  // in ffprobe's format_name; null: a folder
    const char* codec_part;
};
void PrintTo(const ContainerCase& c, std::ostream* out) {
    *out << c.name;
}

// RUN.MOV shows that the extension is matched in any case while the name on disk keeps its
// spelling. frames.v2/ shows that a final slash makes a folder even of a name with a dot in it.
const ContainerCase kContainerCases[] = {
    {"mp4", "run.mp4", "run.mp4", "mp4", "codec_name=h264"},
    {"mov_upper_case", "RUN.MOV", "RUN.MOV", "mov", "codec_name=h264"},
    {"mkv", "run.mkv", "run.mkv", "matroska", "codec_name=h264"},
    {"webm", "run.webm", "run.webm", "webm", "codec_name=vp9"},
    {"folder", "frames", "frames", nullptr, nullptr},
    {"folder_with_a_dot_and_a_slash", "frames.v2/", "frames.v2", nullptr, nullptr},
};

class RecorderContainer : public Recorder, public testing::WithParamInterface<ContainerCase> {};

TEST_P(RecorderContainer, FollowsTheName) {
    const ContainerCase& c = GetParam();
    if (c.format_part != nullptr && !haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / c.target, error)) << error;
    showFrames(12);
    ASSERT_TRUE(recorderFinish(true, error)) << error;
    EXPECT_EQ(dir_.names(), std::vector<std::string>{c.final_name});
    const std::string made = dir_ / c.final_name;
    if (c.format_part == nullptr) {
        EXPECT_TRUE(std::filesystem::is_directory(made));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(made) / "frame_000011.png"));
        return;
    }
    rec::ChildProcess probe;
    ASSERT_TRUE(
        rec::spawnChild({"ffprobe", "-v", "error", "-show_entries",
                         "format=format_name:stream=codec_name", "-of", "default=nw=1", made},
                        false, probe, error))
        << error;
    ASSERT_EQ(rec::finishChild(probe), 0);
    // The text is read after finishChild has returned 0, so ffprobe has ended and its answer is
    // complete.
    const std::string text = probe.said();
    EXPECT_NE(text.find(c.format_part), std::string::npos) << text;
    EXPECT_NE(text.find(c.codec_part), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Targets, RecorderContainer, testing::ValuesIn(kContainerCases),
                         [](const testing::TestParamInfo<ContainerCase>& param_info) {
                             return param_info.param.name;
                         });

TEST_F(Recorder, AnEmptyFolderIsFilledWhereItIsAndEmptiedAgainWhenTheRunIsCutShort) {
    std::filesystem::create_directory(dir_ / "frames");
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "frames", error)) << error;
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"frames"})
        << "no .part folder beside it: the parent may be read-only";
    showFrames(2);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "frames/frames.txt"));
    EXPECT_TRUE(recorderFinish(false, error)) << error;
    // The folder belonged to the caller before the run, so it must survive a cut-short one; a
    // folder that the recorder made itself is removed, as the cases of RecorderRunFails expect.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"frames"});
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "frames"))
        << "a cut-short run leaves the folder as it found it";
}

// What cannot be written is named as such, never blamed on ffmpeg. Run in a
// child process as an unprivileged user, since root writes anywhere.
struct UnwritableCase {
    const char* name;
    const char* target;
    const char* error_part;
};
void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

const UnwritableCase kUnwritable[] = {
    {"video", "locked/run.mp4", "the folder"},
    {"folder", "locked/frames", "the folder"},
    {"empty_folder_inside", "locked/empty", "not writable"},
};

class RecorderUnwritable : public Recorder, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(RecorderUnwritable, TheFolderIsNamed) {
    const UnwritableCase& c = GetParam();
    std::filesystem::create_directories(dir_ / "locked/empty");
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(dir_ / "locked/empty", std::filesystem::perms(0555));
    // Removing write permission from the parent comes last, after both folders exist, because
    // nothing more can be created inside it by an ordinary user.
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms(0555));
    const std::string target = dir_ / c.target;
    const support::ChildResult result = support::runInChild([&] {
        // Root ignores these permission bits, so the child gives up root, the group before the
        // user because setgid needs the rights that setuid takes away. If either call fails, the
        // message on stderr makes the parent's check for empty output fail.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            std::fprintf(stderr, "cannot become an unprivileged user\n");
            return;
        }
        std::string error;
        CHILD_EXPECT(!recorderStart(target, error));
        CHILD_EXPECT(error.find(c.error_part) != std::string::npos);
        CHILD_EXPECT(error.find("not writable") != std::string::npos);
        CHILD_EXPECT(error.find("ffmpeg") == std::string::npos);
        // Prints the full message only when it lacks the expected words, so a failure shows what
        // the recorder said instead.
        if (!error.empty() && error.find("not writable") == std::string::npos)
            std::fprintf(stderr, "%s\n", error.c_str());
    });
    // Restored before the checks so that the temporary folder can be emptied again, whatever the
    // child reported.
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms(0755));
    std::filesystem::permissions(dir_ / "locked/empty", std::filesystem::perms(0755));
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"locked"});
}

INSTANTIATE_TEST_SUITE_P(Targets, RecorderUnwritable, testing::ValuesIn(kUnwritable),
                         [](const testing::TestParamInfo<UnwritableCase>& param_info) {
                             return param_info.param.name;
                         });

TEST_F(Recorder, OneRecordingAtATime) {
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "a", error)) << error;
    EXPECT_FALSE(recorderStart(dir_ / "b", error));
    EXPECT_NE(error.find("already"), std::string::npos);
    // The first recording is still the active one after the refused start and ends normally.
    EXPECT_TRUE(recorderFinish(false, error));
    EXPECT_TRUE(recorderFinish(false, error)) << "finishing with nothing running is harmless";
}

}  // namespace
