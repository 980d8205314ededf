// The GIF reader's file: the header at its fixed places and the sub-blocks
// (gif_stream.h).
#include "gif_stream.h"

#include <cstring>

#include "image/gif_reader.h"

namespace gifstream {

// One record serves both the decoder and the walk: callers set its file before any read here, and
// clear endOfFile before the first sub-block, since readSubBlock only ever sets it.
GifReaderState GifReader;

int readHeaderByte() {
    const int c = readByte();
    return c < 0 ? 0 : c;
}

void readHeaderBytes(uint8_t* buffer, size_t count) {
    std::memset(buffer, 0, count);
    (void)std::fread(buffer, 1, count, GifReader.file);
}

// Low byte first, read in two statements to fix the order: 0x40, 0x01 gives 64 + 256 = 320.
int readWord() {
    const int low = readHeaderByte();
    const int high = readHeaderByte();
    return low + 256 * high;
}

int readSubBlock() {
    GifReaderState& r = GifReader;
    if (r.endOfFile) return -1;
    const int length = readByte();
    if (length < 0) {
        r.endOfFile = true;
        return -1;
    }
    const size_t count = std::fread(r.block.data(), 1, static_cast<size_t>(length), r.file);
    if (count < static_cast<size_t>(length)) {
        // A partial block is still handed out; the flag makes the next call return -1.
        r.endOfFile = true;
        if (count == 0) return -1;
    }
    return static_cast<int>(count);
}

bool readScreen(uint8_t* palette, int& screenFlags) {
    std::array<uint8_t, 7> header{};
    readHeaderBytes(header.data(), 6);
    if (std::memcmp(header.data(), "GIF", 3) != 0) return false;

    std::array<uint8_t, 7> screen{};
    readHeaderBytes(screen.data(), screen.size());
    screenFlags = screen[4];
    const int tableSizeField = screen[4] & 0x07;
    // A field of 0 gives 6 bytes, 7 gives 768.
    const int tableBytes = 3 << (tableSizeField + 1);
    if (palette != nullptr) std::memset(palette, 0, kGifPaletteBytes);
    // Runs even without a palette, so the stream ends up at the image descriptor.
    for (int i = 0; i < tableBytes; ++i) {
        const int c = readHeaderByte();
        // Eight bits become six: 255 is stored as 63.
        if (palette != nullptr) palette[i] = static_cast<uint8_t>(c >> 2);
    }
    return true;
}

void readDescriptorSize(ImageDescriptor& d) {
    std::array<uint8_t, 5> position{};
    readHeaderBytes(position.data(), position.size());  // separator, left, top
    d.separator = position[0];
    d.width = readWord();
    d.height = readWord();
}

// Continues where readDescriptorSize stopped, so it must come second.
void readDescriptorCodeSize(ImageDescriptor& d) {
    uint8_t packed = 0;
    readHeaderBytes(&packed, 1);
    d.packed = packed;
    d.minimumCodeSize = readHeaderByte();
}

}  // namespace gifstream
