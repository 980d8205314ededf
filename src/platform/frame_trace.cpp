// Placeholder: the trace writer lands with the driver's options.
#include "platform/frame_trace.h"

namespace platform {
void traceSetScene(uint32_t, uint32_t, const char*) {}
void traceFramePresented(const uint8_t*, unsigned) {}
}  // namespace platform
