// The arrangement. Every position is four bars of sixteen rows (a beat is
// four rows) over a chord progression, with a drum style, a bass style, pads,
// an arpeggio and a lead line chosen for the scene it carries.
#include "song_patterns.h"

#include <array>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "song.h"
#include "song_instruments.h"

namespace contentgen {
namespace {

constexpr int kRowsPerBar = 16;

struct Chord {
    const char* bass;
    std::array<const char*, 3> pad;
    std::array<const char*, 4> arp;
};

using Progression = std::array<Chord, 4>;

// A minor: i - VI - III - VII, and the darker turn of the middle section.
const Progression kMain = {{
    {"A2", {"A3", "C4", "E4"}, {"A4", "C5", "E5", "A5"}},
    {"F2", {"A3", "C4", "F4"}, {"F4", "A4", "C5", "F5"}},
    {"C3", {"G3", "C4", "E4"}, {"C5", "E5", "G5", "C6"}},
    {"G2", {"G3", "B3", "D4"}, {"G4", "B4", "D5", "G5"}},
}};
const Progression kTurn = {{
    {"D2", {"A3", "D4", "F4"}, {"D5", "F5", "A5", "D6"}},
    {"A2", {"A3", "C4", "E4"}, {"A4", "C5", "E5", "A5"}},
    {"F2", {"A3", "C4", "F4"}, {"F4", "A4", "C5", "F5"}},
    {"E2", {"G#3", "B3", "E4"}, {"E4", "G#4", "B4", "E5"}},
}};

// Lead lines, one token a row: a note name, "." for nothing, "^" for key off.
const char* const kTheme =
    "E5 . . . . . D5 . C5 . . . D5 . E5 . "
    "F5 . . . E5 . . . C5 . . . A4 . . . "
    "G5 . . . E5 . . . C5 . D5 . E5 . . . "
    "D5 . . . . . . . B4 . . . D5 . G5 . ";
const char* const kAnswer =
    "A5 . . . G5 . E5 . . . D5 . E5 . . . "
    "C6 . . . A5 . . . F5 . . . E5 . F5 . "
    "G5 . . . . . E5 . G5 . . . C6 . . . "
    "B5 . . . A5 . G5 . D5 . . . ^ . . . ";
const char* const kTurnLine =
    "F5 . . . . . . . E5 . . . D5 . . . "
    "C5 . . . . . . . E5 . . . . . . . "
    "A4 . . . C5 . . . F5 . . . A5 . . . "
    "G#5 . . . . . . . B5 . . . . . . . ";
const char* const kTurnHigh =
    "F5 . A5 . D6 . . . E6 . . . D6 . A5 . "
    "C6 . . . E6 . . . A5 . . . E5 . . . "
    "F5 . A5 . C6 . . . F6 . . . E6 . C6 . "
    "B5 . . . G#5 . . . E5 . . . ^ . . . ";
const char* const kWater =
    "E6 . . . . . . . . . . . C6 . . . "
    "A5 . . . . . . . . . . . . . . . "
    "G5 . . . C6 . . . E6 . . . D6 . . . "
    "B5 . . . . . . . . . . . ^ . . . ";

enum class Drums { None, Hats, Four, Half, Roll, Accents };
enum class Bass { None, Long, Eighths, Pulse };
enum class Arp { None, Slow, Sixteenths };

struct Section {
    const Progression* chords;
    Drums drums;
    Bass bass;
    int pad_volume;  // 0: no pads
    Arp arp;
    const char* lead;  // null: no lead
    int lead_volume;
};

// One entry per position; the scene each one carries is named alongside.
const std::array<Section, kSongPositions> kSections = {{
    {&kMain, Drums::None, Bass::None, 40, Arp::Slow, nullptr, 0},     // 0 the title
    {&kMain, Drums::Hats, Bass::Long, 40, Arp::Slow, nullptr, 0},     // 1 the figure and the moon
    {&kMain, Drums::Four, Bass::Eighths, 34, Arp::None, nullptr, 0},  // 2 plasma
    {&kMain, Drums::Four, Bass::Eighths, 34, Arp::Sixteenths, nullptr, 0},   // 3 tunnel
    {&kMain, Drums::Four, Bass::Eighths, 30, Arp::Sixteenths, kTheme, 48},   // 4 the ball
    {&kMain, Drums::Four, Bass::Pulse, 30, Arp::Sixteenths, kAnswer, 48},    // 5 mountains
    {&kTurn, Drums::Hats, Bass::Long, 44, Arp::Slow, kTurnLine, 40},         // 6 city, first half
    {&kTurn, Drums::Roll, Bass::Pulse, 40, Arp::Sixteenths, kTurnHigh, 44},  // 7 city, second half
    {&kMain, Drums::Accents, Bass::Eighths, 34, Arp::Sixteenths, nullptr,
     0},  // 8 the clocks, then the fractal
    {&kMain, Drums::Four, Bass::Pulse, 30, Arp::Sixteenths, kTheme, 52},  // 9 stained glass
    {&kMain, Drums::Half, Bass::Long, 40, Arp::Sixteenths, nullptr, 0},   // 10 the water, flowing
    {&kMain, Drums::Half, Bass::Long, 40, Arp::Sixteenths, kWater, 40},  // 11 the water, flowing on
    {&kMain, Drums::Hats, Bass::Long, 40, Arp::Slow, kAnswer, 32},       // 12 the end
    {&kMain, Drums::None, Bass::Long, 36, Arp::Slow, nullptr, 0},        // 13 the last chord
}};

// "A3" or "G#3" as the note number; names are written without the dash of
// the tracker's "A-3" to keep the tables short.
uint8_t noteOf(const char* name) {
    const std::string given = name;
    const std::string full = given.size() == 2 ? given.substr(0, 1) + "-" + given.substr(1) : given;
    const uint8_t number = xmw::note(full);
    if (number == 0) throw std::invalid_argument("bad note name " + full);
    return number;
}

class Writer {
  public:
    explicit Writer(xmw::Pattern& pattern) : pattern_(pattern) {}

