// The two title pictures: the loading screen and the logo over a sunset sea.
#include <algorithm>
#include <cmath>

#include "font.h"
#include "pictures.h"

namespace contentgen {

// Builds two indexed-colour pictures, each by laying out palette ramps, painting a backdrop pixel
// by pixel and putting the lettering on top. The text helpers receive only palette indices, so a
// picture must give its outline and ink entries their colours in the same canvas. Lettering is
// stamped as many shifted outline copies followed by one shaded copy, and it comes last because
// later drawing would cover it.
void drawTitle(Canvas& canvas, const char* text, int x0, int y0, int scale, int outline_index,
               int ink_first, int ink_last) {
    // At scale 5 the reach is 2 and the offsets run from -2 to 3. The extra step right and down
    // makes the outline heavier on those sides, like a small shadow.
    const int reach = std::max(1, scale / 2);
    for (int dy = -reach; dy <= reach + 1; ++dy) {
        for (int dx = -reach; dx <= reach + 1; ++dx) {
            drawText(text, x0 + dx, y0 + dy, scale,
                     [&](int x, int y, double) { canvas.set(x, y, outline_index); });
        }
    }
    // The ink must follow the outline copies, which also cover the letters themselves.
    drawText(text, x0, y0, scale, [&](int x, int y, double t) {
        canvas.set(x, y, shade(ink_first, ink_last, t, x, y));
    });
}

void drawTitleCentred(Canvas& canvas, const char* text, int y0, int scale, int outline_index,
                      int ink_first, int ink_last) {
    // Only the ink is centred; the outline sticks out one pixel further on the right than on the
    // left.
    const int x0 = (kCanvasWidth - textWidth(text, scale)) / 2;
    drawTitle(canvas, text, x0, y0, scale, outline_index, ink_first, ink_last);
}

namespace {

// Chrome letters: bright sky at the top, a dark horizon line, warm ground.
void chromeRamp(Canvas& canvas, int first, int last) {
    // For 100 to 163 the middle is 131: sky takes 100 to 129, the horizon 130 to 132 and the
    // ground 133 to 163, with no gap between them.
    const int mid = (first + last) / 2;
    ramp(canvas, first, mid - 2, rgb(1.0, 1.0, 1.0), rgb(0.30, 0.55, 0.95));
    ramp(canvas, mid - 1, mid + 1, rgb(0.08, 0.10, 0.30), rgb(0.25, 0.15, 0.25));
    ramp(canvas, mid + 2, last, rgb(0.95, 0.55, 0.20), rgb(1.0, 0.95, 0.60));
}

}  // namespace

Canvas drawLoading() {
    Canvas c;
    setFrameColours(c, rgb(0.2, 0.4, 1.0));
    ramp(c, 3, 66, rgb(0.00, 0.01, 0.06), rgb(0.05, 0.12, 0.30));   // background depth
    ramp(c, 67, 98, rgb(0.05, 0.15, 0.35), rgb(0.40, 0.85, 1.00));  // wave lines
    c.palette[99] = rgb(0.0, 0.0, 0.02);                            // outline
    chromeRamp(c, 100, 163);
    ramp(c, 164, 195, rgb(0.45, 0.75, 0.95), rgb(0.95, 1.0, 1.0));  // small type

    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double dy = (y - 100.0) / 100.0;
            const double dx = (x - 160.0) / 160.0;
            // The glow is 1 at the centre and falls to about -0.26 in the corners. Weighting dx by
            // 0.6 stretches it sideways.
            const double glow = 1.0 - std::sqrt(dx * dx * 0.6 + dy * dy);
            c.at(x, y) = static_cast<uint8_t>(shade(3, 66, glow, x, y));
        }
    }
    // Thin sine swells across the lower half.
    for (int line = 0; line < 6; ++line) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const double phase = x / 23.0 + line * 0.9;
            // The swells are centred on rows 128 to 183, 11 apart, and their height grows from 3
            // to 8 rows.
            const int y =
                128 + line * 11 + static_cast<int>(std::lround(std::sin(phase) * (3.0 + line)));
            const double fade = 1.0 - line / 7.0;
            c.set(x, y, shade(67, 98, fade * (0.6 + 0.4 * std::sin(x / 40.0 + line)), x, y));
        }
    }
    drawTitleCentred(c, "UNDERTOW", 40, 5, 99, 100, 163);
    drawTitleCentred(c, "A VGA DEMO", 90, 2, 99, 164, 195);
    drawTitleCentred(c, "LOADING...", 182, 1, 99, 164, 195);
    return c;
}

