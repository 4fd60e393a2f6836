#pragma once
// One restart pass: the services created in their fixed order, the main
// loop, and their release in the reverse order.
#include "app/startup.h"

namespace brackwind {

// Runs one pass in the run's window.
PassEnd RunPass(RunState& state);

// At the run's start: the mod that the last start left its mark for (it
// did not finish while that mod loaded) is left out, its setting written
// back to `default` at once, and the player is told over the first menus;
// choosing the mod in Options tries it again.
void LeaveOutUnfinishedMod(RunState& run);

}  // namespace brackwind
