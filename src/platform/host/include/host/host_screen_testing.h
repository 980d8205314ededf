// A look at what the host window really shows, for the window test: the next
// presented frame is read back from the renderer before it is shown.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct HostScreenCapture {
    bool valid = false;
    int output_width_px = 0;  // the renderer's output, read whole
    int output_height_px = 0;
    std::vector<uint32_t> pixels_xrgb;
    // Where the picture was drawn inside the output.
    int picture_x_px = 0;
    int picture_y_px = 0;
    int picture_width_px = 0;
    int picture_height_px = 0;
};

bool hostScreenWindowOpen();
// Read back the next frame the window presents into the capture.
void hostScreenRequestCapture();
const HostScreenCapture& hostScreenCapture();

}  // namespace platform
