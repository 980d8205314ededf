// The reader on files nobody here wrote: the shared corpus, and pictures
// written at test time by real encoders. Inside the subset (one image right
// behind the global table, no extension, no local table, no interlace) every
// file decodes as giflib decodes it, with or without a leading clear code;
// every file, inside or not, reads as the plain reference reading does,
// without a crash.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "gif_test_support.h"
#include "support/child.h"
#include "support/corpus.h"

namespace giftest {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = support::corpusDir() / "gif";

// Runs the reader over bytes in memory, with no file name involved. Both buffers start out full of
// kMarker, so a byte the reader leaves alone shows up in the later comparison.
Outcome readStream(const std::vector<uint8_t>& file) {
    Outcome out;
    out.pixels.assign(64000, kMarker);
    out.palette.assign(kGifPaletteBytes, kMarker);
    // fmemopen may refuse a size of 0, so at least 1 is asked for. The const_cast holds because a
    // stream opened with "rb" never writes to the buffer.
    std::FILE* stream =
        fmemopen(const_cast<uint8_t*>(file.data()), std::max<size_t>(file.size(), 1), "rb");
    // The stream opened above claims one byte that an empty file does not have; a fresh temporary
    // file gives a true end of file at the first read.
    if (file.empty()) {
        std::fclose(stream);
        stream = std::tmpfile();
    }
    out.result = readGifStream(stream, out.pixels, out.palette.data(), &out.width, &out.height);
    std::fclose(stream);
    return out;
}

// Within the subset as the bytes stand.
bool insideSubset(const std::vector<uint8_t>& file) {
    if (file.size() < 14) return false;
    // The signature and screen descriptor take 13 bytes, with the packed byte at offset 10. For
    // 0xF7 the table is 3 << 8 = 768 bytes, so the image separator is expected at 781.
    const size_t at = 13 + static_cast<size_t>(tableBytes(file[10]));
    // The separator, the image's place and size, its packed byte and the code size take 11 bytes;
    // the other 2 leave room for a sub-block length and one code byte.
    if (file.size() < at + 13 || file[at] != 0x2C) return false;
    if ((file[at + 9] & 0xC0) != 0) return false;  // local table, interlace
    const int s = file[at + 10];
    return s >= 2 && s <= 8;  // giflib takes no more than 8
}

struct GiflibImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // 6-bit, 768 bytes
};

// Gives the first image with the global colour table, or nothing when giflib cannot open or fully
// decode the file, or finds no image or no global table.
std::optional<GiflibImage> decodeWithGiflib(const fs::path& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return std::nullopt;
    std::optional<GiflibImage> image;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1 && gif->SColorMap != nullptr) {
        const SavedImage& saved = gif->SavedImages[0];
        GiflibImage out;
        out.width = saved.ImageDesc.Width;
        out.height = saved.ImageDesc.Height;
        out.pixels.assign(saved.RasterBits,
                          saved.RasterBits + static_cast<ptrdiff_t>(out.width) * out.height);
        // Entries beyond the file's colour table stay 0, and expectLikeGiflib compares all the
        // bytes, so the reader has to deliver zeros there as well.
        out.palette.assign(kGifPaletteBytes, 0);
        for (int i = 0; i < gif->SColorMap->ColorCount && i < 256; ++i) {
            const GifColorType& c = gif->SColorMap->Colors[i];
            // Drops the low 2 bits of each 8-bit component to match the reader's 6-bit palette:
            // 255 becomes 63, 7 becomes 1.
            out.palette[static_cast<size_t>(i * 3)] = static_cast<uint8_t>(c.Red >> 2);
            out.palette[static_cast<size_t>(i * 3 + 1)] = static_cast<uint8_t>(c.Green >> 2);
            out.palette[static_cast<size_t>(i * 3 + 2)] = static_cast<uint8_t>(c.Blue >> 2);
        }
        image = out;
    }
    // Closing frees the raster and colour map, so the result has to hold its own copies by now.
    // Both the decoded and the failed case pass through here.
    DGifCloseFile(gif, &error);
    return image;
}

