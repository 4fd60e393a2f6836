#pragma once
// Graphics presets: named sets of [Video] and [Game] settings that the
// options screen and the --preset option write into a settings document.
#include <string_view>

#include "sdl/settings.h"

namespace brackwind {

// Writes the preset's settings into `config` (first [Video] GraphicsPreset =
// its name). "custom" writes only that key. False, writing nothing, for a
// name that is not a preset.
bool ApplyGraphicsPreset(GameConfig& config, std::string_view name);

}  // namespace brackwind
