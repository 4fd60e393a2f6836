#pragma once
// The pass's title screen and the run's forced settings as the menus see
// them. The intro may come from another imported region than the one the
// pass plays ([Game] TitleScreen), and the options screen must show what
// the command line fixed for this run rather than the stored values.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/front_end.h"
#include "sdl/settings.h"

namespace brackwind {

struct IntroScreen;
class Menus;

// Loads an intro from a cartridge base directory for a region (empty: the
// directory's own look); nothing when it cannot be loaded.
using IntroLoader =
    std::function<std::unique_ptr<IntroScreen>(const PackEntry& baseDirectory, const std::string& region)>;

// Picks the title region from the choice ("regional" when --region was
// given, else [Game] TitleScreen), prepares a second asset search when that
// region is not the base directory's, and logs which region's title is
// used. When the chosen title cannot be shown, the base directory's intro
// is loaded without a region after a warning.
std::unique_ptr<IntroScreen> LoadTitleScreen(const FrontEndRequest& request, const IntroLoader& load);

// The run overrides with the pack and region they name replaced by those in
// use, and the title screen that matches that region.
GameConfig RunOverridesInUse(GameConfig overrides, const std::string& packName, const std::string& region);

// Hands the run overrides to the options screen, which shows them and keeps
// their rows fixed.
void ApplyRunOverridesToMenus(Menus& menus, const FrontEndRequest& request);

}  // namespace brackwind
