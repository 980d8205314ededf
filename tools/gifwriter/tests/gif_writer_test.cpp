// The GIF writer: the file layout the demo's reader relies on, and the LZW
// stream decoded by giflib and by the reader to the very pixels written.
#include "gif_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "gif_oracles.h"
#include "support/temp_folder.h"

namespace {

// Builds the pixels row by row, the row-major order the encoder expects, so the pixel count
// matches w * h.
gifwriter::GifImage makeImage(int w, int h, const std::function<uint8_t(int x, int y)>& pixel) {
    gifwriter::GifImage image;
    image.width_px = w;
    image.height_px = h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) image.pixels.push_back(pixel(x, y));
    }
    image.colours_rgb.resize(gifwriter::kColourTableBytes);
    // Components wrap at 256, so byte 37 holds 259 - 256 = 3. They use the full 8 bits, which the
    // reader's 6-bit palette cannot give back.
    for (size_t i = 0; i < image.colours_rgb.size(); ++i)
        image.colours_rgb[i] = static_cast<uint8_t>(i * 7);
    return image;
}

// A hash of the coordinates instead of a random generator: the same pixel gets the same value in
// every run, whatever the order of the calls. The unsigned products wrap by design.
uint8_t noise(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<uint8_t>(h);
}

// The pixel function is a plain pointer, so the lambdas in the table must not capture anything.
struct ImageCase {
    const char* name;
    int width_px;
    int height_px;
    uint8_t (*pixel)(int x, int y);
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

// The single pixel never enters the encoder's loop, and the flat pictures make it grow one ever
// longer run. No case exceeds 64000 pixels, as decodeWithReader would cut a larger one and the
// comparison would fail.
const ImageCase kImageCases[] = {
    {"single_pixel", 1, 1, [](int, int) -> uint8_t { return 200; }},
    {"flat_screen", 320, 200, [](int, int) -> uint8_t { return 7; }},
    // Every pixel a new code: the table fills and is cleared many times.
    {"noise_screen", 320, 200, noise},
    {"two_colour_noise", 320, 200, [](int x, int y) -> uint8_t { return noise(x, y) & 1; }},
    {"gradient_screen", 320, 200,
     [](int x, int y) -> uint8_t { return static_cast<uint8_t>((x + y) / 2); }},
    {"odd_size_stripes", 37, 13,
     [](int x, int) -> uint8_t { return static_cast<uint8_t>(x % 3 * 85); }},
    {"index_255_everywhere", 64, 64, [](int, int) -> uint8_t { return 255; }},
};

class GifWriterImages : public testing::TestWithParam<ImageCase> {};

TEST_P(GifWriterImages, GiflibAndTheReaderDecodeWhatWasWritten) {
    const ImageCase& c = GetParam();
    const gifwriter::GifImage image = makeImage(c.width_px, c.height_px, c.pixel);
    const std::vector<uint8_t> file = gifwriter::encodeGif87a(image);
    // An empty result is how the encoder refuses an image, so there would be nothing to decode.
    ASSERT_FALSE(file.empty());

    const DecodedGif giflib = decodeWithGiflib(file);
    ASSERT_TRUE(giflib.ok) << giflib.error;
    EXPECT_EQ(giflib.width_px, c.width_px);
    EXPECT_EQ(giflib.height_px, c.height_px);
    EXPECT_EQ(giflib.pixels, image.pixels);
    // Only giflib's palette is compared, because the reader returns 6-bit components.
    EXPECT_EQ(giflib.palette, image.colours_rgb);

    const DecodedGif reader = decodeWithReader(file);
    ASSERT_TRUE(reader.ok) << reader.error;
    EXPECT_EQ(reader.width_px, c.width_px);
    EXPECT_EQ(reader.height_px, c.height_px);
    EXPECT_EQ(reader.pixels, image.pixels);
}

TEST_P(GifWriterImages, LayoutIsTheReadersSubset) {
    const ImageCase& c = GetParam();
    const std::vector<uint8_t> file =
        gifwriter::encodeGif87a(makeImage(c.width_px, c.height_px, c.pixel));
    // The sum is 13 bytes of header and screen descriptor, the colour table, 11 bytes from the
    // image separator to the minimum code size, and the two closing bytes. The file must be longer
    // than that, since even one pixel needs a data sub-block.
    ASSERT_GT(file.size(), 13u + 768u + 11u + 2u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
    // The mask keeps the table flag in bit 7 and the size in the low three bits, where 7 means
    // 2^(7+1) entries. The colour resolution bits are left out.
    EXPECT_EQ(file[10] & 0x87, 0x87) << "a global table of 256 entries";
    constexpr size_t kImage = 13 + 768;
    EXPECT_EQ(file[kImage], 0x2C) << "the image follows the colour table, no extension first";
    // Bytes 1 to 4 after the separator hold the left and top position. The width follows with its
    // low byte first: 320 is stored as 64 and 1, and 64 + 256 gives 320 again.
    EXPECT_EQ(file[kImage + 5] | (file[kImage + 6] << 8), c.width_px);
    EXPECT_EQ(file[kImage + 7] | (file[kImage + 8] << 8), c.height_px);
    EXPECT_EQ(file[kImage + 9], 0x00) << "no local table, not interlaced";
    EXPECT_EQ(file[kImage + 10], 8) << "minimum code size";
    EXPECT_EQ(file[file.size() - 2], 0x00);
    EXPECT_EQ(file.back(), 0x3B);
}

INSTANTIATE_TEST_SUITE_P(Images, GifWriterImages, testing::ValuesIn(kImageCases),
                         [](const testing::TestParamInfo<ImageCase>& param_info) {
                             return param_info.param.name;
                         });

// The code width grows when the table reaches 512, 1024 and 2048 entries;
// where a stream ends right at such a step, the end code must be written at
// the width the decoder has by then. Streams of every length across the
// first two steps end at each point once.
TEST(GifWriterCodeWidths, StreamsEndingAtEveryLengthAcrossTheWidthSteps) {
    // The fixed seed gives the same bytes on every run, so a length that fails can be tried again.
    std::mt19937 random(5);
    std::vector<uint8_t> data(1400);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    // Pairs rarely repeat in this data, so nearly each pixel adds one table entry. Entries start
    // at 258, which puts the 512 step near pixel 255 and the 1024 step near pixel 767, both well
    // inside the range.
    for (int length = 200; length <= 1400; ++length) {
        // One row high, so the width alone sets the stream length.
        const gifwriter::GifImage image =
            makeImage(length, 1, [&](int x, int) { return data[static_cast<size_t>(x)]; });
        const std::vector<uint8_t> file = gifwriter::encodeGif87a(image);
        const DecodedGif giflib = decodeWithGiflib(file);
        ASSERT_TRUE(giflib.ok) << "length " << length << ": " << giflib.error;
        ASSERT_EQ(giflib.pixels, image.pixels) << "length " << length;
        const DecodedGif reader = decodeWithReader(file);
        ASSERT_TRUE(reader.ok) << "length " << length;
        ASSERT_EQ(reader.pixels, image.pixels) << "length " << length;
    }
}

// The pixel count and the colour byte count are given apart from the dimensions, so that they can
// disagree with them.
struct BadImageCase {
    const char* name;
    int width_px;
    int height_px;
    size_t pixel_count;
    size_t colour_bytes;
};
void PrintTo(const BadImageCase& c, std::ostream* out) {
    *out << c.name;
}

// Each case breaks one rule and keeps the others. The zero sizes come with zero pixels, so the
// count matches and only the size check can refuse them; 70000 is over the 16-bit limit of 65535,
// and the colour tables miss 768 by one byte either way.
const BadImageCase kBadImages[] = {
    {"zero_width", 0, 10, 0, 768},           {"zero_height", 10, 0, 0, 768},
    {"too_wide", 70000, 1, 70000, 768},      {"too_few_pixels", 10, 10, 99, 768},
    {"too_many_pixels", 10, 10, 101, 768},   {"short_colour_table", 10, 10, 100, 767},
    {"long_colour_table", 10, 10, 100, 769},
};

class GifWriterRefuses : public testing::TestWithParam<BadImageCase> {};

TEST_P(GifWriterRefuses, GivesNoBytesAndNoFile) {
    const BadImageCase& c = GetParam();
    gifwriter::GifImage image;
    image.width_px = c.width_px;
    image.height_px = c.height_px;
    image.pixels.assign(c.pixel_count, 1);
    image.colours_rgb.assign(c.colour_bytes, 0);
    EXPECT_TRUE(gifwriter::encodeGif87a(image).empty());
    std::string error;
    const support::TempFolder dir;
    const std::string path = dir / (std::string("refused_") + c.name + ".gif");
    EXPECT_FALSE(gifwriter::writeGifFile(path, image, error));
    // The text shows that the refusal came from the encoder and not from opening the file.
    EXPECT_NE(error.find("bad size"), std::string::npos) << error;
    // writeGifFile encodes before it opens the path, so a refused image creates no file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(BadImages, GifWriterRefuses, testing::ValuesIn(kBadImages),
                         [](const testing::TestParamInfo<BadImageCase>& param_info) {
                             return param_info.param.name;
                         });

TEST(GifWriterFiles, AFolderThatDoesNotExistIsReported) {
    std::string error;
    // A valid image, so the only thing left to fail is opening the file; fopen does not create
    // missing folders.
    const gifwriter::GifImage image = makeImage(4, 4, [](int, int) -> uint8_t { return 1; });
    const support::TempFolder dir;
    EXPECT_FALSE(gifwriter::writeGifFile(dir / "no/such/folder/x.gif", image, error));
    EXPECT_NE(error.find("cannot be created"), std::string::npos) << error;
}

}  // namespace
