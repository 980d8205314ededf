// A minimal PNG writer for the recorder's frame folders: 8-bit RGB, one
// IDAT chunk, deflated by zlib. Frames are scaled-up pixel art, so a row is
// often the row above again (filter Up turns it into zeros) and otherwise
// holds runs of equal pixels (filter Sub turns those into zeros).
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "recorder/recorder_testing.h"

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
    std::vector<uint8_t> above(row_bytes - 1, 0);
    std::vector<uint8_t> line(row_bytes - 1, 0);
    for (int y = 0; y < height_px; ++y) {
        const uint32_t* src = pixels_xrgb + static_cast<size_t>(y) * width_px;
        for (int x = 0; x < width_px; ++x) {
            line[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(src[x] >> 16);
            line[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(src[x] >> 8);
            line[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(src[x]);
        }
        uint8_t* row = &raw[static_cast<size_t>(y) * row_bytes];
        if (y > 0 && line == above) {
            row[0] = 2;  // Up: every byte minus the byte above, all zero here
            std::fill(row + 1, row + row_bytes, uint8_t{0});
        } else {
            row[0] = 1;  // Sub: every byte minus the byte one pixel to the left
            for (size_t i = 0; i < line.size(); ++i) {
                row[1 + i] = static_cast<uint8_t>(line[i] - (i >= 3 ? line[i - 3] : 0));
            }
        }
        above.swap(line);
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
    header.insert(header.end(),
                  {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, per-row filters, no interlace
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

}  // namespace platform::rec
