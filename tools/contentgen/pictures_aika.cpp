// The clock that flashes in rhythm (three variants of one motif) and the
// water tile that the distortion scene repeats.
#include <algorithm>
#include <array>
#include <cmath>

#include "font.h"
#include "pictures.h"

namespace contentgen {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct ClockVariant {
    Rgb6 ray_dark;
    Rgb6 ray_light;
    Rgb6 face;
    double hour_turns;  // 0..1 round the dial
    double minute_turns;
    double ray_turn;  // rotation of the sunburst
};

Canvas drawClock(const ClockVariant& v) {
    Canvas c;
    setFrameColours(c, v.ray_light);
    ramp(c, 3, 66, v.ray_dark, v.ray_light);                         // sunburst
    ramp(c, 67, 130, v.face, rgb(1.0, 1.0, 1.0));                    // dial
    ramp(c, 131, 150, rgb(0.02, 0.02, 0.03), rgb(0.25, 0.25, 0.3));  // rim and hands
    ramp(c, 151, 170, rgb(0.6, 0.1, 0.1), rgb(1.0, 0.5, 0.3));       // centre cap

    const double cx = 160.0, cy = 100.0;
    const double face_r = 80.0, rim_r = 88.0;
    auto along = [&](double turns, double length, double px, double py) {
        // Distance from (px, py) to the hand pointing at `turns`.
        const double a = turns * 2.0 * kPi;
        const double hx = std::sin(a), hy = -std::cos(a);
        const double t = std::clamp((px - cx) * hx + (py - cy) * hy, -8.0, length);
        return std::hypot(px - (cx + hx * t), py - (cy + hy * t));
    };
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double r = std::hypot(dx, dy);
            const double a = std::atan2(dy, dx) / (2.0 * kPi) + 0.5;  // 0..1
            int index;
            if (r > rim_r) {
                const double rays = 0.5 + 0.5 * std::cos((a + v.ray_turn) * 2.0 * kPi * 16.0);
                index = shade(3, 66, 0.25 + rays * 0.55 - (r - rim_r) / 500.0, x, y);
            } else if (r > face_r) {
                index = shade(131, 150,
                              0.3 + 0.7 * std::sin((r - face_r) / (rim_r - face_r) * kPi) *
                                        (0.6 + 0.4 * std::cos(a * 2 * kPi - 2.3)),
                              x, y);
            } else {
                index = shade(67, 130, 1.0 - r / face_r * 0.55 + dy / 900.0, x, y);
                // Twelve ticks, the quarters longer.
                const double tick = std::fmod(a * 12.0 + 0.5, 1.0) - 0.5;
                const int hour = static_cast<int>(std::floor(a * 12.0 + 0.5)) % 12;
                const double inner = hour % 3 == 0 ? 58.0 : 66.0;
                if (r > inner && r < 76.0 &&
                    std::abs(tick) * r * 2.0 * kPi / 12.0 < (hour % 3 == 0 ? 2.5 : 1.4)) {
                    index = 133;
                }
                if (along(v.hour_turns, 44.0, x, y) < 4.0 ||
                    along(v.minute_turns, 66.0, x, y) < 2.5) {
                    index = 132;
                }
                if (r < 6.0) index = shade(151, 170, 1.0 - r / 6.0 + dx / 30.0, x, y);
            }
            c.at(x, y) = static_cast<uint8_t>(index);
        }
    }
    return c;
}

}  // namespace

Canvas drawAika0() {
    return drawClock({rgb(0.05, 0.0, 0.15), rgb(0.2, 0.6, 1.0), rgb(0.55, 0.75, 0.95), 10.0 / 12.0,
                      10.0 / 60.0, 0.0});
}

Canvas drawAika1() {
    return drawClock({rgb(0.15, 0.0, 0.1), rgb(1.0, 0.25, 0.6), rgb(0.95, 0.6, 0.75), 2.9 / 12.0,
                      50.0 / 60.0, 1.0 / 48.0});
}

Canvas drawAika2() {
    return drawClock({rgb(0.12, 0.05, 0.0), rgb(1.0, 0.75, 0.1), rgb(0.95, 0.85, 0.55), 7.4 / 12.0,
                      25.0 / 60.0, 2.0 / 48.0});
}

// Light through moving water: caustic lines over a sandy depth. Every term
// repeats every kTileSide pixels, so the tile at the top left joins itself
// seamlessly and the whole picture is that tile repeated, with a closing
// message in the lower right.
Canvas drawIsomaku() {
    Canvas c;
    setFrameColours(c, rgb(0.1, 0.5, 0.6));
    ramp(c, 3, 130, rgb(0.0, 0.06, 0.14), rgb(0.10, 0.50, 0.60));   // depth
    ramp(c, 131, 200, rgb(0.10, 0.50, 0.60), rgb(0.85, 1.0, 1.0));  // caustics
    c.palette[201] = rgb(0.0, 0.02, 0.05);                          // outline
    ramp(c, 202, 255, rgb(1.0, 1.0, 1.0), rgb(0.3, 0.8, 0.95));     // message

    struct Wave {
        int kx, ky;  // whole cycles per tile, so the sum tiles
        double phase;
    };
    constexpr std::array<Wave, 5> kWaves = {
        {{3, 1, 0.3}, {-1, 3, 1.7}, {2, -3, 4.1}, {4, 2, 2.2}, {-3, -2, 5.0}}};
    const double step = 2.0 * kPi / kTileSide;
    std::array<uint8_t, kTileSide * kTileSide> tile{};
    for (int y = 0; y < kTileSide; ++y) {
        for (int x = 0; x < kTileSide; ++x) {
            // Warp the coordinates by periodic noise so the lines meander.
            const double wx = tiledFractal(x / 16.0, y / 16.0, 8, 3, 11) * 2.0 - 1.0;
            const double wy = tiledFractal(x / 16.0, y / 16.0, 8, 3, 29) * 2.0 - 1.0;
            double sum = 0.0;
            for (const Wave& w : kWaves) {
                sum += std::sin((w.kx * x + w.ky * y) * step + w.phase + wx * 1.6 + wy * 1.1);
            }
            const double caustic = std::pow(1.0 - std::min(1.0, std::abs(sum) / 1.3), 3.0);
            const double depth = 0.35 + tiledFractal(x / 32.0, y / 32.0, 4, 3, 71) * 0.5;
            const int index = caustic > 0.35 ? shade(131, 200, (caustic - 0.35) / 0.65, x, y)
                                             : shade(3, 130, depth + caustic * 0.9, x, y);
            tile[static_cast<size_t>(y * kTileSide + x)] = static_cast<uint8_t>(index);
        }
    }
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            c.at(x, y) = tile[static_cast<size_t>((y % kTileSide) * kTileSide + x % kTileSide)];
        }
    }
    // The message stays clear of the tile and of the two-pixel strips at the
    // right and bottom edges that the distortion scene leaves as they are.
    const int scale = 4;
    const int x0 = kCanvasWidth - 8 - textWidth("THE END", scale);
    drawTitle(c, "THE END", x0, 140, scale, 201, 202, 255);
    drawTitle(c, "THANKS FOR WATCHING", kCanvasWidth - 8 - textWidth("THANKS FOR WATCHING", 1), 178,
              1, 201, 202, 255);
    return c;
}

}  // namespace contentgen
