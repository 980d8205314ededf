// Scenes of the first half of the song: a figure under the moon, a plasma,
// a tunnel, and a mirror ball over a chequered floor.
#include <algorithm>
#include <cmath>

#include "pictures.h"

namespace contentgen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Distance from p to the segment a-b.
double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax;
    const double vy = by - ay;
    const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(px - (ax + vx * t), py - (ay + vy * t));
}

}  // namespace

// A lone figure on a hill, arms raised to a huge moon, stars above.
Canvas drawIhmis() {
    Canvas c;
    setFrameColours(c, rgb(0.2, 0.3, 0.7));
    ramp(c, 3, 66, rgb(0.0, 0.0, 0.05), rgb(0.15, 0.22, 0.50));       // night sky
    ramp(c, 67, 110, rgb(0.55, 0.60, 0.75), rgb(1.0, 1.0, 0.92));     // moon
    ramp(c, 111, 126, rgb(0.3, 0.3, 0.4), rgb(1.0, 1.0, 1.0));        // stars
    ramp(c, 127, 150, rgb(0.01, 0.01, 0.03), rgb(0.05, 0.06, 0.12));  // hills
    c.palette[151] = rgb(0.0, 0.0, 0.0);                              // the figure

    const double moon_x = 200.0;
    const double moon_y = 78.0;
    const double moon_r = 62.0;
    Random stars(77);
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double d = std::hypot(x - moon_x, y - moon_y);
            if (d < moon_r) {
                // Soft craters from a little noise, lit from the upper left.
                const double crater = tiledFractal(x / 9.0, y / 9.0, 64, 4, 5);
                const double light =
                    1.0 - d / moon_r * 0.35 - (x - moon_x + y - moon_y) / (moon_r * 6.0);
                c.at(x, y) = static_cast<uint8_t>(shade(67, 110, light - crater * 0.45, x, y));
            } else {
                const double halo = std::max(0.0, 1.0 - (d - moon_r) / 90.0);
                c.at(x, y) =
                    static_cast<uint8_t>(shade(3, 66, y / 260.0 + halo * halo * 0.55, x, y));
            }
        }
    }
    for (int i = 0; i < 140; ++i) {
        const int x = static_cast<int>(stars.next() % kCanvasWidth);
        const int y = static_cast<int>(stars.next() % 140);
        if (std::hypot(x - moon_x, y - moon_y) < moon_r + 6) continue;
        const int bright = static_cast<int>(stars.next() % 16);
        c.set(x, y, 111 + bright);
        if (bright > 12) {
            c.set(x + 1, y, 111 + bright / 2);
            c.set(x - 1, y, 111 + bright / 2);
            c.set(x, y + 1, 111 + bright / 2);
            c.set(x, y - 1, 111 + bright / 2);
        }
    }
    // Two ranges of hills, the near one darker.
    for (int x = 0; x < kCanvasWidth; ++x) {
        const double far_top = 150 + 10 * std::sin(x / 37.0) + 6 * std::sin(x / 13.0 + 1.0);
        const double near_top =
            168 - 22 * std::exp(-std::pow((x - 110) / 70.0, 2.0)) + 4 * std::sin(x / 21.0);
        for (int y = static_cast<int>(far_top); y < kCanvasHeight; ++y) {
            const bool near = y >= near_top;
            const double t = near ? 0.05 + (y - near_top) / 300.0 : 0.9 - (y - far_top) / 80.0;
            c.set(x, y, shade(127, 150, t, x, y));
        }
    }
    // The figure: capsules for body and limbs, a disc for the head.
    struct Limb {
        double ax, ay, bx, by, r;
    };
    const double fx = 110.0;
    const double base = 146.0;
    const Limb limbs[] = {
        {fx, base - 22, fx, base - 42, 4.0},            // body
        {fx, base - 22, fx - 6, base, 2.6},             // left leg
        {fx, base - 22, fx + 7, base, 2.6},             // right leg
        {fx, base - 40, fx - 13, base - 58, 2.2},       // left arm, raised
        {fx, base - 40, fx + 14, base - 60, 2.2},       // right arm, raised
        {fx - 13, base - 58, fx - 15, base - 64, 1.8},  // hands
        {fx + 14, base - 60, fx + 17, base - 66, 1.8},
    };
    for (int y = 60; y < kCanvasHeight; ++y) {
        for (int x = 70; x < 150; ++x) {
            bool ink = std::hypot(x - fx, y - (base - 49)) < 5.5;
            for (const Limb& l : limbs)
                ink = ink || segmentDistance(x, y, l.ax, l.ay, l.bx, l.by) < l.r;
            if (ink) c.at(x, y) = 151;
        }
    }
    return c;
}

// A full-screen plasma of four sine fields through a cycling rainbow.
Canvas drawSoppa0() {
    Canvas c;
    setFrameColours(c, rgb(0.6, 0.2, 0.6));
    for (int i = 3; i < 256; ++i) {
        const double t = (i - 3) / 253.0 * 2.0 * kPi;
        c.palette[static_cast<size_t>(i)] =
            rgb(0.5 + 0.5 * std::sin(t), 0.5 + 0.5 * std::sin(t + 2.1),
                0.55 + 0.45 * std::sin(t + 4.2));
    }
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double v = std::sin(x / 31.0) + std::sin(y / 23.0 + x / 57.0) +
                             std::sin(std::hypot(x - 220.0, y - 60.0) / 19.0) +
                             std::sin(std::hypot(x - 70.0, y - 150.0) / 27.0);
            const double t = (v + 4.0) / 8.0 * 2.0;  // two turns through the palette
            c.at(x, y) = static_cast<uint8_t>(shade(3, 255, t - std::floor(t), x, y));
        }
    }
    return c;
}

