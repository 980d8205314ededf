// Placeholder: the picture set lands with the GIF reader.
#include "image/picture_set.h"

PictureSetRecord PictureSet;
