// A small writer of Extended Module (XM) files, for test songs and the demo's
// own song. Everything is built in code: patterns of any length (1..256 rows),
// speed, BPM, restart position, order list, and instruments whose sample data
// is synthesised (square, saw, triangle, sine, noise), with optional volume
// and panning envelopes.
//
// Usage:
//
//   xmw::Module song;
//   song.channels = 4;
//   song.speed = 6;          // ticks per row
//   song.bpm = 125;          // a tick lasts 2.5 / bpm seconds
//   song.restart = 1;        // where the loop goes on after the last order
//   song.instruments.push_back(xmw::synthInstrument("bass", xmw::Wave::Saw));
//   xmw::Pattern& p = song.addPattern(64);       // returns the new pattern
//   p.at(0, 0) = xmw::Cell{xmw::note("C-3"), 1};  // note, instrument 1 (1-based)
//   p.at(16, 0).effect = xmw::kFxSetSpeed; p.at(16, 0).param = 3;
//   song.orders = {0, 0};
//   xmw::saveXm(song, "DEMO.XM");                // or writeXm(song) -> bytes
//
// Row timing: with a fixed speed and BPM, row k of the song (counting rows of
// all played patterns in order) starts at k * speed * 2.5 / bpm seconds;
// rowStartSeconds / rowStartSample compute it (the sample form as a player
// mixing whole ticks of rate * 2.5 / bpm samples, truncated, would place it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xmw {

// Notes: 1 = C-0 ... 96 = B-7; 97 = key off; 0 = no note.
constexpr uint8_t kNoNote = 0;
constexpr uint8_t kKeyOff = 97;
// "C-4", "C#4", "Db4" style names (octave 0..7); 0 for a name it cannot read.
uint8_t note(const std::string& name);
// Note number from a semitone index 0..11 (C = 0) and an octave 0..7.
constexpr uint8_t note(int semitone, int octave) {
    return static_cast<uint8_t>(octave * 12 + semitone + 1);
}

// A few effect numbers (the XM effect column; param is the second byte).
constexpr uint8_t kFxArpeggio = 0x0;
constexpr uint8_t kFxPortaUp = 0x1;
constexpr uint8_t kFxPortaDown = 0x2;
constexpr uint8_t kFxTonePorta = 0x3;
constexpr uint8_t kFxVibrato = 0x4;
constexpr uint8_t kFxVolumeSlide = 0xA;
constexpr uint8_t kFxPositionJump = 0xB;
constexpr uint8_t kFxSetVolume = 0xC;
constexpr uint8_t kFxPatternBreak = 0xD;  // param is decimal-coded (0x10 = row 10)
constexpr uint8_t kFxExtended = 0xE;
constexpr uint8_t kFxSetSpeed = 0xF;  // param < 0x20: speed, else BPM
constexpr uint8_t kFxSetPanning = 0x8;

// Volume column: 0 = nothing; 0x10..0x50 sets volume 0..64.
constexpr uint8_t volumeColumn(int volume_0_64) {
    return static_cast<uint8_t>(0x10 + (volume_0_64 < 0 ? 0 : volume_0_64 > 64 ? 64 : volume_0_64));
}

struct Cell {
    uint8_t note = kNoNote;
    uint8_t instrument = 0;  // 1-based; 0 = none
    uint8_t volume = 0;      // volume column byte (see volumeColumn)
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct Pattern {
    int rows = 64;
    int channels = 0;
    std::vector<Cell> cells;  // row-major, rows * channels

    Cell& at(int row, int channel);
    const Cell& at(int row, int channel) const;
};

struct EnvelopePoint {
    uint16_t tick = 0;
    uint16_t value = 0;  // 0..64
};

struct Envelope {
    std::vector<EnvelopePoint> points;  // up to 12; empty = off
    int sustain = -1;                   // point index, -1 = none
    int loop_start = -1;                // point indexes, -1 = no loop
    int loop_end = -1;
};

enum class Wave { Square, Saw, Triangle, Sine, Noise };

enum class Loop { None, Forward, PingPong };

struct Sample {
    std::string name;
    std::vector<int16_t> data;  // written as 16-bit, or as 8-bit (value >> 8)
    bool sixteen_bit = true;
    Loop loop = Loop::Forward;
    uint32_t loop_start = 0;   // in sample frames
    uint32_t loop_length = 0;  // in sample frames; 0 with a loop = whole sample
    uint8_t volume = 64;       // 0..64
    int8_t finetune = 0;       // -128..127
    uint8_t panning = 128;     // 0..255
    int8_t relative_note = 0;  // semitones
};

struct Instrument {
    std::string name;
    std::vector<Sample> samples;  // empty: an instrument without samples
    Envelope volume_envelope;
    Envelope panning_envelope;
    uint16_t fadeout = 0;
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
};

struct Module {
    std::string name = "test song";
    std::string tracker = "xmwriter";
    int channels = 4;  // 1..32
    int speed = 6;     // ticks per row, 1..31
    int bpm = 125;     // 32..255
    int restart = 0;   // restart position (index into orders)
    bool linear_frequencies = true;
    std::vector<uint8_t> orders;  // pattern numbers, 1..256 entries
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;

    // Appends an empty pattern of `rows` rows with `channels` channels.
    Pattern& addPattern(int rows);
};

// One cycle of `period_frames` repeated `cycles` times, amplitude 0..32767,
// looped forward over the whole length. At the XM base rate (C-4 plays the
// sample at 8363 Hz) a 32-frame period sounds close to C-4. Noise ignores the
// period and is a fixed pseudo-random sequence of period * cycles frames.
Sample synthSample(Wave wave, int period_frames = 32, int cycles = 64, int amplitude = 24000,
                   uint32_t noise_seed = 1);

// An instrument with one synthesised sample (as synthSample with its defaults)
// and optionally a volume envelope.
Instrument synthInstrument(const std::string& name, Wave wave, Envelope volume_envelope = {});

// The file's bytes; throws std::invalid_argument for a module outside the
// format's limits (no orders, too many rows, a cell with a bad instrument...).
std::vector<uint8_t> writeXm(const Module& module);
// Writes the file; false when it cannot be written.
bool saveXm(const Module& module, const std::string& path);

// Start of row k of the song at a fixed speed and BPM.
double rowStartSeconds(int64_t row_index, int speed, int bpm);
// The same in samples at `rate_hz`, counting whole ticks of
// floor(rate_hz * 2.5 / bpm) samples each.
int64_t rowStartSample(int64_t row_index, int speed, int bpm, int rate_hz);
int64_t tickSamples(int bpm, int rate_hz);

}  // namespace xmw
