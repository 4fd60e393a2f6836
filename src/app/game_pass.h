#pragma once
// One restart pass: the services created in their fixed order, the main
// loop, and their release in the reverse order.
#include "app/startup.h"

namespace brackwind {

// Runs one pass in the run's window.
PassEnd RunPass(RunState& state);

}  // namespace brackwind
