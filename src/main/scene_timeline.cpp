// The scene timeline: which scene the demo shows for a song position and
// row. A fixed rule of the program; only position 8 looks at the row.
#include "main/demo_driver.h"

namespace {

// Position 8: the three aika pictures twice, on spans of 8, 4, 5, then 3, 2
// and 10 rows, then soppa4 from row 32.
Scene sceneAtPosition8(uint32_t row) {
    if (row <= 7) return Scene::aika0;
    if (row <= 11) return Scene::aika1;
    if (row <= 16) return Scene::aika2;
    if (row <= 19) return Scene::aika0;
    if (row <= 21) return Scene::aika1;
    if (row <= 31) return Scene::aika2;
    return Scene::soppa4;
}

}  // namespace

Scene sceneFor(uint32_t songPosition, uint32_t row) {
    switch (songPosition) {
        case 0:
            return Scene::isologo;
        case 1:
            return Scene::ihmis;
        case 2:
            return Scene::soppa0;
        case 3:
            return Scene::soppa1;
        case 4:
            return Scene::soppa2;
        case 5:
            return Scene::soppa3;
        case 6:
        case 7:
            return Scene::soppaC;
        case 8:
            return sceneAtPosition8(row);
        case 9:
            return Scene::soppa5;
        case 10:
        case 11:
            return Scene::wobble;
        default:
            return Scene::isomaku;
    }
}

const char* sceneName(Scene scene) {
    switch (scene) {
        case Scene::isologo:
            return "isologo";
        case Scene::ihmis:
            return "ihmis";
        case Scene::soppa0:
            return "soppa0";
        case Scene::soppa1:
            return "soppa1";
        case Scene::soppa2:
            return "soppa2";
        case Scene::soppa3:
            return "soppa3";
        case Scene::soppa4:
            return "soppa4";
        case Scene::soppa5:
            return "soppa5";
        case Scene::soppaC:
            return "soppaC";
        case Scene::aika0:
            return "aika0";
        case Scene::aika1:
            return "aika1";
        case Scene::aika2:
            return "aika2";
        case Scene::isomaku:
            return "isomaku";
        case Scene::wobble:
            return "wobble";
    }
    return "isomaku";
}
