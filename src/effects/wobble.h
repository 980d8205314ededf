// The wobble distortion: the top-left 128x128 tile of the isomaku picture,
// magnified 1.25 times, bent sideways by a sine of the row, flowing upward
// with frameCount.
#pragma once

#include <cstdint>

struct WobbleCell {
    int32_t u = 0;
    int32_t v = 0;
};

constexpr int kWobbleGridWidth = 320;
constexpr int kWobbleGridHeight = 200;

extern WobbleCell WobbleGrid[kWobbleGridWidth * kWobbleGridHeight];
extern bool wobblePictureShown;

// One frame of the scene into the FrameBuffer (the picture and its palette
// too on the first call).
void drawWobbleFrame();
// The same frame the long way, stage by stage through every cell of
// WobbleGrid; drawWobbleFrame makes what they make without the grid.
void computeGridPoints();
void fillGridGaps();
void remapPicture();
