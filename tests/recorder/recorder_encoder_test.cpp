// Recordings to a video through ffmpeg, as the machine uses the recorder:
// start with a target, display frames on the virtual clock, finish. An
// encoder that is missing, fails or stalls is reported in one line and
// leaves nothing; with the real ffmpeg, the video holds every frame, the
// lossless master decodes to exactly the scaled pictures, and the colours
// survive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "recorder/recorder.h"
#include "recorder/recorder_testing.h"
#include "recorder_fixture.h"
#include "support/child.h"
#include "support/pixel_runs.h"
#include "support/temp_folder.h"
#include "vga/monitor_scale.h"
#include "vga/vga_testing.h"

namespace {

using namespace platform;
using namespace recorder_test;

// Drives the recorder from start to finish and judges it by its error text, the files left in the
// folder and the decoded video. The tests of failure put a shell script named ffmpeg on the PATH,
// or none at all; the tests of the finished video need the real ffmpeg and are skipped without it.
// Scoped overrides change the process environment before recorderStart and put it back when the
// test leaves its scope, also after a failed ASSERT. Frames are delivered along a virtual clock,
// and recorderFinish must come before the file is looked at.
class PathOverride {
  public:
    explicit PathOverride(const std::string& path)
        : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        // The old value is already copied into saved_ by the initializer; setenv may invalidate
        // the pointer that getenv gave, so keeping only the pointer would not do.
        setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { setenv("PATH", saved_.c_str(), 1); }

