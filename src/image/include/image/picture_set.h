// The picture set read at start-up, and the loading screen shown meanwhile.
#pragma once

#include "video/picture.h"

struct PictureSetRecord {
    Picture isologo;
    Picture ihmis;
    Picture soppa0;
    Picture soppa1;
    Picture soppa2;
    Picture soppa3;
    Picture soppa4;
    Picture aika0;
    Picture aika1;
    Picture aika2;
    Picture soppa5;
    Picture soppaC;
    Picture isomaku;
};

extern PictureSetRecord PictureSet;

// The pictures loadPictureSet reads, in the order it reads them: the loading
// screen first, then each of the set into its field of PictureSet.
struct PictureFile {
    const char* fileName;                // the DOS name
    Picture PictureSetRecord::*picture;  // null for the loading screen
};
inline constexpr PictureFile kPictureFiles[] = {
    {"img\\loading.gif", nullptr},
    {"img\\isologo.gif", &PictureSetRecord::isologo},
    {"img\\ihmis.gif", &PictureSetRecord::ihmis},
    {"img\\soppa0.gif", &PictureSetRecord::soppa0},
    {"img\\soppa1.gif", &PictureSetRecord::soppa1},
    {"img\\soppa2.gif", &PictureSetRecord::soppa2},
    {"img\\soppa3.gif", &PictureSetRecord::soppa3},
    {"img\\soppa4.gif", &PictureSetRecord::soppa4},
    {"img\\aika0.gif", &PictureSetRecord::aika0},
    {"img\\aika1.gif", &PictureSetRecord::aika1},
    {"img\\aika2.gif", &PictureSetRecord::aika2},
    {"img\\soppa5.gif", &PictureSetRecord::soppa5},
    {"img\\soppaC.gif", &PictureSetRecord::soppaC},
    {"img\\isomaku.gif", &PictureSetRecord::isomaku},
};

Picture loadPicture(const char* fileName);
void loadPictureSet();
