// The GIF reader, in the order the data flows: header and colour table, image
// descriptor, the bit reader over the sub-blocks, the LZW decoding loop.
//
// The file is read once from the front through the stream's own buffering:
// the header byte by byte, each sub-block with one read of its length (the
// stream is locked once for the whole call, so each byte is a plain buffer
// read). The file and the sub-block buffer are the module-wide record
// GifReader; the work tables are allocated once the minimum code size has
// been accepted and released when the image ends. Pixels go from the decoder
// straight into the caller's block (gif_pixel_output.h); there is no buffer
// of pixels in between and no second pass.
#include "image/gif_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/dos_file.h"
#include "gif_stream.h"
#include "image/gif_pixel_output.h"

namespace {

using namespace gifoutput;
using namespace gifstream;

constexpr int kMaxCodeWidth = 12;
constexpr int kTableEntries = 4097;  // codes never exceed 4095
constexpr int kStackBytes = 4097;

constexpr std::array<uint32_t, kMaxCodeWidth + 1> kMaskTable = {0,   1,   3,   7,    15,   31,  63,
                                                                127, 255, 511, 1023, 2047, 4095};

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
    int endCode = 0;  // the answer once the file has ended: the image ends there
};

// The next code of `codeWidth` bits; the end code when the file ends before
// all its bits were read.
inline int readCode(CodeReader& reader, int codeWidth) {
    if (reader.end - reader.next >= 8) [[likely]] {
        // Top up to 56..63 bits while the sub-block lasts: no branch on the
        // bit count.
        uint64_t word = 0;
        std::memcpy(&word, reader.next, sizeof word);  // little-endian host
        reader.bits |= word << reader.bitCount;
        reader.next += (63 - reader.bitCount) >> 3;
        reader.bitCount |= 56;
    } else {
        // Bytes one at a time, into the next sub-block when this one is used up.
        while (reader.bitCount < codeWidth) {
            uint64_t byte = 0;
            if (reader.next != reader.end) {
                byte = *reader.next++;
            } else {
                const int count = readSubBlock();
                if (count < 0) return reader.endCode;
                reader.next = GifReader.block.data();
                reader.end = reader.next + count;
                // An empty sub-block does not end the image: it gives the byte
                // at the buffer's start, and the byte after it comes from the
                // following sub-block.
                byte = count == 0 ? GifReader.block[0] : *reader.next++;
            }
            reader.bits |= byte << reader.bitCount;
            reader.bitCount += 8;
        }
    }
    const int code = static_cast<int>(reader.bits & kMaskTable[static_cast<size_t>(codeWidth)]);
    reader.bits >>= codeWidth;
    reader.bitCount -= codeWidth;
    return code;
}

// The work tables, in one block: the suffix and prefix tables and the decode
// stack, and for every code whose string the decoder copies (see
// decodeCodes) the string's first eight bytes, where it stands in the pixels
// already written and its length. An entry of `strings` is only read once it
// has been made (the roots at the start), so that table is not cleared.
struct CopyableString {
    uint64_t head;    // the first 8 bytes, those past its length 0
    uint32_t start;   // where it stands in the pixel block (roots: nowhere)
    uint32_t length;  // 0: not copyable, walk it
};

struct WorkTables {
    CopyableString strings[kTableEntries];
    uint16_t prefix[kTableEntries] = {};
    uint8_t suffix[kTableEntries] = {};
    uint8_t stack[kStackBytes] = {};
};

// `head` with `byte` put after its first `length` bytes (none past eight).
inline uint64_t appendToHead(uint64_t head, uint32_t length, uint64_t byte) {
    return length < 8 ? head | byte << (8 * length) : head;
}

// A decoded string as the next table entry needs it: its first eight bytes
// (the first of them is its first character) and its length, 0 when its code
// cannot be copied. Once written it stands right before the next pixel.
struct StringInfo {
    uint64_t head = 0;
    uint32_t length = 0;
};