  private:
    std::string saved_;
};

// A stand-in for ffmpeg: a script in its own folder, put first on the PATH.
void writeFakeFfmpeg(const support::TempFolder& bin, const std::string& body) {
    const std::string path = bin / "ffmpeg";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

// The PATH is replaced by one empty folder, so the lookup fails even on a machine that has ffmpeg.
// Starting must then fail by itself, with no recording active and nothing created in the target
// folder.
TEST_F(Recorder, WithoutFfmpegAVideoCannotStartAndSaysWhyInOneLine) {
    support::TempFolder empty_bin;
    PathOverride path(empty_bin.path().string());
    std::string error;
    EXPECT_FALSE(recorderStart(dir_ / "run.mp4", error));
    EXPECT_FALSE(recorderActive());
    EXPECT_NE(error.find("ffmpeg was not found"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(dir_.names().empty());
}

struct FailingEncoder {
    // Becomes part of the test's name, so it must be unique within the table and use only letters,
    // digits and underscores.
    const char* name;
    const char* script;
    // A part of the expected error, not the whole of it; the rows that include the exit status
    // also pin how status and message are joined.
    const char* error_part;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FailingEncoder& c, std::ostream* out) {
    *out << c.name;
}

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
    // Starting succeeds even for the script that exits at once: the failure is expected from
    // recorderFinish, not from here.
    ASSERT_TRUE(recorderStart(dir_ / "run.mp4", error)) << error;
    showFrames(90);
    EXPECT_FALSE(recorderFinish(true, error));
    EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
    // The scripts' echo ends each message with a newline, which must not reach the error text.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(dir_.names().empty()) << dir_.names().front();
}

INSTANTIATE_TEST_SUITE_P(Encoders, RecorderWithFailingEncoder, testing::ValuesIn(kFailingEncoders),
                         [](const testing::TestParamInfo<FailingEncoder>& param_info) {
                             return param_info.param.name;
                         });

class EnvironmentOverride {
  public:
    // Keeps the pointer to the name without copying it, so the name must outlive this object; the
    // callers pass literals. The old value is copied before setenv can overwrite it.
    EnvironmentOverride(const char* name, const char* value) : name_(name) {
        const char* saved = std::getenv(name);
        had_ = saved != nullptr;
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
    const char* name_;
    // Tells a variable that was unset from one set to an empty string, so that the destructor
    // removes the first and restores the second.
    bool had_ = false;
    std::string saved_;
};

// An encoder that takes no frames (stopped, even one deaf to SIGTERM) is
// reported after the stall time and stopped: no child is left, and nothing
// of the recording; a run cut short meanwhile stops it the same way.
struct StalledEncoder {
    const char* name;
    const char* script;
    // Passed to recorderFinish: true for a run that ended normally, false for one cut short.
    bool run_ok;
    const char* error_part;  // null: the run was cut short, no error
};
void PrintTo(const StalledEncoder& c, std::ostream* out) {
    *out << c.name;
}

// A stopped process does not act on SIGTERM until it is continued, while SIGKILL works on it at
// once. An ignored signal stays ignored across exec, so the sleep started after the trap is deaf
// to SIGTERM as well.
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
    // The number is written first, because the script may stop itself on its next line. An exec
    // keeps the process number, so the file also names the sleep that replaces the shell.
    writeFakeFfmpeg(bin, "echo $$ > '" + pid_file + "'\n" + c.script);
    PathOverride path(bin.path().string());
    // The 300 appears again in the expected text "none for 300 ms", so the two must be changed
    // together.
    EnvironmentOverride stall("DEMO_RECORDER_STALL_MS", "300");
    EnvironmentOverride grace("DEMO_RECORDER_GRACE_MS", "300");
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "run.mp4", error)) << error;
    showFrames(30);  // more than the pipe and the queue hold
    // The expected result is the opposite of run_ok: a normal run loses its recording and returns
    // false, while a run cut short has nothing to report and returns true.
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
    showFrames(60, 320, 200);
    // The 60 frames before and these 30 must end up in one stream of one size, 960 by 720, which
    // is why 90 frames are expected below.
    showFrames(30, 736, 480);  // the composed size may change with the mode
    ASSERT_TRUE(recorderFinish(true, error)) << error;
    EXPECT_FALSE(recorderActive());
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"run.mp4"});

    // With -count_frames ffprobe decodes the stream and counts, so nb_read_frames is the number of
    // frames that can really be read, not a figure from the header.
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
    // The pixel aspect is 4:3 divided by the shape of the frame: for 984 by 720 it is (4 * 720) /
    // (3 * 984) = 2880 / 2952 = 40:41, and for 960 by 720 it is 1:1.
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
    std::vector<std::vector<uint32_t>> pictures;
    for (int f = 0; f < kFrames; ++f) {
        MonitorPicture picture;
        picture.width_px = kW;
        picture.height_px = kH;
        // A checkerboard: each pixel differs from its neighbours across and down, so a column or
        // row that is lost or merged shows. The darker colour is 0 in frame 0 and 0x6090C0 in
        // frame 3; no channel carries into the next, and a repeated or swapped frame would not
        // match.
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
    // Moves the clock to the end of the fourth period, so that the last picture has had its full
    // time before the recording is finished.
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

    const std::string raw = dir_ / "frames.raw";
    ASSERT_CHILD_STATUS(support::runProgram({"ffmpeg", "-v", "error", "-i", dir_ / "master.mkv",
                                             "-f", "rawvideo", "-pix_fmt", "bgr0", raw}),
                        0);
    std::ifstream in(raw, std::ios::binary);
    // Counted in pixels; bgr0 has four bytes for each, so a 960 by 720 frame is 691200 pixels and
    // 2764800 bytes.
    const size_t frame_px = static_cast<size_t>(c.width_px) * c.height_px;
    std::vector<uint32_t> decoded(frame_px);
    std::vector<uint32_t> expected(frame_px);
    std::vector<uint32_t> first_frame;
    MonitorScaler scaler;
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(decoded.data()),
                            static_cast<std::streamsize>(frame_px * 4)))
            << "frame " << f << " is missing";
        // On a little-endian machine the bytes B, G, R, 0 read as 0x00RRGGBB, the layout of the
        // pictures; the mask drops the padding byte from the comparison.
        for (uint32_t& v : decoded) v &= 0xFFFFFF;
        // The expected picture comes from MonitorScaler itself, so equality shows that the
        // encoding lost nothing but not that the scaling is even; the runs measured below check
        // that.
        scaler.scale(pictures[static_cast<size_t>(f)].data(), kW, kH, expected.data(), c.width_px,
                     c.height_px);
        // Compared as a bool, so that a failure does not print two whole frames.
        ASSERT_TRUE(decoded == expected) << "frame " << f << " differs";
        if (f == 0) first_frame = decoded;
    }
    // One more byte must not be there: the file holds exactly kFrames frames.
    EXPECT_FALSE(in.read(reinterpret_cast<char*>(decoded.data()), 1)) << "more frames than shown";

    // The first frame is black and white: its runs across and down.
    const std::vector<uint32_t>& black_white = pictures[0];
    const std::vector<uint32_t> row(black_white.begin() + kW * 240, black_white.begin() + kW * 241);
    // Maps the centre of source row 240 to the output: at height 720, 481 * 720 / 960 gives row
    // 360, and at 1440 it gives 721. Aiming at the centre keeps the sample away from the edge
    // between two source rows.
    const int out_row = (2 * 240 + 1) * c.height_px / (2 * kH);
    const auto across = support::measureRuns(
        row, &first_frame[static_cast<size_t>(out_row) * c.width_px], c.width_px);
    // Every source pixel in the row is a run of its own, so the output must show all 328 of them.
    EXPECT_EQ(across.runs, kW);
    EXPECT_EQ(across.first_mismatch, "") << "across";
    std::vector<uint32_t> column;
    for (int y = 0; y < kH; ++y) column.push_back(black_white[static_cast<size_t>(y) * kW + 164]);
    const int out_col = (2 * 164 + 1) * c.width_px / (2 * kW);
    // The last argument is the step between samples: one output row's width, which walks straight
    // down the column.
    const auto down = support::measureRuns(column, &first_frame[static_cast<size_t>(out_col)],
                                           c.height_px, c.width_px);
    EXPECT_EQ(down.runs, kH);
    EXPECT_EQ(down.first_mismatch, "") << "down";
}

