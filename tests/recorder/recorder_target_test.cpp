// The recorder's targets: what a run leaves on disk when it ends well or is
// cut short, a folder of frames with their times, the container the name
// asks for, the targets it refuses (leaving what was there), folders it
// cannot write, one recording at a time, and screenshots, which replace
// nothing either.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "recorder/recorder.h"
#include "recorder/recorder_testing.h"
#include "recorder_fixture.h"
#include "support/child.h"
#include "support/temp_folder.h"
#include "vga/monitor_scale.h"

namespace {

using namespace platform;
using namespace recorder_test;

// Screenshots take the first free number and replace nothing; the file is
// the picture scaled as the default capture.
TEST(Screenshot, TakesTheFirstFreeNameAndReplacesNothing) {
    support::TempFolder dir;
    // Numbers 1 and 3 are taken beforehand, so the two shots have to pick 2 and then 4: the search
    // fills gaps instead of going on from the highest number, and the first shot's own file counts
    // as taken for the second.
    std::ofstream(dir / "undertow-0001.png") << "mine";
    std::ofstream(dir / "undertow-0003.png") << "mine too";
    MonitorPicture picture;
    picture.width_px = 328;
    picture.height_px = 480;
    // The width is even, so i % 2 is also the parity of the column and every row starts with the
    // same colour. The picture is therefore one-pixel vertical stripes, where a lost, doubled or
    // shifted column changes the output; a flat colour would hide it.
    for (int i = 0; i < 328 * 480; ++i)
        picture.pixels_xrgb.push_back(i % 2 ? 0xFFFFFFu : 0x102030u);
    std::vector<std::string> saved_names;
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
    // The deleter releases the pixels even when an ASSERT below leaves the test early. The last
    // argument asks for three channels whatever the file holds, which the i * 3 indexing relies
    // on.
    std::unique_ptr<stbi_uc, void (*)(void*)> png(
        stbi_load((dir / "undertow-0002.png").c_str(), &w, &h, &channels, 3), stbi_image_free);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 720);
    std::vector<uint32_t> expected(960 * 720);
    MonitorScaler scaler;
    scaler.scale(picture.pixels_xrgb.data(), 328, 480, expected.data(), 960, 720);
    for (size_t i = 0; i < expected.size(); ++i) {
        // The loader gives bytes in the order red, green, blue, while the scaler writes one word
        // per pixel, so the bytes are packed first: 0x10, 0x20, 0x30 become 0x102030.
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
    // The folder is not created, so the file cannot be written. No numbered file is in the way
    // either, so the first number is the one tried and the one the message names.
    EXPECT_FALSE(saveScreenshot(picture.pixels_xrgb, 2, 2, dir / "missing", saved, error));
    EXPECT_NE(error.find("cannot save a screenshot as " + (dir / "missing").string() +
                         "/undertow-0001.png: "),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

struct TargetCase {
    const char* name;
    const char* target;
};
// GoogleTest finds this overload through the namespace of the struct when it prints a parameter,
// so the two must stay together. Without it a failing case would be shown as raw bytes.
void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << c.name;
}

// Recorder already derives from testing::Test, so only the parameter interface is added here;
// testing::TestWithParam would bring in a second Test base.
class RecorderRunFails : public Recorder, public testing::WithParamInterface<TargetCase> {};

TEST_P(RecorderRunFails, NothingIsLeftBehind) {
    if (std::string(GetParam().target).ends_with(".mp4") && !haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / GetParam().target, error)) << error;
    showFrames(10);
    // Passing false cuts the run short. That is no error in itself, so the call still returns true
    // and only the recording disappears.
    EXPECT_TRUE(recorderFinish(false, error)) << error;
    // The streamed front() is evaluated only when the expectation fails, and then the list holds
    // at least one name.
    EXPECT_TRUE(dir_.names().empty()) << dir_.names().front();
}

INSTANTIATE_TEST_SUITE_P(Targets, RecorderRunFails,
                         testing::Values(TargetCase{"video", "run.mp4"},
                                         TargetCase{"video_upper_case", "RUN.MP4"},
                                         TargetCase{"folder", "frames"}),
                         [](const testing::TestParamInfo<TargetCase>& param_info) {
                             // The result becomes the last part of the test's name. GoogleTest
                             // accepts only letters, digits and underscores there and wants each
                             // name once in a suite, hence the spelling of the cases.
                             return param_info.param.name;
                         });

TEST_F(Recorder, AFolderGetsEveryFrameAtItsOwnTime) {
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / "frames/", error)) << error;
    // The target did not exist, so the frames gather in frames.part beside it and finishing a good
    // run gives the folder its real name. The slash in the target only marks it as a folder.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"frames.part"})
        << "nothing looks complete while running";
    // The picture size changes in the middle of the run. Numbering and times must go on across the
    // change, and frame 4, shown at 736 x 480, must still be stored at 960 x 720.
    showFrames(3, 320, 200);
    showFrames(2, 736, 480);
    ASSERT_TRUE(recorderFinish(true, error)) << error;
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"frames"});
    support::TempFolder listing_check;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "frames"))
        names.push_back(e.path().filename());
    // A directory_iterator has no defined order, so the names are sorted before they are compared.
    // frames.txt ends up last because '_' sorts before 's'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "frame_000002.png",
                                        "frame_000003.png", "frame_000004.png", "frames.txt"}));

    std::ifstream times(dir_ / "frames/frames.txt");
    std::string line;
    std::getline(times, line);
    EXPECT_EQ(line.front(), '#');
    for (int64_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(std::getline(times, line));
        std::istringstream fields(line);
        // A row with too few numbers leaves the later fields at -1, which none of the expected
        // values equals.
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
    // A plain function pointer is enough because the lambdas in the table capture nothing. It runs
    // before the recorder starts and puts the obstacle in place; cases without an obstacle pass an
    // empty lambda.
    void (*prepare)(const support::TempFolder& dir);
    const char* error_part;
    CaptureCodec codec = CaptureCodec::Standard;
};
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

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
         // "elsewhere" is not created, so the link dangles. A check that follows links, as
         // std::filesystem::exists does, would find nothing there; the refusal depends on seeing
         // the link itself.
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
    // Taken after prepare, so it includes the obstacle. The same list after the refused start
    // shows that nothing was added, renamed or removed.
    const std::vector<std::string> before = dir_.names();
    std::string error;
    CaptureSettings settings;
    settings.codec = c.codec;
    EXPECT_FALSE(recorderStart(dir_ / c.target, error, settings));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_FALSE(recorderActive());
    EXPECT_EQ(dir_.names(), before);
    // Equal names do not show that a file kept its content, so these two cases read their file
    // back as well.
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
    // The name expected on disk afterwards. It differs from the target where that ends in a slash:
    // frames.v2/ leaves frames.v2.
    const char* final_name;
    const char* format_part;  // in ffprobe's format_name; null: a folder
    const char* codec_part;
};
void PrintTo(const ContainerCase& c, std::ostream* out) {
    *out << c.name;
}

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
    // Only the cases that name a container need ffmpeg; the folder cases run without it.
    if (c.format_part != nullptr && !haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(recorderStart(dir_ / c.target, error)) << error;
    showFrames(12);
    ASSERT_TRUE(recorderFinish(true, error)) << error;
    EXPECT_EQ(dir_.names(), std::vector<std::string>{c.final_name});
    const std::string made = dir_ / c.final_name;
    // Twelve frames counted from 0 end with frame_000011.png. The folder cases stop here because
    // there is no container for ffprobe to open.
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
    const std::string text = probe.said();
    // ffprobe may give several names for one format, such as matroska,webm, so the expected name
    // is searched for within the text.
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
    // The folder was there before the run, so it is filled directly and its list of times can be
    // seen while recording. Cutting the run short has to remove the contents but keep the folder.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "frames/frames.txt"));
    EXPECT_TRUE(recorderFinish(false, error)) << error;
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
    // The child may run as another user, who has to pass through the temporary folder to reach
    // "locked". Mode 0555 then still lets that user enter and list the two inner folders but not
    // create anything in them.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(dir_ / "locked/empty", std::filesystem::perms(0555));
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms(0555));
    const std::string target = dir_ / c.target;
    const support::ChildResult result = support::runInChild([&] {
        // The group has to change first: once setuid has given up root, setgid would no longer be
        // allowed. A test already started by an ordinary user skips both calls.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            std::fprintf(stderr, "cannot become an unprivileged user\n");
            return;
        }
        std::string error;
        CHILD_EXPECT(!recorderStart(target, error));
        CHILD_EXPECT(error.find(c.error_part) != std::string::npos);
        CHILD_EXPECT(error.find("not writable") != std::string::npos);
        CHILD_EXPECT(error.find("ffmpeg") == std::string::npos);
        if (!error.empty() && error.find("not writable") == std::string::npos)
            std::fprintf(stderr, "%s\n", error.c_str());
    });
    // Write permission comes back before the checks, since an ordinary user cannot remove "empty"
    // from "locked" without it.
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms(0755));
    std::filesystem::permissions(dir_ / "locked/empty", std::filesystem::perms(0755));
    EXPECT_CHILD_STATUS(result, 0);
    // This also catches a child that could not give up root: it returns before its checks, and
    // only its message on stderr tells.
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
    // Both names have no extension, so they are folders and need no ffmpeg. The refused second
    // start must leave the first recording intact, which the successful finish below confirms.
    EXPECT_FALSE(recorderStart(dir_ / "b", error));
    EXPECT_NE(error.find("already"), std::string::npos);
    EXPECT_TRUE(recorderFinish(false, error));
    EXPECT_TRUE(recorderFinish(false, error)) << "finishing with nothing running is harmless";
}

}  // namespace
