// gifdump: the printed line and the two files it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "gif_test_support.h"

// Starts gifdump as a separate process inside a temporary directory and checks its exit status,
// its printed text and the two blocks it leaves on disk. runGifdump gives the child an input path
// and an output prefix, and the test then reads the pixels from prefix.idx and the palette from
// prefix.pal. The same image serves both parameter sets, so only the code size in the header
// decides between a decoded and a refused file.
extern char** environ;

namespace giftest {
namespace {

// Runs gifdump with two arguments; its exit status and what it printed.
std::pair<int, std::string> runGifdump(const std::string& file, const std::string& prefix) {
    const std::string out = prefix + ".stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string tool = GIFDUMP_PATH;
    std::vector<char*> argv = {tool.data(), const_cast<char*>(file.c_str()),
                               const_cast<char*>(prefix.c_str()), nullptr};
    pid_t pid = 0;
    int status = -1;
    // If the spawn fails, status keeps -1, which does not decode as a normal exit, so the caller
    // gets -1, as it does for a child ended by a signal.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    const std::vector<uint8_t> printed = readFile(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::string(printed.begin(), printed.end())};
}

struct DumpCase {
    const char* name;
    int minimumCodeSize;
    std::string line;
};

class Gifdump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(Gifdump, PrintsResultAndSizeAndWritesBothBlocks) {
    TempCurrentDir dir;
    const std::vector<uint8_t> image = patternPixels(50 * 20, 256, 6);
    GifFile gif = imageFile(image, 50, 20);
    // Only the header field changes; the code data stays as imageFile encoded it. A size of 10 is
    // refused after width and height were read, hence the line "0 50 20".
    gif.minimumCodeSize = GetParam().minimumCodeSize;
    writeFile(dir.path() / "in.gif", buildGif(gif));
    const auto [status, printed] =
        runGifdump((dir.path() / "in.gif").string(), (dir.path() / "out").string());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed, GetParam().line);
    const std::vector<uint8_t> pixels = readFile(dir.path() / "out.idx");
    const std::vector<uint8_t> palette = readFile(dir.path() / "out.pal");
    ASSERT_EQ(pixels.size(), 64000u);
    ASSERT_EQ(palette.size(), 768u);
    // Byte 5 of the file's table is 5 * 7 + 3 = 38, stored in six bits as 38 >> 2 = 9.
    EXPECT_EQ(palette[5], (5 * 7 + 3) >> 2);
    if (GetParam().minimumCodeSize == 8) {
        EXPECT_TRUE(std::equal(image.begin(), image.end(), pixels.begin()));
    } else {
        EXPECT_EQ(pixels, std::vector<uint8_t>(64000, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Gifdump,
                         ::testing::Values(DumpCase{"decoded", 8, "1 50 20\n"},
                                           DumpCase{"refused", 10, "0 50 20\n"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(GifdumpErrors, AMissingFileOrWrongArgumentsFail) {
    TempCurrentDir dir;
    EXPECT_EQ(runGifdump((dir.path() / "none.gif").string(), (dir.path() / "out").string()).first,
              1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.idx"));
}

}  // namespace
}  // namespace giftest
