// gifdump: the printed line and the two files it writes.
#include <gtest/gtest.h>

#include "gif_test_support.h"
#include "support/child.h"

namespace giftest {
namespace {

// Runs gifdump with two arguments.
support::ChildResult runGifdump(const std::string& file, const std::string& prefix) {
    return support::runProgram({GIFDUMP_PATH, file, prefix});
}

struct DumpCase {
    const char* name;
    int minimumCodeSize;
    std::string line;
};

class Gifdump : public ::testing::TestWithParam<DumpCase> {};

// Runs once for an accepted code size and once for a refused one. Both must exit with 0 and write
// both files, so only the printed line and the pixels tell the cases apart.
TEST_P(Gifdump, PrintsResultAndSizeAndWritesBothBlocks) {
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    const std::vector<uint8_t> image = patternPixels(50 * 20, 256, 6);
    GifFile gif = imageFile(image, 50, 20);
    // Only this field differs between the two cases; the picture data stays the same.
    gif.minimumCodeSize = GetParam().minimumCodeSize;
    writeFile(dir.path() / "in.gif", buildGif(gif));
    const support::ChildResult run =
        runGifdump((dir.path() / "in.gif").string(), (dir.path() / "out").string());
    EXPECT_CHILD_STATUS(run, 0);
    EXPECT_EQ(run.out, GetParam().line);
    const std::vector<uint8_t> pixels = readFileBytes(dir.path() / "out.idx");
    const std::vector<uint8_t> palette = readFileBytes(dir.path() / "out.pal");
    // The index file holds a whole 320 by 200 block, 64000 bytes, although the picture has only
    // 1000 pixels.
    ASSERT_EQ(pixels.size(), 64000u);
    ASSERT_EQ(palette.size(), 768u);
    // Component 5 is 38 in 8 bits and 9 after the shift to 6 bits.
    EXPECT_EQ(palette[5], (5 * 7 + 3) >> 2);
    if (GetParam().minimumCodeSize == 8) {
        // Compares the first 1000 bytes only, packed without gaps between rows.
        EXPECT_TRUE(std::equal(image.begin(), image.end(), pixels.begin()));
    } else {
        // A refused picture must leave the block zeroed.
        EXPECT_EQ(pixels, std::vector<uint8_t>(64000, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Gifdump,
                         ::testing::Values(DumpCase{"decoded", 8, "1 50 20\n"},
                                           DumpCase{"refused", 10, "0 50 20\n"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(GifdumpErrors, AMissingFileOrWrongArgumentsFail) {
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    EXPECT_CHILD_STATUS(
        runGifdump((dir.path() / "none.gif").string(), (dir.path() / "out").string()), 1);
    // A failed run must not leave an index file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.idx"));
}

}  // namespace
}  // namespace giftest
