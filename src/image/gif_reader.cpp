// The GIF reader, in the order the data flows: header and colour table, image
// descriptor, the bit reader over the sub-blocks, the LZW decoding loop.
//
// The file is read once from the front through the stream's own buffering:
// the header byte by byte, each sub-block with one read of its length (the
// stream is locked once for the whole call, so each byte is a plain buffer
// read). The file and the sub-block buffer are the module-wide record
// GifReader; the work tables are allocated once the minimum code size has
// been accepted and released when the image ends.
#include "image/gif_reader.h"

#include <algorithm>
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
    std::array<uint8_t, kSubBlockBytes> block{};  // the current sub-block
    bool endOfFile = false;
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

// The next sub-block into the buffer, from its start: its byte count (0 for
// an empty one, which leaves the buffer as it was), or -1 when the file has
// ended before a byte of it could be read. A sub-block cut short by the end
// of the file counts the bytes that were there.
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
        r.endOfFile = true;
        if (count == 0) return -1;
    }
    return static_cast<int>(count);
}

// The bit reader: the bytes of the sub-blocks (their length bytes are not
// part of the stream), lowest bit first. `bits` holds bits of bytes already
// taken from the buffer that no code has used yet. The byte sequence is the
// same whenever a byte is taken (an empty sub-block always stands for the
// byte at the buffer's start, which holds the first byte of the last sub-block
// read), so the reader takes whole words ahead while the sub-block lasts;
// only the end of the file decides whether a code is complete.
struct CodeReader {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t bits = 0;
    int bitCount = 0;
    bool atEnd = false;  // the file has ended: no byte follows those in `bits`
};

// Slow path: bytes one at a time, into the next sub-block when this one is
// used up, until at least `codeWidth` bits are held or the file has ended.
void takeBytes(CodeReader& reader, int codeWidth) {
    while (reader.bitCount < codeWidth) {
        uint64_t byte = 0;
        if (reader.next != reader.end) {
            byte = *reader.next++;
        } else {
            const int count = readSubBlock();
            if (count < 0) {
                reader.atEnd = true;
                return;
            }
            reader.next = GifReader.block.data();
            reader.end = reader.next + count;
            // An empty sub-block does not end the image: it gives the byte at
            // the buffer's start, and the byte after it comes from the
            // following sub-block.
            byte = count == 0 ? GifReader.block[0] : *reader.next++;
        }
        reader.bits |= byte << reader.bitCount;
        reader.bitCount += 8;
    }
}

// The next code of `codeWidth` bits; kNoCode when the file ends before all
// its bits were read.
inline int readCode(CodeReader& reader, int codeWidth) {
    if (reader.end - reader.next >= 8) {
        // Top up to 56..63 bits while the sub-block lasts: no branch on the
        // bit count.
        uint64_t word = 0;
        std::memcpy(&word, reader.next, sizeof word);  // little-endian host
        reader.bits |= word << reader.bitCount;
        reader.next += (63 - reader.bitCount) >> 3;
        reader.bitCount |= 56;
    } else if (reader.bitCount < codeWidth) {
        takeBytes(reader, codeWidth);
        if (reader.bitCount < codeWidth) return kNoCode;
    }
    const int code = static_cast<int>(reader.bits & kMaskTable[static_cast<size_t>(codeWidth)]);
    reader.bits >>= codeWidth;
    reader.bitCount -= codeWidth;
    return code;
}

// The work tables: the suffix and prefix tables and the decode stack, and for
// the strings the decoder can copy (see decodeImage) where each stands in the
// decoded pixels and how long it is (0: walk it instead). The pixels are
// decoded into the reader's own buffer and copied out once, so that string
// copies may run in whole 16-byte pieces; it opens with the 256 single
// bytes, where the root codes' strings stand.
constexpr uint32_t kRootBytes = 256;
constexpr uint32_t kCopyPiece = 16;

struct CopyableString {
    uint64_t head = 0;    // the first 8 bytes
    uint32_t start = 0;   // where it stands in the decoded pixels
    uint16_t length = 0;  // 0: not copyable
};

