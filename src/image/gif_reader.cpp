// The GIF reader, in the order the data flows: header and colour table, image
// descriptor, the bit reader over the sub-blocks, the LZW decoding loop.
//
// The file is read once from the front through the stream's own buffering:
// the header byte by byte, each sub-block with one read of its length (the
// stream is locked once for the whole call, so each byte is a plain buffer
// read). The file and the sub-block buffer are the module-wide record
// GifReader; the work tables are allocated once the minimum code size has
// been accepted and released when the image ends. Pixels go from the decoder
// straight into the caller's block; there is no buffer of pixels in between.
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
// the strings the decoder can copy (see decodeImage) their first eight bytes,
// where each stands in the pixels already written and how long it is.
struct CopyableString {
    uint64_t head = 0;    // the first 8 bytes, those past its length 0
    uint32_t start = 0;   // where it stands in the pixel block (roots: nowhere)
    uint16_t length = 0;  // 0: not copyable, walk it
};

struct WorkTables {
    std::unique_ptr<uint8_t[]> suffix = std::make_unique<uint8_t[]>(kTableEntries);
    std::unique_ptr<uint16_t[]> prefix = std::make_unique<uint16_t[]>(kTableEntries);
    std::unique_ptr<uint8_t[]> stack = std::make_unique<uint8_t[]>(kStackBytes);
    std::unique_ptr<CopyableString[]> strings = std::make_unique_for_overwrite<CopyableString[]>(kTableEntries);
};

// The caller's pixel block and the next pixel to write.
//
// A string of up to eight bytes goes in with one 8-byte store, which runs up
// to seven bytes past the string; the next string begins there and writes
// over them. So that in the end the block holds the decoded pixels and
// nothing else, every 8-byte piece of the block (bytes 8p to 8p + 7) is kept
// as the caller had it before a store reaches into it, and when the image
// ends the bytes behind the last pixel that a store ran over get their own
// back. A store at piece p reaches p and p + 1 and keeps p + 2, which no store
// has reached yet; pieces are kept by p modulo 4. The 8-byte stores stay 24
// bytes clear of the block's end; there, and for longer or walked strings,
// each byte is written on its own.
constexpr uint32_t kStoreRoom = 24;

struct PixelOutput {
    uint8_t* block = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;     // the next pixel
    uint32_t overrunEnd = 0;   // the last 8-byte store ran over the bytes up to here
    std::array<uint64_t, 4> kept{};  // the caller's bytes, by piece modulo 4
};

inline bool full(const PixelOutput& out) { return out.position == out.size; }

inline void keepPiece(PixelOutput& out, uint32_t piece) {
    std::memcpy(&out.kept[piece % 4], out.block + 8 * static_cast<size_t>(piece), sizeof(uint64_t));
}

// After bytes written one by one: when no store has run past the next pixel,
// the pieces the next store reaches are still the caller's; keep them.
inline void keepAhead(PixelOutput& out) {
    if (out.position >= out.overrunEnd && out.size - out.position >= kStoreRoom) {
        keepPiece(out, out.position / 8);
        keepPiece(out, out.position / 8 + 1);
    }
}

inline void putPixel(PixelOutput& out, uint8_t pixel) { out.block[out.position++] = pixel; }

// Writes a string of up to eight bytes, `head` (as many as the block holds).
inline void writeHead(PixelOutput& out, uint64_t head, uint32_t length) {
    if (out.size - out.position >= kStoreRoom) [[likely]] {
        keepPiece(out, out.position / 8 + 2);
        std::memcpy(out.block + out.position, &head, sizeof head);  // little-endian host
        out.overrunEnd = out.position + 8;
        out.position += length;
        return;
    }
    const uint32_t count = std::min(length, out.size - out.position);
    for (uint32_t i = 0; i < count; ++i) putPixel(out, static_cast<uint8_t>(head >> (8 * i)));
}

// Writes a copyable string (as many bytes as the block holds): from `head`
// when it is short, else from `from`, where it stands in the pixels already
// written.
inline void writeString(PixelOutput& out, uint64_t head, const uint8_t* from, uint32_t length) {
    if (length <= 8) {
        writeHead(out, head, length);
        return;
    }
    const uint32_t count = std::min(length, out.size - out.position);
    std::memcpy(out.block + out.position, from, count);
    out.position += count;
    keepAhead(out);
}

// The image has ended: the bytes behind its last pixel get back what the
// caller had there.
inline void restoreOverrun(PixelOutput& out) {
    for (uint32_t at = out.position; at < out.overrunEnd; ++at) {
        out.block[at] = static_cast<uint8_t>(out.kept[at / 8 % 4] >> (8 * (at % 8)));
    }
}

// `head` with `byte` put after its first `length` bytes (none past eight).
inline uint64_t appendToHead(uint64_t head, uint32_t length, uint64_t byte) {
    return length < 8 ? head | byte << (8 * length) : head;
}