// A refusal by giflib fails the test here, so a caller that may meet such files has to sort them
// out first. The ASSERT leaves only this function, not the calling test.
void expectLikeGiflib(const fs::path& path, const Outcome& out) {
    const std::optional<GiflibImage> expected = decodeWithGiflib(path);
    ASSERT_TRUE(expected.has_value()) << "giflib refused " << path;
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.width, expected->width);
    EXPECT_EQ(out.height, expected->height);
    EXPECT_EQ(out.palette, expected->palette);
    // Only the part both sides hold is compared: 64000 pixels of a larger image, or width * height
    // of a smaller one. What follows a smaller image in the block is not looked at.
    const size_t count = std::min(expected->pixels.size(), out.pixels.size());
    EXPECT_GT(count, 0u) << "no pixel to compare";
    EXPECT_TRUE(std::equal(expected->pixels.begin(),
                           expected->pixels.begin() + static_cast<ptrdiff_t>(count),
                           out.pixels.begin()))
        << "pixels differ from giflib's";
}

TEST(GifCorpus, EveryFileReadsAsTheReferenceAndInsideTheSubsetAsGiflib) {
    SKIP_WITHOUT_CORPUS_FILE(kCorpus);
    int files = 0;
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".gif") continue;
        SCOPED_TRACE(entry.path().string());
        const std::vector<uint8_t> file = readFileBytes(entry.path());
        const Outcome out = readStream(file);
        // The block size has to equal the one in readStream, since the whole pixel vectors are
        // compared, length included.
        const Outcome expected = referenceOutcome(file, 64000);
        EXPECT_EQ(out.result, expected.result);
        EXPECT_EQ(out.width, expected.width);
        EXPECT_EQ(out.height, expected.height);
        EXPECT_EQ(out.palette, expected.palette);
        EXPECT_TRUE(out.pixels == expected.pixels) << "pixels differ from the reference reading";
        ++files;
        // Files that giflib refuses are still held to the reference reading above, but must not
        // reach the ASSERT in expectLikeGiflib.
        if (insideSubset(file) && decodeWithGiflib(entry.path()).has_value()) {
            expectLikeGiflib(entry.path(), out);
            ++compared;
        }
    }
    // Without these two counts an empty folder, or a subset check that turns everything away,
    // would pass with nothing compared.
    EXPECT_GT(files, 0);
    EXPECT_GT(compared, 0);
    std::printf("%d corpus files read, %d compared with giflib\n", files, compared);
}

TEST(GifCorpus, TheSubsetFilesNamedInTheCorpusAreCompared) {
    SKIP_WITHOUT_CORPUS_FILE(kCorpus);
    for (const char* name :
         {"giflib/pic/porsche.gif", "giflib/pic/treescap.gif", "pygif/depth1.gif",
          "pygif/depth8.gif", "pygif/four-colors.gif", "pygif/many-clears.gif",
          "pygif/double-clears.gif", "pygif/255-codes.gif", "pygif/4095-codes-clear.gif",
          "pygif/extra-pixels.gif", "pygif/gif87a.gif", "pygif/no-clear.gif",
          "pygif/no-clear-and-eoi.gif"}) {
        SCOPED_TRACE(name);
        const fs::path path = kCorpus / name;
        // The corpus is there, so each file it names must be: a missing one
        // would be a comparison never made.
        ASSERT_TRUE(fs::is_regular_file(path)) << path << " is not in the corpus";
        const std::vector<uint8_t> file = readFileBytes(path);
        EXPECT_TRUE(insideSubset(file));
        expectLikeGiflib(path, readStream(file));
    }
}

// The tool's name travels as $0 instead of being pasted into the script, so it needs no quoting.
// command -v takes bare names as well as full paths such as /usr/bin/python3.
bool onPath(const std::string& tool) {
    return support::runProgram({"sh", "-c", "command -v \"$0\" >/dev/null", tool}).status == 0;
}

