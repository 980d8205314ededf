// What the window tests look at and do inside the host screen: the next
// presented frame read back from the renderer before it is shown, a wait for
// the screen thread, and a hook into its presents.
#pragma once

#include <cstdint>
#include <functional>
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
// Waits (up to a few seconds) for that frame to have been read back.
const HostScreenCapture& hostScreenCapture();

// Waits until the screen thread has handled every window event queued before
// the call and taken the frames sent so far (keys pushed with SDL_PushEvent
// are then in the key queue, an F12 has reached the screenshot handler); a
// frame handed over ahead of its blanking start stays until it is due.
void hostScreenSync();
// Called on the screen thread just before each present (tests: a present
// that blocks).
void hostScreenSetPresentHook(std::function<void()> hook);

}  // namespace platform
