// The VGA model's side of the monitor sink registry (monitor.h).
#pragma once

#include "vga/monitor.h"

namespace platform {

bool monitorSinksAttached();
// Tell every attached sink, in attach order.
void notifyGraphicsMode(bool graphics);
void deliverMonitorPicture(const MonitorPicture& picture);

}  // namespace platform
