// The WAV file of clock-driven output: a RIFF header with PCM format, then
// the mixed samples as they are handed over. The header's sizes are written
// when the file is closed. The first failure (the file cannot be made, a
// full device, the file size limit) is kept with its path and errno's reason
// and reported by wavOk; no more samples are written after it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit_state.h"

namespace platform::kit {
namespace {

// Keeps the output file and its state in one function-local static that the functions share.
// Opening writes the header with a data size of 0, so the samples land right behind its 44 bytes.
// Each full write adds to the byte count, and closing goes back to write the header again with
// that count. A failed write stops later ones.
struct Wav {
    std::FILE* file = nullptr;
    std::string path;
    uint64_t data_bytes = 0;
    bool failed = false;
    std::string error;
};

Wav& wav() {
    static Wav w;
    return w;
}

KitWavTap& wavTap() {
    static KitWavTap tap;
    return tap;
}

// Keeps the first failure, "cannot write the WAV file PATH: REASON", with
// the reason errno gave (an I/O error when the library left none).
void failed(Wav& w, int error_number) {
    if (w.failed) return;
    w.failed = true;
    w.error = "cannot write the WAV file " + w.path + ": " +
              std::strerror(error_number != 0 ? error_number : EIO);
}

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12.
void putU16(uint8_t* at, unsigned v) {
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void putU32(uint8_t* at, uint32_t v) {
    putU16(at, v & 0xFFFF);
    putU16(at + 2, v >> 16);
}

void writeHeader(Wav& w, int rate_hz, int channels, int bits) {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    const uint32_t data_bytes =
        w.data_bytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(w.data_bytes);
    putU32(h + 4, 36 + data_bytes);
    putU32(h + 16, 16);
    putU16(h + 20, 1);  // PCM
    putU16(h + 22, static_cast<unsigned>(channels));
    putU32(h + 24, static_cast<uint32_t>(rate_hz));
    putU32(h + 28, static_cast<uint32_t>(rate_hz * channels * bits / 8));
    putU16(h + 32, static_cast<unsigned>(channels * bits / 8));
    putU16(h + 34, static_cast<unsigned>(bits));
    h[36] = 'd';
    h[37] = 'a';
    h[38] = 't';
    h[39] = 'a';
    putU32(h + 40, data_bytes);
    errno = 0;
    if (std::fseek(w.file, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, w.file) != sizeof h) {
        failed(w, errno);
    }
}

// Kept from wavOpen because wavClose must build the whole header again.
int header_rate_hz = 0, header_channels = 0, header_bits = 0;

}  // namespace

bool wavOpen(const std::string& path, int rate_hz, int channels, int bits, std::string& error) {
    Wav& w = wav();
    wavClose();
    w = Wav{};
    w.path = path;
    errno = 0;
    w.file = std::fopen(path.c_str(), "wb");
    if (!w.file) {
        failed(w, errno);
        error = w.error;
        return false;
    }
    header_rate_hz = rate_hz;
    header_channels = channels;
    header_bits = bits;
    writeHeader(w, rate_hz, channels, bits);
    if (w.failed) {
        error = w.error;
        return false;
    }
    return true;
}

void wavWrite(const void* data, size_t bytes) {
    Wav& w = wav();
    if (!w.file || w.failed) return;
    if (wavTap()) wavTap()(data, bytes);
    errno = 0;
    if (std::fwrite(data, 1, bytes, w.file) != bytes) {
        failed(w, errno);
        return;
    }
    w.data_bytes += bytes;
}

void wavClose() {
    Wav& w = wav();
    if (!w.file) return;
    // The header's sizes even after a failed write; the first failure's
    // reason stands.
    writeHeader(w, header_rate_hz, header_channels, header_bits);
    errno = 0;
    if (std::fclose(w.file) != 0) failed(w, errno);
    w.file = nullptr;
}

const std::string& wavPath() {
    return wav().path;
}

void setWavTap(KitWavTap tap) {
    wavTap() = std::move(tap);
}

// Leaves `error` untouched on success, and also succeeds when no file was ever opened.
bool wavOk(std::string& error) {
    if (!wav().failed) return true;
    error = wav().error;
    return false;
}

}  // namespace platform::kit
