// The glyphs: seven rows of five columns each, '#' for ink.
#include "font.h"

#include <array>
#include <cctype>

namespace contentgen {
namespace {

// The rows point at string literals, which live as long as the program. Each must hold at least
// kGlyphWidth characters, because glyphInk indexes them without checking their length.
struct Glyph {
    char c;
    std::array<const char*, kGlyphHeight> rows;
};

// Letters are keyed by their capital only, since glyphInk raises the character before it searches;
// an entry under a small letter would never match. The order does not matter as long as no key
// appears twice, for the first match wins.
constexpr Glyph kGlyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ####", "#    ", "#    ", "#  ##", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", " # # ", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", " # # ", "  #  ", "  #  ", "  #  ", " # # ", "#   #"}},
    {'Y', {"#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'-', {"     ", "     ", "     ", " ### ", "     ", "     ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'\'', {"  #  ", "  #  ", " #   ", "     ", "     ", "     ", "     "}},
};

}  // namespace

bool glyphInk(char c, int gx, int gy) {
    // Must come before the lookup: gx and gy index the row array and its string directly.
    if (gx < 0 || gx >= kGlyphWidth || gy < 0 || gy >= kGlyphHeight) return false;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a signed char can hold. Digits and punctuation pass through unchanged.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.c == upper) return glyph.rows[static_cast<size_t>(gy)][gx] == '#';
    }
    // The space has no entry and ends up here. Such a character draws nothing but still takes a
    // full cell in textWidth and drawText.
    return false;
}

int textWidth(std::string_view text, int scale) {
    // Without this, an empty text would come out as -scale, as the formula below takes off one
    // gap.
    if (text.empty()) return 0;
    // Each letter advances by six columns, and the blank column after the last one is taken off
    // again. "THE END" at scale 4 gives 7 * 6 * 4 - 4 = 164 pixels.
    return static_cast<int>(text.size()) * (kGlyphWidth + 1) * scale - scale;
}

// Nothing is clipped here, so `plot` has to cope with positions outside its surface. A scale of
// zero or less plots nothing.
void drawText(std::string_view text, int x0, int y0, int scale,
              const std::function<void(int x, int y, double gy_fraction)>& plot) {
    const double height_px = kGlyphHeight * scale;
    for (size_t i = 0; i < text.size(); ++i) {
        const int left = x0 + static_cast<int>(i) * (kGlyphWidth + 1) * scale;
        for (int gy = 0; gy < kGlyphHeight; ++gy) {
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                // Tested once per font cell, before the scale loops, so the table is searched once
                // for a whole block of scale x scale pixels. Blank cells never reach `plot`, which
                // leaves the background as it was.
                if (!glyphInk(text[i], gx, gy)) continue;
                for (int sy = 0; sy < scale; ++sy) {
                    for (int sx = 0; sx < scale; ++sx) {
                        const int y = y0 + gy * scale + sy;
                        // The half pixel measures from the middle of each row, so the fraction
                        // never quite reaches 0 or 1: at scale 4 it runs from 0.5 / 28 to 27.5 /
                        // 28.
                        plot(left + gx * scale + sx, y, (y - y0 + 0.5) / height_px);
                    }
                }
            }
        }
    }
}

}  // namespace contentgen
