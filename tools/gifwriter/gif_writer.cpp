// GIF87a encoder: the LZW coder first, then the file around it.
#include "gif_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace gifwriter {
namespace {

constexpr int kMinCodeSize = 8;
constexpr int kClearCode = 1 << kMinCodeSize;
constexpr int kEndCode = kClearCode + 1;
constexpr int kFirstFreeCode = kClearCode + 2;
constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeBits = 12;

// Packs codes least significant bit first.
class BitPacker {
  public:
    explicit BitPacker(std::vector<uint8_t>& out) : out_(out) {}

    void put(int code, int width_bits) {
        accumulator_ |= static_cast<uint32_t>(code) << bit_count_;
        bit_count_ += width_bits;
        while (bit_count_ >= 8) {
            out_.push_back(static_cast<uint8_t>(accumulator_ & 0xFF));
            accumulator_ >>= 8;
            bit_count_ -= 8;
        }
    }

    void flush() {
        if (bit_count_ > 0) out_.push_back(static_cast<uint8_t>(accumulator_ & 0xFF));
        accumulator_ = 0;
        bit_count_ = 0;
    }

  private:
    std::vector<uint8_t>& out_;
    uint32_t accumulator_ = 0;
    int bit_count_ = 0;
};

void putWord(std::vector<uint8_t>& out, int value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

std::vector<uint8_t> lzwEncode(std::span<const uint8_t> pixels) {
    std::vector<uint8_t> out;
    BitPacker packer(out);
    // child[prefix * 256 + byte] is the code of prefix+byte, or 0 for none
    // (0 is never a code made by the table, whose entries start at 258).
    std::vector<uint16_t> child(static_cast<size_t>(kMaxCodes) * 256, 0);
    int width_bits = kMinCodeSize + 1;
    int next_code = kFirstFreeCode;

    packer.put(kClearCode, width_bits);
    if (!pixels.empty()) {
        int prefix = pixels[0];
        for (size_t i = 1; i < pixels.size(); ++i) {
            const uint8_t byte = pixels[i];
            const size_t slot = static_cast<size_t>(prefix) * 256 + byte;
            if (child[slot] != 0) {
                prefix = child[slot];
                continue;
            }
            packer.put(prefix, width_bits);
            child[slot] = static_cast<uint16_t>(next_code);
            ++next_code;
            // The decoder makes each entry one code later than we do, so it
            // widens its codes when it reaches the entry we made one step ago.
            if (next_code > (1 << width_bits) && width_bits < kMaxCodeBits) ++width_bits;
            if (next_code == kMaxCodes) {
                packer.put(kClearCode, width_bits);
                std::fill(child.begin(), child.end(), uint16_t{0});
                width_bits = kMinCodeSize + 1;
                next_code = kFirstFreeCode;
            }
            prefix = byte;
        }
        packer.put(prefix, width_bits);
        // Reading that last code, the decoder makes the entry we made for the
        // code before it, and may widen before it reads the end code.
        if (next_code == (1 << width_bits) && width_bits < kMaxCodeBits) ++width_bits;
    }
    packer.put(kEndCode, width_bits);
    packer.flush();
    return out;
}

std::vector<uint8_t> encodeGif87a(const GifImage& image) {
    const bool size_ok = image.width_px >= 1 && image.width_px <= 0xFFFF && image.height_px >= 1 &&
                         image.height_px <= 0xFFFF;
    if (!size_ok || image.colours_rgb.size() != static_cast<size_t>(kColourTableBytes) ||
        image.pixels.size() !=
            static_cast<size_t>(image.width_px) * static_cast<size_t>(image.height_px)) {
        return {};
    }
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '7', 'a'};
    putWord(out, image.width_px);
    putWord(out, image.height_px);
    out.push_back(0xF7);  // global table present, 8 bits of colour resolution, 2^(7+1) entries
    out.push_back(0);     // background colour index
    out.push_back(0);     // no aspect ratio given
    out.insert(out.end(), image.colours_rgb.begin(), image.colours_rgb.end());

    out.push_back(0x2C);  // image separator
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, image.width_px);
    putWord(out, image.height_px);
    out.push_back(0x00);  // no local table, not interlaced
    out.push_back(static_cast<uint8_t>(kMinCodeSize));

    const std::vector<uint8_t> codes = lzwEncode(image.pixels);
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t length = std::min<size_t>(255, codes.size() - at);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                   codes.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    out.push_back(0x00);  // block terminator
    out.push_back(0x3B);  // trailer
    return out;
}

bool writeGifFile(const std::string& path, const GifImage& image, std::string& error) {
    const std::vector<uint8_t> bytes = encodeGif87a(image);
    if (bytes.empty()) {
        error = path + ": the image has a bad size or colour table";
        return false;
    }
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = path + ": cannot be created";
        return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fclose(file.release()) != 0) {
        error = path + ": could not be written";
        return false;
    }
    return true;
}

}  // namespace gifwriter
