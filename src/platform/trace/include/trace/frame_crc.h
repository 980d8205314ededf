// The CRC-32 of the trace's fb_crc32 column: zlib's crc32 (the polynomial of
// gzip and PNG, reflected, starting from and ending with all bits inverted).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The CRC-32 of `size_bytes` bytes, the same value as zlib's
// crc32(crc32(0, Z_NULL, 0), bytes, size_bytes).
uint32_t frameCrc32(const uint8_t* bytes, size_t size_bytes);

}  // namespace platform