// The decoding loop: codes until the end code, pixels in stream order. It
// stops early at the end of the file, on a prefix chain that loops, and once
// the block is full (nothing more could be written).
//
// The table is the suffix and prefix tables, and a code's string is what the
// walk down its prefix chain gives. Every string so decoded has just been
// written out, so a code made from the previous string and the first
// character of the present one stands there already, and is copied from there
// instead of walked. That holds when the previous code was a root or such a
// copyable code and its string was the one written last; any other code
// (codes above the next free code, chains into codes left from before a clear
// code) is walked, exactly as written.
void decodeCodes(int minimumCodeSize, PixelOutput& out, WorkTables& tables) {
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    const int firstFreeCode = clearCode + 2;
    int codeWidth = minimumCodeSize + 1;
    int codeLimit = 1 << codeWidth;
    int nextFreeCode = firstFreeCode;
    int previousCode = 0;
    int firstCharacter = 0;

    CodeReader reader;
    uint8_t* const suffix = tables.suffix.get();
    uint16_t* const prefix = tables.prefix.get();
    uint8_t* const stack = tables.stack.get();
    CopyableString* const strings = tables.strings.get();
    for (int code = 0; code < clearCode; ++code) strings[code] = {static_cast<uint64_t>(code) & 0xFF, 0, 1};

    // The previous code's string where it was written last (length 0 when it
    // cannot be copied): the next entry is it and one more character.
    CopyableString last;

    int code = readCode(reader, codeWidth);
    for (;;) {
        // A run of clear codes acts as one.
        while (code == clearCode) {
            codeWidth = minimumCodeSize + 1;
            codeLimit = 1 << codeWidth;
            nextFreeCode = firstFreeCode;
            code = readCode(reader, codeWidth);
        }
        if (code == kNoCode || code == endCode) return;

        // The first code of a table: the stream's first, or the first after
        // clear codes. A stream need not begin with a clear code, and its
        // first code is taken exactly as one after a clear code is: the table
        // then stands as a clear code leaves it. It is written as a root (its
        // low 8 bits; 0 when it is not below the next free code) and makes no
        // entry, since an entry is the previous string and the first
        // character of this one, and no string comes before it; an entry
        // made from a previous code of 0 would give the first free code a
        // wrong string and shift every entry after it.
        if (code >= nextFreeCode) code = 0;
        previousCode = code;
        firstCharacter = code;
        last = {static_cast<uint64_t>(code) & 0xFF, out.position, 1};
        writeHead(out, last.head, 1);

        // The table's further codes, up to the next clear code.
        for (;;) {
            if (full(out)) return;
            code = readCode(reader, codeWidth);
            if (code == clearCode) break;
            if (code == kNoCode || code == endCode) return;

            CopyableString now{0, out.position, 0};  // this code's string, for the next entry
            int root = 0;  // its first character, where its walk ends
            if (code < nextFreeCode && strings[code].length != 0) {
                const CopyableString& string = strings[code];
                now.head = string.head;
                now.length = string.length;
                root = static_cast<int>(string.head & 0xFF);
                writeString(out, string.head, out.block + string.start, string.length);
            } else if (code >= nextFreeCode && last.length != 0) {
                // Not in the table yet: the previous string and its own first
                // character. As a code it is copyable when it is the next free one.
                now.head = appendToHead(last.head, last.length, static_cast<uint8_t>(firstCharacter));
                now.length = code == nextFreeCode ? static_cast<uint16_t>(last.length + 1) : 0;
                root = static_cast<int>(last.head & 0xFF);
                if (last.length < 8) {
                    writeHead(out, now.head, last.length + 1u);
                } else {
                    writeString(out, last.head, out.block + last.start, last.length);
                    if (!full(out)) writeHead(out, static_cast<uint8_t>(firstCharacter), 1);
                }
            } else {
                int stackDepth = 0;
                int walk = code;
                if (code >= nextFreeCode) {
                    stack[stackDepth++] = static_cast<uint8_t>(firstCharacter);
                    walk = previousCode;
                }
                while (walk >= firstFreeCode) {
                    // No sound stream makes a chain this long: it loops.
                    if (stackDepth == kStackBytes - 1) return;
                    stack[stackDepth++] = suffix[walk];
                    walk = prefix[walk];
                }
                stack[stackDepth++] = static_cast<uint8_t>(walk);
                root = walk;
                // The string comes out first character first.
                while (stackDepth > 0 && !full(out)) putPixel(out, stack[--stackDepth]);
                keepAhead(out);
            }

            if (nextFreeCode < codeLimit) {
                // The new code's string is the previous string and this one's
                // first character, copyable where the previous one was written.
                CopyableString& entry = strings[nextFreeCode];
                entry = last;
                if (last.length != 0) {
                    entry.head = appendToHead(last.head, last.length, static_cast<uint8_t>(root));
                    ++entry.length;
                }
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
            last = now;
        }
    }
}

void decodeImage(int minimumCodeSize, std::span<uint8_t> pixels, WorkTables& tables) {
    PixelOutput out;
    out.block = pixels.data();
    out.size = static_cast<uint32_t>(std::min<size_t>(pixels.size(), UINT32_MAX));
    keepAhead(out);
    decodeCodes(minimumCodeSize, out, tables);
    restoreOverrun(out);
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
    r.endOfFile = false;
    decodeImage(minimumCodeSize, pixels, tables);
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
