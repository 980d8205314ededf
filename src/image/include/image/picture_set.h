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

Picture loadPicture(const char* fileName);
void loadPictureSet();
