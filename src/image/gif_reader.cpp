// The GIF reader, in the order the data flows: header and colour table, image
// descriptor, the bit reader over the sub-blocks, the LZW decoding loop.
//
// The file is read once from the front, one byte at a time through the
// stream's own buffering (the stream is locked once for the whole call, so
// each byte is a plain buffer read). The working state of one call is the
// module-wide record GifReader; the three work tables are allocated once the
// minimum code size has been accepted and released when the image ends.
#include "image/gif_reader.h"

#include <array>
#include <cstring>
#include <memory>

#include "platform/dos_file.h"

namespace {

constexpr int kMaxCodeWidth = 12;
constexpr int kTableEntries = 4097;    // codes never exceed 4095
constexpr int kStackBytes = 4097;
constexpr int kSubBlockBytes = 257;    // a sub-block carries at most 255

constexpr std::array<uint32_t, kMaxCodeWidth + 1> kMaskTable = {
    0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095};

// readCode's answer when the file has ended before the code was complete.
constexpr int kNoCode = -1;

struct GifReaderState {
    std::FILE* file = nullptr;

    // Bit reader.
    std::array<uint8_t, kSubBlockBytes> block{};
    int blockPosition = 0;
    int blockBytesLeft = 0;  // of the current sub-block; negative after an empty one
    bool endOfFile = false;
    uint32_t currentByte = 0;
    int bitsLeft = 0;  // of currentByte, 0..8
    uint32_t accumulator = 0;

