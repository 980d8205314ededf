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

// One frame of the scene into the FrameBuffer: on the first call the picture
// and its palette, then always the three stages below, in this order. After
// it, WobbleGrid holds what the stages left there.
void drawWobbleFrame();
// The stages of a frame, each through WobbleGrid: the sample coordinates at
// the grid points, the cells between them, and the FrameBuffer through every
// cell.
void computeGridPoints();
void fillGridGaps();
void remapPicture();