// A 320x200 picture of up to 256 colours as a binary PPM.
void writePpm(const fs::path& path) {
    std::vector<uint8_t> bytes;
    const std::string header = "P6\n320 200\n255\n";
    bytes.assign(header.begin(), header.end());
    const std::vector<uint8_t> indices = patternPixels(320 * 200, 200, 21);
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint8_t v = indices[i];
        // Index 9 becomes (45, 32, 246). The third component differs for each index, so the
        // picture has exactly as many colours as there are different indices, and at most 256.
        bytes.push_back(static_cast<uint8_t>(v * 5 % 256));
        bytes.push_back(static_cast<uint8_t>((v / 8) * 32 % 256));
        bytes.push_back(static_cast<uint8_t>(255 - v));
    }
    writeFile(path, bytes);
}

// The tool is what onPath looks for; the command function only builds the argument list, with
// scratch as a place for files in between.
struct EncoderCase {
    const char* name;
    const char* tool;
    std::vector<std::string> (*command)(const fs::path& ppm, const fs::path& gif,
                                        const fs::path& scratch);
};

class RealEncoders : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(RealEncoders, WriteFilesInsideTheSubsetThatDecodeAsGiflibDecodesThem) {
    const EncoderCase& c = GetParam();
    if (!onPath(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    writePpm(dir.path() / "in.ppm");
    const fs::path gif = dir.path() / "out.gif";
    ASSERT_CHILD_STATUS(support::runProgram(c.command(dir.path() / "in.ppm", gif, dir.path())), 0)
        << c.name << " failed";
    const std::vector<uint8_t> file = readFileBytes(gif);
    // Checked before decoding, so an encoder that starts to write extensions or a local table is
    // reported as that and not as a pixel difference.
    ASSERT_TRUE(insideSubset(file)) << c.name << " wrote a file outside the subset";
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels(64000);
    std::vector<uint8_t> palette(kGifPaletteBytes);
    // Goes through readGif by name, unlike the corpus tests; the bare name is found because the
    // temporary folder was entered above.
    ASSERT_EQ(readGif("out.gif", pixels, palette.data(), &width, &height), 1);
    Outcome out;
    out.result = 1;
    out.pixels = pixels;
    out.palette = palette;
    out.width = width;
    out.height = height;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    expectLikeGiflib(gif, out);
}

std::vector<std::string> pillow(const fs::path& ppm, const fs::path& gif, const fs::path&) {
    // With -c, sys.argv[0] is "-c" itself, so the two paths are argv[1] and argv[2]. Clearing
    // im.info keeps leftover metadata from being saved as extension blocks.
    return {"/usr/bin/python3", "-c",
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).quantize(256)\n"
            "im.info.clear()\nim.save(sys.argv[2], interlace=False, optimize=False)\n",
            ppm.string(), gif.string()};
}

std::vector<std::string> imagemagick(const fs::path& ppm, const fs::path& gif, const fs::path&) {
    // The GIF87: prefix picks the format without extension blocks, whatever the file name says,
    // and +repage drops any canvas offset.
    return {"convert", ppm.string(), "-colors", "256", "+repage", "GIF87:" + gif.string()};
}

std::vector<std::string> gifsicle(const fs::path& ppm, const fs::path& gif,
                                  const fs::path& scratch) {
    // gifsicle reads GIFs only: it rewrites ImageMagick's file, shuffling its
    // colour table.
    const fs::path first = scratch / "first.gif";
    // The arguments after the script arrive as $0 the PPM, $1 the file in between and $2 the
    // result. The && passes a failed convert on as the exit status.
    const std::string script =
        "convert \"$0\" -colors 256 +repage GIF87:\"$1\" && "
        "gifsicle --no-interlace --no-extensions --colors 256 \"$1\" -o \"$2\"";
    return {"sh", "-c", script, ppm.string(), first.string(), gif.string()};
}

// The case names become part of the test names, where googletest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tools, RealEncoders,
                         ::testing::Values(EncoderCase{"pillow", "/usr/bin/python3", pillow},
                                           EncoderCase{"imagemagick", "convert", imagemagick},
                                           EncoderCase{"gifsicle", "gifsicle", gifsicle}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace giftest
