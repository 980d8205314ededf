// The VGA model's side of the monitor sink registry (monitor.h).
#pragma once

#include "vga/monitor.h"

namespace platform {

bool monitorSinksAttached();
// Whether an attached sink wants its frames at the start of vertical blanking.
bool monitorSinkWantsFrameAtBlankingStart();
// Tell every attached sink, in attach order.
void notifyGraphicsMode(bool graphics);
void deliverMonitorPicture(const MonitorPicture& picture);

}  // namespace platform
