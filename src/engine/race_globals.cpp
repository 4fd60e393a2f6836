#include "engine/race_globals.h"

namespace brackwind {

RaceGlobals race;

}  // namespace brackwind