    void play(int row, int channel, uint8_t note, uint8_t instrument, int volume) {
        if (row < 0 || row >= pattern_.rows) return;
        xmw::Cell& cell = pattern_.at(row, channel);
        cell.note = note;
        cell.instrument = instrument;
        cell.volume = xmw::volumeColumn(volume);
    }
    void play(int row, int channel, const char* name, uint8_t instrument, int volume) {
        play(row, channel, noteOf(name), instrument, volume);
    }
    void keyOff(int row, int channel) {
        if (row < 0 || row >= pattern_.rows) return;
        pattern_.at(row, channel).note = xmw::kKeyOff;
    }
    int rows() const { return pattern_.rows; }

  private:
    xmw::Pattern& pattern_;
};

void writeLead(Writer& w, const char* line, int volume, int first_row = 0) {
    std::istringstream tokens(line);
    std::string token;
    int row = 0;
    while (tokens >> token) {
        if (row >= first_row) {
            if (token == "^") {
                w.keyOff(row, kChLead);
            } else if (token != ".") {
                w.play(row, kChLead, token.c_str(), kLead, volume);
            }
        }
        ++row;
    }
}

void writeDrums(Writer& w, Drums drums, int from_row) {
    for (int row = from_row; row < w.rows(); ++row) {
        const int in_bar = row % kRowsPerBar;
        switch (drums) {
            case Drums::None:
            case Drums::Accents:
                break;
            case Drums::Hats:
                if (row % 4 == 2) w.play(row, kChHat, "C4", kHat, 36);
                break;
            case Drums::Four:
                if (row % 4 == 0) w.play(row, kChKick, "C4", kKick, 64);
                if (in_bar == 4 || in_bar == 12) w.play(row, kChSnare, "C4", kSnare, 56);
                if (row % 2 == 0) w.play(row, kChHat, "C4", kHat, row % 4 == 2 ? 44 : 24);
                if (in_bar == 15 && row % 32 == 31) w.play(row, kChSnare, "C4", kSnare, 30);
                break;
            case Drums::Half:
                if (in_bar == 0 || in_bar == 10) w.play(row, kChKick, "C4", kKick, 60);
                if (in_bar == 8) w.play(row, kChSnare, "C4", kSnare, 50);
                if (row % 2 == 0) w.play(row, kChHat, "C4", kHat, row % 4 == 2 ? 34 : 18);
                break;
            case Drums::Roll: {
                // A build: the snare doubles its rate every bar and swells.
                const int bar = row / kRowsPerBar;
                const int step = bar == 0 ? 8 : bar == 1 ? 4 : bar == 2 ? 2 : 1;
                if (in_bar % step == 0) w.play(row, kChSnare, "C4", kSnare, 24 + row * 40 / 64);
                if (bar >= 2 && row % 4 == 0) w.play(row, kChKick, "C4", kKick, 56);
                if (row % 2 == 0) w.play(row, kChHat, "C4", kHat, 26);
                break;
            }
        }
    }
}

void writeBass(Writer& w, Bass bass, const Chord& chord, int bar_row, int from_row) {
    const uint8_t root = noteOf(chord.bass);
    const uint8_t octave = static_cast<uint8_t>(root + 12);
    for (int r = 0; r < kRowsPerBar; ++r) {
        const int row = bar_row + r;
        if (row < from_row) continue;
        switch (bass) {
            case Bass::None:
                break;
            case Bass::Long:
                if (r == 0) w.play(row, kChBass, root, kBass, 56);
                if (r == 10) w.play(row, kChBass, octave, kBass, 40);
                break;
            case Bass::Eighths:
                if (r % 2 == 0)
                    w.play(row, kChBass, (r == 6 || r == 14) ? octave : root, kBass,
                           r % 4 == 0 ? 58 : 46);
                break;
            case Bass::Pulse:
                // Off-beat octave bounce against the kick.
                if (r % 4 == 0) w.play(row, kChBass, root, kBass, 56);
                if (r % 4 == 2) w.play(row, kChBass, octave, kBass, 48);
                if (r == 15) w.play(row, kChBass, static_cast<uint8_t>(root + 7), kBass, 40);
                break;
        }
    }
}

void writePads(Writer& w, const Chord& chord, int bar_row, int volume, uint8_t instrument) {
    const int channels[3] = {kChPad1, kChPad2, kChPad3};
    for (int v = 0; v < 3; ++v)
        w.play(bar_row, channels[v], chord.pad[static_cast<size_t>(v)], instrument, volume);
}

void writeArp(Writer& w, Arp arp, const Chord& chord, int bar_row, int from_row) {
    static constexpr int kUpDown[8] = {0, 1, 2, 3, 2, 1, 2, 1};
    for (int r = 0; r < kRowsPerBar; ++r) {
        const int row = bar_row + r;
        if (row < from_row) continue;
        if (arp == Arp::Sixteenths) {
            w.play(row, kChPluck, chord.arp[static_cast<size_t>(kUpDown[r % 8])], kPluck,
                   r % 4 == 0 ? 40 : 28);
        } else if (arp == Arp::Slow && r % 4 == 0) {
            w.play(row, kChPluck, chord.arp[static_cast<size_t>(r / 4)], kPluck, 36);
        }
    }
}

// Position 8: the clock pictures flash on the accent rows; each accent is a
// stab chord over a kick, a crash and the bass, with the chord moving on.
void writeAccents(Writer& w) {
    const Progression& p = kMain;
    const std::array<const Chord*, 6> chords = {&p[0], &p[1], &p[2], &p[3], &p[0], &p[1]};
    for (size_t i = 0; i + 1 < kAccentRows.size(); ++i) {
        const int row = kAccentRows[i];
        const Chord& chord = *chords[i];
        w.play(row, kChKick, "C4", kKick, 64);
        w.play(row, kChCrash, "C4", kCrash, 48);
        w.play(row, kChBass, chord.bass, kBass, 64);
        writePads(w, chord, row, 44, kStab);
        w.play(row, kChLead, chord.arp[3], kStab, 36);
        w.play(row, kChPluck, chord.arp[2], kPluck, 40);
    }
    // Ticking hats between the hits, like a clock.
    for (int row = 1; row < kAccentRows.back(); ++row) {
        if (row % 2 == 0 && w.rows() > row) w.play(row, kChHat, "C4", kHat, 22);
    }
    // Row 32: the whole band comes back in.
    w.play(32, kChCrash, "C4", kCrash, 56);
}

// Position 13: the outro winds down and a last chord lands on row 48.
void writeEnding(Writer& w) {
    const Chord& last = kMain[0];
    w.play(48, kChKick, "C4", kKick, 64);
    w.play(48, kChCrash, "C4", kCrash, 56);
    w.play(48, kChBass, last.bass, kBass, 64);
    writePads(w, last, 48, 48, kPad);
    w.play(48, kChLead, "E5", kLead, 36);
    w.play(48, kChPluck, "A5", kPluck, 40);
    w.keyOff(60, kChLead);
}

}  // namespace

void composePosition(xmw::Pattern& pattern, int position) {
    Writer w(pattern);
    const Section& s = kSections[static_cast<size_t>(position)];
    const bool accents = s.drums == Drums::Accents;
    const bool ending = position == kSongPositions - 1;
    const int groove_from = accents ? kAccentRows.back() : 0;
    const int bars = ending ? 3 : 4;

    if (accents) {
        writeAccents(w);
        writeDrums(w, Drums::Four, groove_from);
    } else {
        writeDrums(w, s.drums, 0);
    }
    for (int bar = 0; bar < bars; ++bar) {
        const int bar_row = bar * kRowsPerBar;
        const Chord& chord = (*s.chords)[static_cast<size_t>(bar)];
        writeBass(w, s.bass, chord, bar_row, groove_from);
        if (s.pad_volume > 0 && bar_row >= groove_from)
            writePads(w, chord, bar_row, s.pad_volume, kPad);
        writeArp(w, s.arp, chord, bar_row, groove_from);
    }
    if (s.lead != nullptr) writeLead(w, s.lead, s.lead_volume);
    if (ending) writeEnding(w);
}

}  // namespace contentgen
