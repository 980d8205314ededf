/*
 * Decodes one GIF image from memory into a pixel block, with palette and size as optional outputs.
 * Reader hands out the file's bytes in order, singly for the header and then, through readCode and
 * refill, as LZW codes of varying width. Header fields and code data share one read position, so
 * each field must be consumed in file order even when its value is not used. The result is 0 for a
 * wrong signature or code size and 1 otherwise, even when the image stops early.
 */
#include "reference_gif.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr std::array<int, 13> kMasks = {0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095};

struct Reader {
    std::span<const uint8_t> file;
    size_t at = 0;
    int get() { return at < file.size() ? file[at++] : -1; }
    int headerByte() {
        const int c = get();
        return c < 0 ? 0 : c;
    }

    std::array<uint8_t, 257> block{};
    int position = 0;
    int bytesLeft = 0;
    bool ended = false;
    int current = 0;
    int bitsLeft = 0;

    // Step 1.1 of the code read: false at the end of the file.
    bool refill() {
        if (ended) return false;
        const int length = get();
        if (length < 0) {
            ended = true;
            return false;
        }
        int count = 0;
        for (; count < length; ++count) {
            const int c = get();
            if (c < 0) {
                // Bytes already read from a cut-off block are still handed out; ended makes the
                // next refill return false.
                ended = true;
                if (count == 0) return false;
                break;
            }
            block[static_cast<size_t>(count)] = static_cast<uint8_t>(c);
        }
        bytesLeft = count;
        position = 0;
        return true;
    }

    int readCode(int width) {
        if (bitsLeft == 0) {
            if (bytesLeft <= 0 && !refill()) return -1;
            current = block[static_cast<size_t>(position++)];
            bitsLeft = 8;
            --bytesLeft;
        }
        // The unread bits are the high ones of current. With 9-bit codes the first read takes 8
        // bits and 1 from the next byte, leaving 7; the second starts with current >> 1 and places
        // the following byte at bit 7.
        int accumulator = current >> (8 - bitsLeft);
        while (width > bitsLeft) {
            if (bytesLeft <= 0 && !refill()) return -1;
            current = block[static_cast<size_t>(position++)];
            accumulator |= current << bitsLeft;
            bitsLeft += 8;
            --bytesLeft;
        }
        bitsLeft -= width;
        return accumulator & kMasks[static_cast<size_t>(width)];
    }
};

}  // namespace

int referenceReadGif(std::span<const uint8_t> file, std::span<uint8_t> pixels, uint8_t* palette,
                     int32_t* width, int32_t* height) {
    Reader r{file};
    uint8_t header[6];
    for (uint8_t& b : header) b = static_cast<uint8_t>(r.headerByte());
    if (std::memcmp(header, "GIF", 3) != 0) return 0;
    uint8_t screen[7];
    for (uint8_t& b : screen) b = static_cast<uint8_t>(r.headerByte());
    // The low three bits give the table size: 0 means 2 colours (6 bytes), 7 means 256 (768
    // bytes). The palette is cleared first, so entries beyond a short table are 0.
    const int tableBytes = 3 * (1 << ((screen[4] & 7) + 1));
    if (palette != nullptr) std::memset(palette, 0, 768);
    for (int i = 0; i < tableBytes; ++i) {
        const int c = r.headerByte();
        if (palette != nullptr) palette[i] = static_cast<uint8_t>(c >> 2);
    }
    // Skips the image separator and the left and top offsets; the image descriptor is expected
    // directly after the colour table.
    for (int i = 0; i < 5; ++i) r.headerByte();
    int w = r.headerByte();
    w += 256 * r.headerByte();
    if (width != nullptr) *width = w;
    int h = r.headerByte();
    h += 256 * r.headerByte();
    if (height != nullptr) *height = h;
    // An empty pixel block asks for palette and size only, so the code size is not checked.
    if (pixels.empty()) return 1;
    r.headerByte();
    const int s = r.headerByte();
    if (s < 2 || s > 9) return 0;

    // One more than 4096, because the walk below may stack 4096 bytes before the final one is
    // added.
    std::vector<uint8_t> stack(4097);
    std::vector<uint8_t> suffix(4097);
    std::vector<uint16_t> prefix(4097);
    const int clearCode = 1 << s;
    const int endCode = clearCode + 1;
    const int firstFree = clearCode + 2;
    int codeWidth = s + 1;
    int codeLimit = 1 << codeWidth;
    int nextFree = firstFree;
    int previous = 0;
    int first = 0;
    size_t out = 0;
    auto put = [&](int byte) {
        if (out < pixels.size()) pixels[out++] = static_cast<uint8_t>(byte);
    };

    // The stream's first code is taken as the first after a clear code,
    // whether a clear code came before it or not.
    bool afterClear = true;
    for (;;) {
        int code = r.readCode(codeWidth);
        if (code < 0 || code == endCode) break;
        if (code == clearCode) {
            codeWidth = s + 1;
            nextFree = firstFree;
            codeLimit = 1 << codeWidth;
            do {
                code = r.readCode(codeWidth);
            } while (code == clearCode);
            if (code < 0 || code == endCode) break;
            afterClear = true;
        }
        if (afterClear) {
            afterClear = false;
            if (code >= nextFree) code = 0;
            previous = first = code;
            put(code);
            continue;
        }
        int sp = 0;
        int walk = code;
        // A code not yet in the table stands for the previous string plus that string's first
        // byte. With s = 8, codes 5 then 258 give 5, then 5 5. The extra byte is pushed first
        // because the stack is emptied in reverse.
        if (code >= nextFree) {
            stack[static_cast<size_t>(sp++)] = static_cast<uint8_t>(first);
            walk = previous;
        }
        bool loops = false;
        // Normally each prefix is a lower code and the walk ends. A damaged stream can make
        // previous a code that is not defined yet, and a chain through it may loop once it is.
        while (walk >= firstFree) {
            if (sp == 4096) {
                loops = true;
                break;
            }
            stack[static_cast<size_t>(sp++)] = suffix[static_cast<size_t>(walk)];
            walk = prefix[static_cast<size_t>(walk)];
        }
        if (loops) break;
        stack[static_cast<size_t>(sp++)] = static_cast<uint8_t>(walk);
        // False only when all 4096 codes are taken. first and previous may then stand still, since
        // a 12-bit code can no longer reach nextFree.
        if (nextFree < codeLimit) {
            first = walk;
            suffix[static_cast<size_t>(nextFree)] = static_cast<uint8_t>(walk);
            prefix[static_cast<size_t>(nextFree)] = static_cast<uint16_t>(previous);
            ++nextFree;
            previous = code;
        }
        // With s = 8, adding entry 511 makes nextFree 512, so the next code is read with 10 bits.
        if (nextFree >= codeLimit && codeWidth < 12) {
            codeLimit *= 2;
            ++codeWidth;
        }
        while (sp > 0) put(stack[static_cast<size_t>(--sp)]);
    }
    return 1;
}
