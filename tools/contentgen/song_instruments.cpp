// Sound design. Drums are rendered at four times the XM base rate and
// raised two octaves (relative note +24), so a C-4 plays them as rendered.
// Tonal samples hold cycles of 64 frames at twice the base rate, raised one
// octave, so C-4 sounds at about 261 Hz with harmonics up to the 32nd.
#include "song_instruments.h"

#include <algorithm>
#include <cmath>

namespace contentgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBaseRate = 8363.0;
constexpr double kDrumRate = kBaseRate * 4.0;
constexpr int kCycleFrames = 64;

class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 23) - 1.0;
    }

  private:
    uint32_t state_ = 1;
};

std::vector<int16_t> toPcm(const std::vector<double>& wave, double peak = 30000.0) {
    double most = 1e-9;
    for (double v : wave) most = std::max(most, std::abs(v));
    std::vector<int16_t> pcm;
    pcm.reserve(wave.size());
    for (double v : wave) pcm.push_back(static_cast<int16_t>(std::lround(v / most * peak)));
    return pcm;
}

xmw::Sample oneShot(const char* name, const std::vector<double>& wave, uint8_t volume,
                    uint8_t panning) {
    xmw::Sample s;
    s.name = name;
    s.data = toPcm(wave);
    s.loop = xmw::Loop::None;
    s.volume = volume;
    s.panning = panning;
    s.relative_note = 24;
    return s;
}

// A loop of `cycles` periods of 64 frames; `voice(phase)` gives one period
// for phase 0..1 and is sampled band-limited by the caller's own design.
template <typename Voice>
xmw::Sample looped(const char* name, int cycles, Voice voice, uint8_t volume, uint8_t panning) {
    std::vector<double> wave(static_cast<size_t>(kCycleFrames * cycles));
    for (size_t i = 0; i < wave.size(); ++i) {
        wave[i] = voice(static_cast<double>(i) / kCycleFrames);
    }
    xmw::Sample s;
    s.name = name;
    s.data = toPcm(wave, 26000.0);
    s.loop = xmw::Loop::Forward;
    s.loop_start = 0;
    s.loop_length = static_cast<uint32_t>(wave.size());
    s.volume = volume;
    s.panning = panning;
    s.relative_note = 12;
    return s;
}

// Additive saw with `harmonics` partials, each softened by `tilt`.
double saw(double phase, int harmonics, double tilt) {
    double v = 0.0;
    for (int n = 1; n <= harmonics; ++n) v += std::sin(2.0 * kPi * n * phase) / std::pow(n, tilt);
    return v;
}

double square(double phase, int harmonics) {
    double v = 0.0;
    for (int n = 1; n <= harmonics; n += 2) v += std::sin(2.0 * kPi * n * phase) / n;
    return v;
}

xmw::Envelope envelope(std::vector<xmw::EnvelopePoint> points, int sustain) {
    xmw::Envelope e;
    e.points = std::move(points);
    e.sustain = sustain;
    return e;
}

xmw::Instrument instrument(const char* name, xmw::Sample sample, xmw::Envelope volume = {},
                           uint16_t fadeout = 0) {
    xmw::Instrument i;
    i.name = name;
    i.samples.push_back(std::move(sample));
    i.volume_envelope = std::move(volume);
    i.fadeout = fadeout;
    return i;
}

xmw::Sample kick() {
    const int frames = static_cast<int>(kDrumRate * 0.40);
    std::vector<double> w(static_cast<size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / kDrumRate;
        const double freq = 46.0 + 130.0 * std::exp(-t / 0.035);
        phase += freq / kDrumRate;
        const double body = std::sin(2.0 * kPi * phase) * std::exp(-t / 0.16);
        const double click = std::exp(-t / 0.002) * 0.6;
        w[static_cast<size_t>(i)] = std::tanh((body + click) * 1.6);
    }
    return oneShot("kick", w, 64, 128);
}

