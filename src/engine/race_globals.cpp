/*
 * Defines the shared race state; audio starts unfaded with music on.
 */
#include "engine/race_globals.h"

namespace brackwind {

RaceGlobals race;
std::uint8_t audioFadeLevel = 255;
std::int32_t musicSwitch = 2;

}  // namespace brackwind
