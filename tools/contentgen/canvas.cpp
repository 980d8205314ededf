// Shared drawing helpers of the content generator.
#include "canvas.h"

#include <algorithm>
#include <cmath>

namespace contentgen {

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

Rgb6 rgb(double r, double g, double b) {
    // Clamping first keeps the product in 0..63, so the cast cannot wrap; 0.5 gives 31.5, which
    // lround takes to 32.
    auto c = [](double v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 63.0)); };
    return Rgb6{c(r), c(g), c(b)};
}

void ramp(Canvas& canvas, int first, int last, Rgb6 from, Rgb6 to) {
    // At least 1, so a one-entry ramp does not divide by zero and simply takes `from`. From 3 to
    // 66 the span is 63, and both end colours are hit exactly.
    const int span = std::max(1, last - first);
    for (int i = first; i <= last; ++i) {
        const double t = static_cast<double>(i - first) / span;
        auto mix = [t](uint8_t a, uint8_t b) {
            return static_cast<uint8_t>(std::lround(a + (static_cast<double>(b) - a) * t));
        };
        canvas.palette[static_cast<size_t>(i)] =
            Rgb6{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
    }
}

void setFrameColours(Canvas& canvas, Rgb6 tone) {
    auto scaled = [](Rgb6 c, double k) {
        return Rgb6{static_cast<uint8_t>(c.r * k), static_cast<uint8_t>(c.g * k),
                    static_cast<uint8_t>(c.b * k)};
    };
    canvas.palette[0] = Rgb6{0, 0, 0};
    canvas.palette[1] = scaled(tone, 0.18);
    canvas.palette[2] = scaled(tone, 0.34);
}

uint8_t toColourByte(uint8_t value6) {
    // The cap keeps the shift within eight bits. The top two bits refill the low two: 32 becomes
    // 130, and 130 >> 2 is 32 again.
    const uint8_t v = std::min<uint8_t>(value6, 63);
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

std::vector<uint8_t> colourTable(const Canvas& canvas) {
    std::vector<uint8_t> table;
    table.reserve(768);
    for (const Rgb6& c : canvas.palette) {
        table.push_back(toColourByte(c.r));
        table.push_back(toColourByte(c.g));
        table.push_back(toColourByte(c.b));
    }
    return table;
}

double smoothstep(double edge0, double edge1, double x) {
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}

int shade(int first, int last, double t, int x, int y) {
    static constexpr int kBayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const double span = last - first;
    const double level = clamp01(t) * span;
    // Thresholds run from 1/32 to 31/32, so a whole level never steps up. For 3..66 at t = 0.5 the
    // level is 31.5: half of each 4x4 block passes and gets 35, the rest stay at 34.
    const double threshold = (kBayer[y & 3][x & 3] + 0.5) / 16.0;
    int index = first + static_cast<int>(level);
    if (level - std::floor(level) > threshold) ++index;
    return std::clamp(index, first, last);
}

namespace {

uint32_t hash3(int x, int y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u;
    h ^= static_cast<uint32_t>(x) * 0x85EBCA77u;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    h *= 0x27D4EB2Fu;
    h ^= h >> 15;
    return h;
}

double lattice(int x, int y, int period, uint32_t seed) {
    // The % operator keeps the sign of x, hence the second wrap: with period 8, -1 becomes 7 and 8
    // becomes 0. The period must not be zero.
    const int px = ((x % period) + period) % period;
    const int py = ((y % period) + period) % period;
    return (hash3(px, py, seed) & 0xFFFFFF) / static_cast<double>(0xFFFFFF);
}

}  // namespace

double tiledNoise(double x, double y, int period, uint32_t seed) {
    // floor rather than a plain cast, so that -0.25 lies in cell -1 at fraction 0.75.
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    double tx = x - fx;
    double ty = y - fy;
    tx = tx * tx * (3.0 - 2.0 * tx);
    ty = ty * ty * (3.0 - 2.0 * ty);
    const double a = lattice(ix, iy, period, seed);
    const double b = lattice(ix + 1, iy, period, seed);
    const double c = lattice(ix, iy + 1, period, seed);
    const double d = lattice(ix + 1, iy + 1, period, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

double tiledFractal(double x, double y, int period, int octaves, uint32_t seed) {
    double sum = 0.0;
    double weight = 0.5;
    double total = 0.0;
    for (int o = 0; o < octaves; ++o) {
        sum += tiledNoise(x, y, period, seed + static_cast<uint32_t>(o) * 101u) * weight;
        total += weight;
        weight *= 0.5;
        x *= 2.0;
        y *= 2.0;
        // Doubling the period along with the coordinates keeps the repeat distance the same for
        // each octave: x / 16 with period 8 repeats after 128 pixels, and so does x / 8 with
        // period 16.
        period *= 2;
    }
    return sum / total;
}

uint32_t Random::next() {
    // Xorshift maps zero to zero for ever, which is why the constructor replaces a zero seed with
    // 1; a non-zero state never becomes zero.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}

double Random::unit() {
    return (next() & 0xFFFFFF) / static_cast<double>(0xFFFFFF);
}

}  // namespace contentgen
