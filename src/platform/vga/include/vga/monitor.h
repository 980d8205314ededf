// What the monitor shows: the VGA model composes one picture per display
// frame and hands it to every attached monitor sink (the host window, a
// headless sink, the recorder).
#pragma once

#include <cstdint>
#include <vector>

#include "core/clock.h"

namespace platform {

// One composed display frame, as a 4:3 monitor would show it.
//
// `pixels_xrgb` holds width_px * height_px values 0x00RRGGBB, row-major: one
// row per scanline of the monitor's frame (the visible lines of the mode, the
// overscan border around them, and black bands where the monitor's frame is
// taller than the mode's picture, as with 400 lines in a 480-line frame).
// The whole image is meant to be shown at a 4:3 aspect ratio.
struct MonitorPicture {
    int width_px = 0;
    int height_px = 0;
    std::vector<uint32_t> pixels_xrgb;
    TimeNs frame_start_ns = 0;    // clock time of the frame's first visible line
    TimeNs retrace_start_ns = 0;  // clock time of the retrace pulse that follows
    // Clock time of the start of vertical blanking, where the monitor has
    // drawn the frame whole; a frame handed over ahead of it (see
    // MonitorSink::takesFrameAhead) is not shown sooner.
    TimeNs blank_start_ns = 0;
    uint32_t frame_rate_mhz = 0;  // the mode's frame rate in thousandths of a hertz
    // Which of the model's compositions this is: they count up from 1 over
    // the whole run. 0: not one of the model's (a test's).
    uint64_t frame_number = 0;
    // Per row, the `frame_number` of the composition that last changed it (or
    // may have: a row written with the same pixels may count as changed). A
    // copy of an earlier composition `m` of the same size becomes this one
    // from the rows changed after `m` (copyMonitorPicture). Empty: not known.
    std::vector<uint64_t> row_changed_at;
};

// Makes `to` a copy of `from`. Where `to` holds an earlier composition of the
// model of the same size, and `from` says which rows changed since then,
// only those rows are copied: a still picture is most of a show, and the
// border bands move by a few rows from frame to frame.
void copyMonitorPicture(MonitorPicture& to, const MonitorPicture& from);

// The band of rows [first_row, end_row) outside which two pictures are the
// same: empty (first_row == end_row) when they are identical, every row of
// `next` when their sizes differ. A sink that keeps what it showed last
// redraws only this band (a still picture is most of a show). Where `shown`
// is an earlier composition than `next`, only the rows `next` says changed
// since it are compared.
struct MonitorRows {
    int first_row = 0;
    int end_row = 0;
};
MonitorRows changedRows(const MonitorPicture& shown, const MonitorPicture& next);

class MonitorSink {
  public:
    virtual ~MonitorSink() = default;
    // The adapter entered a graphics mode (true) or text mode (false).
    virtual void onGraphicsMode(bool graphics) = 0;
    // A frame has been composed (at the end of its visible area).
    virtual void onFrame(const MonitorPicture& picture) = 0;
    // Whether the sink wants each frame at the start of vertical blanking
    // also while the program waits for the retrace: the model then wakes the
    // wait there to compose it. Otherwise the frame is composed as the wait
    // ends, the same picture (the program has touched nothing meanwhile) up
    // to the blanking before the retrace later, and the host is spared a wake.
    virtual bool wantsFrameAtBlankingStart() const { return true; }
    // Whether a sink that wants each frame at the start of vertical blanking
    // takes it ahead, as the program's wait for the retrace begins, and shows
    // it no sooner than its `blank_start_ns` itself. Nothing of the program
    // runs before that wait ends, so the frame is the one the blanking start
    // would give; the model then composes it before it sleeps and does not
    // wake for it. Only on the host's own clock; on a clock that runs events
    // every frame is composed at its time.
    virtual bool takesFrameAhead() const { return false; }
};

void attachMonitorSink(MonitorSink* sink);
void detachMonitorSink(MonitorSink* sink);

}  // namespace platform
