// The GIF reader's pixel output: decoded strings go straight into the
// caller's pixel block, never a byte past its end, and in the end the block
// holds the decoded pixels and, after them, what the caller had there.
//
// A string of up to eight bytes goes in with one 8-byte store, which runs up
// to seven bytes past the string; the next string begins there and writes
// over them. So that no byte behind the last pixel is left changed, every
// 8-byte piece of the block (bytes 8p to 8p + 7) is kept as the caller had it
// before a store reaches into it, and when the image ends the bytes behind
// its last pixel that a store ran over get their own back. A store at piece p
// reaches p and p + 1 and keeps p + 2, which no store has reached yet; pieces
// are kept by p modulo 4. An 8-byte store is made only where at least 24
// bytes of the block are left; nearer its end, and for longer or walked
// strings, bytes are written as they are.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace gifoutput {

constexpr uint32_t kStoreRoom = 24;

struct PixelOutput {
    uint8_t* block = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;           // the next pixel
    uint32_t overrunEnd = 0;         // the last 8-byte store ran over the bytes up to here
    std::array<uint64_t, 4> kept{};  // the caller's bytes, by piece modulo 4
};

inline bool full(const PixelOutput& out) {
    return out.position == out.size;
}

inline void keepPiece(PixelOutput& out, uint32_t piece) {
    std::memcpy(&out.kept[piece % 4], out.block + 8 * static_cast<size_t>(piece), sizeof(uint64_t));
}

// Before the first string, and after bytes written as they are: when no
// store has run past the next pixel, the pieces the next store reaches are
// still the caller's; keep them.
inline void keepAhead(PixelOutput& out) {
    if (out.position >= out.overrunEnd && out.size - out.position >= kStoreRoom) {
        keepPiece(out, out.position / 8);
        keepPiece(out, out.position / 8 + 1);
    }
}

inline void putPixel(PixelOutput& out, uint8_t pixel) {
    out.block[out.position++] = pixel;
}

// Writes a string of up to eight bytes, `head` (as many as the block holds).
// False once the block is full.
inline bool writeHead(PixelOutput& out, uint64_t head, uint32_t length) {
    if (out.size - out.position >= kStoreRoom) [[likely]] {
        keepPiece(out, out.position / 8 + 2);
        std::memcpy(out.block + out.position, &head, sizeof head);  // little-endian host
        out.overrunEnd = out.position + 8;
        out.position += length;
        return true;
    }
    const uint32_t count = std::min(length, out.size - out.position);
    for (uint32_t i = 0; i < count; ++i) putPixel(out, static_cast<uint8_t>(head >> (8 * i)));
    return !full(out);
}

// Writes a string that stands in the pixels already written (as many bytes
// as the block holds): from `head` when it is short, else from `from`, where
// it stands, wholly before the next pixel. False once the block is full.
inline bool writeString(PixelOutput& out, uint64_t head, const uint8_t* from, uint32_t length) {
    if (length <= 8) [[likely]]
        return writeHead(out, head, length);
    const uint32_t count = std::min(length, out.size - out.position);
    std::memcpy(out.block + out.position, from, count);
    out.position += count;
    keepAhead(out);
    return !full(out);
}

// The image has ended: the bytes behind its last pixel get back what the
// caller had there.
inline void restoreOverrun(PixelOutput& out) {
    for (uint32_t at = out.position; at < out.overrunEnd; ++at) {
        out.block[at] = static_cast<uint8_t>(out.kept[at / 8 % 4] >> (8 * (at % 8)));
    }
}

}  // namespace gifoutput