// The decoding loop: codes until the end code, pixels in stream order. It
// stops early at the end of the file, on a prefix chain that loops, and once
// the block is full (nothing more could be written).
//
// The table is the suffix and prefix tables, and a code's string is what the
// walk down its prefix chain gives. Every string so decoded has just been
// written out, so a code made from the previous string and the first
// character of the present one stands there already, and is copied from there
// instead of walked. That holds when the previous code was a root or such a
// copyable code; any other code (codes above the next free code, chains into
// codes left from before a clear code) is walked, exactly as written. The
// first character, the previous string's first byte, is the low byte of
// `last.head`.
void decodeCodes(int minimumCodeSize, PixelOutput& out, WorkTables& tables) {
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    const int firstFreeCode = clearCode + 2;
    int codeWidth = minimumCodeSize + 1;
    int codeLimit = 1 << codeWidth;
    int nextFreeCode = firstFreeCode;
    int previousCode = 0;

    CodeReader reader;
    reader.endCode = endCode;
    CopyableString* const strings = tables.strings;
    for (int code = 0; code < clearCode; ++code)
        strings[code] = {static_cast<uint64_t>(code) & 0xFF, 0, 1};

    int code = readCode(reader, codeWidth);
    for (;;) {
        // A run of clear codes acts as one.
        while (code == clearCode) {
            codeWidth = minimumCodeSize + 1;
            codeLimit = 1 << codeWidth;
            nextFreeCode = firstFreeCode;
            code = readCode(reader, codeWidth);
        }
        if (code == endCode) return;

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
        StringInfo last{static_cast<uint64_t>(code) & 0xFF, 1};
        if (!writeHead(out, last.head, 1)) return;

        // The table's further codes, up to the next clear code.
        for (;;) {
            code = readCode(reader, codeWidth);
            if (static_cast<unsigned>(code - clearCode) <= 1) [[unlikely]] {  // clear or end code
                if (code == clearCode) break;
                return;
            }

            // This code's string: copied from where it stands, from the
            // previous string, or walked down its chain onto the stack.
            const uint8_t firstCharacter = static_cast<uint8_t>(last.head);
            bool copy = false;
            uint32_t copyStart = 0;
            StringInfo now;
            int stackDepth = 0;
            if (code < nextFreeCode && strings[code].length != 0) [[likely]] {
                copy = true;
                copyStart = strings[code].start;
                now = {strings[code].head, strings[code].length};
            } else if (code >= nextFreeCode && last.length != 0) {
                // Not in the table yet: the previous string and its own first
                // character. As a code it is copyable when it is the next free one.
                now.head = appendToHead(last.head, last.length, firstCharacter);
                now.length = code == nextFreeCode ? last.length + 1 : 0;
            } else {
                int walk = code;
                if (code >= nextFreeCode) {
                    tables.stack[stackDepth++] = firstCharacter;
                    walk = previousCode;
                }
                while (walk >= firstFreeCode) {
                    // No sound stream makes a chain this long: it loops.
                    if (stackDepth == kStackBytes - 1) return;
                    tables.stack[stackDepth++] = tables.suffix[walk];
                    walk = tables.prefix[walk];
                }
                tables.stack[stackDepth++] = static_cast<uint8_t>(walk);
                now.head = static_cast<uint64_t>(walk);  // the first character; not copyable
            }
            const uint8_t root = static_cast<uint8_t>(now.head);

            if (nextFreeCode < codeLimit) {
                // The new code's string is the previous string and this one's
                // first character, copyable where the previous one stands.
                CopyableString& entry = strings[nextFreeCode];
                entry.head = appendToHead(last.head, last.length, root);
                entry.start = out.position - last.length;
                entry.length = last.length + (last.length != 0 ? 1 : 0);
                tables.suffix[nextFreeCode] = root;
                tables.prefix[nextFreeCode] = static_cast<uint16_t>(previousCode);
                previousCode = code;
                // The width grows as soon as the entry 2^width - 1 is made.
                if (++nextFreeCode == codeLimit && codeWidth < kMaxCodeWidth) {
                    codeLimit *= 2;
                    ++codeWidth;
                }
            }

            bool room = true;
            if (copy) {
                room = writeString(out, now.head, out.block + copyStart, now.length);
            } else if (stackDepth == 0) {
                // The previous string stands right before the next pixel.
                if (last.length < 8) {
                    room = writeHead(out, now.head, last.length + 1);
                } else {
                    room = writeString(out, last.head, out.block + out.position - last.length,
                                       last.length) &&
                           writeHead(out, firstCharacter, 1);
                }
            } else {
                // The string comes out first character first.
                while (stackDepth > 0 && !full(out)) putPixel(out, tables.stack[--stackDepth]);
                keepAhead(out);
                room = !full(out);
            }
            // A full block ends the image: nothing more could be written.
            if (!room) return;
            last = now;
        }
    }
}

void decodeImage(int minimumCodeSize, std::span<uint8_t> pixels) {
    // Left uninitialised (default-initialised): the decoder fills what it reads.
    const std::unique_ptr<WorkTables> tables(new WorkTables);
    PixelOutput out;
    out.block = pixels.data();
    out.size = static_cast<uint32_t>(std::min<size_t>(pixels.size(), UINT32_MAX));
    keepAhead(out);
    decodeCodes(minimumCodeSize, out, *tables);
    restoreOverrun(out);
}

int readImage(std::span<uint8_t> pixels, uint8_t* palette, int32_t* width, int32_t* height) {
    GifReaderState& r = GifReader;
    int screenFlags = 0;
    if (!readScreen(palette, screenFlags)) return 0;

    ImageDescriptor descriptor;
    readDescriptorSize(descriptor);
    if (width != nullptr) *width = descriptor.width;
    if (height != nullptr) *height = descriptor.height;
    if (pixels.empty()) return 1;

    readDescriptorCodeSize(descriptor);
    const int minimumCodeSize = descriptor.minimumCodeSize;
    if (minimumCodeSize < 2 || minimumCodeSize > 9) return 0;

    r.block.fill(0);
    r.endOfFile = false;
    decodeImage(minimumCodeSize, pixels);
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
