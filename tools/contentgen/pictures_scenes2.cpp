// Scenes of the second half: mountain ranges at dusk, a fractal coast,
// stained glass, and a city at night by the water.
#include <algorithm>
#include <array>
#include <cmath>

#include "pictures.h"

namespace contentgen {

// Five mountain ranges fading into the haze, a low sun behind them.
Canvas drawSoppa3() {
    // Painting goes back to front: sky and sun over the whole canvas, then the ranges from
    // farthest to nearest, each filling down to the bottom edge. Reversing the range loop would
    // let far mountains cover near ones.
    Canvas c;
    setFrameColours(c, rgb(0.7, 0.35, 0.3));
    ramp(c, 3, 50, rgb(0.25, 0.10, 0.35), rgb(1.0, 0.75, 0.45));  // sky
    ramp(c, 51, 62, rgb(1.0, 0.85, 0.55), rgb(1.0, 1.0, 0.85));   // the sun
    constexpr int kRanges = 5;
    constexpr int kShadesPerRange = 38;
    const std::array<Rgb6, kRanges> far_colour = {rgb(0.75, 0.50, 0.55), rgb(0.55, 0.35, 0.50),
                                                  rgb(0.38, 0.22, 0.42), rgb(0.22, 0.12, 0.30),
                                                  rgb(0.10, 0.05, 0.16)};
    for (int r = 0; r < kRanges; ++r) {
        // Each range owns 38 consecutive entries: 63 to 100 for the farthest, 215 to 252 for the
        // nearest. The drawing loop below repeats this formula, so both must change together.
        const int first = 63 + r * kShadesPerRange;
        const Rgb6 top = far_colour[static_cast<size_t>(r)];
        // Blue keeps 0.65 of its strength where red and green keep 0.55, so the foot of a range
        // turns cooler as well as darker.
        const Rgb6 foot =
            Rgb6{static_cast<uint8_t>(top.r * 0.55), static_cast<uint8_t>(top.g * 0.55),
                 static_cast<uint8_t>(top.b * 0.65)};
        ramp(c, first, first + kShadesPerRange - 1, foot, top);
    }
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double d = std::hypot(x - 230.0, y - 92.0);
            if (d < 20.0) {
                c.at(x, y) = static_cast<uint8_t>(shade(51, 62, 1.0 - d / 20.0, x, y));
            } else {
                // The glow adds about 0.26 at the sun's rim and fades to nothing 160 pixels out.
                const double glow = std::max(0.0, 1.0 - d / 160.0) * 0.3;
                c.at(x, y) = static_cast<uint8_t>(shade(3, 50, y / 120.0 + glow, x, y));
            }
        }
    }
    for (int r = 0; r < kRanges; ++r) {
        const int first = 63 + r * kShadesPerRange;
        // Nearer ranges sit lower and are flatter: the base goes from 95 to 183 while the height
        // shrinks from 46 to 30.
        const double base = 95.0 + r * 22.0;
        const double height = 46.0 - r * 4.0;
        // All crest heights are worked out before any column is painted, because the slope at x
        // also needs the crest two columns ahead.
        std::array<double, kCanvasWidth> tops{};
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double n = tiledFractal(x / (48.0 - r * 5.0), r * 7.3, 1024, 5,
                                          900u + static_cast<uint32_t>(r));
            // Folding the noise about its middle makes the crease: n = 0.5 gives a ridge of 1,
            // while n = 0 or 1 gives 0.
            const double ridge = 1.0 - std::abs(2.0 * n - 1.0);  // sharp peaks
            tops[static_cast<size_t>(x)] = base - ridge * height;
        }
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double top = tops[static_cast<size_t>(x)];
            // Slopes rising towards the sun on the right are lit, the others
            // in shade; everything darkens towards the foot.
            const double rise = tops[static_cast<size_t>(std::max(0, x - 2))] -
                                tops[static_cast<size_t>(std::min(kCanvasWidth - 1, x + 2))];
            // Rows count downwards, so a positive rise means the crest climbs to the right. A
            // difference of 1.8 rows already reaches the limit of 0.3.
            const double lit = std::clamp(rise / 6.0, -0.3, 0.3);
            for (int y = std::max(0, static_cast<int>(top)); y < kCanvasHeight; ++y) {
                // The crest starts at 0.7 and loses 0.5 over 55 rows. The slope light dies away
                // faster, to about a third after 25 rows, so only the upper part of a mountain
                // shows relief.
                const double t = 0.7 - (y - top) / 110.0 + lit * std::exp(-(y - top) / 25.0);
                c.at(x, y) =
                    static_cast<uint8_t>(shade(first, first + kShadesPerRange - 1, t, x, y));
            }
        }
    }
    return c;
}

