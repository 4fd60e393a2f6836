/*
 * Defines the single shared set of the race's drawing switches.
 */
#include "engine/race_draw_settings.h"

namespace brackwind {

RaceDrawSettings raceDrawSettings;

}  // namespace brackwind