struct WorkTables {
    explicit WorkTables(size_t pixelBytes)
        : decoded(std::make_unique_for_overwrite<uint8_t[]>(kRootBytes + pixelBytes + kStackBytes +
                                                            2 * kCopyPiece)) {}
    std::unique_ptr<uint8_t[]> suffix = std::make_unique<uint8_t[]>(kTableEntries);
    std::unique_ptr<uint16_t[]> prefix = std::make_unique<uint16_t[]>(kTableEntries);
    std::unique_ptr<uint8_t[]> stack = std::make_unique<uint8_t[]>(kStackBytes);
    std::unique_ptr<CopyableString[]> strings = std::make_unique_for_overwrite<CopyableString[]>(kTableEntries);
    std::unique_ptr<uint8_t[]> decoded;
};

// Copies `length` bytes in 16-byte pieces. Bytes after the string, up to
// the end of its last piece, are overwritten too (the strings come in order,
// so the next string writes over them) and read from behind the source
// (still inside the buffer).
inline void copyString(uint8_t* to, const uint8_t* from, uint32_t length) {
    for (uint32_t done = 0; done < length; done += kCopyPiece) {
        uint8_t piece[kCopyPiece];
        std::memcpy(piece, from + done, kCopyPiece);
        std::memcpy(to + done, piece, kCopyPiece);
    }
}

// Writes a copyable string: its first eight bytes from `head` (so that the
// short strings, the most common, never wait on a read of bytes written just
// before), the rest from where it stands. Overwrites up to 16 bytes after it.
inline void writeString(uint8_t* to, uint64_t head, const uint8_t* from, uint32_t length) {
    constexpr uint32_t kHeadBytes = sizeof head;
    std::memcpy(to, &head, kHeadBytes);  // little-endian host
    if (length > kHeadBytes) copyString(to + kHeadBytes, from + kHeadBytes, length - kHeadBytes);
}

// `head` with `byte` put after its first `length` bytes (none past eight).
inline uint64_t appendToHead(uint64_t head, uint32_t length, uint64_t byte) {
    return length < 8 ? head | byte << (8 * length) : head;
}