// A corner of the Mandelbrot set, coloured by smooth escape time.
Canvas drawSoppa4() {
    Canvas c;
    setFrameColours(c, rgb(0.15, 0.3, 0.6));
    c.palette[3] = rgb(0.0, 0.0, 0.02);  // inside the set
    // The list begins and ends with the same dark blue because the colour position below wraps
    // from 1 back to 0.
    const std::array<Rgb6, 6> keys = {rgb(0.0, 0.03, 0.15), rgb(0.1, 0.35, 0.75),
                                      rgb(0.9, 0.95, 1.0),  rgb(1.0, 0.7, 0.1),
                                      rgb(0.5, 0.1, 0.2),   rgb(0.0, 0.03, 0.15)};
    // This is 50, and neighbouring ramps share their end entry: the first covers 4 to 54 and the
    // second 54 to 104, both writing keys[1] at 54, so the bands join without a step.
    const int per_key = (255 - 4) / 5;
    for (int k = 0; k < 5; ++k) {
        ramp(c, 4 + k * per_key, 4 + (k + 1) * per_key, keys[static_cast<size_t>(k)],
             keys[static_cast<size_t>(k + 1)]);
    }
    const double centre_re = -0.7453;
    const double centre_im = 0.1127;
    const double span = 0.0105;
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            // Both axes divide by 320, so a pixel covers the same distance in each direction and
            // the set is not stretched.
            const double cr = centre_re + (x - 160.0) / 320.0 * span;
            const double ci = centre_im + (y - 100.0) / 320.0 * span;
            double zr = 0.0, zi = 0.0;
            int n = 0;
            constexpr int kLimit = 600;
            // The limit of 256 on the squared magnitude means a radius of 16. Escape is certain
            // from radius 2, but the larger radius makes the smooth count below more even from
            // band to band.
            while (n < kLimit && zr * zr + zi * zi < 256.0) {
                // The new real part waits in t because the imaginary part on the next line still
                // needs the old zr.
                const double t = zr * zr - zi * zi + cr;
                zi = 2.0 * zr * zi + ci;
                zr = t;
                ++n;
            }
            // Points that use up all 600 steps count as inside and skip the logarithms, which are
            // meant for escaped values.
            if (n == kLimit) {
                c.at(x, y) = 3;
                continue;
            }
            // The fraction removes the jumps between whole counts: leaving at n with a squared
            // magnitude of 256 gives n - 1, and leaving one step later with 65536 gives the same
            // value.
            const double smooth = n + 1.0 - std::log2(std::log2(zr * zr + zi * zi) / 2.0);
            // The square root widens the colour cycles as counts grow: they wrap at smooth counts
            // of 25, 100, 225 and 400.
            const double t = std::fmod(std::sqrt(smooth) / 5.0, 1.0);
            c.at(x, y) = static_cast<uint8_t>(shade(4, 255, t, x, y));
        }
    }
    return c;
}

// Stained glass: Voronoi cells in jewel colours between dark leading.
Canvas drawSoppa5() {
    Canvas c;
    setFrameColours(c, rgb(0.4, 0.2, 0.5));
    c.palette[3] = rgb(0.02, 0.02, 0.02);  // leading
    const std::array<Rgb6, 8> jewels = {
        rgb(0.85, 0.10, 0.15), rgb(0.10, 0.30, 0.85), rgb(0.95, 0.70, 0.10), rgb(0.10, 0.65, 0.30),
        rgb(0.55, 0.15, 0.70), rgb(0.10, 0.70, 0.80), rgb(0.95, 0.40, 0.10), rgb(0.80, 0.80, 0.90)};
    constexpr int kShades = 31;
    for (int j = 0; j < 8; ++j) {
        const Rgb6 k = jewels[static_cast<size_t>(j)];
        const Rgb6 dark{static_cast<uint8_t>(k.r / 5), static_cast<uint8_t>(k.g / 5),
                        static_cast<uint8_t>(k.b / 5)};
        const Rgb6 light{static_cast<uint8_t>(std::min(63, k.r + 18)),
                         static_cast<uint8_t>(std::min(63, k.g + 18)),
                         static_cast<uint8_t>(std::min(63, k.b + 18))};
        // The two halves meet on the pure jewel colour. For the first jewel, dark to pure fills 4
        // to 19 and pure to light 19 to 34; the next jewel starts at 35.
        ramp(c, 4 + j * kShades, 4 + j * kShades + kShades / 2, dark, k);
        ramp(c, 4 + j * kShades + kShades / 2, 4 + (j + 1) * kShades - 1, k, light);
    }
    struct Seed {
        double x, y;
        int jewel;
    };
    Random random(4242);
    std::array<Seed, 70> seeds{};
    for (Seed& s : seeds) {
        // Braces evaluate their values from left to right, so the draws stay in the order x, y,
        // jewel. Reordering them would change the window.
        s = Seed{random.unit() * kCanvasWidth, random.unit() * kCanvasHeight,
                 static_cast<int>(random.next() % 8)};
    }
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            double best = 1e9, second = 1e9;
            const Seed* nearest = &seeds[0];
            for (const Seed& s : seeds) {
                const double d = std::hypot(x - s.x, y - s.y);
                if (d < best) {
                    // The old best has to move to second before it is overwritten, or the distance
                    // to the neighbouring pane would be lost.
                    second = best;
                    best = d;
                    nearest = &s;
                } else if (d < second) {
                    second = d;
                }
            }
            // The two distances are equal on a cell border. Straight between two seeds their
            // difference grows by 2 per pixel, so 1.6 gives leading about 0.8 pixels to either
            // side, and wider further along the border.
            if (second - best < 1.6) {
                c.at(x, y) = 3;
                continue;
            }
            // Light shines through from the upper right; each pane glows at its centre.
            const double light =
                0.75 - best / 60.0 + (x - y) / 1400.0 + tiledNoise(x / 6.0, y / 6.0, 64, 3) * 0.15;
            const int first = 4 + nearest->jewel * kShades;
            c.at(x, y) = static_cast<uint8_t>(shade(first, first + kShades - 1, light, x, y));
        }
    }
    return c;
}

