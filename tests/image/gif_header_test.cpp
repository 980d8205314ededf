// The reader's header: signature and version, the colour table and its
// 2-bit reduction, the minimum code size, absent outputs, files that end
// inside the header, and files that cannot be opened.
#include <gtest/gtest.h>

#include "gif_test_support.h"

namespace giftest {
namespace {

// One row for each signature: the name becomes the test's suffix, so it may hold only letters,
// digits and underscores, and result is the reader's return value, 1 for read and 0 for refused.
struct SignatureCase {
    const char* name;
    const char* signature;
    int result;
};

class Signature : public GifReadTest, public ::testing::WithParamInterface<SignatureCase> {};

// The last three signature bytes are free, so "GIFxyz" still decodes. The comparison is by exact
// byte: "gif89a" fails on case, and "GIG89a" fails on the third letter alone, which shows that all
// three letters are looked at.
TEST_P(Signature, OnlyTheThreeLettersCount) {
    GifFile gif = codeFile(2, [](CodeWriter& w) {
        w.clear();
        w.code(3);
        w.end();
    });
    gif.signature = GetParam().signature;
    const Outcome out = read(gif);
    EXPECT_EQ(out.result, GetParam().result);
    if (GetParam().result == 0) {
        // Refused before anything was written.
        EXPECT_EQ(out.width, kMarkerSize);
        EXPECT_EQ(out.height, kMarkerSize);
        EXPECT_EQ(out.palette, std::vector<uint8_t>(kGifPaletteBytes, kMarker));
        EXPECT_TRUE(untouchedFrom(out, 0));
    } else {
        // Pixel 3 is the stream's single literal, so a result of 1 here also means that the reader
        // got through the whole header to the image data.
        EXPECT_EQ(out.pixels[0], 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, Signature,
                         ::testing::Values(SignatureCase{"gif87a", "GIF87a", 1},
                                           SignatureCase{"gif89a", "GIF89a", 1},
                                           SignatureCase{"any_version", "GIFxyz", 1},
                                           SignatureCase{"lower_case", "gif89a", 0},
                                           SignatureCase{"one_letter_off", "GIG89a", 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The low three bits of packed are N. For 0x83, N is 3 and the table takes 3 * 2^4 = 48 bytes. The
// fromFile numbers are written out by hand, so they also check tableBytes, which decides how many
// bytes the file gets.
struct TableCase {
    const char* name;
    uint8_t packed;
    int fromFile;  // palette bytes taken from the file
};

class ColourTable : public GifReadTest, public ::testing::WithParamInterface<TableCase> {};

// 3 * 2^(N+1) bytes are the table whatever the flag says; the rest is 0.
TEST_P(ColourTable, TakesItsSizeFromNAndZeroesTheRest) {
    GifFile gif = codeFile(2, [](CodeWriter& w) {
        w.clear();
        w.code(1);
        w.end();
    });
    gif.packed = GetParam().packed;
    // The values run from 4 to 243, which become 1 to 60 after the shift by two. No byte of the
    // table can therefore turn into 0 and be mistaken for the zeroed rest.
    for (int i = 0; i < tableBytes(gif.packed); ++i)
        gif.colours.push_back(static_cast<uint8_t>(4 + i % 240));
    const Outcome out = read(gif);
    ASSERT_EQ(out.result, 1);
    for (int i = 0; i < kGifPaletteBytes; ++i) {
        const int expected = i < GetParam().fromFile ? (4 + i % 240) >> 2 : 0;
        ASSERT_EQ(out.palette[static_cast<size_t>(i)], expected) << "palette byte " << i;
    }
    EXPECT_EQ(out.pixels[0], 1);  // the image was found right behind the table
}

INSTANTIATE_TEST_SUITE_P(Sizes, ColourTable,
                         ::testing::Values(TableCase{"n0", 0x80, 6}, TableCase{"n3", 0x83, 48},
                                           TableCase{"n7", 0xF7, 768},
                                           TableCase{"n7_flag_clear", 0x07, 768},
                                           TableCase{"n0_flag_clear", 0x00, 6}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The reduction cuts off and does not round: 255 and 252 both give 63, and 3 gives 0. With packed
// 0x80, N is 0, so the table is exactly the six bytes listed here.
TEST_F(GifReadTest, ColourBytesLoseTheirTwoLowBits) {
    const std::vector<uint8_t> colours = {255, 252, 4, 3, 0, 128};
    GifFile gif = codeFile(2, [](CodeWriter& w) {
        w.clear();
        w.end();
    });
    gif.packed = 0x80;
    gif.colours = colours;
    const Outcome out = read(gif);
    const std::vector<uint8_t> expected = {63, 63, 1, 0, 0, 32};
    EXPECT_EQ(std::vector<uint8_t>(out.palette.begin(), out.palette.begin() + 6), expected);
}

// The rows stand on both sides of each limit, 1 and 2 below, 9 and 10 above, with 0 and 255 as the
// ends of what the one-byte field can hold.
struct CodeSizeCase {
    int minimumCodeSize;
    int result;
};

class MinimumCodeSize : public GifReadTest, public ::testing::WithParamInterface<CodeSizeCase> {};

TEST_P(MinimumCodeSize, OutsideTwoToNineLeavesThePixelsAlone) {
    const int s = GetParam().minimumCodeSize;
    GifFile gif;
    // For a size out of range the file is put together by hand, still with some data bytes, so
    // that the 0 comes from the code size and not from an image without data.
    if (s >= 2 && s <= 9) {
        gif = codeFile(s, [](CodeWriter& w) {
            w.clear();
            w.code(1);
            w.code(2);
            w.end();
        });
    } else {
        gif.minimumCodeSize = s;
        gif.data = {0x01, 0x02, 0x03};
    }
    // Set after the branch because codeFile replaces the whole GifFile. 17 x 3 asks for 51 pixels,
    // while the valid streams carry two.
    gif.width = 17;
    gif.height = 3;
    const Outcome out = read(gif);
    EXPECT_EQ(out.result, GetParam().result);
    // Palette, width and height are written either way.
    EXPECT_EQ(out.width, 17);
    EXPECT_EQ(out.height, 3);
    EXPECT_EQ(out.palette[0], 3 >> 2);
    if (GetParam().result == 0) {
        EXPECT_TRUE(untouchedFrom(out, 0));
    } else {
        // Just the two literals are stored; the other 49 pixels that the size promises are not
        // filled in.
        EXPECT_EQ(head(out, 2), (std::vector<uint8_t>{1, 2}));
        EXPECT_TRUE(untouchedFrom(out, 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MinimumCodeSize,
                         ::testing::Values(CodeSizeCase{0, 0}, CodeSizeCase{1, 0},
                                           CodeSizeCase{2, 1}, CodeSizeCase{8, 1},
                                           CodeSizeCase{9, 1}, CodeSizeCase{10, 0},
                                           CodeSizeCase{255, 0}),
                         [](const auto& param_info) {
                             return "s" + std::to_string(param_info.param.minimumCodeSize);
                         });

// 65535 would come out as -1 if the field were read as signed 16 bits. 258 is 0x0102, so swapped
// bytes would show as 513.
TEST_F(GifReadTest, SizeIsStoredAsReadEvenWhenThePixelsDisagree) {
    GifFile gif = codeFile(2, [](CodeWriter& w) {
        w.clear();
        w.code(2);
        w.end();
    });
    gif.width = 65535;
    gif.height = 258;
    const Outcome out = read(gif);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.width, 65535);
    EXPECT_EQ(out.height, 258);
    EXPECT_EQ(out.pixels[0], 2);
    EXPECT_TRUE(untouchedFrom(out, 1));
}

// The outputs are filled with markers beforehand, so the comparisons show that a failed open
// neither clears nor partly fills them. Callers can rely on their old values after a 0.
TEST_F(GifReadTest, AFileThatCannotBeOpenedTouchesNothing) {
    std::vector<uint8_t> pixels(64000, kMarker);
    std::vector<uint8_t> palette(kGifPaletteBytes, kMarker);
    int32_t width = kMarkerSize;
    int32_t height = kMarkerSize;
    EXPECT_EQ(readGif("img\\missing.gif", pixels, palette.data(), &width, &height), 0);
    EXPECT_EQ(width, kMarkerSize);
    EXPECT_EQ(height, kMarkerSize);
    EXPECT_EQ(palette, std::vector<uint8_t>(kGifPaletteBytes, kMarker));
    EXPECT_EQ(pixels, std::vector<uint8_t>(64000, kMarker));
}

// Every output may be absent; without a pixel block the reader stops after
// the height (so even a bad code size gives 1).
TEST_F(GifReadTest, AbsentOutputsAreNotWritten) {
    GifFile gif = codeFile(2, [](CodeWriter& w) {
        w.clear();
        w.code(1);
        w.end();
    });
    gif.width = 40;
    gif.height = 30;
    writeFile(dir_.path() / "a.gif", buildGif(gif));
    std::vector<uint8_t> pixels(64000, kMarker);
    std::vector<uint8_t> palette(kGifPaletteBytes, kMarker);
    int32_t width = kMarkerSize;
    int32_t height = kMarkerSize;
    // The pixels are decoded although palette, width and height are all null, so each of these has
    // to be checked before it is written.
    EXPECT_EQ(readGif("a.gif", pixels, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(pixels[0], 1);
    // The empty span stands for an absent pixel block. The header outputs are still delivered,
    // which lets a caller ask for the size and palette alone.
    EXPECT_EQ(readGif("a.gif", {}, palette.data(), &width, &height), 1);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    EXPECT_EQ(palette[0], 0);

    // A code size of 12 is refused when there is a block to fill, as the last call shows, but goes
    // unnoticed in the call without one. The order of the two checks in the reader matters here.
    gif.minimumCodeSize = 12;
    writeFile(dir_.path() / "b.gif", buildGif(gif));
    EXPECT_EQ(readGif("b.gif", {}, nullptr, nullptr, &height), 1);
    EXPECT_EQ(readGif("b.gif", pixels, nullptr, nullptr, nullptr), 0);
}

// Header bytes past the end of the file read as 0: the code size is then 0
// and the result 0; the fields that were there are written.
TEST_F(GifReadTest, AFileEndingInsideTheHeader) {
    GifFile gif = codeFile(2, [](CodeWriter& w) {
        w.clear();
        w.code(1);
        w.end();
    });
    gif.width = 0x0102;
    const std::vector<uint8_t> whole = buildGif(gif);
    // 13 bytes of signature and screen descriptor, the 768-byte table, then the separator and the
    // two 16-bit offsets make 786. The sum holds only while the file's packed byte asks for a full
    // table.
    const size_t widthAt = 13 + 768 + 5;
    struct Cut {
        size_t length;
        int result;
        int32_t width;
    };
    // Two bytes are not yet a signature, so the width keeps its marker; three are enough, and the
    // absent width then reads as 0. One byte further than widthAt gives only the low half, 0x02.
    // The last two cuts lie on either side of the code size byte: without it the result is 0, with
    // it the result is 1 although no data follows, and still no pixel is written.
    for (const Cut cut :
         {Cut{0, 0, kMarkerSize}, Cut{2, 0, kMarkerSize}, Cut{3, 0, 0}, Cut{500, 0, 0},
          Cut{widthAt + 1, 0, 0x02}, Cut{widthAt + 2, 0, 0x0102},
          Cut{dataOffset(gif.packed) - 1, 0, 0x0102}, Cut{dataOffset(gif.packed), 1, 0x0102}}) {
        SCOPED_TRACE("cut at " + std::to_string(cut.length));
        const Outcome out = read(std::span(whole).first(cut.length));
        EXPECT_EQ(out.result, cut.result);
        EXPECT_EQ(out.width, cut.width);
        EXPECT_TRUE(untouchedFrom(out, 0));
    }
}

}  // namespace
}  // namespace giftest
