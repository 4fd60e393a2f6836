#pragma once
// Two readers of the [Game] settings that both the menus and the program's
// start-up need: the sound-effect level and the speed unit. They sit with
// the settings store so that no lower layer has to reach into the menus.
#include <cstdint>
#include <string_view>

#include "sdl/settings.h"

namespace brackwind {

// Game/SfxVolume as a level from 0 to 10. Anything else gives the default:
// 10 when the cartridge's sound effects are in use, 4 with the PC sounds
// (which are louder at the same level).
int32_t ReadSfxVolume(const GameConfig& settings, bool cartridgeSounds);

// True when speeds are shown in miles per hour: Game/Units "mph" or "kph"
// decides; otherwise the cartridge region ("usa" mph, "eur" and "jpn" kph);
// otherwise the country code (upper case, as the system's locale gives it):
// none, or one of the countries that sign their roads in miles, gives mph.
bool ReadSpeedUnits(const GameConfig& settings, std::string_view region, std::string_view country);

}  // namespace brackwind
