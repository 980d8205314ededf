// The VGA display: video modes through the BIOS, the 60 Hz retiming of the
// 320x200 mode, DAC palette writes, showing a picture, and presenting a frame
// with the retrace wait and the three border-colour markers.
#pragma once

#include <cstdint>

struct Picture;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kFrameBufferBytes = kScreenWidth * kScreenHeight;

// The one frame buffer every scene draws into; only presentFrame moves it to
// video memory. Zero at program start.
alignas(4) extern uint8_t FrameBuffer[kFrameBufferBytes];

void setVideoMode(uint8_t mode);
void setTiming60Hz();
void setPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void showPicture(const Picture& picture, int32_t paletteCount);
void presentFrame();
void copyFrameToScreen();
void setBorderColour(uint8_t index);
