// Fuzzing readGif: any bytes as a picture file. The reader must not crash,
// hang or touch memory outside its blocks (the sanitizers watch), must write
// nothing past the pixel block, and must read every input exactly as the
// plain reference reading does: into the demo's 64000-byte block and into a
// small block whose size the input picks, so that the block's end falls
// anywhere.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/gif_reader.h"
#include "reference_gif.h"

namespace {

constexpr size_t kBlock = 64000;
constexpr size_t kSmallBlocks = 1500;  // the small block holds 1 to this many bytes
constexpr size_t kGuard = 64;
constexpr uint8_t kMarker = 0xEE;

struct Result {
    explicit Result(size_t blockBytes) : pixels(blockBytes + kGuard, kMarker) {}
    int result = -2;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette = std::vector<uint8_t>(kGifPaletteBytes, kMarker);
    int32_t width = -7;
    int32_t height = -7;
};

bool same(const Result& a, const Result& b) {
    return a.result == b.result && a.width == b.width && a.height == b.height &&
           a.pixels == b.pixels && a.palette == b.palette;
}

// Reads the input into a block of `blockBytes` with the reader and with the
// reference reading; aborts on any difference or a byte written past the block.
void check(const uint8_t* data, size_t size, size_t blockBytes) {
    Result ours(blockBytes);
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (stream == nullptr) return;
    ours.result = readGifStream(stream, std::span<uint8_t>(ours.pixels.data(), blockBytes),
                                ours.palette.data(), &ours.width, &ours.height);
    std::fclose(stream);

    Result reference(blockBytes);
    reference.result =
        referenceReadGif(std::span<const uint8_t>(data, size),
                         std::span<uint8_t>(reference.pixels.data(), blockBytes),
                         reference.palette.data(), &reference.width, &reference.height);
    for (size_t i = blockBytes; i < blockBytes + kGuard; ++i) {
        if (ours.pixels[i] != kMarker) {
            std::fprintf(stderr, "written past the pixel block of %zu bytes at %zu\n", blockBytes,
                         i);
            std::abort();
        }
    }
    for (const uint8_t byte : ours.palette) {
        if (ours.result != 0 && byte > 63 && byte != kMarker) std::abort();
    }
    if (!same(ours, reference)) {
        std::fprintf(stderr, "the reader and the reference reading differ (block of %zu bytes)\n",
                     blockBytes);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    check(data, size, kBlock);
    check(data, size, 1 + (size * 31 + data[size - 1]) % kSmallBlocks);
    return 0;
}
