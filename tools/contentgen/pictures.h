// The demo's fourteen pictures, each drawn procedurally into a Canvas.
#pragma once

#include <span>
#include <string_view>

#include "canvas.h"

namespace contentgen {

struct PictureRecipe {
    const char* file_name;  // lower case, as the program names it under img/
    Canvas (*draw)();
};

// All fourteen, the loading picture first.
std::span<const PictureRecipe> pictureRecipes();

// The recipe of the picture the demo reads as `dos_name` ("img\\NAME.gif"):
// the one whose file name is NAME.gif; null when there is none.
const PictureRecipe* recipeFor(std::string_view dos_name);

// The side of the seamless tile at the top left of isomaku.
constexpr int kTileSide = 128;

Canvas drawLoading();
Canvas drawIsologo();
Canvas drawIhmis();
Canvas drawSoppa0();
Canvas drawSoppa1();
Canvas drawSoppa2();
Canvas drawSoppa3();
Canvas drawSoppa4();
Canvas drawSoppa5();
Canvas drawSoppaC();
Canvas drawAika0();
Canvas drawAika1();
Canvas drawAika2();
Canvas drawIsomaku();

// Text with a dark outline: the outline in `outline_index`, the letters
// shaded from ink_first (top) to ink_last (foot).
void drawTitle(Canvas& canvas, const char* text, int x0, int y0, int scale, int outline_index,
               int ink_first, int ink_last);
// The same, centred on the row band starting at y0.
void drawTitleCentred(Canvas& canvas, const char* text, int y0, int scale, int outline_index,
                      int ink_first, int ink_last);

}  // namespace contentgen