    // LZW values.
    int minimumCodeSize = 0;
    int clearCode = 0;
    int endCode = 0;
    int firstFreeCode = 0;
    int codeWidth = 0;
    int codeLimit = 0;
    int nextFreeCode = 0;
    int previousCode = 0;
    int firstCharacter = 0;
};

GifReaderState GifReader;

int readByte() { return getc_unlocked(GifReader.file); }

// A header byte; 0 once the file has ended.
int readHeaderByte() {
    const int c = readByte();
    return c < 0 ? 0 : c;
}

// A fixed-size header read; bytes beyond the end of the file stay 0.
void readHeaderBytes(uint8_t* buffer, size_t count) {
    std::memset(buffer, 0, count);
    (void)std::fread(buffer, 1, count, GifReader.file);
}

int readWord() {
    const int low = readHeaderByte();
    const int high = readHeaderByte();
    return low + 256 * high;
}

// The next sub-block into the buffer. False when the file has ended and no
// byte of a new sub-block could be read.
bool readSubBlock() {
    GifReaderState& r = GifReader;
    if (r.endOfFile) return false;
    const int length = readByte();
    if (length < 0) {
        r.endOfFile = true;
        return false;
    }
    int count = 0;
    while (count < length) {
        const int c = readByte();
        if (c < 0) {
            r.endOfFile = true;
            if (count == 0) return false;
            break;
        }
        r.block[count++] = static_cast<uint8_t>(c);
    }
    // An empty sub-block leaves the buffer as it was: the byte taken next is
    // the one at its start, and the count goes below 0 so the block after it
    // is read at once.
    r.blockBytesLeft = count;
    r.blockPosition = 0;
    return true;
}

// The next code of the present width, least significant bit first; kNoCode
// when the file ends first.
int readCode() {
    GifReaderState& r = GifReader;
    if (r.bitsLeft == 0) {
        if (r.blockBytesLeft <= 0 && !readSubBlock()) return kNoCode;
        r.currentByte = r.block[static_cast<size_t>(r.blockPosition++)];
        r.bitsLeft = 8;
        --r.blockBytesLeft;
    }
    r.accumulator = r.currentByte >> (8 - r.bitsLeft);
    while (r.codeWidth > r.bitsLeft) {
        if (r.blockBytesLeft <= 0 && !readSubBlock()) return kNoCode;
        r.currentByte = r.block[static_cast<size_t>(r.blockPosition++)];
        r.accumulator |= r.currentByte << r.bitsLeft;
        r.bitsLeft += 8;
        --r.blockBytesLeft;
    }
    r.bitsLeft -= r.codeWidth;
    return static_cast<int>(r.accumulator & kMaskTable[static_cast<size_t>(r.codeWidth)]);
}

struct WorkTables {
    std::unique_ptr<uint8_t[]> suffix = std::make_unique<uint8_t[]>(kTableEntries);
    std::unique_ptr<uint16_t[]> prefix = std::make_unique<uint16_t[]>(kTableEntries);
    std::unique_ptr<uint8_t[]> stack = std::make_unique<uint8_t[]>(kStackBytes);
};

void resetCodeTable() {
    GifReaderState& r = GifReader;
    r.codeWidth = r.minimumCodeSize + 1;
    r.codeLimit = 1 << (r.minimumCodeSize + 1);
    r.nextFreeCode = r.firstFreeCode;
}

// The decoding loop: codes until the end code (or the end of the file),
// pixels straight into the block in stream order. Pixels beyond the block are
// dropped.
void decodeImage(std::span<uint8_t> pixels, WorkTables& tables) {
    GifReaderState& r = GifReader;
    uint8_t* out = pixels.data();
    uint8_t* const outEnd = out + pixels.size();
    uint8_t* const suffix = tables.suffix.get();
    uint16_t* const prefix = tables.prefix.get();
    uint8_t* const stack = tables.stack.get();

    for (;;) {
        int code = readCode();
        if (code == kNoCode || code == r.endCode) return;

        if (code == r.clearCode) {
            resetCodeTable();
            do {
                code = readCode();
            } while (code == r.clearCode);
            if (code == kNoCode || code == r.endCode) return;
            if (code >= r.nextFreeCode) code = 0;
            r.previousCode = code;
            r.firstCharacter = code;
            if (out < outEnd) *out++ = static_cast<uint8_t>(code);
            continue;
        }

        int stackDepth = 0;
        int walk = code;
        if (code >= r.nextFreeCode) {
            // Not in the table yet: the previous string and its own first character.
            stack[stackDepth++] = static_cast<uint8_t>(r.firstCharacter);
            walk = r.previousCode;
        }
        while (walk >= r.firstFreeCode) {
            // A chain this long cannot come from a sound stream: it loops.
            if (stackDepth == kStackBytes - 1) return;
            stack[stackDepth++] = suffix[walk];
            walk = prefix[walk];
        }
        stack[stackDepth++] = static_cast<uint8_t>(walk);

        if (r.nextFreeCode < r.codeLimit) {
            r.firstCharacter = walk;
            suffix[r.nextFreeCode] = static_cast<uint8_t>(walk);
            prefix[r.nextFreeCode] = static_cast<uint16_t>(r.previousCode);
            ++r.nextFreeCode;
            r.previousCode = code;
        }
        if (r.nextFreeCode >= r.codeLimit && r.codeWidth < kMaxCodeWidth) {
            r.codeLimit *= 2;
            ++r.codeWidth;
        }

        while (stackDepth > 0) {
            const uint8_t pixel = stack[--stackDepth];
            if (out < outEnd) *out++ = pixel;
        }
    }
}

int readImage(std::span<uint8_t> pixels, uint8_t* palette, int32_t* width, int32_t* height) {
    GifReaderState& r = GifReader;
    std::array<uint8_t, 7> header{};
    readHeaderBytes(header.data(), 6);
    if (std::memcmp(header.data(), "GIF", 3) != 0) return 0;

    std::array<uint8_t, 7> screen{};
    readHeaderBytes(screen.data(), screen.size());
    const int tableSizeField = screen[4] & 0x07;
    const int tableBytes = 3 << (tableSizeField + 1);
    if (palette != nullptr) std::memset(palette, 0, kGifPaletteBytes);
    for (int i = 0; i < tableBytes; ++i) {
        const int c = readHeaderByte();
        if (palette != nullptr) palette[i] = static_cast<uint8_t>(c >> 2);
    }

    std::array<uint8_t, 5> position{};
    readHeaderBytes(position.data(), position.size());  // separator, left, top
    const int imageWidth = readWord();
    if (width != nullptr) *width = imageWidth;
    const int imageHeight = readWord();
    if (height != nullptr) *height = imageHeight;
    if (pixels.empty()) return 1;

    uint8_t packed = 0;
    readHeaderBytes(&packed, 1);
    const int minimumCodeSize = readHeaderByte();
    if (minimumCodeSize < 2 || minimumCodeSize > 9) return 0;

    WorkTables tables;
    r.block.fill(0);
    r.blockPosition = 0;
    r.blockBytesLeft = 0;
    r.endOfFile = false;
    r.currentByte = 0;
    r.bitsLeft = 0;
    r.accumulator = 0;
    r.minimumCodeSize = minimumCodeSize;
    r.clearCode = 1 << minimumCodeSize;
    r.endCode = r.clearCode + 1;
    r.firstFreeCode = r.clearCode + 2;
    resetCodeTable();
    r.previousCode = 0;
    r.firstCharacter = 0;
    decodeImage(pixels, tables);
    return 1;
}

}  // namespace

int readGifStream(std::FILE* file, std::span<uint8_t> pixels, uint8_t* palette, int32_t* width,
                  int32_t* height) {
    if (file == nullptr) return 0;
    flockfile(file);
    GifReader.file = file;
    const int result = readImage(pixels, palette, width, height);
    GifReader.file = nullptr;
    funlockfile(file);
    return result;
}

int readGif(const char* fileName, std::span<uint8_t> pixels, uint8_t* palette, int32_t* width,
            int32_t* height) {
    std::FILE* file = platform::dosOpen(fileName, "rb");
    if (file == nullptr) return 0;
    const int result = readGifStream(file, pixels, palette, width, height);
    std::fclose(file);
    return result;
}
