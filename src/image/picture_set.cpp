// The picture set and the loading screen.
//
// loadPictureSet reads the loading picture (the first of kPictureFiles),
// shows it in mode 0x13 for 300 frames, reads the 13 scene pictures in the
// table's order while it stays on the screen, sets mode 0x13 again, fades
// the loading palette to black in 64 frames and presents one black frame:
// 365 frames in all. No failure is
// reported; a picture that was not read keeps its zeroed blocks (black) and
// the size 320 x 200.
//
// Every block is allocated zeroed and kept for the life of the process; the
// blocks stay reachable from the list below, so nothing counts as leaked.
#include "image/picture_set.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "image/gif_reader.h"
#include "video/vga_display.h"

PictureSetRecord PictureSet;

namespace {

constexpr int kLoadingFrames = 300;
constexpr int kFadeStepValue = 4;
constexpr int kFadeEnd = 256;

// Every block handed out; never released.
std::vector<uint8_t*>& allocatedBlocks() {
    static auto* blocks = new std::vector<uint8_t*>();
    return *blocks;
}

uint8_t* allocateBlock(int size_bytes) {
    uint8_t* block = new uint8_t[static_cast<size_t>(size_bytes)]();
    allocatedBlocks().push_back(block);
    return block;
}

Picture LoadingPicture;

// The loading pixel shown at column x of row y: the row starts at y * width
// and columns from the width on repeat the row's last pixel. Places outside
// the block (a picture wider than 320, or a width below 1) show index 0.
uint8_t loadingPixel(const Picture& picture, int x, int y) {
    const int64_t width = picture.width;
    const int64_t column = std::min<int64_t>(x, width - 1);
    const int64_t index = y * width + column;
    if (column < 0 || index < 0 || index >= kPicturePixelBytes) return 0;
    return picture.pixels[index];
}

void copyLoadingPicture() {
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            FrameBuffer[y * kScreenWidth + x] = loadingPixel(LoadingPicture, x, y);
        }
    }
}

uint8_t fadedComponent(uint8_t value, int step) {
    return static_cast<uint8_t>(std::max(value - step, 0));
}

}  // namespace

Picture loadPicture(const char* fileName) {
    Picture picture;
    picture.width = 320;
    picture.height = 200;
    picture.pixels = allocateBlock(kPicturePixelBytes);
    picture.palette = allocateBlock(kPicturePaletteBytes);
    readGif(fileName, std::span<uint8_t>(picture.pixels, kPicturePixelBytes), picture.palette,
            &picture.width, &picture.height);
    return picture;
}

void loadPictureSet() {
    LoadingPicture = loadPicture(kPictureFiles[0].fileName);

    setVideoMode(0x13);
    const uint8_t* palette = LoadingPicture.palette;
    for (int index = 0; index < 256; ++index) {
        setPaletteEntry(static_cast<uint8_t>(index), palette[index * 3], palette[index * 3 + 1],
                        palette[index * 3 + 2]);
    }
    copyLoadingPicture();
    for (int frame = 0; frame < kLoadingFrames; ++frame) presentFrame();

    for (const PictureFile& file : std::span(kPictureFiles).subspan(1))
        PictureSet.*file.picture = loadPicture(file.fileName);

    setVideoMode(0x13);
    for (int step = 0; step < kFadeEnd; step += kFadeStepValue) {
        for (int index = 0; index < 256; ++index) {
            setPaletteEntry(static_cast<uint8_t>(index), fadedComponent(palette[index * 3], step),
                            fadedComponent(palette[index * 3 + 1], step),
                            fadedComponent(palette[index * 3 + 2], step));
        }
        presentFrame();
    }

    std::memset(FrameBuffer, 0, kFrameBufferBytes);
    presentFrame();
}