// The sizes cover whole and fractional scales: 960 / 328 is about 2.93 and 720 / 480 is 1.5, while
// 984 / 328 and 1440 / 480 are exactly 3.
INSTANTIATE_TEST_SUITE_P(Sizes, LosslessMaster,
                         testing::Values(MasterCase{"default", 960, 720, "1:1"},
                                         MasterCase{"whole_columns", 984, 720, "40:41"},
                                         MasterCase{"p1440", 1920, 1440, "1:1"}),
                         [](const testing::TestParamInfo<MasterCase>& param_info) {
                             return param_info.param.name;
                         });

// The colours survive the encoder: a flat colour decodes to itself, give or
// take the rounding of a lossy video.
TEST_F(Recorder, AVideoKeepsTheColours) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "run.mkv", error)) << error;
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
    ASSERT_CHILD_STATUS(
        support::runProgram({"ffmpeg", "-v", "error", "-i", dir_ / "run.mkv", "-frames:v", "1",
                             "-f", "rawvideo", "-pix_fmt", "rgb24", raw}),
        0);
    std::ifstream in(raw, std::ios::binary);
    // The parentheses around the first argument keep this from being parsed as the declaration of
    // a function.
    std::vector<char> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exactly one frame of three bytes a pixel; this also guards the indexing below.
    ASSERT_EQ(rgb.size(), 960u * 720 * 3);
    // The pixel at row 360, column 480, in the middle of the frame and away from its edges.
    const size_t middle = (360 * 960 + 480) * 3;
    // char may be signed, and 0xC0 would then read as -64; the cast gives back 192 before the
    // comparison.
    EXPECT_NEAR(static_cast<uint8_t>(rgb[middle]), 0xC0, 4);
    EXPECT_NEAR(static_cast<uint8_t>(rgb[middle + 1]), 0x40, 4);
    EXPECT_NEAR(static_cast<uint8_t>(rgb[middle + 2]), 0x20, 4);
}

}  // namespace
