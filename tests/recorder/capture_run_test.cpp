// Whole capture runs of the built program on the generated content, with a
// short --limit: the video file a player can open, the folder of frames
// with their true times and the audio, and the one line when ffmpeg is
// missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "recorder/recorder_testing.h"
#include "support/child.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

using namespace platform;

// Runs the demo in `work_dir` (which holds a copy of the generated content),
// accepting the sound set-up with a line end.
support::ChildResult runDemo(const support::TempFolder& work_dir,
                             const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DEMO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::runProgram(argv, {.input = "\r", .folder = work_dir.path()});
}

class CaptureRun : public testing::Test {
  protected:
    void SetUp() override {
        const std::filesystem::path content = DEMO_CONTENT_DIR;
        if (!std::filesystem::exists(content / "DEMO.XM"))
            GTEST_SKIP() << "no generated content in " << content;
        std::filesystem::copy(content / "img", work_.path() / "img");
        std::filesystem::copy(content / "DEMO.XM", work_.path() / "DEMO.XM");
    }

    std::vector<std::string> madeByTheRun() const {
        std::vector<std::string> names;
        for (const std::string& n : work_.names()) {
            if (n != "img" && n != "DEMO.XM") names.push_back(n);
        }
        return names;
    }

    support::TempFolder work_;
};

// What ffprobe says of the file's streams and length.
std::string probe(const std::string& file) {
    const support::ChildResult run =
        support::runProgram({"ffprobe", "-v", "error", "-show_entries",
                             "stream=codec_type,codec_name,width,height,pix_fmt:format=duration",
                             "-of", "default=nw=1", file});
    return run.out + run.err;
}

TEST_F(CaptureRun, AVideoWithPictureAndSound) {
    // The limit is looked at from the first demo frame on, after the loading
    // screen's 5.4 seconds.
    const support::ChildResult run = runDemo(work_, {"--capture", "demo.mp4", "--limit", "7"});
    ASSERT_CHILD_STATUS(run, 0);
    EXPECT_EQ(madeByTheRun(), std::vector<std::string>{"demo.mp4"});
    const std::string info = probe(work_ / "demo.mp4");
    EXPECT_NE(info.find("codec_name=h264"), std::string::npos) << info;
    EXPECT_NE(info.find("pix_fmt=yuv420p"), std::string::npos) << info;
    EXPECT_NE(info.find("width=960"), std::string::npos) << info;
    EXPECT_NE(info.find("codec_name=aac"), std::string::npos) << info;
    const size_t at = info.find("duration=");
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_NEAR(std::stod(info.substr(at + 9)), 7.0, 0.2) << info;
}

TEST_F(CaptureRun, AFolderOfFramesAtTheirTrueTimesWithTheAudio) {
    const support::ChildResult run = runDemo(work_, {"--capture", "frames", "--limit", "2"});
    ASSERT_CHILD_STATUS(run, 0);
    EXPECT_EQ(madeByTheRun(), std::vector<std::string>{"frames"});
    std::ifstream times(work_ / "frames/frames.txt");
    std::string line;
    std::getline(times, line);
    std::vector<int64_t> starts;
    while (std::getline(times, line)) {
        std::istringstream fields(line);
        int64_t index = 0, start = 0;
        fields >> index >> start;
        starts.push_back(start);
        char name[32];
        std::snprintf(name, sizeof name, "frames/frame_%06lld.png", static_cast<long long>(index));
        EXPECT_TRUE(std::filesystem::exists(work_ / name)) << name;
    }
    // A run this short ends with the loading screen (the limit is looked at
    // from the first demo frame on). The text screen and the loading screen
    // both run 449-line frames at 70 Hz: every frame is there, 14.27 ms apart.
    ASSERT_GT(starts.size(), 130u);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(starts[i] - starts[i - 1]), 800.0 * 449.0 / 25.175e6 * 1e9,
                    2000.0)
            << i;
    }
    const std::string wav = support::readFile(work_ / "frames/audio.wav");
    ASSERT_FALSE(wav.empty()) << "no audio.wav";
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_GT(std::filesystem::file_size(work_ / "frames/audio.wav"), 2u * 44100u * 2u);
}

TEST_F(CaptureRun, WithoutFfmpegOneLineAndANonZeroExit) {
    support::TempFolder empty_bin;
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", empty_bin.path().c_str(), 1);
    const support::ChildResult run = runDemo(work_, {"--capture", "demo.mp4", "--limit", "1"});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(run.status, 0) << support::describe(run);
    // One line in all, on either stream.
    const std::string output = run.out + run.err;
    EXPECT_NE(output.find("ffmpeg was not found"), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_TRUE(madeByTheRun().empty()) << madeByTheRun().front();
}

}  // namespace
