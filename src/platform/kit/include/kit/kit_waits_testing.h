// What tests reach of the kit's fan-out of the program's retrace waits
// (kit_program_waits.h in the kit's room): a part's listener set and taken
// away on its own, as the frame timer and the kit's stream do.
#pragma once

namespace platform::vga {
class EdgeWaitListener;
}

namespace platform::kit {

enum class WaitUser { Timer, Stream };

// Tells `listener` (nullptr: no one) of each wait on the program's thread,
// begins and ends, after the users before it in WaitUser's order. Any
// thread; a listener taken away may still be in a call on the program's
// thread as this returns, so it must outlive that call (the kit's are never
// destroyed).
void setProgramWaitUser(WaitUser user, vga::EdgeWaitListener* listener);

}  // namespace platform::kit
