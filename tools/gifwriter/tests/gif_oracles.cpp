/*
 * Decodes a GIF held in memory by two separate routes, so that a test can hold an encoder's output
 * against both. The giflib route pulls bytes through a read callback that keeps its position in a
 * small cursor struct. The other route opens a copy of the bytes as a stdio stream and passes it
 * to readGifStream. Both fill a DecodedGif and set ok last, so a result without ok carries no
 * usable pixels.
 */
#include "gif_oracles.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "image/gif_reader.h"

namespace {

struct MemoryReader {
    const std::vector<uint8_t>* bytes = nullptr;
    size_t at = 0;
};

// The cursor arrives through UserData, which DGifOpen sets from its first argument. With 5 bytes
// left and 255 wanted it returns 5, and giflib takes the short count as the end of the data.
int readFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const size_t left = reader->bytes->size() - reader->at;
    const size_t n = std::min(left, static_cast<size_t>(wanted));
    std::memcpy(out, reader->bytes->data() + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

}  // namespace

DecodedGif decodeWithGiflib(const std::vector<uint8_t>& file) {
    DecodedGif result;
    MemoryReader reader{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
    if (gif == nullptr) {
        result.error = GifErrorString(error);
        return result;
    }
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || gif->SColorMap == nullptr) {
        result.error = GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return result;
    }
    const SavedImage& image = gif->SavedImages[0];
    result.width_px = image.ImageDesc.Width;
    result.height_px = image.ImageDesc.Height;
    result.pixels.assign(image.RasterBits, image.RasterBits + static_cast<size_t>(result.width_px) *
                                                                  result.height_px);
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
        const GifColorType& c = gif->SColorMap->Colors[i];
        result.palette.insert(result.palette.end(), {c.Red, c.Green, c.Blue});
    }
    result.ok = true;
    DGifCloseFile(gif, &error);
    return result;
}

DecodedGif decodeWithReader(const std::vector<uint8_t>& file) {
    DecodedGif result;
    // fmemopen takes a non-const buffer, so the stream gets its own copy.
    std::vector<uint8_t> copy = file;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> stream(fmemopen(copy.data(), copy.size(), "rb"));
    if (!stream) {
        result.error = "fmemopen failed";
        return result;
    }
    std::vector<uint8_t> block(64000, 0);
    std::vector<uint8_t> palette(kGifPaletteBytes, 0);
    int32_t width = 320;
    int32_t height = 200;
    if (readGifStream(stream.get(), block, palette.data(), &width, &height) != 1) {
        result.error = "the reader refused the file";
        return result;
    }
    result.width_px = width;
    result.height_px = height;
    // A picture larger than the block is cut to 64000 pixels, which keeps the copy inside the
    // block.
    const size_t count =
        std::min<size_t>(block.size(), static_cast<size_t>(width) * static_cast<size_t>(height));
    result.pixels.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
    result.palette = palette;
    result.ok = true;
    return result;
}
