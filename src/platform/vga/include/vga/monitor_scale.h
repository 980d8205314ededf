// Showing the monitor picture at another size with even pixels.
//
// The picture's columns and scanlines are not square (328 columns and 480
// scanlines fill a 4:3 screen), and the sizes people show it at are seldom a
// whole multiple of it. Nearest-pixel scaling to such a size draws some
// columns one pixel wider than others: thin stripes through pixel art. The
// scaler here gives every source column and every source row exactly the
// same footprint instead: each output pixel is the area average of the
// source it covers (the picture as if scaled up by a whole factor and then
// down by area to the size). Where the size is a whole multiple of the
// picture on an axis, that is plain pixel replication there; otherwise only
// the one output pixel on each edge between two source pixels that differ is
// a mix of the two.
#pragma once

#include <cstdint>
#include <vector>

#include "vga/monitor.h"

namespace platform {

// The largest rectangle of exactly the 4:3 shape that fits a box, in whole
// pixels (a 3840x2160 screen: 2880x2160).
struct PixelSize {
    int width_px = 0;
    int height_px = 0;
};
PixelSize largestFourByThree(int box_width_px, int box_height_px);

class MonitorScaler {
  public:
    // Scales a whole picture of src_w x src_h (0x00RRGGBB) into dst, out_w x
    // out_h. The tables for a pair of sizes are made once and kept.
    void scale(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int out_w, int out_h);
    // The same for a picture of which only the source rows [first_row,
    // end_row) changed since the last call at these sizes with this `dst`:
    // only the output rows they touch are written. Returns the output rows
    // written as [first, end).
    MonitorRows scaleRows(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int out_w,
                          int out_h, int first_row, int end_row);
    // Only the output rows [out_first, out_end) of the whole picture: several
    // scalers may each make a band of one large frame at the same time.
    void scaleBand(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int out_w, int out_h,
                   int out_first, int out_end);

    // One output pixel's sources on an axis: `taps` entries from `first`
    // of the tap list, weights summing to kWeightOne.
    struct Span {
        int first = 0;  // index into the axis's taps
        int count = 0;
    };
    struct Tap {
        int source = 0;
        uint32_t weight = 0;
    };
    static constexpr uint32_t kWeightOne = 1u << 16;
    struct Axis {
        int source_px = 0;
        int output_px = 0;
        std::vector<Span> spans;  // one per output pixel
        std::vector<Tap> taps;
    };
    // The area weights of one axis (public for tests).
    static Axis makeAxis(int source_px, int output_px);

  private:
    void prepare(int src_w, int src_h, int out_w, int out_h);
    void scaleAcross(const uint32_t* src, int src_w, int first_row, int end_row);
    void scaleDown(uint32_t* dst, int out_first, int out_end);

    Axis across_;
    Axis down_;
    // Each source row scaled across: src_h rows of out_w.
    std::vector<uint32_t> across_rows_;
    // across_rows_ holds every row of the last picture (after scale or
    // scaleRows; not after scaleBand).
    bool across_whole_ = false;
};

}  // namespace platform
