// The demo's fourteen pictures: the files the program looks for, each
// decoded by giflib and by the demo's reader to the canvas that was drawn,
// with 6-bit-exact colours, dark border entries and the isomaku tile joining
// itself.
#include "pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "canvas.h"
#include "gif_oracles.h"
#include "gif_writer.h"
#include "image/picture_set.h"
#include "support/files.h"

namespace contentgen {
// Draws each picture recipe once, encodes the canvas to GIF bytes in memory and checks that giflib
// and the demo's reader both give the canvas back. drawn() keeps the canvases for the whole run
// and fileOf() turns them into file bytes, which are also compared with the built files. PrintTo
// lets gtest name a recipe by its file name, and stands in this namespace so that
// argument-dependent lookup finds it.
void PrintTo(const PictureRecipe& recipe, std::ostream* out) {
    *out << recipe.file_name;
}
}  // namespace contentgen

namespace {

using contentgen::Canvas;

// Map nodes stay put when others are added, so returned references remain valid. The key is the
// file name alone: two recipes with one name would share the first one's canvas.
const Canvas& drawn(const contentgen::PictureRecipe& recipe) {
    static std::map<std::string, Canvas> cache;
    auto found = cache.find(recipe.file_name);
    if (found == cache.end()) found = cache.emplace(recipe.file_name, recipe.draw()).first;
    return found->second;
}

// encodeGif87a answers a wrong pixel count or colour table size with an empty vector, so callers
// have to check for that.
std::vector<uint8_t> fileOf(const Canvas& canvas) {
    gifwriter::GifImage image;
    image.width_px = contentgen::kCanvasWidth;
    image.height_px = contentgen::kCanvasHeight;
    image.pixels = canvas.pixels;
    image.colours_rgb = contentgen::colourTable(canvas);
    return gifwriter::encodeGif87a(image);
}

// Weighted sum of the 6-bit channels, 0 to 63 because the weights add up to 1.
double brightness(const Canvas& c, int x, int y) {
    const contentgen::Rgb6& p = c.palette[c.at(x, y)];
    return 0.3 * p.r + 0.59 * p.g + 0.11 * p.b;
}

TEST(PictureSet, EachFileTheProgramReadsHasItsOwnRecipe) {
    std::set<const contentgen::PictureRecipe*> used;
    for (const PictureFile& file : kPictureFiles) {
        const contentgen::PictureRecipe* recipe = contentgen::recipeFor(file.fileName);
        ASSERT_NE(recipe, nullptr) << file.fileName;
        EXPECT_TRUE(used.insert(recipe).second) << file.fileName << " shares a recipe";
    }
    // Each file has added a different recipe by now, so equal sizes mean that none is left over.
    EXPECT_EQ(used.size(), contentgen::pictureRecipes().size())
        << "a recipe the program never reads";
}

// Only index pixels are compared: the same drawing under another palette still counts as a repeat.
TEST(PictureSet, EveryPictureIsItsOwn) {
    std::set<std::vector<uint8_t>> seen;
    for (const auto& recipe : contentgen::pictureRecipes()) {
        EXPECT_TRUE(seen.insert(drawn(recipe).pixels).second)
            << recipe.file_name << " repeats another picture";
    }
}

TEST(ColourBytes, EverySixBitValueSurvivesTheReadersShift) {
    for (int v = 0; v <= 63; ++v) {
        const uint8_t byte = contentgen::toColourByte(static_cast<uint8_t>(v));
        EXPECT_EQ(byte >> 2, v);
    }
    // The loop alone would accept 252 here, as 252 >> 2 is 63 too.
    EXPECT_EQ(contentgen::toColourByte(63), 255);
    EXPECT_EQ(contentgen::toColourByte(0), 0);
}

class EachPicture : public testing::TestWithParam<contentgen::PictureRecipe> {};

TEST_P(EachPicture, DecodesToTheDrawnPixelsAndColours) {
    const Canvas& canvas = drawn(GetParam());
    const std::vector<uint8_t> file = fileOf(canvas);
    ASSERT_FALSE(file.empty());

    const DecodedGif giflib = decodeWithGiflib(file);
    ASSERT_TRUE(giflib.ok) << giflib.error;
    EXPECT_EQ(giflib.width_px, 320);
    EXPECT_EQ(giflib.height_px, 200);
    EXPECT_EQ(giflib.pixels, canvas.pixels);

    const DecodedGif reader = decodeWithReader(file);
    ASSERT_TRUE(reader.ok) << reader.error;
    EXPECT_EQ(reader.width_px, 320);
    EXPECT_EQ(reader.height_px, 200);
    EXPECT_EQ(reader.pixels, giflib.pixels);
    ASSERT_EQ(reader.palette.size(), 768u);
    ASSERT_EQ(giflib.palette.size(), 768u);
    for (size_t i = 0; i < 256; ++i) {
        const contentgen::Rgb6& want = canvas.palette[i];
        const uint8_t r = reader.palette[i * 3], g = reader.palette[i * 3 + 1],
                      b = reader.palette[i * 3 + 2];
        // The outer parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        ASSERT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{want.r, want.g, want.b}))
            << "entry " << i;
        // giflib hands back the file's 8-bit values while the reader's are already 6-bit, hence
        // the shift: 255 becomes 63.
        ASSERT_EQ(giflib.palette[i * 3] >> 2, want.r) << "entry " << i;
    }
}

TEST_P(EachPicture, BorderEntriesAreDark) {
    const Canvas& canvas = drawn(GetParam());
    for (size_t i = 0; i < 3; ++i) {
        const contentgen::Rgb6& p = canvas.palette[i];
        // The strongest channel is limited, not the brightness: a blue of 40 fails although it
        // would weigh only 4.4.
        EXPECT_LE(std::max({p.r, p.g, p.b}), 24) << "entry " << i;
    }
}

TEST_P(EachPicture, HasAPictureOnIt) {
    const Canvas& canvas = drawn(GetParam());
    const std::set<uint8_t> indexes(canvas.pixels.begin(), canvas.pixels.end());
    EXPECT_GE(indexes.size(), 24u) << "too few colours in use";
    std::set<std::array<uint8_t, 3>> colours;
    // Looks up only entries that pixels use, so unused palette entries cannot help to reach the
    // limit; indexes with equal colours count once.
    for (uint8_t i : indexes)
        colours.insert({canvas.palette[i].r, canvas.palette[i].g, canvas.palette[i].b});
    EXPECT_GE(colours.size(), 16u) << "the palette shows too few distinct colours";
}

// The build's own output must be what the generator draws now.
TEST_P(EachPicture, TheBuiltFileIsCurrent) {
    const std::string path = std::string(DEMO_CONTENT_DIR) + "/img/" + GetParam().file_name;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " has not been generated (build the demo_content target)";
    const std::vector<uint8_t> built = support::readFileBytes(path);
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not two whole byte
    // vectors.
    EXPECT_TRUE(built == fileOf(drawn(GetParam())))
        << path << " differs from what the generator draws";
}

INSTANTIATE_TEST_SUITE_P(Pictures, EachPicture,
                         testing::ValuesIn(contentgen::pictureRecipes().begin(),
                                           contentgen::pictureRecipes().end()),
                         [](const testing::TestParamInfo<contentgen::PictureRecipe>& param_info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so the extension goes: "isomaku.gif" becomes "isomaku".
                             std::string name = param_info.param.file_name;
                             return name.substr(0, name.find('.'));
                         });

const Canvas& isomaku() {
    for (const auto& recipe : contentgen::pictureRecipes()) {
        if (std::string(recipe.file_name) == "isomaku.gif") return drawn(recipe);
    }
    throw std::runtime_error("no isomaku");
}

// Compares indexes, not colours, and stops at row 136, where the message area begins. With a side
// of 128, pixel (200, 130) must equal (72, 2).
TEST(IsomakuTile, ThePictureRepeatsItsTopLeftTileAboveTheMessage) {
    const Canvas& c = isomaku();
    constexpr int kSide = contentgen::kTileSide;
    for (int y = 0; y < 136; ++y) {
        for (int x = 0; x < contentgen::kCanvasWidth; ++x) {
            ASSERT_EQ(c.at(x, y), c.at(x % kSide, y % kSide)) << "at " << x << "," << y;
        }
    }
}

// Seamless: crossing the tile's wrap (column 127 to column 0, row 127 to
// row 0) changes brightness no more than stepping between neighbours inside.
TEST(IsomakuTile, JoinsItselfWithoutASeam) {
    const Canvas& c = isomaku();
    constexpr int kSide = contentgen::kTileSide;
    double inside = 0.0, across_columns = 0.0, across_rows = 0.0;
    int inside_count = 0;
    for (int i = 0; i < kSide; ++i) {
        across_columns += std::abs(brightness(c, kSide - 1, i) - brightness(c, 0, i));
        across_rows += std::abs(brightness(c, i, kSide - 1) - brightness(c, i, 0));
        // Stops one short of the side, so the wrap itself never enters the inside average; each
        // round adds one horizontal and one vertical step.
        for (int j = 0; j + 1 < kSide; ++j) {
            inside += std::abs(brightness(c, j, i) - brightness(c, j + 1, i));
            inside += std::abs(brightness(c, i, j) - brightness(c, i, j + 1));
            inside_count += 2;
        }
    }
    const double typical = inside / inside_count;
    // Each seam sum holds kSide differences. If the typical step is 2.0, the seam's average must
    // stay below 3.0; a completely flat tile would fail, since 0 is not less than 0.
    EXPECT_LT(across_columns / kSide, typical * 1.5);
    EXPECT_LT(across_rows / kSide, typical * 1.5);
}

}  // namespace
