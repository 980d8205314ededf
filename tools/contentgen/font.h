// A small built-in bitmap font (5x7 cells, capitals, digits and a little
// punctuation) for the titles, drawn at any whole-pixel scale.
#pragma once

#include <functional>
#include <string_view>

namespace contentgen {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// True where the glyph of `c` has ink at column gx (0..4), row gy (0..6).
// Unknown characters are blank.
bool glyphInk(char c, int gx, int gy);

// Width in pixels of `text` at `scale`, one blank column between letters.
int textWidth(std::string_view text, int scale);

// Calls plot(x, y, gy_fraction) for every inked pixel of `text` with its top
// left at (x0, y0); gy_fraction runs 0..1 from the top of the letters to their
// foot, for vertical colour ramps.
void drawText(std::string_view text, int x0, int y0, int scale,
              const std::function<void(int x, int y, double gy_fraction)>& plot);

}  // namespace contentgen
