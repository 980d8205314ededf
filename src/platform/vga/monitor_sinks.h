// The VGA model's side of the monitor sink registry (monitor.h).
#pragma once

#include "vga/monitor.h"

namespace platform {

bool monitorSinksAttached();
// When the attached sinks want a frame composed during a wait for the
// retrace: as the wait ends (none wants it at the blanking start), ahead, as
// the wait begins (each that wants it then takes it ahead), or at the start
// of vertical blanking itself.
enum class FrameHandOver { AtWaitEnd, AsWaitBegins, AtBlankingStart };
FrameHandOver monitorSinksFrameHandOver();
// Tell every attached sink, in attach order.
void notifyGraphicsMode(bool graphics);
void deliverMonitorPicture(const MonitorPicture& picture);

}  // namespace platform
