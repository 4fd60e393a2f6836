#pragma once
// What the menus, and the top-level states above them, ask of the main loop
// after a step.
#include <cstdint>

namespace brackwind {

enum class MenuAction : int32_t {
  kNone,
  kQuit,         // the loop ends: the states' own answer, no screen asks for it
  kIntro,        // back to the intro
  kAttractDemo,  // start the attract demo
  kRace,         // start the race set up by the menus
  kCredits,
  kApplySettings,
  kReinitialise,
};

}  // namespace brackwind
