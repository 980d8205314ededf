// The content generator: writes the demo's song and pictures into a folder.
//
//   demo_contentgen OUTDIR
//
// creates OUTDIR/DEMO.XM and OUTDIR/img/<name>.gif for every picture the
// demo reads. The output is the same on
// every run; the build runs this whenever the generator changes. An argument
// that starts with '-' is an option, never a folder: -h and --help print the
// usage, anything else is refused before a folder is made.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "canvas.h"
#include "gif_writer.h"
#include "image/picture_set.h"
#include "pictures.h"
#include "song.h"

namespace {

// Every picture the demo reads (its own table of them), drawn by its recipe.
bool writePictures(const std::filesystem::path& img_dir) {
    for (const PictureFile& file : kPictureFiles) {
        const contentgen::PictureRecipe* found = contentgen::recipeFor(file.fileName);
        if (found == nullptr) {
            std::fprintf(stderr, "demo_contentgen: no recipe draws %s\n", file.fileName);
            return false;
        }
        const contentgen::PictureRecipe& recipe = *found;
        const contentgen::Canvas canvas = recipe.draw();
        gifwriter::GifImage image;
        image.width_px = contentgen::kCanvasWidth;
        image.height_px = contentgen::kCanvasHeight;
        image.pixels = canvas.pixels;
        image.colours_rgb = contentgen::colourTable(canvas);
        std::string error;
        if (!gifwriter::writeGifFile((img_dir / recipe.file_name).string(), image, error)) {
            std::fprintf(stderr, "demo_contentgen: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

constexpr const char* kUsage = "usage: demo_contentgen OUTDIR\n";

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string argument = argv[1];
    if (argument == "-h" || argument == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!argument.empty() && argument[0] == '-') {
        std::fprintf(stderr, "demo_contentgen: unknown option %s\n%s", argument.c_str(), kUsage);
        return 2;
    }
    const std::filesystem::path out_dir = argument;
    std::error_code ec;
    std::filesystem::create_directories(out_dir / "img", ec);
    if (ec) {
        std::fprintf(stderr, "demo_contentgen: cannot create %s: %s\n",
                     (out_dir / "img").string().c_str(), ec.message().c_str());
        return 1;
    }
    if (!writePictures(out_dir / "img")) return 1;
    std::string error;
    if (!contentgen::writeSong((out_dir / "DEMO.XM").string(), error)) {
        std::fprintf(stderr, "demo_contentgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
