// Serialises an xmw::Module as an XM file: the 60-byte preamble, the song
// header with its 256-entry order table, each pattern packed cell by cell,
// then each instrument with its sample headers and delta-coded sample data.
// All multi-byte fields are little-endian.
#include "xm_writer.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace xmw {
namespace {

// The growing output buffer behind the writers below. Wider values are built from u8, low byte
// first, so the result does not depend on the machine's byte order: 263 becomes 07 01.
class Bytes {
  public:
    void u8(unsigned v) { out_.push_back(static_cast<uint8_t>(v & 0xFF)); }
    void u16(unsigned v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // A fixed-width text field, cut or padded with zero bytes.
    void text(const std::string& s, size_t width, char pad = '\0') {
        // Text of the full width gets no closing zero.
        for (size_t i = 0; i < width; ++i)
            out_.push_back(static_cast<uint8_t>(i < s.size() ? s[i] : pad));
    }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    size_t size() const { return out_.size(); }
    // Overwrites two bytes already written, for a size known only afterwards. Both positions must
    // lie inside the buffer.
    void patchU16(size_t at, unsigned v) {
        out_[at] = static_cast<uint8_t>(v & 0xFF);
        out_[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    // Moves the buffer out, so this has to be the last call on the object.
    std::vector<uint8_t> take() { return std::move(out_); }

  private:
    std::vector<uint8_t> out_;
};

void require(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
}

// Runs before a byte is written, and the writers below rely on it: they narrow counts to 8 or 16
// bits and walk cells and envelope points without checking again. The first broken rule throws.
void checkModule(const Module& m) {
    require(m.channels >= 1 && m.channels <= 32, "xm: channels must be 1..32");
    require(m.speed >= 1 && m.speed <= 31, "xm: speed must be 1..31");
    require(m.bpm >= 32 && m.bpm <= 255, "xm: BPM must be 32..255");
    require(!m.orders.empty() && m.orders.size() <= 256, "xm: 1..256 orders");
    // Orders were checked to be non-empty just before, so a restart of 0 is accepted for any list
    // that gets here.
    require(m.restart >= 0 && static_cast<size_t>(m.restart) < m.orders.size(),
            "xm: restart position outside the order list");
    require(m.patterns.size() <= 256, "xm: at most 256 patterns");
    require(m.instruments.size() <= 128, "xm: at most 128 instruments");
    for (uint8_t order : m.orders)
        require(order < m.patterns.size(), "xm: order names a missing pattern");
    for (const Pattern& p : m.patterns) {
        require(p.rows >= 1 && p.rows <= 256, "xm: pattern rows must be 1..256");
        require(p.channels == m.channels, "xm: pattern channel count differs from the module's");
        require(p.cells.size() == static_cast<size_t>(p.rows * p.channels),
                "xm: pattern cells do not fit");
        for (const Cell& c : p.cells) {
            require(c.note <= kKeyOff, "xm: note outside 0..97");
            // Instrument numbers start at 1 and 0 means none, so a number equal to the count is
            // still valid.
            require(c.instrument <= m.instruments.size(), "xm: cell names a missing instrument");
        }
    }
    for (const Instrument& ins : m.instruments) {
        require(ins.samples.size() <= 16, "xm: at most 16 samples per instrument");
        for (const Envelope* e : {&ins.volume_envelope, &ins.panning_envelope})
            require(e->points.size() <= 12, "xm: at most 12 envelope points");
        for (const Sample& s : ins.samples) {
            require(s.volume <= 64, "xm: sample volume must be 0..64");
            require(s.loop_start + s.loop_length <= s.data.size(),
                    "xm: sample loop outside the data");
        }
    }
}

// Writes the header with an empty size field, then the cells row by row, and fills the size in at
// the end.
void writePattern(Bytes& b, const Pattern& p) {
    b.u32(9);  // pattern header length
    b.u8(0);   // packing type
    b.u16(static_cast<unsigned>(p.rows));
    size_t size_at = b.size();
    b.u16(0);
    size_t start = b.size();
    for (const Cell& c : p.cells) {
        // Packed form: a flag byte with bit 7 set, then only the non-zero fields.
        unsigned flags = 0x80;
        if (c.note) flags |= 0x01;
        if (c.instrument) flags |= 0x02;
        if (c.volume) flags |= 0x04;
        if (c.effect) flags |= 0x08;
        if (c.param) flags |= 0x10;
        // A cell with note 1 and instrument 1 becomes 83 01 01, and an empty cell is the single
        // byte 80. The fields must follow in the order of their flag bits, because the reader has
        // nothing else to tell them apart.
        b.u8(flags);
        if (c.note) b.u8(c.note);
        if (c.instrument) b.u8(c.instrument);
        if (c.volume) b.u8(c.volume);
        if (c.effect) b.u8(c.effect);
        if (c.param) b.u8(c.param);
    }
    // Counts the cells only, without the 9-byte header.
    size_t packed = b.size() - start;
    // A checked module has at most 256 * 32 cells of 6 bytes, which is 49152. This keeps the
    // 16-bit size field correct should those limits be raised.
    require(packed <= 0xFFFF, "xm: packed pattern larger than 65535 bytes");
    b.patchU16(size_at, static_cast<unsigned>(packed));
}

// Writes 12 slots, 48 bytes, whatever the number of points, since the fields after them sit at
// fixed offsets.
void writeEnvelopePoints(Bytes& b, const Envelope& e) {
    for (size_t i = 0; i < 12; ++i) {
        b.u16(i < e.points.size() ? e.points[i].tick : 0);
        b.u16(i < e.points.size() ? e.points[i].value : 0);
    }
}

// An envelope without points is switched off whatever its other fields say. Points with a sustain
// and no loop give 1 + 2 = 3. The loop bit needs both ends.
unsigned envelopeType(const Envelope& e) {
    if (e.points.empty()) return 0;
    unsigned type = 0x01;
    if (e.sustain >= 0) type |= 0x02;
    if (e.loop_start >= 0 && e.loop_end >= 0) type |= 0x04;
    return type;
}

// A negative index means unset and is written as 0. The reader cannot tell that from point 0, so
// the bits from envelopeType decide whether it counts.
unsigned pointIndex(int index) {
    return index < 0 ? 0u : static_cast<unsigned>(index);
}

void writeInstrument(Bytes& b, const Instrument& ins) {
    const bool has_samples = !ins.samples.empty();
    // The size includes this field: 4 + 22 + 1 + 2 = 29 bytes without samples. The fields from the
    // sample header size to the reserved bytes add 234, giving 263, so a change to them must
    // change this number too.
    b.u32(has_samples ? 263 : 29);
    b.text(ins.name, 22);
    b.u8(0);
    b.u16(static_cast<unsigned>(ins.samples.size()));
    if (!has_samples) return;

    b.u32(40);    // sample header size
    b.zeros(96);  // every note plays sample 0
    writeEnvelopePoints(b, ins.volume_envelope);
    writeEnvelopePoints(b, ins.panning_envelope);
    b.u8(static_cast<unsigned>(ins.volume_envelope.points.size()));
    b.u8(static_cast<unsigned>(ins.panning_envelope.points.size()));
    // Sustain, loop start and loop end are written as a group for volume first, then for panning.
    for (const Envelope* e : {&ins.volume_envelope, &ins.panning_envelope}) {
        b.u8(pointIndex(e->sustain));
        b.u8(pointIndex(e->loop_start));
        b.u8(pointIndex(e->loop_end));
    }
    b.u8(envelopeType(ins.volume_envelope));
    b.u8(envelopeType(ins.panning_envelope));
    b.u8(ins.vibrato_type);
    b.u8(ins.vibrato_sweep);
    b.u8(ins.vibrato_depth);
    b.u8(ins.vibrato_rate);
    b.u16(ins.fadeout);
    b.zeros(22);  // reserved, up to the 263-byte header

    // The headers of an instrument's samples come together, and the data blocks follow in the same
    // order.
    for (const Sample& s : ins.samples) {
        const uint32_t bytes_per_frame = s.sixteen_bit ? 2 : 1;
        uint32_t loop_length = s.loop_length;
        // A looped sample with length 0 loops from its start to the end of the data: start 4 in 32
        // frames gives 28.
        if (s.loop != Loop::None && loop_length == 0)
            loop_length = static_cast<uint32_t>(s.data.size()) - s.loop_start;
        if (s.loop == Loop::None) loop_length = 0;
        // Lengths and loop points are counted in frames in memory but in bytes in the file, so 32
        // frames of 16-bit data are written as 64.
        b.u32(static_cast<uint32_t>(s.data.size()) * bytes_per_frame);
        b.u32(s.loop == Loop::None ? 0 : s.loop_start * bytes_per_frame);
        b.u32(loop_length * bytes_per_frame);
        b.u8(s.volume);
        b.u8(static_cast<uint8_t>(s.finetune));
        // The low bits give the loop kind, and 0x10 marks 16-bit data.
        unsigned type = s.loop == Loop::Forward ? 1u : s.loop == Loop::PingPong ? 2u : 0u;
        if (s.sixteen_bit) type |= 0x10;
        b.u8(type);
        b.u8(s.panning);
        b.u8(static_cast<uint8_t>(s.relative_note));
        b.u8(0);
        b.text(s.name, 22);
    }
    for (const Sample& s : ins.samples) {
        // Sample data is stored as differences between successive values.
        int previous = 0;
        for (int16_t v : s.data) {
            // 8-bit samples keep the high byte of the 16-bit value.
            int value = s.sixteen_bit ? v : (v >> 8);
            // The difference may not fit the sample width, but it is cut to it and the reader's
            // sum wraps the same way. From -32768 to 32767 it is 65535, stored as FFFF; adding
            // that modulo 65536 gives 32767 again.
            int delta = value - previous;
            previous = value;
            if (s.sixteen_bit)
                b.u16(static_cast<unsigned>(delta) & 0xFFFF);
            else
                b.u8(static_cast<unsigned>(delta) & 0xFF);
        }
    }
}

}  // namespace

// Cells are stored row after row. Row and channel are checked separately, because a channel that
// is too large could still land on a cell of a later row.
Cell& Pattern::at(int row, int channel) {
    if (row < 0 || row >= rows || channel < 0 || channel >= channels)
        throw std::out_of_range("xm: cell");
    return cells[static_cast<size_t>(row * channels + channel)];
}

const Cell& Pattern::at(int row, int channel) const {
    if (row < 0 || row >= rows || channel < 0 || channel >= channels)
        throw std::out_of_range("xm: cell");
    return cells[static_cast<size_t>(row * channels + channel)];
}

// The pattern takes the module's channel count as it is now; changing it later makes checkModule
// refuse the pattern. The returned reference may dangle after the next call, when the vector
// grows.
Pattern& Module::addPattern(int rows) {
    Pattern p;
    p.rows = rows;
    p.channels = channels;
    // A row count of zero or less gives no cells instead of a huge size, and is refused only when
    // the module is written.
    p.cells.assign(static_cast<size_t>(rows > 0 ? rows * channels : 0), Cell{});
    patterns.push_back(std::move(p));
    return patterns.back();
}

// Takes exactly three characters: letter, accidental and octave. Anything else gives 0, which is
// also the value for no note.
uint8_t note(const std::string& name) {
    static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.size() != 3) return 0;
    char letter = name[0];
    // Only the letter may be in either case; the flat sign has to be a small b.
    if (letter >= 'a' && letter <= 'g') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'G') return 0;
    int semitone = kSemitone[letter - 'A'];
    if (name[1] == '#')
        ++semitone;
    else if (name[1] == 'b')
        --semitone;
    else if (name[1] != '-')
        return 0;
    if (name[2] < '0' || name[2] > '7') return 0;
    // The accidental may cross an octave: Cb4 is 48 - 1 + 1 = 48, the same as B-3.
    int n = (name[2] - '0') * 12 + semitone + 1;
    // Cb0 comes to 0, and B#7 to 97, which would be read as key-off, so both are rejected.
    return n >= 1 && n <= 96 ? static_cast<uint8_t>(n) : 0;
}

// Makes whole cycles of a wave and loops over the full length, so for the periodic shapes the jump
// back lands where the next cycle would begin. Out-of-range arguments are clamped, not refused.
Sample synthSample(Wave wave, int period_frames, int cycles, int amplitude, uint32_t noise_seed) {
    Sample s;
    if (period_frames < 2) period_frames = 2;
    if (cycles < 1) cycles = 1;
    amplitude = amplitude < 0 ? 0 : amplitude > 32767 ? 32767 : amplitude;
    const size_t frames = static_cast<size_t>(period_frames) * static_cast<size_t>(cycles);
    s.data.resize(frames);
    // Seed 0 gives the same noise as seed 1.
    uint32_t state = noise_seed ? noise_seed : 1;
    for (size_t i = 0; i < frames; ++i) {
        // The phase starts again with each period: with 16 frames, frame 16 is back at 0 and frame
        // 15 has 0.9375, so 1 is never reached.
        double phase =
            static_cast<double>(i % static_cast<size_t>(period_frames)) / period_frames;  // 0..1
        double v = 0;
        switch (wave) {
            case Wave::Square:
                v = phase < 0.5 ? 1.0 : -1.0;
                break;
            case Wave::Saw:
                v = 2.0 * phase - 1.0;
                break;
            case Wave::Triangle:
                // Rises from -1 at phase 0 through 0 at 0.25 to 1 at 0.5, then falls back the same
                // way.
                v = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
                break;
            case Wave::Sine:
                v = std::sin(2.0 * std::numbers::pi * phase);
                break;
            case Wave::Noise:
                // The unsigned state wraps at 32 bits. Read as signed and divided by 2^31, it lies
                // from -1 to just under 1.
                state = state * 1664525u + 1013904223u;
                v = static_cast<double>(static_cast<int32_t>(state)) / 2147483648.0;
                break;
        }
        // The value stays within -1..1 and the amplitude within 32767, so the product fits 16
        // bits. The cast cuts towards zero.
        s.data[i] = static_cast<int16_t>(v * amplitude);
    }
    s.loop = Loop::Forward;
    s.loop_start = 0;
    s.loop_length = static_cast<uint32_t>(frames);
    return s;
}

Instrument synthInstrument(const std::string& name, Wave wave, Envelope volume_envelope) {
    Instrument ins;
    ins.name = name;
    Sample s = synthSample(wave);
    s.name = name;
    ins.samples.push_back(std::move(s));
    ins.volume_envelope = std::move(volume_envelope);
    return ins;
}

std::vector<uint8_t> writeXm(const Module& m) {
    // Throws std::invalid_argument before anything is built, so the caller never gets part of a
    // file.
    checkModule(m);
    Bytes b;
    b.text("Extended Module: ", 17);
    b.text(m.name, 20);
    b.u8(0x1A);
    b.text(m.tracker, 20);
    b.u16(0x0104);
    b.u32(276);  // header size, counted from this field: 20 bytes + the order table
    b.u16(static_cast<unsigned>(m.orders.size()));
    b.u16(static_cast<unsigned>(m.restart));
    b.u16(static_cast<unsigned>(m.channels));
    b.u16(static_cast<unsigned>(m.patterns.size()));
    b.u16(static_cast<unsigned>(m.instruments.size()));
    b.u16(m.linear_frequencies ? 1 : 0);
    b.u16(static_cast<unsigned>(m.speed));
    b.u16(static_cast<unsigned>(m.bpm));
    // The table has a fixed 256 entries; the order count written above tells how many are used.
    for (size_t i = 0; i < 256; ++i) b.u8(i < m.orders.size() ? m.orders[i] : 0);
    for (const Pattern& p : m.patterns) writePattern(b, p);
    for (const Instrument& ins : m.instruments) writeInstrument(b, ins);
    return b.take();
}

bool saveXm(const Module& module, const std::string& path) {
    // The bytes are built before the file is opened, so a module that is refused throws and leaves
    // an existing file untouched.
    std::vector<uint8_t> bytes = writeXm(module);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that it runs even after a short write. Its result
    // counts too, because buffered bytes may fail to reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// A tick lasts 2.5 / bpm seconds and a row has speed ticks. Row 4 at speed 6 and 125 BPM starts at
// 4 * 6 * 0.02 = 0.48 seconds. The BPM must not be 0.
double rowStartSeconds(int64_t row_index, int speed, int bpm) {
    return static_cast<double>(row_index) * speed * 2.5 / bpm;
}

// Cuts the fraction: 48000 Hz at 125 BPM gives exactly 960, while 44100 Hz at 133 BPM gives 828
// from 828.9.
int64_t tickSamples(int bpm, int rate_hz) {
    return static_cast<int64_t>(rate_hz * 2.5 / bpm);
}

// Multiplies the tick length after it was cut, as a mixer working tick by tick does. At 44100 Hz,
// 133 BPM and speed 5, row 4 starts at 20 * 828 = 16560, while the exact time would give about
// 16579. Positions in mixed audio should therefore come from here and not from rowStartSeconds.
int64_t rowStartSample(int64_t row_index, int speed, int bpm, int rate_hz) {
    return row_index * speed * tickSamples(bpm, rate_hz);
}

}  // namespace xmw