// A city skyline at night with lit windows, mirrored in still water.
Canvas drawSoppaC() {
    Canvas c;
    setFrameColours(c, rgb(0.3, 0.2, 0.6));
    ramp(c, 3, 60, rgb(0.01, 0.0, 0.06), rgb(0.35, 0.12, 0.45));      // sky
    ramp(c, 61, 76, rgb(0.02, 0.02, 0.05), rgb(0.08, 0.06, 0.14));    // towers
    ramp(c, 77, 108, rgb(0.55, 0.35, 0.05), rgb(1.0, 0.95, 0.6));     // windows
    ramp(c, 109, 150, rgb(0.0, 0.0, 0.04), rgb(0.22, 0.08, 0.32));    // water
    ramp(c, 151, 182, rgb(0.30, 0.18, 0.05), rgb(0.85, 0.70, 0.35));  // window reflections

    // Sky, towers and windows must be finished above this row before the water is drawn, since the
    // water reads them back from the canvas.
    const int waterline = 150;
    for (int y = 0; y < waterline; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            c.at(x, y) =
                static_cast<uint8_t>(shade(3, 60, static_cast<double>(y) / waterline, x, y));
        }
    }
    Random random(1234);
    int x = 0;
    while (x < kCanvasWidth) {
        // Towers are 14 to 35 columns wide with tops from row 40 to 119, so an 18-row spire still
        // starts at row 22 or lower.
        const int width = 14 + static_cast<int>(random.next() % 22);
        const int top = 40 + static_cast<int>(random.next() % 80);
        const int tone = static_cast<int>(random.next() % 16);
        const bool spire = random.next() % 5 == 0;
        // The last column of each width is left as sky, which separates neighbouring towers.
        for (int bx = x; bx < std::min(kCanvasWidth, x + width - 1); ++bx) {
            for (int y = top; y < waterline; ++y) c.set(bx, y, 61 + tone);
            if (spire && std::abs(bx - (x + width / 2)) < 2) {
                for (int y = top - 18; y < top; ++y) c.set(bx, y, 61 + tone);
            }
        }
        for (int wy = top + 4; wy < waterline - 4; wy += 6) {
            for (int wx = x + 3; wx < x + width - 4; wx += 4) {
                // About one window in three is lit. A dark one skips the glow draw, so changing
                // this test also shifts the random values that later towers receive.
                if (random.next() % 3 != 0) continue;
                const int glow = 77 + static_cast<int>(random.next() % 32);
                c.set(wx, wy, glow);
                c.set(wx + 1, wy, glow);
                c.set(wx, wy + 1, glow);
                c.set(wx + 1, wy + 1, glow);
            }
        }
        x += width;
    }
    // The mirror image in the water, broken by ripples.
    for (int y = waterline; y < kCanvasHeight; ++y) {
        const int depth = y - waterline;
        for (int xx = 0; xx < kCanvasWidth; ++xx) {
            // The sideways sway grows with depth, from 1 pixel at the waterline to 5 at a depth of
            // 48.
            const int sway =
                static_cast<int>(std::lround(std::sin(y * 1.3 + xx / 30.0) * (1.0 + depth / 12.0)));
            const int src_x = std::clamp(xx + sway, 0, kCanvasWidth - 1);
            const int src_y = waterline - 1 - depth;
            const uint8_t above = c.at(src_x, std::max(0, src_y));
            // The palette index tells what was painted: 77 to 108 is a window. Moving that ramp
            // means changing this test too. Only even rows mirror windows, which breaks the
            // reflections into stripes; sky and towers become plain water.
            if (above >= 77 && above <= 108 && (y & 1) == 0) {
                // Reflections dim with depth: the brightest window, 108, maps to 182 at the
                // waterline but to 166 at depth 30.
                c.at(xx, y) = static_cast<uint8_t>(151 + (above - 77) * (1.0 - depth / 60.0));
            } else {
                const double t =
                    0.25 + 0.45 * (1.0 - static_cast<double>(depth) / (kCanvasHeight - waterline)) +
                    0.08 * std::sin(y * 2.1 + xx / 9.0);
                c.at(xx, y) = static_cast<uint8_t>(shade(109, 150, t, xx, y));
            }
        }
    }
    return c;
}

}  // namespace contentgen