xmw::Sample snare() {
    const int frames = static_cast<int>(kDrumRate * 0.30);
    std::vector<double> w(static_cast<size_t>(frames));
    Noise noise(7);
    double last = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / kDrumRate;
        const double n = noise.next();
        const double bright = n - last * 0.6;  // tilt the noise upwards
        last = n;
        const double tone = std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t / 0.045);
        w[static_cast<size_t>(i)] = tone * 0.8 + bright * std::exp(-t / 0.09) * 0.7;
    }
    return oneShot("snare", w, 54, 120);
}

// High-passed noise; `decay_s` sets closed hat against crash.
std::vector<double> metal(double length_s, double decay_s, uint32_t seed) {
    const int frames = static_cast<int>(kDrumRate * length_s);
    std::vector<double> w(static_cast<size_t>(frames));
    Noise noise(seed);
    double a = 0.0, b = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / kDrumRate;
        const double n = noise.next();
        const double hp1 = n - a;
        a = n;
        const double hp2 = hp1 - b;
        b = hp1;
        // A few inharmonic partials give the noise a metallic ring.
        const double ring =
            std::sin(2.0 * kPi * 5310.0 * t) * 0.25 + std::sin(2.0 * kPi * 7820.0 * t) * 0.2;
        w[static_cast<size_t>(i)] = (hp2 * 0.8 + ring) * std::exp(-t / decay_s);
    }
    return w;
}

}  // namespace

std::vector<xmw::Instrument> songInstruments() {
    std::vector<xmw::Instrument> all;
    all.push_back(instrument("kick", kick()));
    all.push_back(instrument("snare", snare()));
    all.push_back(instrument("hat", oneShot("hat", metal(0.09, 0.022, 11), 34, 170)));
    all.push_back(instrument("crash", oneShot("crash", metal(1.6, 0.45, 23), 40, 100)));

    // Bass: a warm saw with a pluck, held while the note lasts.
    all.push_back(instrument(
        "bass",
        looped(
            "bass", 1, [](double p) { return saw(p, 14, 1.3) + 0.5 * std::sin(2.0 * kPi * p); }, 50,
            128),
        envelope({{0, 64}, {6, 44}, {40, 36}}, 2), 2000));

    // Pad: three saws a whisker apart (127, 128 and 129 cycles in the loop)
    // for a slow chorus; fades in and out.
    all.push_back(instrument("pad",
                             looped(
                                 "pad", 128,
                                 [](double p) {
                                     const double f = p / 128.0;
                                     return saw(f * 128.0, 10, 1.6) +
                                            saw(f * 127.0, 10, 1.6) * 0.8 +
                                            saw(f * 129.0, 10, 1.6) * 0.8;
                                 },
                                 30, 128),
                             envelope({{0, 0}, {24, 64}, {60, 52}}, 2), 600));

    xmw::Instrument lead = instrument(
        "lead",
        looped(
            "lead", 1, [](double p) { return square(p, 15) * 0.8 + saw(p, 8, 1.0) * 0.3; }, 38,
            140),
        envelope({{0, 64}, {8, 50}, {30, 44}}, 2), 1200);
    lead.vibrato_type = 0;
    lead.vibrato_sweep = 24;
    lead.vibrato_depth = 6;
    lead.vibrato_rate = 8;
    all.push_back(std::move(lead));

    all.push_back(instrument("pluck",
                             looped(
                                 "pluck", 1,
                                 [](double p) {
                                     return std::sin(2.0 * kPi * p) +
                                            0.35 * std::sin(4.0 * kPi * p) +
                                            0.2 * std::sin(6.0 * kPi * p);
                                 },
                                 34, 80),
                             envelope({{0, 64}, {5, 30}, {18, 8}, {30, 0}}, -1)));

    all.push_back(instrument("stab",
                             looped(
                                 "stab", 1, [](double p) { return saw(p, 24, 1.0); }, 44, 128),
                             envelope({{0, 64}, {4, 48}, {20, 10}, {36, 0}}, -1)));
    return all;
}

}  // namespace contentgen
