// The program's thread's retrace waits, told to every part of the kit that
// uses them (setProgramWaitUser, declared with the tests' reach in
// kit/kit_waits_testing.h): the frame timer (kit_timer.cpp) runs the
// callbacks due inside a wait as the thread wakes, and the kit's own
// PulseAudio-protocol stream (kit_pulse_output.cpp) is serviced as a wait
// begins. The VGA model holds one listener (vga::setEdgeWaitListener): the
// kit's fan-out, while either part uses it. Not for use outside the kit.
#pragma once

#include "kit/kit_waits_testing.h"
#include "vga/vga_model.h"
