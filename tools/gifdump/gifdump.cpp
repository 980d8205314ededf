// gifdump FILE OUTPREFIX
//
// Reads FILE with the demo's GIF reader into blocks as loadPicture makes them
// (64000 pixel bytes and 768 palette bytes, zero to begin with, width 320 and
// height 200 unless the file gives others), prints "result width height" and
// writes the pixel block to OUTPREFIX.idx and the palette block to
// OUTPREFIX.pal. FILE is a host path, opened as given.
//
// Exit status: 0 when the reader was run and both files were written (its
// result is in the printed line), 1 when FILE cannot be opened, 2 on a usage
// or write error.
#include <cstdio>
#include <string>
#include <vector>

#include "image/gif_reader.h"
#include "video/picture.h"

namespace {

bool writeBlock(const std::string& path, const std::vector<uint8_t>& block) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gifdump FILE OUTPREFIX\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "gifdump: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> pixels(kPicturePixelBytes);
    std::vector<uint8_t> palette(kPicturePaletteBytes);
    int32_t width = 320;
    int32_t height = 200;
    const int result = readGifStream(file, pixels, palette.data(), &width, &height);
    std::fclose(file);

    const std::string prefix = argv[2];
    if (!writeBlock(prefix + ".idx", pixels) || !writeBlock(prefix + ".pal", palette)) {
        std::fprintf(stderr, "gifdump: cannot write %s.idx / %s.pal\n", argv[2], argv[2]);
        return 2;
    }
    std::printf("%d %d %d\n", result, static_cast<int>(width), static_cast<int>(height));
    return 0;
}
