// A mutator that knows the XM layout, for the module path's second target.
// Byte-level mutation rarely changes a count or a length into something a
// loader has to doubt while keeping the rest of the file readable, so here
// the input is walked as an XM file (song header, each pattern's header,
// each instrument's header and its sample headers) into a list of its count
// and length fields, and most mutations set one of those fields to a value
// at or across a limit: zero, one, the largest the field holds, one more or
// one less than now, a limit of the format (32 and 64 channels, 256 rows, 16
// samples, 128 instruments), the bytes left in the file, or a value of one
// of the file's other counts. The rest are libFuzzer's own mutations; inputs
// that do not walk as an XM file get only those.
//
// The layout, from the file's start (little-endian):
//   0   "Extended Module: ", name, 0x1a, tracker name, version (60 bytes)
//   60  header size (4), song length (2), restart (2), channels (2),
//       patterns (2), instruments (2), flags (2), tempo (2), BPM (2),
//       order table; the patterns start at 60 + header size
//   each pattern: header size (4), packing (1), rows (2), packed size (2),
//       then the packed data; the next starts header size + packed size on
//   each instrument: header size (4), name (22), type (1), samples (2); with
//       samples, sample header size (4) at 29 and the envelope points and
//       counts after it; then the sample headers at header size, 40 bytes
//       each (length (4), loop start (4), loop length (4),
//       volume, finetune, type, panning, relative note, reserved, name), then
//       the samples' data, each its length long
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

struct Field {
    size_t offset;
    unsigned bytes;  // 1, 2 or 4
    uint32_t limit;  // a limit of the format for this field, 0 for none
};

uint32_t readLe(const uint8_t* p, unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = bytes; i-- > 0;) v = v << 8 | p[i];
    return v;
}

void writeLe(uint8_t* p, unsigned bytes, uint32_t v) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr char kSignature[] = "Extended Module: ";
constexpr size_t kSongHeader = 60;
constexpr size_t kSampleHeaderBytes = 40;

// The count and length fields of an XM file, as far as it walks; empty when
// the input does not start as one.
std::vector<Field> xmFields(const uint8_t* data, size_t size) {
    std::vector<Field> fields;
    if (size < kSongHeader + 20 || std::memcmp(data, kSignature, sizeof kSignature - 1) != 0)
        return fields;
    auto add = [&](size_t offset, unsigned bytes, uint32_t limit) {
        if (offset + bytes <= size) fields.push_back({offset, bytes, limit});
    };
    add(58, 2, 0x0104);  // version
    add(60, 4, 276);     // header size
    add(64, 2, 256);     // song length
    add(66, 2, 0);       // restart
    add(68, 2, 32);      // channels
    add(70, 2, 256);     // patterns
    add(72, 2, 128);     // instruments
    add(76, 2, 31);      // tempo
    add(78, 2, 255);     // BPM
    const uint32_t song_length = readLe(data + 64, 2);
    for (uint32_t i = 0; i < song_length && i < 256; ++i) add(80 + i, 1, 0);  // orders
    const uint32_t patterns = readLe(data + 70, 2);
    const uint32_t instruments = readLe(data + 72, 2);
    size_t at = kSongHeader + readLe(data + 60, 4);
    for (uint32_t p = 0; p < patterns && p < 256 && at + 9 <= size; ++p) {
        add(at, 4, 9);
        add(at + 5, 2, 256);
        add(at + 7, 2, 0);
        const size_t next = at + readLe(data + at, 4) + readLe(data + at + 7, 2);
        if (next <= at) return fields;
        at = next;
    }
    for (uint32_t n = 0; n < instruments && n < 128 && at + 29 <= size; ++n) {
        const uint32_t header = readLe(data + at, 4);
        const uint32_t samples = readLe(data + at + 27, 2);
        add(at, 4, 263);
        add(at + 27, 2, 16);
        if (samples == 0) {
            if (header == 0) return fields;
            at += header;
            continue;
        }
        add(at + 29, 4, kSampleHeaderBytes);
        add(at + 225, 1, 12);  // volume envelope points
        add(at + 226, 1, 12);  // panning envelope points
        add(at + 227, 1, 0);   // volume sustain point
        add(at + 228, 1, 0);   // volume loop start
        add(at + 229, 1, 0);   // volume loop end
        size_t sample = at + header;
        size_t data_bytes = 0;
        for (uint32_t s = 0; s < samples && s < 256 && sample + kSampleHeaderBytes <= size; ++s) {
            add(sample, 4, 0);          // length
            add(sample + 4, 4, 0);      // loop start
            add(sample + 8, 4, 0);      // loop length
            add(sample + 14, 1, 0x13);  // type: loop kind and 16-bit flag
            add(sample + 16, 1, 0);     // relative note
            data_bytes += readLe(data + sample, 4);
            sample += kSampleHeaderBytes;
        }
        const size_t next = sample + data_bytes;
        if (next <= at || next > size) return fields;
        at = next;
    }
    return fields;
}

// A value at or across a limit for the field.
uint32_t edgeValue(std::minstd_rand& rng, const Field& field, uint32_t now, size_t left,
                   const std::vector<uint32_t>& counts) {
    const uint32_t max = field.bytes == 4 ? 0xffffffffu : (1u << (8 * field.bytes)) - 1;
    switch (rng() % 9) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return max;
        case 3:
            return now + 1;
        case 4:
            return now - 1;
        case 5:
            return field.limit + (rng() % 3) - 1;  // one under, at, one past
        case 6:
            return static_cast<uint32_t>(left + (rng() % 3) - 1);
        case 7:
            return counts.empty() ? now : counts[rng() % counts.size()];
        default:
            return static_cast<uint32_t>(rng()) & max;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    std::minstd_rand rng(seed);
    const std::vector<Field> fields = xmFields(data, size);
    if (fields.empty() || rng() % 4 == 0) return LLVMFuzzerMutate(data, size, max_size);
    std::vector<uint32_t> counts;
    for (const Field& f : fields) counts.push_back(readLe(data + f.offset, f.bytes));
    // One to three fields, most often one.
    const unsigned edits = 1 + (rng() % 8 == 0 ? 1 + rng() % 2 : 0);
    for (unsigned e = 0; e < edits; ++e) {
        const Field& field = fields[rng() % fields.size()];
        const uint32_t now = readLe(data + field.offset, field.bytes);
        writeLe(data + field.offset, field.bytes,
                edgeValue(rng, field, now, size - field.offset, counts));
    }
    // Sometimes the file also ends early, at one of its fields.
    if (rng() % 16 == 0) size = fields[rng() % fields.size()].offset;
    return size;
}
