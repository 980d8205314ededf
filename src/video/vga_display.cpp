// The VGA display: mode sets through the BIOS, the 60 Hz retiming of mode
// 0x13, palette writes, pictures into the frame buffer, and frame
// presentation paced by the vertical retrace.
//
// presentFrame paints the border in three colours, one per phase of a frame:
//   0  waiting out a retrace pulse already in progress,
//   1  copying the frame buffer to video memory and waiting for the next pulse,
//   2  from the pulse start until the next call: the caller's own work.
#include "video/vga_display.h"

#include <cstring>

#include "trace/frame_trace.h"
#include "vga/ports.h"
#include "video/picture.h"

alignas(4) uint8_t FrameBuffer[kFrameBufferBytes];

namespace {

constexpr uint16_t kAttributePort = 0x3C0;
constexpr uint16_t kMiscOutputWritePort = 0x3C2;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint16_t kCrtcIndexPort = 0x3D4;
constexpr uint16_t kCrtcDataPort = 0x3D5;
constexpr uint16_t kInputStatus1Port = 0x3DA;
constexpr uint8_t kRetraceBit = 0x08;

bool inRetrace() {
    return (platform::inp(kInputStatus1Port) & kRetraceBit) != 0;
}

// The 64000 bytes of a frame, as the program's 32-bit word loop moved them:
// the buffers never overlap, so one memcpy leaves the same bytes, in the
// host's widest moves.
void copyWords(uint8_t* destination, const uint8_t* source) {
    std::memcpy(destination, source, kFrameBufferBytes);
}

}  // namespace

void setVideoMode(uint8_t mode) {
    platform::biosSetVideoMode(mode);
}

void setTiming60Hz() {
    // Unlock CRTC registers 0x00-0x07 (bit 7 of Vertical Retrace End).
    platform::outp(kCrtcIndexPort, 0x11);
    const uint8_t retraceEnd = platform::inp(kCrtcDataPort);
    platform::outp(kCrtcDataPort, static_cast<uint8_t>(retraceEnd & 0x7F));
    // 25.175 MHz dot clock, both syncs negative: the monitor expects 480 lines.
    platform::outp(kMiscOutputWritePort, 0xE3);
    platform::outpw(kCrtcIndexPort, 0x0B06);  // vertical total: 525 lines
    platform::outpw(kCrtcIndexPort, 0x3E07);  // overflow bits
    platform::outpw(kCrtcIndexPort, 0xC310);  // retrace start: line 451
    platform::outpw(kCrtcIndexPort, 0x8C11);  // retrace end: line 460, protect again
    platform::outpw(kCrtcIndexPort, 0x8F12);  // display end: 400 lines
    platform::outpw(kCrtcIndexPort, 0x9015);  // blanking start: line 400
    platform::outpw(kCrtcIndexPort, 0x0B16);  // blanking end: line 523
}

void setPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    platform::outp(kDacWriteIndexPort, index);
    platform::outp(kDacDataPort, red);
    platform::outp(kDacDataPort, green);
    platform::outp(kDacDataPort, blue);
}

void showPicture(const Picture& picture, int32_t paletteCount) {
    int32_t n = paletteCount > 256 ? 256 : paletteCount;
    if (n < 0) n = 0;
    for (int32_t i = 0; i < n; ++i) {
        setPaletteEntry(static_cast<uint8_t>(i), picture.palette[3 * i], picture.palette[3 * i + 1],
                        picture.palette[3 * i + 2]);
    }
    copyWords(FrameBuffer, picture.pixels);
}

// The index write and the colour write are not shielded from the sound kit's
// timer, as in the original. Nothing can come between them here: the kit's
// timer finds the retrace through the VGA model's timing, never through a
// read of 0x3DA, so it cannot reset the attribute flip-flop mid-pair.
void setBorderColour(uint8_t index) {
    (void)platform::inp(kInputStatus1Port);  // resets the attribute flip-flop
    // Overscan colour register 0x11 with the palette address source bit (0x20)
    // set; without it the adapter would blank the picture.
    platform::outp(kAttributePort, 0x31);
    platform::outp(kAttributePort, index);
}

void copyFrameToScreen() {
    copyWords(platform::videoMemory(), FrameBuffer);
}

void presentFrame() {
    setBorderColour(0);
    while (inRetrace()) {
    }
    setBorderColour(1);
    copyFrameToScreen();
    while (!inRetrace()) {
    }
    setBorderColour(2);
    platform::traceFramePresented(FrameBuffer, kFrameBufferBytes);
}
