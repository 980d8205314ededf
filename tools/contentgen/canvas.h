// The generator's drawing surface: a 320x200 block of palette indices with
// its own 256-entry palette of 6-bit VGA colours, plus the few helpers the
// pictures share (colour ramps, smooth shapes, noise).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace contentgen {

constexpr int kCanvasWidth = 320;
constexpr int kCanvasHeight = 200;

struct Rgb6 {
    uint8_t r = 0;  // 0..63 each
    uint8_t g = 0;
    uint8_t b = 0;
};

struct Canvas {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kCanvasWidth * kCanvasHeight, 0);
    std::array<Rgb6, 256> palette{};

    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y * kCanvasWidth + x)]; }
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y * kCanvasWidth + x)]; }
    void set(int x, int y, int index) {
        if (x >= 0 && x < kCanvasWidth && y >= 0 && y < kCanvasHeight)
            at(x, y) = static_cast<uint8_t>(index);
    }
};

// A 6-bit colour from components given in 0..1 (clamped).
Rgb6 rgb(double r, double g, double b);

// Entries first..last run smoothly from `from` to `to`.
void ramp(Canvas& canvas, int first, int last, Rgb6 from, Rgb6 to);

// Entries 0, 1 and 2 frame the picture on screen (the border shows them):
// black, then two dark shades of the picture's own tone.
void setFrameColours(Canvas& canvas, Rgb6 tone);

// An 8-bit colour byte that a reader dropping the low two bits turns back
// into the 6-bit value exactly, with 63 reaching 255.
uint8_t toColourByte(uint8_t value6);

// 768 colour bytes of the palette, for the file.
std::vector<uint8_t> colourTable(const Canvas& canvas);

double clamp01(double v);
double smoothstep(double edge0, double edge1, double x);
// Index first..last chosen by t in 0..1, with a 4x4 ordered dither so that
// ramps show no bands.
int shade(int first, int last, double t, int x, int y);

// Value noise on a lattice that repeats every `period` cells, 0..1.
double tiledNoise(double x, double y, int period, uint32_t seed);
// Fractal sum of tiledNoise, octaves doubling the period.
double tiledFractal(double x, double y, int period, int octaves, uint32_t seed);

// A small deterministic random source (the content must be the same on
// every build).
class Random {
  public:
    explicit Random(uint32_t seed) : state_(seed ? seed : 1u) {}
    uint32_t next();
    double unit();  // 0..1
  private:
    uint32_t state_ = 1;
};

}  // namespace contentgen
