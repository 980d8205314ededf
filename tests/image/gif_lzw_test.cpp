// The reader's code stream: code values per S, the width growth and the full
// table, clear runs, the codes not yet in the table, sub-block boundaries and
// empty sub-blocks, where the file ends, and the limits of the pixel block
// and the decode stack.
#include <gtest/gtest.h>

#include "gif_test_support.h"

namespace giftest {
namespace {

using Pixels = std::vector<uint8_t>;

struct StreamCase {
    const char* name;
    int minimumCodeSize;
    std::vector<int> codes;  // -1: clear code, -2: end code
    Pixels pixels;
};

class CodeStream : public GifReadTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CodeStream, GivesThesePixels) {
    const StreamCase& c = GetParam();
    const Outcome out = read(codeFile(c.minimumCodeSize, [&](CodeWriter& w) {
        for (const int code : c.codes) {
            if (code == -1) {
                w.clear();
            } else if (code == -2) {
                w.end();
            } else {
                w.code(code);
            }
        }
    }));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(head(out, c.pixels.size()), c.pixels);
    EXPECT_TRUE(untouchedFrom(out, c.pixels.size())) << "more pixels than expected";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeStream,
    ::testing::Values(
        // S = 2: clear 4, end 5, first free code 6, width 3.
        StreamCase{"s2_literals", 2, {-1, 0, 1, 2, 3, -2}, {0, 1, 2, 3}},
        StreamCase{"s2_code_not_yet_in_table", 2, {-1, 1, 6, -2}, {1, 1, 1}},
        StreamCase{"s2_first_code_above_table", 2, {-1, 7, 2, -2}, {0, 2}},
        StreamCase{"s2_table_codes", 2, {-1, 1, 2, 6, 7, -2}, {1, 2, 1, 2, 2, 1}},
        // A code above the next free code acts like the next free code.
        StreamCase{"s2_code_above_next_free", 2, {-1, 3, 7, -2}, {3, 3, 3}},
        // S = 8: clear 256, end 257, first free 258, width 9.
        StreamCase{"s8_literals", 8, {-1, 0, 255, 17, -2}, {0, 255, 17}},
        StreamCase{"s8_code_not_yet_in_table", 8, {-1, 200, 258, -2}, {200, 200, 200}},
        StreamCase{"s8_end_code_is_257", 8, {-1, 5, -2, 6}, {5}},
        // S = 9: roots 0..511 give their low 8 bits.
        StreamCase{"s9_roots_low_bits", 9, {-1, 300, 511, 2, -2}, {44, 255, 2}},
        // A run of clear codes acts as one; a clear code then the end code ends it.
        StreamCase{"clear_run", 2, {-1, -1, -1, 2, -1, -1, 3, 6, -2}, {2, 3, 3, 3}},
        StreamCase{"clear_then_end", 8, {-1, -2, 1, 2}, {}},
        StreamCase{"clear_run_then_end", 8, {-1, -1, -1, -2}, {}},
        // Without a leading clear code the first code is read as the first
        // after one: no table entry, so code 6 is 1 then 1.
        StreamCase{"no_leading_clear", 2, {1, 6, -2}, {1, 1, 1}},
        StreamCase{"no_leading_clear_first_code_above_table", 2, {7, 2, 6, -2}, {0, 2, 0, 2}},
        StreamCase{
            "no_leading_clear_then_clear", 2, {2, 3, 6, -1, 1, 6, -2}, {2, 3, 2, 3, 1, 1, 1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// S = 8 with n literal codes after a clear: the reader grows the width at
// 512, 1024 and 2048 entries and stops making entries at 4096, while codes
// go on at 12 bits. A wrong step misreads every later code, the end code too.
class WidthGrowth : public GifReadTest, public ::testing::WithParamInterface<int> {};

TEST_P(WidthGrowth, EveryCodeIsReadAtTheRightWidth) {
    const int count = GetParam();
    Pixels expected;
    int widthAtEnd = 0;
    const Outcome out = read(codeFile(8, [&](CodeWriter& w) {
        w.clear();
        for (int i = 0; i < count; ++i) {
            const int code = (i * 37 + i / 256) % 256;
            w.code(code);
            expected.push_back(static_cast<uint8_t>(code));
        }
        // A table code to finish: entry 258 is the first two literals.
        w.code(258);
        expected.push_back(expected[0]);
        expected.push_back(expected[1]);
        widthAtEnd = w.width();
        w.end();
    }));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(head(out, expected.size()), expected);
    EXPECT_TRUE(untouchedFrom(out, expected.size()));
    EXPECT_LE(widthAtEnd, 12);
}

// Entries made = count - 1 (the first code after a clear makes none); the
// boundaries sit where the next free code reaches 512, 1024, 2048 and 4096.
INSTANTIATE_TEST_SUITE_P(Counts, WidthGrowth,
                         ::testing::Values(1, 253, 254, 255, 766, 767, 1790, 1791, 3837, 3838, 3839,
                                           5000));

TEST_F(GifReadTest, AFullTableKeepsItsCodesUntilTheNextClear) {
    Pixels expected;
    const Outcome out = read(codeFile(8, [&](CodeWriter& w) {
        w.clear();
        for (int i = 0; i < 3839; ++i) {  // 3838 entries: the table is full
            w.code(i % 256);
            expected.push_back(static_cast<uint8_t>(i % 256));
        }
        EXPECT_EQ(w.nextFree(), 4096);
        EXPECT_EQ(w.width(), 12);
        // Entry 4095 is literals 3837 and 3838 (in the table: 253, 254).
        w.code(4095);
        expected.insert(expected.end(), {253, 254});
        w.code(7);
        expected.push_back(7);
        // Still no new entry: 4095 is unchanged, 258 too.
        w.code(4095);
        expected.insert(expected.end(), {253, 254});
        w.code(258);
        expected.insert(expected.end(), {0, 1});
        w.clear();
        w.code(9);
        expected.push_back(9);
        w.code(258);  // the new table's first entry is not made yet: 9 then 9
        expected.insert(expected.end(), {9, 9});
        w.end();
    }));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(head(out, expected.size()), expected);
    EXPECT_TRUE(untouchedFrom(out, expected.size()));
}

// The same image through different sub-block cuts: codes split across
// sub-blocks read as if the stream were one.
class SubBlocks : public GifReadTest, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(SubBlocks, CutsDoNotChangeThePixels) {
    const Pixels image = patternPixels(320 * 200, 256, 9);
    GifFile gif = imageFile(image, 320, 200);
    gif.subBlocks = GetParam();
    const Outcome out = read(gif);
    EXPECT_EQ(out.result, 1);
    EXPECT_TRUE(out.pixels == image);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SubBlocks,
                         ::testing::Values(std::vector<int>{255}, std::vector<int>{1},
                                           std::vector<int>{2}, std::vector<int>{3},
                                           std::vector<int>{7}, std::vector<int>{254},
                                           std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 255}));

// An empty sub-block does not end the image: the byte taken in its place is
// the one at the start of the sub-block buffer (the last sub-block's first).
TEST_F(GifReadTest, AnEmptySubBlockStandsForTheBufferStart) {
    const Pixels image = patternPixels(5000, 256, 3);
    const std::vector<uint8_t> codes = lzwEncode(image);
    GifFile plain;
    plain.data = codes;
    plain.subBlocks = {100};
    const Outcome reference = read(plain);
    ASSERT_TRUE(std::equal(image.begin(), image.end(), reference.pixels.begin()));

    // The same cuts with an empty sub-block after the first: the stream now
    // holds byte 0 once more after byte 99.
    GifFile withEmpty = plain;
    withEmpty.subBlocks = {100, 0, 100};
    std::vector<uint8_t> stream(codes.begin(), codes.begin() + 100);
    stream.push_back(codes[0]);
    stream.insert(stream.end(), codes.begin() + 100, codes.end());
    GifFile spliced = plain;
    spliced.data = stream;
    spliced.subBlocks = {101, 100};
    const Outcome a = read(withEmpty);
    const Outcome b = read(spliced);
    EXPECT_EQ(a.result, 1);
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_FALSE(a.pixels == reference.pixels);

    // An empty sub-block first of all: the buffer still holds zeros.
    GifFile leading = plain;
    leading.subBlocks = {0, 100};
    std::vector<uint8_t> zeroFirst = {0};
    zeroFirst.insert(zeroFirst.end(), codes.begin(), codes.end());
    GifFile zeroSpliced = plain;
    zeroSpliced.data = zeroFirst;
    zeroSpliced.subBlocks = {101, 100};
    EXPECT_TRUE(read(leading).pixels == read(zeroSpliced).pixels);
}

// Nothing behind the sub-block with the end code is read.
TEST_F(GifReadTest, AFileEndingRightAfterTheEndCodeReadsAsComplete) {
    const Pixels image = patternPixels(320 * 200, 256, 5);
    GifFile gif = imageFile(image, 320, 200);
    const Outcome whole = read(gif);
    gif.terminator = false;
    gif.trailer = false;
    const Outcome cut = read(gif);
    EXPECT_EQ(cut.result, 1);
    EXPECT_TRUE(cut.pixels == whole.pixels);
    EXPECT_TRUE(cut.pixels == image);
}

// The stream yields more pixels than the block holds: the block is filled,
// nothing is written past it, the result is 1.
TEST_F(GifReadTest, MorePixelsThanTheBlockHolds) {
    const Pixels image = patternPixels(320 * 230, 256, 11);
    const std::vector<uint8_t> file = buildGif(imageFile(image, 320, 230));
    writeFile(dir_.path() / "big.gif", file);
    std::vector<uint8_t> memory(64000 + 4096, kMarker);
    const std::span<uint8_t> block(memory.data(), 64000);
    EXPECT_EQ(readGif("big.gif", block, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin()));
    for (size_t i = 64000; i < memory.size(); ++i)
        ASSERT_EQ(memory[i], kMarker) << "written past the block at " << i;
    // A smaller block the same.
    const Outcome small = read(file, 1000);
    EXPECT_TRUE(std::equal(small.pixels.begin(), small.pixels.end(), image.begin()));
}

// Wherever the block ends, the pixels go up to its end and not one byte
// further; a stream that ends first leaves every byte after its last pixel as
// the caller had it. Block sizes below and around the room the reader needs
// for its 8-byte stores, odd sizes, and flat images whose long strings are
// copied up to the end.
struct BlockCase {
    const char* name;
    size_t blockBytes;
    size_t imagePixels;
    int colours;
};

class BlockEnd : public GifReadTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockEnd, PixelsUpToTheBlockAndNothingAfterThem) {
    const BlockCase& c = GetParam();
    const Pixels image = patternPixels(c.imagePixels, c.colours, 19);
    const Outcome out = read(imageFile(image, static_cast<int>(c.imagePixels), 1), c.blockBytes);
    const size_t decoded = std::min(c.blockBytes, c.imagePixels);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(head(out, decoded),
              Pixels(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(decoded)));
    EXPECT_TRUE(untouchedFrom(out, decoded));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockEnd,
                         ::testing::Values(BlockCase{"block_1", 1, 40, 256},
                                           BlockCase{"block_7", 7, 40, 256},
                                           BlockCase{"block_23", 23, 23, 256},
                                           BlockCase{"block_24_short_image", 24, 9, 256},
                                           BlockCase{"block_25", 25, 100, 256},
                                           BlockCase{"block_1001_image_1000", 1001, 1000, 256},
                                           BlockCase{"block_1001_image_1001", 1001, 1001, 256},
                                           BlockCase{"block_1001_image_1002", 1001, 1002, 256},
                                           BlockCase{"block_1001_image_5000", 1001, 5000, 256},
                                           BlockCase{"block_1001_flat", 1001, 5000, 1},
                                           BlockCase{"flat_image_short", 64000, 63990, 1},
                                           BlockCase{"image_short_by_1", 64000, 63999, 256},
                                           BlockCase{"image_short_by_23", 64000, 63977, 256},
                                           BlockCase{"image_fits", 64000, 64000, 256}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The end of the file inside the image data ends the image: the result is 1,
// every code whose bits were there is decoded, the rest stays as it was.
TEST_F(GifReadTest, TheEndOfTheFileInsideTheData) {
    const Pixels image = patternPixels(320 * 200, 256, 13);
    GifFile gif = imageFile(image, 320, 200);
    gif.subBlocks = {200};
    const std::vector<uint8_t> whole = buildGif(gif);
    const size_t data = dataOffset(gif.packed);
    size_t previousCount = 0;
    for (const size_t cut :
         {data + 1, data + 2, data + 50, data + 201, data + 202, data + 5000, whole.size() - 3}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Outcome out = read(std::span(whole).first(cut));
        EXPECT_EQ(out.result, 1);
        size_t decoded = 0;
        while (decoded < out.pixels.size() && out.pixels[decoded] == image[decoded]) ++decoded;
        EXPECT_TRUE(untouchedFrom(out, decoded)) << "pixels other than the image's before the cut";
        EXPECT_GE(decoded, previousCount);
        // Bytes of data present (less the length bytes), at 9..12 bits a
        // code and at least one pixel a code: the decoded part is not short.
        const size_t dataBytes = cut - data - 1 - (cut - data) / 201;
        EXPECT_GE(static_cast<long>(decoded), static_cast<long>(dataBytes * 8 / 12) - 2);
        previousCount = decoded;
    }
}

// A damaged stream whose prefix chain loops (code 7 made from itself) must
// end, within the stack, with the pixels before it.
TEST_F(GifReadTest, ALoopingPrefixChainEndsTheImage) {
    const Outcome out = read(codeFile(2, [](CodeWriter& w) {
        w.clear();
        w.code(1);
        w.code(7);  // above the next free code 6: previous code becomes 7
        w.code(2);  // entry 7: prefix 7
        w.code(7);  // walks 7 -> 7 -> ...
        w.code(3);
        w.end();
    }));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(head(out, 4), (Pixels{1, 1, 1, 2}));
    EXPECT_TRUE(untouchedFrom(out, 4));
}

// Interlaced images come out in stream order, rows not rearranged.
TEST_F(GifReadTest, InterlacedRowsStayInStreamOrder) {
    const Pixels image = patternPixels(16 * 16, 16, 2);
    GifFile gif = imageFile(image, 16, 16);
    gif.imagePacked = 0x40;
    const Outcome out = read(gif);
    EXPECT_EQ(head(out, image.size()), image);
}

// Every S from 2 to 9, with and without clear codes when the table fills,
// with and without a leading clear code.
struct EncodedCase {
    int minimumCodeSize;
    bool clearWhenFull;
    bool leadingClear = true;
};

class EncodedImages : public GifReadTest, public ::testing::WithParamInterface<EncodedCase> {};

TEST_P(EncodedImages, DecodeToTheirPixels) {
    const int s = GetParam().minimumCodeSize;
    const Pixels image = patternPixels(320 * 200, 1 << std::min(s, 8), static_cast<uint32_t>(s));
    EncodeOptions options;
    options.minimumCodeSize = s;
    options.clearWhenFull = GetParam().clearWhenFull;
    options.leadingClear = GetParam().leadingClear;
    const Outcome out = read(imageFile(image, 320, 200, options));
    EXPECT_EQ(out.result, 1);
    EXPECT_TRUE(out.pixels == image);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EncodedImages,
    ::testing::Values(EncodedCase{2, true}, EncodedCase{3, true}, EncodedCase{5, false},
                      EncodedCase{7, true}, EncodedCase{8, true}, EncodedCase{8, false},
                      EncodedCase{9, true}, EncodedCase{2, true, false},
                      EncodedCase{8, true, false}, EncodedCase{8, false, false}),
    [](const auto& param_info) {
        return "s" + std::to_string(param_info.param.minimumCodeSize) +
               (param_info.param.clearWhenFull ? "_clear_when_full" : "_full_table") +
               (param_info.param.leadingClear ? "" : "_no_leading_clear");
    });

}  // namespace
}  // namespace giftest