// Looking down a chequered tunnel lit from far away.
Canvas drawSoppa1() {
    Canvas c;
    setFrameColours(c, rgb(0.1, 0.5, 0.5));
    ramp(c, 3, 66, rgb(0.0, 0.04, 0.05), rgb(0.20, 0.95, 0.85));    // light tiles
    ramp(c, 67, 130, rgb(0.0, 0.01, 0.03), rgb(0.10, 0.25, 0.45));  // dark tiles
    ramp(c, 131, 150, rgb(0.6, 1.0, 0.9), rgb(1.0, 1.0, 1.0));      // the light at the end
    const double cx = 170.0;
    const double cy = 96.0;
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double dx = x - cx;
            const double dy = (y - cy) * 1.2;
            const double r = std::hypot(dx, dy);
            if (r < 6.0) {
                c.at(x, y) = static_cast<uint8_t>(shade(131, 150, 1.0 - r / 6.0, x, y));
                continue;
            }
            const double depth = 2400.0 / r;
            const double angle = std::atan2(dy, dx) / kPi * 8.0 + depth / 40.0;  // a slow twist
            const bool light = ((static_cast<int>(std::floor(angle)) +
                                 static_cast<int>(std::floor(depth / 25.0))) &
                                1) != 0;
            const double fog = std::clamp(1.0 - depth / 420.0, 0.0, 1.0);
            const double edge = 0.7 + 0.3 * std::cos((angle - std::floor(angle)) * 2.0 * kPi);
            const double t = fog * edge;
            c.at(x, y) =
                static_cast<uint8_t>(light ? shade(3, 66, t, x, y) : shade(67, 130, t, x, y));
        }
    }
    return c;
}

// A shiny ball over an endless chequered floor under a dusk sky.
Canvas drawSoppa2() {
    Canvas c;
    setFrameColours(c, rgb(0.6, 0.35, 0.15));
    ramp(c, 3, 50, rgb(0.10, 0.05, 0.25), rgb(0.95, 0.55, 0.35));    // sky
    ramp(c, 51, 98, rgb(0.05, 0.02, 0.05), rgb(0.95, 0.85, 0.75));   // floor, white squares
    ramp(c, 99, 146, rgb(0.02, 0.0, 0.03), rgb(0.45, 0.12, 0.20));   // floor, red squares
    ramp(c, 147, 210, rgb(0.02, 0.02, 0.08), rgb(0.55, 0.75, 1.0));  // ball
    ramp(c, 211, 226, rgb(0.7, 0.8, 1.0), rgb(1.0, 1.0, 1.0));       // highlight

    const double eye_y = 1.0;
    const double sphere_z = 5.0;
    const double sphere_r = 1.0;
    const double sphere_y = 1.0;
    const double horizon_y = 80.0;
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            // A ray from the eye through the screen plane at distance 1.
            const double rx = (x - 160.0) / 200.0;
            const double ry = -(y - horizon_y) / 200.0;
            const double rz = 1.0;
            const double len = std::sqrt(rx * rx + ry * ry + rz * rz);
            const double dx = rx / len, dy = ry / len, dz = rz / len;
            // The ball.
            const double oy = eye_y - sphere_y;
            const double oz = -sphere_z;
            const double b = dy * oy + dz * oz;
            const double disc = b * b - (oy * oy + oz * oz - sphere_r * sphere_r);
            if (disc > 0.0) {
                const double t = -b - std::sqrt(disc);
                const double nx = dx * t, ny = (oy + dy * t), nz = (oz + dz * t);
                const double lx = -0.5, ly = 0.7, lz = -0.5;
                const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
                const double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / ll);
                // Reflected ray: floor below shows as bands, sky above as a gradient.
                const double dn = dx * nx + dy * ny + dz * nz;
                const double ref_y = dy - 2.0 * dn * ny;
                const double specular =
                    std::pow(std::max(0.0, (dx - 2 * dn * nx) * lx / ll + ref_y * ly / ll +
                                               (dz - 2 * dn * nz) * lz / ll),
                             30.0);
                if (specular > 0.5) {
                    c.at(x, y) =
                        static_cast<uint8_t>(shade(211, 226, (specular - 0.5) * 2.0, x, y));
                } else {
                    const double sky =
                        ref_y > 0 ? 0.55 + ref_y * 0.4 : 0.25 + 0.2 * std::sin(ref_y * 40.0);
                    c.at(x, y) = static_cast<uint8_t>(
                        shade(147, 210, 0.15 + diffuse * 0.45 + sky * 0.35, x, y));
                }
                continue;
            }
            if (dy >= 0.0) {
                c.at(x, y) = static_cast<uint8_t>(
                    shade(3, 50, 1.0 - (horizon_y - y) / horizon_y * 1.05, x, y));
                continue;
            }
            const double t = -eye_y / dy;
            const double px = dx * t;
            const double pz = dz * t;
            const bool white =
                ((static_cast<int>(std::floor(px)) + static_cast<int>(std::floor(pz))) & 1) != 0;
            const double fog = std::exp(-pz / 10.0);
            // The ball's shadow falls straight below it.
            const double shadow = std::clamp(std::hypot(px, pz - sphere_z) / 1.3, 0.35, 1.0);
            const double light = fog * shadow;
            c.at(x, y) = static_cast<uint8_t>(white ? shade(51, 98, light, x, y)
                                                    : shade(99, 146, light, x, y));
        }
    }
    return c;
}

}  // namespace contentgen
