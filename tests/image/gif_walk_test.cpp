// The reader's walk of a file for --check: each case builds one file and
// expects the verdict's lines, in order, each by a part of its text.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gif_fixture.h"
#include "image/gif_reader.h"

namespace giftest {
namespace {

// Checks the lines a walk over a file gives when the file is sound, cut short or misses what the
// reader needs. Each row of the table holds a builder, a byte limit and the text expected; the
// helper here opens the built bytes as a stream, walks it and turns the walk into lines. The test
// compares by position after checking the count, so a surplus line fails as a missing one does,
// and an empty list means no lines.
std::vector<std::string> problemsOf(const std::vector<uint8_t>& bytes, size_t max_bytes) {
    std::vector<uint8_t> copy = bytes;
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
    const GifWalk walk = walkGifStream(stream, max_bytes);
    std::fclose(stream);
    return gifProblems(walk);
}

struct WalkCase {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    // The row with 300 sets the limit below the 600 data bytes alone, so it falls inside a
    // complete file and the verdict is that of one ending early.
    size_t max_bytes;
    std::vector<const char*> problems;  // a part of each line, in order
};

GifFile withData() {
    GifFile gif;
    gif.data.assign(600, 0x11);  // three sub-blocks; the walk decodes nothing
    return gif;
}

const WalkCase kWalkCases[] = {
    {"laid_out_as_the_reader_takes_it", [] { return buildGif(withData()); }, 1 << 20, {}},
    {"code_size_the_reader_refuses",
     [] {
         GifFile gif = withData();
         gif.minimumCodeSize = 10;
         return buildGif(gif);
     },
     1 << 20,
     {"an LZW code size of 10 (the reader takes 2 to 9): the demo shows black"}},
    {"no_trailer",
     [] {
         GifFile gif = withData();
         gif.trailer = false;
         return buildGif(gif);
     },
     1 << 20,
     {"ends early or is damaged"}},
    {"larger_than_the_walk_reads",
     [] { return buildGif(withData()); },
     300,
     {"ends early or is damaged"}},
    {"no_image_where_the_reader_looks",
     [] {
         GifFile gif = withData();
         gif.separator = 0x00;
         return buildGif(gif);
     },
     1 << 20,
     {"no image where the reader takes it", "ends early or is damaged"}},
    {"ends_inside_the_colour_table",
     [] {
         std::vector<uint8_t> bytes = buildGif(withData());
         // The GIF header and screen descriptor take 13 bytes, which leaves 27 of the colour
         // table, nine entries.
         bytes.resize(40);
         return bytes;
     },
     1 << 20,
     {"no image where the reader takes it", "ends early or is damaged"}},
};

class GifWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(GifWalkTest, GivesTheReadersVerdictLineByLine) {
    const WalkCase& c = GetParam();
    const std::vector<std::string> problems = problemsOf(c.file(), c.max_bytes);
    // This must stop the test: the loop indexes c.problems by positions in problems.
    ASSERT_EQ(problems.size(), c.problems.size()) << ::testing::PrintToString(problems);
    for (size_t i = 0; i < problems.size(); ++i)
        EXPECT_NE(problems[i].find(c.problems[i]), std::string::npos) << problems[i];
}

INSTANTIATE_TEST_SUITE_P(Files, GifWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace giftest
