// Test fixtures for the GIF reader: an LSB-first code writer that follows
// the reader's code-width rule, a small LZW encoder on top of it, a file
// builder that cuts the code bytes into sub-blocks as told. The files go in
// a temporary current folder (the reader takes DOS names relative to it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"

namespace giftest {

// Codes packed least significant bit first, each at the width the reader
// will be using when it reads it.
class CodeWriter {
  public:
    explicit CodeWriter(int minimumCodeSize)
        : minimumCodeSize_(minimumCodeSize),
          width_(minimumCodeSize + 1),
          limit_(1 << (minimumCodeSize + 1)),
          nextFree_((1 << minimumCodeSize) + 2) {}

    int clearCode() const { return 1 << minimumCodeSize_; }
    int endCode() const { return clearCode() + 1; }
    int firstFree() const { return clearCode() + 2; }
    int width() const { return width_; }
    int nextFree() const { return nextFree_; }

    void clear() {
        put(clearCode(), width_);
        width_ = minimumCodeSize_ + 1;
        limit_ = 1 << width_;
        nextFree_ = firstFree();
        afterClear_ = true;
    }
    void end() { put(endCode(), width_); }
    // A data code; the reader makes a table entry for every one but the first
    // after a clear code (or the first of a stream without a leading clear).
    void code(int value) {
        put(value, width_);
        if (afterClear_) {
            afterClear_ = false;
            return;
        }
        if (nextFree_ < limit_) ++nextFree_;
        if (nextFree_ >= limit_ && width_ < 12) {
            limit_ *= 2;
            ++width_;
        }
    }
    // Raw bits, no table bookkeeping.
    void put(int value, int width) {
        accumulator_ |= static_cast<uint64_t>(value) << bitCount_;
        bitCount_ += width;
        while (bitCount_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(accumulator_ & 0xFF));
            accumulator_ >>= 8;
            bitCount_ -= 8;
        }
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = bytes_;
        if (bitCount_ > 0) out.push_back(static_cast<uint8_t>(accumulator_ & 0xFF));
        return out;
    }

  private:
    int minimumCodeSize_;
    int width_;
    int limit_;
    int nextFree_;
    bool afterClear_ = true;
    uint64_t accumulator_ = 0;
    int bitCount_ = 0;
    std::vector<uint8_t> bytes_;
};

struct EncodeOptions {
    int minimumCodeSize = 8;
    bool leadingClear = true;
    bool clearWhenFull = true;  // else go on with 12-bit codes and a full table
    bool endCode = true;
};

// LZW-encodes `pixels` (each below 2^minimumCodeSize) into code bytes.
inline std::vector<uint8_t> lzwEncode(std::span<const uint8_t> pixels,
                                      const EncodeOptions& options = {}) {
    CodeWriter writer(options.minimumCodeSize);
    std::unordered_map<uint32_t, int> table;  // (prefix code << 8 | byte) -> code
    int next = writer.firstFree();
    if (options.leadingClear) writer.clear();
    int current = -1;
    for (const uint8_t pixel : pixels) {
        if (current < 0) {
            current = pixel;
            continue;
        }
        const uint32_t key = static_cast<uint32_t>(current) << 8 | pixel;
        const auto found = table.find(key);
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        writer.code(current);
        if (next < 4096) {
            table[key] = next++;
        } else if (options.clearWhenFull) {
            writer.clear();
            table.clear();
            next = writer.firstFree();
        }
        current = pixel;
    }
    if (current >= 0) writer.code(current);
    if (options.endCode) writer.end();
    return writer.bytes();
}

struct GifFile {
    std::string signature = "GIF87a";
    int screenWidth = 320;
    int screenHeight = 200;
    uint8_t packed = 0xF7;         // global table flag, 8 bits, N = 7
    std::vector<uint8_t> colours;  // 3 * 2^(N+1) bytes; filled with a ramp when empty
    uint8_t separator = 0x2C;
    int width = 320;
    int height = 200;
    uint8_t imagePacked = 0;
    int minimumCodeSize = 8;
    std::vector<uint8_t> data;  // the code bytes
    // Sub-block lengths, used in turn, the last one for all the rest; a 0
    // puts an empty sub-block in the stream there.
    std::vector<int> subBlocks = {255};
    bool terminator = true;
    bool trailer = true;
};

inline int tableBytes(uint8_t packed) {
    return 3 << ((packed & 7) + 1);
}

inline std::vector<uint8_t> buildGif(const GifFile& gif) {
    std::vector<uint8_t> out(gif.signature.begin(), gif.signature.end());
    auto word = [&](int value) {
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    };
    word(gif.screenWidth);
    word(gif.screenHeight);
    out.push_back(gif.packed);
    out.push_back(0);  // background
    out.push_back(0);  // aspect
    std::vector<uint8_t> colours = gif.colours;
    if (colours.empty()) {
        for (int i = 0; i < tableBytes(gif.packed); ++i)
            colours.push_back(static_cast<uint8_t>(i * 7 + 3));
    }
    out.insert(out.end(), colours.begin(), colours.end());
    out.push_back(gif.separator);
    word(0);
    word(0);
    word(gif.width);
    word(gif.height);
    out.push_back(gif.imagePacked);
    out.push_back(static_cast<uint8_t>(gif.minimumCodeSize));
    size_t at = 0;
    size_t turn = 0;
    while (at < gif.data.size()) {
        const int wanted = gif.subBlocks[std::min(turn++, gif.subBlocks.size() - 1)];
        const size_t length = std::min(static_cast<size_t>(wanted), gif.data.size() - at);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), gif.data.begin() + static_cast<std::ptrdiff_t>(at),
                   gif.data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (gif.terminator) out.push_back(0);
    if (gif.trailer) out.push_back(0x3B);
    return out;
}

// Offset of the first sub-block of a file built with `packed`.
inline size_t dataOffset(uint8_t packed) {
    return 24 + static_cast<size_t>(tableBytes(packed));
}

// Files go in and out through the tests' support library.
using support::readFileBytes;
using support::writeFile;

}  // namespace giftest