// The decoding loop: codes until the end code, pixels in stream order. It
// stops early at the end of the file, on a prefix chain that loops, and once
// the pixel block is full (nothing more could be written). Returns the
// count of pixels decoded, at most the block's size.
//
// The table is the suffix and prefix tables, and a code's string is what the
// walk down its prefix chain gives. Every string so decoded has just been
// written out, so a code made from the previous string and the first
// character of the present one stands there already, and is copied from there
// instead of walked. That holds when the previous code was a root or such a
// copyable code and its string was the one written last; any other code (a
// stream without a leading clear code, codes above the next free code, chains
// into codes left from before a clear code) is walked, exactly as written.
uint32_t decodeImage(int minimumCodeSize, uint32_t blockBytes, WorkTables& tables) {
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    const int firstFreeCode = clearCode + 2;
    int codeWidth = minimumCodeSize + 1;
    int codeLimit = 1 << codeWidth;
    int nextFreeCode = firstFreeCode;
    int previousCode = 0;
    int firstCharacter = 0;

    CodeReader reader;
    uint8_t* const decoded = tables.decoded.get();
    uint8_t* const suffix = tables.suffix.get();
    uint16_t* const prefix = tables.prefix.get();
    uint8_t* const stack = tables.stack.get();
    CopyableString* const strings = tables.strings.get();
    for (uint32_t i = 0; i < kRootBytes; ++i) decoded[i] = static_cast<uint8_t>(i);
    for (int code = 0; code < clearCode; ++code) {
        strings[code].start = static_cast<uint32_t>(code) & 0xFF;
        strings[code].length = 1;
        strings[code].head = static_cast<uint64_t>(code) & 0xFF;
    }

    const uint32_t end = kRootBytes + blockBytes;
    uint32_t position = kRootBytes;  // the next pixel
    uint32_t lastStart = 0;          // the string written last
    uint32_t lastLength = 0;
    uint64_t lastHead = 0;

    while (position < end) {
        int code = readCode(reader, codeWidth);
        if (code == kNoCode || code == endCode) break;

        if (code == clearCode) {
            codeWidth = minimumCodeSize + 1;
            codeLimit = 1 << codeWidth;
            nextFreeCode = firstFreeCode;
            do {
                code = readCode(reader, codeWidth);
            } while (code == clearCode);
            if (code == kNoCode || code == endCode) break;
            if (code >= nextFreeCode) code = 0;
            previousCode = code;
            firstCharacter = code;
            lastStart = position;
            lastLength = 1;
            lastHead = static_cast<uint64_t>(code) & 0xFF;
            decoded[position++] = static_cast<uint8_t>(code);
            continue;
        }

        const uint32_t start = position;
        uint32_t length = 0;
        int root = 0;  // the string's first character, where its walk ends
        uint64_t head = 0;  // the string's first 8 bytes, when copyable
        if (code < nextFreeCode && (length = strings[code].length) != 0) {
            head = strings[code].head;
            root = static_cast<int>(head & 0xFF);
            writeString(decoded + position, head, decoded + strings[code].start, length);
            position += length;
        } else if (code >= nextFreeCode && previousCode < nextFreeCode &&
                   (length = strings[previousCode].length) != 0) {
            // Not in the table yet: the previous string and its own first character.
            head = appendToHead(strings[previousCode].head, length, static_cast<uint8_t>(firstCharacter));
            root = static_cast<int>(head & 0xFF);
            writeString(decoded + position, head, decoded + strings[previousCode].start, length);
            decoded[position + length] = static_cast<uint8_t>(firstCharacter);
            ++length;
            position += length;
        } else {
            int stackDepth = 0;
            int walk = code;
            if (code >= nextFreeCode) {
                stack[stackDepth++] = static_cast<uint8_t>(firstCharacter);
                walk = previousCode;
            }
            while (walk >= firstFreeCode) {
                // No sound stream makes a chain this long: it loops.
                if (stackDepth == kStackBytes - 1) return std::min(position, end) - kRootBytes;
                stack[stackDepth++] = suffix[walk];
                walk = prefix[walk];
            }
            stack[stackDepth++] = static_cast<uint8_t>(walk);
            root = walk;
            length = static_cast<uint32_t>(stackDepth);
            // The string comes out first character first.
            while (stackDepth > 0) decoded[position++] = stack[--stackDepth];
        }

        if (nextFreeCode < codeLimit) {
            // The new code's string is the previous string and this one's
            // first character, in place when the previous string is copyable
            // and was the one written last.
            const bool copyable = previousCode < nextFreeCode && strings[previousCode].length != 0 &&
                                  strings[previousCode].length == lastLength;
            strings[nextFreeCode].start = lastStart;
            strings[nextFreeCode].length = static_cast<uint16_t>(copyable ? lastLength + 1 : 0);
            strings[nextFreeCode].head = appendToHead(lastHead, lastLength, static_cast<uint8_t>(root));
            firstCharacter = root;
            suffix[nextFreeCode] = static_cast<uint8_t>(root);
            prefix[nextFreeCode] = static_cast<uint16_t>(previousCode);
            ++nextFreeCode;
            previousCode = code;
        }
        if (nextFreeCode >= codeLimit && codeWidth < kMaxCodeWidth) {
            codeLimit *= 2;
            ++codeWidth;
        }
        lastStart = start;
        lastLength = length;
        lastHead = head;
    }
    return std::min(position, end) - kRootBytes;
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

    WorkTables tables(pixels.size());
    r.block.fill(0);
    r.endOfFile = false;
    const uint32_t decodedBytes = decodeImage(minimumCodeSize, static_cast<uint32_t>(pixels.size()), tables);
    std::memcpy(pixels.data(), tables.decoded.get() + kRootBytes, decodedBytes);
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
