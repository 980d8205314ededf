// Running the reader on a built file: the file goes into a temporary current
// directory, every output starts filled with a marker byte so that what was
// not written shows, and the reference reading of the same bytes must agree.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "gif_fixture.h"
#include "image/gif_reader.h"
#include "reference_gif.h"

namespace giftest {

constexpr uint8_t kMarker = 0xEE;
constexpr int32_t kMarkerSize = -7;

struct Outcome {
    int result = -1;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
    int32_t width = kMarkerSize;
    int32_t height = kMarkerSize;
};

inline Outcome referenceOutcome(std::span<const uint8_t> file, size_t pixelBytes) {
    Outcome out;
    out.pixels.assign(pixelBytes, kMarker);
    out.palette.assign(kGifPaletteBytes, kMarker);
    out.result = referenceReadGif(file, out.pixels, out.palette.data(), &out.width, &out.height);
    return out;
}

class GifReadTest : public ::testing::Test {
  protected:
    // readGif on `file` under the DOS name "img\t.gif".
    Outcome read(std::span<const uint8_t> file, size_t pixelBytes = 64000) {
        writeFile(dir_.path() / "img" / "t.gif", file);
        Outcome out;
        out.pixels.assign(pixelBytes, kMarker);
        out.palette.assign(kGifPaletteBytes, kMarker);
        out.result = readGif("img\\t.gif", out.pixels, out.palette.data(), &out.width, &out.height);
        const Outcome expected = referenceOutcome(file, pixelBytes);
        EXPECT_EQ(out.result, expected.result);
        EXPECT_EQ(out.width, expected.width);
        EXPECT_EQ(out.height, expected.height);
        EXPECT_EQ(out.palette, expected.palette);
        EXPECT_TRUE(out.pixels == expected.pixels) << "pixels differ from the reference reading";
        return out;
    }
    Outcome read(const GifFile& gif, size_t pixelBytes = 64000) {
        return read(buildGif(gif), pixelBytes);
    }

    // The first `count` pixels.
    static std::vector<uint8_t> head(const Outcome& out, size_t count) {
        return {out.pixels.begin(), out.pixels.begin() + static_cast<std::ptrdiff_t>(count)};
    }
    // True when every pixel from `from` on still holds the marker.
    static bool untouchedFrom(const Outcome& out, size_t from) {
        for (size_t i = from; i < out.pixels.size(); ++i) {
            if (out.pixels[i] != kMarker) return false;
        }
        return true;
    }

    support::TempFolder dir_{support::TempFolder::Enter::Yes};
};

// A file of the given pixels, encoded with `options`.
inline GifFile imageFile(std::span<const uint8_t> pixels, int width, int height,
                         EncodeOptions options = {}) {
    GifFile gif;
    gif.width = width;
    gif.height = height;
    gif.minimumCodeSize = options.minimumCodeSize;
    gif.data = lzwEncode(pixels, options);
    return gif;
}

// A file of raw codes at S (written by `codes` on a CodeWriter).
template <typename Codes>
GifFile codeFile(int minimumCodeSize, Codes codes) {
    CodeWriter writer(minimumCodeSize);
    codes(writer);
    GifFile gif;
    gif.minimumCodeSize = minimumCodeSize;
    gif.data = writer.bytes();
    return gif;
}

inline std::vector<uint8_t> patternPixels(size_t count, int modulo, uint32_t seed = 1) {
    std::vector<uint8_t> pixels(count);
    uint32_t x = seed;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs and noise mixed, so strings of many lengths occur.
        pixels[i] = static_cast<uint8_t>(((i / 7) % 5 == 0 ? (x >> 16) : (i / 13)) %
                                         static_cast<uint32_t>(modulo));
    }
    return pixels;
}

}  // namespace giftest
