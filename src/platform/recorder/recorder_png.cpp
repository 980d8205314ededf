// A minimal PNG writer for the recorder's frame folders: 8-bit RGB, one
// IDAT chunk, deflated by zlib. Frames are scaled-up pixel art, so a row is
// often the row above again (filter Up turns it into zeros) and otherwise
// holds runs of equal pixels (filter Sub turns those into zeros).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "recorder/recorder_testing.h"

namespace platform::rec {
namespace {

void putBig32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t bytes) {
    putBig32(out, static_cast<uint32_t>(bytes));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + bytes);
    const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + bytes));
    putBig32(out, static_cast<uint32_t>(crc));
}

}  // namespace

struct PngEncoder::Deflate {
    z_stream z{};
    bool ready = false;
    ~Deflate() {
        if (ready) deflateEnd(&z);
    }
};

PngEncoder::PngEncoder() : deflate_(std::make_unique<Deflate>()) {}
PngEncoder::~PngEncoder() = default;

const std::vector<uint8_t>& PngEncoder::encode(const uint32_t* pixels_xrgb, int width_px,
                                               int height_px, uint32_t aspect_x,
                                               uint32_t aspect_y) {
    const size_t row_bytes = static_cast<size_t>(width_px) * 3 + 1;
    raw_.resize(row_bytes * static_cast<size_t>(height_px));
    above_.assign(row_bytes - 1, 0);
    line_.resize(row_bytes - 1);
    for (int y = 0; y < height_px; ++y) {
        const uint32_t* src = pixels_xrgb + static_cast<size_t>(y) * width_px;
        for (int x = 0; x < width_px; ++x) {
            line_[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(src[x] >> 16);
            line_[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(src[x] >> 8);
            line_[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(src[x]);
        }
        uint8_t* row = &raw_[static_cast<size_t>(y) * row_bytes];
        if (y > 0 && line_ == above_) {
            row[0] = 2;  // Up: every byte minus the byte above, all zero here
            std::fill(row + 1, row + row_bytes, uint8_t{0});
        } else {
            row[0] = 1;  // Sub: every byte minus the byte one pixel to the left
            for (size_t i = 0; i < line_.size(); ++i) {
                row[1 + i] = static_cast<uint8_t>(line_[i] - (i >= 3 ? line_[i - 3] : 0));
            }
        }
        above_.swap(line_);
    }
    // Deflate at level 2: as fast as run-length-only deflate on these
    // frames, and a fifth smaller, as it also finds the mixed pixels' pattern
    // repeating along a row. The stream is made once and reset for each
    // picture.
    z_stream& z = deflate_->z;
    if (!deflate_->ready) {
        deflateInit2(&z, 2, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        deflate_->ready = true;
    } else {
        deflateReset(&z);
    }
    packed_.resize(deflateBound(&z, static_cast<uLong>(raw_.size())));
    z.next_in = raw_.data();
    z.avail_in = static_cast<uInt>(raw_.size());
    z.next_out = packed_.data();
    z.avail_out = static_cast<uInt>(packed_.size());
    deflate(&z, Z_FINISH);
    const size_t packed_bytes = z.total_out;

    out_.clear();
    out_.reserve(packed_bytes + 128);
    out_.insert(out_.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    chunk_.clear();
    putBig32(chunk_, static_cast<uint32_t>(width_px));
    putBig32(chunk_, static_cast<uint32_t>(height_px));
    chunk_.insert(chunk_.end(),
                  {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, per-row filters, no interlace
    putChunk(out_, "IHDR", chunk_.data(), chunk_.size());
    if (aspect_x != aspect_y && aspect_x > 0 && aspect_y > 0) {
        // Pixels per unit across and down, unit unknown: the pixel aspect.
        // A pixel aspect_x wide and aspect_y high has aspect_y per unit
        // across for every aspect_x down.
        chunk_.clear();
        putBig32(chunk_, aspect_y);
        putBig32(chunk_, aspect_x);
        chunk_.push_back(0);
        putChunk(out_, "pHYs", chunk_.data(), chunk_.size());
    }
    putChunk(out_, "IDAT", packed_.data(), packed_bytes);
    putChunk(out_, "IEND", nullptr, 0);
    return out_;
}

std::vector<uint8_t> encodePng(const uint32_t* pixels_xrgb, int width_px, int height_px,
                               uint32_t aspect_x, uint32_t aspect_y) {
    PngEncoder encoder;
    return encoder.encode(pixels_xrgb, width_px, height_px, aspect_x, aspect_y);
}

}  // namespace platform::rec
