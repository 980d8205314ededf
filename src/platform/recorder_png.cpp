// A minimal PNG writer for the recorder's frame folders: 8-bit RGB, one
// IDAT chunk, every row with filter type 0, deflated by zlib.
#include <zlib.h>

#include <cstring>

#include "platform/recorder_parts.h"

namespace platform::rec {
namespace {

void putBig32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    putBig32(out, static_cast<uint32_t>(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + data.size()));
    putBig32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> encodePng(const uint32_t* pixels_xrgb, int width_px, int height_px) {
    const size_t row_bytes = static_cast<size_t>(width_px) * 3 + 1;
    std::vector<uint8_t> raw(row_bytes * static_cast<size_t>(height_px));
    for (int y = 0; y < height_px; ++y) {
        uint8_t* row = &raw[static_cast<size_t>(y) * row_bytes];
        row[0] = 0;
        const uint32_t* src = pixels_xrgb + static_cast<size_t>(y) * width_px;
        for (int x = 0; x < width_px; ++x) {
            row[1 + x * 3] = static_cast<uint8_t>(src[x] >> 16);
            row[2 + x * 3] = static_cast<uint8_t>(src[x] >> 8);
            row[3 + x * 3] = static_cast<uint8_t>(src[x]);
        }
    }
    // Run-length deflate suits the flat areas of scaled-up pixel art and is fast.
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE);
    std::vector<uint8_t> packed(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBig32(header, static_cast<uint32_t>(width_px));
    putBig32(header, static_cast<uint32_t>(height_px));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, no interlace
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

}  // namespace platform::rec
