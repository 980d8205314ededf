// The table of pictures, the loading picture first.
#include "pictures.h"

#include <array>

namespace contentgen {

// The span views a function-local static array, so it and pointers to its entries stay valid after
// the call.
std::span<const PictureRecipe> pictureRecipes() {
    // The count is spelled out: adding a fifteenth recipe without raising it does not compile.
    static constexpr std::array<PictureRecipe, 14> kRecipes = {{
        {"loading.gif", drawLoading},
        {"isologo.gif", drawIsologo},
        {"ihmis.gif", drawIhmis},
        {"soppa0.gif", drawSoppa0},
        {"soppa1.gif", drawSoppa1},
        {"soppa2.gif", drawSoppa2},
        {"soppa3.gif", drawSoppa3},
        {"soppa4.gif", drawSoppa4},
        {"soppa5.gif", drawSoppa5},
        {"soppaC.gif", drawSoppaC},
        {"aika0.gif", drawAika0},
        {"aika1.gif", drawAika1},
        {"aika2.gif", drawAika2},
        {"isomaku.gif", drawIsomaku},
    }};
    return kRecipes;
}

// Matches on the bare file name, case included, and returns a pointer into the static table, or
// null when no recipe fits.
const PictureRecipe* recipeFor(std::string_view dos_name) {
    // For img\aika0.gif the last backslash is at 3, so the name starts at 4.
    const size_t folder_end = dos_name.rfind('\\');
    const std::string_view file_name =
        folder_end == std::string_view::npos ? dos_name : dos_name.substr(folder_end + 1);
    for (const PictureRecipe& recipe : pictureRecipes()) {
        if (file_name == recipe.file_name) return &recipe;
    }
    return nullptr;
}

}  // namespace contentgen
