// The GIF reader's walk of a file, for a check of a picture before the demo
// reads it (gif_reader.h): the reader's own fixed-place reads, then the
// blocks from its image descriptor's place on as the format lays them out,
// and in words what the reader makes of it.
#include <array>
#include <string>
#include <vector>

#include "gif_stream.h"
#include "image/gif_reader.h"
#include "video/vga_display.h"

namespace {

using namespace gifstream;

// Skips sub-blocks up to the empty one that ends them; false when the file
// ends first or the walk has read `budget` bytes.
bool skipSubBlocks(size_t& budget) {
    for (;;) {
        const int count = readSubBlock();
        if (count < 0) return false;
        if (count == 0) return true;
        const size_t used = static_cast<size_t>(count) + 1;
        if (used > budget) return false;
        budget -= used;
    }
}

// The blocks from the reader's image descriptor place on, as the format lays
// them out: extensions, images (with their local tables) and the trailer.
void walkBlocks(GifWalk& walk, size_t budget) {
    GifReaderState& r = GifReader;
    r.endOfFile = false;
    for (;;) {
        const int kind = readByte();
        if (kind == 0x3B) return;  // the trailer
        if (kind == 0x21) {
            if (walk.images == 0) walk.extensionFirst = true;
            if (readByte() < 0 || !skipSubBlocks(budget)) break;
            continue;
        }
        if (kind != 0x2C) break;
        std::array<uint8_t, 9> descriptor{};  // left, top, width, height, packed
        if (std::fread(descriptor.data(), 1, descriptor.size(), r.file) < descriptor.size()) break;
        if (descriptor[8] & 0x80) {
            const long tableBytes = 3L << ((descriptor[8] & 0x07) + 1);
            if (std::fseek(r.file, tableBytes, SEEK_CUR) != 0) break;
        }
        if (readByte() < 0) break;  // the minimum code size
        ++walk.images;
        if (!skipSubBlocks(budget)) break;
    }
    walk.cutShort = true;
}

}  // namespace

GifWalk walkGifStream(std::FILE* file, size_t maxBytes) {
    GifWalk walk;
    if (file == nullptr) return walk;
    flockfile(file);
    GifReader.file = file;
    int screenFlags = 0;
    walk.isGif = readScreen(nullptr, screenFlags);
    if (walk.isGif) {
        walk.globalTableFlag = (screenFlags & 0x80) != 0;
        const long place = std::ftell(file);
        ImageDescriptor descriptor;
        readDescriptorSize(descriptor);
        readDescriptorCodeSize(descriptor);
        walk.separator = descriptor.separator;
        walk.width = descriptor.width;
        walk.height = descriptor.height;
        walk.localTable = (descriptor.packed & 0x80) != 0;
        walk.interlaced = (descriptor.packed & 0x40) != 0;
        walk.minimumCodeSize = descriptor.minimumCodeSize;
        if (place >= 0 && std::fseek(file, place, SEEK_SET) == 0) {
            walkBlocks(walk, maxBytes);
        } else {
            walk.cutShort = true;
        }
    }
    GifReader.file = nullptr;
    funlockfile(file);
    return walk;
}

std::vector<std::string> gifProblems(const GifWalk& walk) {
    std::vector<std::string> problems;
    if (!walk.isGif) {
        problems.push_back("not a GIF file (it does not begin with \"GIF\"): the demo shows black");
        return problems;
    }
    if (!walk.globalTableFlag)
        problems.push_back(
            "no global colour table: the reader takes the bytes after the header "
            "as the palette");
    if (walk.separator == 0x21) {
        problems.push_back(
            "an extension block before the image: the reader takes it for the "
            "image, and shows garbage");
    } else if (walk.separator != 0x2C) {
        problems.push_back(
            "no image where the reader takes it, right behind the colour table: the demo "
            "shows garbage or black");
    } else {
        if (walk.width != kScreenWidth || walk.height != kScreenHeight)
            problems.push_back("the image is " + std::to_string(walk.width) + "x" +
                               std::to_string(walk.height) + ", not " +
                               std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) +
                               ": the demo shows it out of shape");
        if (walk.localTable)
            problems.push_back(
                "a local colour table: the reader takes it for the picture's data, "
                "and shows garbage");
        if (walk.interlaced) problems.push_back("interlaced: the rows come out in the wrong order");
        if (walk.minimumCodeSize < 2 || walk.minimumCodeSize > 9)
            problems.push_back("an LZW code size of " + std::to_string(walk.minimumCodeSize) +
                               " (the reader takes 2 to 9): the demo shows black");
    }
    if (walk.images > 1)
        problems.push_back(std::to_string(walk.images) +
                           " frames: the demo shows the first one only, still");
    if (walk.cutShort) problems.push_back("the file ends early or is damaged after the image");
    return problems;
}
