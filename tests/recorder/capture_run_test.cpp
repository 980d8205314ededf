// Whole capture runs of the built program on the generated content, with a
// short --limit: the video file a player can open, the folder of frames
// with their true times and the audio, and the one line when ffmpeg is
// missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "recorder/recorder_testing.h"
#include "scratch_dir.h"

namespace {

using namespace platform;

struct RunResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs the demo in `work_dir` (which holds a copy of the generated content),
// accepting the sound set-up with a line end.
RunResult runDemo(const ScratchDir& work_dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DEMO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work_dir.path());
    rec::ChildProcess child;
    std::string error;
    RunResult result;
    const bool started = rec::spawnChild(argv, work_dir / "run.log", true, child, error);
    std::filesystem::current_path(previous);
    if (!started) {
        result.output = error;
        return result;
    }
    rec::writeAll(child.stdin_fd, "\r", 1);
    result.status = rec::finishChild(child);
    std::ifstream log(work_dir / "run.log");
    result.output.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    std::filesystem::remove(work_dir / "run.log");
    return result;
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

    ScratchDir work_;
};

std::string probe(const std::string& file) {
    ScratchDir dir;
    rec::ChildProcess child;
    std::string error;
    if (!rec::spawnChild({"ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,width,height,pix_fmt:format=duration",
                          "-of", "default=nw=1", file},
                         dir / "probe", false, child, error)) {
        return error;
    }
    rec::finishChild(child);
    std::ifstream in(dir / "probe");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(CaptureRun, AVideoWithPictureAndSound) {
    // The limit is looked at from the first demo frame on, after the loading
    // screen's 5.4 seconds.
    const RunResult run = runDemo(work_, {"--capture", "demo.mp4", "--limit", "7"});
    ASSERT_EQ(run.status, 0) << run.output;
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
    const RunResult run = runDemo(work_, {"--capture", "frames", "--limit", "2"});
    ASSERT_EQ(run.status, 0) << run.output;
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
    std::ifstream wav(work_ / "frames/audio.wav", std::ios::binary);
    ASSERT_TRUE(wav) << "no audio.wav";
    char riff[4] = {};
    wav.read(riff, 4);
    EXPECT_EQ(std::string(riff, 4), "RIFF");
    EXPECT_GT(std::filesystem::file_size(work_ / "frames/audio.wav"), 2u * 44100u * 2u);
}

TEST_F(CaptureRun, WithoutFfmpegOneLineAndANonZeroExit) {
    ScratchDir empty_bin;
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", empty_bin.path().c_str(), 1);
    const RunResult run = runDemo(work_, {"--capture", "demo.mp4", "--limit", "1"});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("ffmpeg was not found"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_TRUE(madeByTheRun().empty()) << madeByTheRun().front();
}

}  // namespace
