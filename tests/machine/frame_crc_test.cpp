// The trace's CRC-32 against zlib's for lengths on both sides of what the
// folded computation takes (at least 64 bytes, a multiple of 16), for
// contents that set no bits, all bits and bits at random.
#include "trace/frame_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

enum class Fill { Zeros, Ones, Noise };

std::vector<uint8_t> bytesOf(size_t size, Fill fill, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = fill == Fill::Zeros ? 0 : fill == Fill::Ones ? 0xFF : static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

uint32_t zlibCrc(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(FrameCrcTest, SameAsZlibForEveryLengthAndContent) {
    const size_t sizes[] = {0,   1,   15,  16,   48,   63,   64,    65,    80,    112,
                            128, 144, 208, 1000, 4096, 4112, 63984, 64000, 64001, 1 << 20};
    for (const Fill fill : {Fill::Zeros, Fill::Ones, Fill::Noise}) {
        for (const size_t size : sizes) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                const std::vector<uint8_t> bytes = bytesOf(size, fill, seed);
                ASSERT_EQ(platform::frameCrc32(bytes.data(), bytes.size()), zlibCrc(bytes))
                    << size << " bytes, fill " << static_cast<int>(fill) << ", seed " << seed;
            }
        }
    }
}

// One changed bit anywhere in a frame changes the CRC, as zlib's does.
TEST(FrameCrcTest, EveryBitOfAFrameCounts) {
    std::vector<uint8_t> frame = bytesOf(64000, Fill::Noise, 7);
    for (size_t at = 0; at < frame.size(); at += 997) {
        for (int bit = 0; bit < 8; bit += 3) {
            frame[at] ^= static_cast<uint8_t>(1 << bit);
            ASSERT_EQ(platform::frameCrc32(frame.data(), frame.size()), zlibCrc(frame))
                << "byte " << at << " bit " << bit;
            frame[at] ^= static_cast<uint8_t>(1 << bit);
        }
    }
}

TEST(FrameCrcTest, CheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(platform::frameCrc32(reinterpret_cast<const uint8_t*>(text), std::strlen(text)),
              0xCBF43926u);
}

}  // namespace
