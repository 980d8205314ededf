// The per-frame trace (--trace FILE): one tab-separated line per presented
// frame. The driver names what it drew; the display reports each presented
// frame with the frame buffer's contents.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Start writing the trace to `path` (created or truncated); writes the header
// line. Returns false with a one-line reason in `error`.
bool traceOpen(const std::string& path, std::string& error);
// Finish the trace file. Returns false with a one-line reason when any line
// could not be written. Nothing to do when no trace is open.
bool traceClose(std::string& error);
bool traceActive();

// What the next presented frames show: the position and row they were drawn
// from and the scene's name. Until the driver sets it the scene is "loading".
void traceSetScene(uint32_t position, uint32_t row, const char* scene);

// How far the run is, with or without a trace file: frames presented since
// start-up, and the position and row the driver last named.
struct TraceFrameState {
    uint64_t presented = 0;
    uint32_t position = 0;
    uint32_t row = 0;
};
TraceFrameState traceFrameState();

// Called when a frame has been presented, at the retrace that ends the call.
void traceFramePresented(const uint8_t* frame_buffer, unsigned size_bytes);

}  // namespace platform