Canvas drawIsologo() {
    Canvas c;
    setFrameColours(c, rgb(0.6, 0.25, 0.5));
    // The two sky ramps adjoin with nearly equal colours at 40 and 41, so the sky code can treat 3
    // to 66 as a single run.
    ramp(c, 3, 40, rgb(0.06, 0.02, 0.18), rgb(0.55, 0.18, 0.40));     // sky, zenith to mid
    ramp(c, 41, 66, rgb(0.56, 0.19, 0.40), rgb(1.00, 0.60, 0.25));    // sky, mid to horizon
    ramp(c, 67, 90, rgb(1.00, 0.70, 0.25), rgb(1.00, 0.98, 0.75));    // the sun
    ramp(c, 91, 130, rgb(0.02, 0.02, 0.10), rgb(0.25, 0.12, 0.30));   // sea
    ramp(c, 131, 160, rgb(0.60, 0.30, 0.25), rgb(1.00, 0.85, 0.50));  // glitter
    c.palette[161] = rgb(0.02, 0.0, 0.05);                            // outline
    chromeRamp(c, 162, 225);
    ramp(c, 226, 255, rgb(0.7, 0.5, 0.7), rgb(1.0, 0.9, 1.0));  // subtitle

    const int horizon = 128;
    const double sun_x = 160.0;
    const double sun_y = 118.0;
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            if (y < horizon) {
                const double d = std::hypot(x - sun_x, (y - sun_y) * 1.0);
                // The sun is cut by a few dark bars low down, as retro suns are.
                const bool bar = y > 100 && ((y - 100) % 7) < (y - 100) / 7;
                // Bars thicken towards the horizon: one row at 107, two at 114 and three at 121.
                // Between them the sky shows through.
                if (d < 40.0 && !bar) {
                    c.at(x, y) = static_cast<uint8_t>(shade(67, 90, 1.0 - (y - 78.0) / 45.0, x, y));
                } else {
                    // The halo around the sun adds up to 0.25 and ends 100 pixels from its centre.
                    const double t =
                        static_cast<double>(y) / horizon + std::max(0.0, 0.25 - d / 400.0);
                    c.at(x, y) = static_cast<uint8_t>(shade(3, 66, t, x, y));
                }
            } else {
                const double depth = (y - horizon) / static_cast<double>(kCanvasHeight - horizon);
                const double ripple = std::sin(x / (3.0 + depth * 9.0) + depth * 40.0) *
                                      std::sin(x / 17.0 - depth * 23.0);
                // The glitter path widens from 10 at the horizon to nearly 80 at the bottom,
                // opening towards the viewer.
                const double spread = 10.0 + depth * 70.0;
                const double glitter =
                    std::exp(-std::pow((x - sun_x) / spread, 2.0)) * (0.5 + 0.5 * ripple);
                // The threshold breaks the path into separate glints, and dividing by 0.55
                // stretches the remaining 0.45 to 1 over the full ramp.
                if (glitter > 0.45) {
                    c.at(x, y) =
                        static_cast<uint8_t>(shade(131, 160, (glitter - 0.45) / 0.55, x, y));
                } else {
                    c.at(x, y) = static_cast<uint8_t>(
                        shade(91, 130, 0.8 - depth * 0.7 + ripple * 0.08, x, y));
                }
            }
        }
    }
    drawTitleCentred(c, "UNDERTOW", 30, 6, 161, 162, 225);
    drawTitleCentred(c, "SONG, PICTURES AND CODE MADE HERE", 180, 1, 161, 226, 255);
    return c;
}

}  // namespace contentgen
