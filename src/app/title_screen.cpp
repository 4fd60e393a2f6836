#include "app/title_screen.h"

#include <SDL3/SDL_log.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "app/region_names.h"
#include "assets/layered_tree.h"
#include "assets/pack_directories.h"
#include "frontend/intro_screen.h"
#include "frontend/menus.h"
#include "frontend/options_menu.h"
#include "sdl/audio_speed_settings.h"
#include "sdl/refused_files.h"
#include "sdl/settings_keys.h"

namespace brackwind {
namespace fs = std::filesystem;

std::unique_ptr<IntroScreen> LoadTitleScreen(const FrontEndRequest& request, const IntroLoader& load) {
  std::string choice = "regional";
  if (request.regionOption.empty() && request.settings != nullptr) {
    choice = GetIniString(*request.settings, ini::kGame, "TitleScreen").value_or("regional");
  }
  const std::string baseRegion = ReadCartridgeRegion(request.baseDirectory);
  const std::array<fs::path, 2> roots = {request.assetsRoot, request.dataDirectory};
  const std::vector<std::string> imported = ListImportedRegions(roots);
  const std::optional<std::string> title = ChooseTitleScreenRegion(choice, baseRegion, imported);

  std::unique_ptr<IntroScreen> intro;
  if (title && *title == baseRegion) {
    intro = load(request.assets / "n64/base", *title);
  } else if (title) {
    // Another region's title needs that region's assets: the same pack,
    // overlaid by the region unless it is the imported one.
    const std::string overlay = *title == request.importedRegion ? std::string() : *title;
    const auto search = PrepareAssetSearch(request.assetsRoot, request.cacheDirectory, request.packName,
                                           request.dataDirectory, overlay);
    if (search) {
      // A tree this search built, like the pass's own.
      intro = load(PackTreeRoot(*search) / "n64/base", *title);
    } else if (!search.error().pack.empty()) {
      // The mod in play, refused at the door under that region's packs:
      // its entry is noted as a reader notes a refused file, and the way
      // that leaves it out is decided with the screens' other refusals.
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Asset pack %s cannot be used with region %s: %s %s.",
                  search.error().pack.c_str(), RegionDisplayName(*title).c_str(), search.error().shown.c_str(),
                  search.error().reason.c_str());
      NoteRefusedFile(search.error().file, search.error().reason);
    }
  }
  if (intro) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using title screen from region %s.", RegionDisplayName(*title).c_str());
    return intro;
  }
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Title screen %s is unavailable; using region %s.", choice.c_str(),
              RegionDisplayName(baseRegion).c_str());
  return load(request.assets / "n64/base", std::string());
}

GameConfig RunOverridesInUse(GameConfig overrides, const std::string& packName, const std::string& region) {
  if (GetIniString(overrides, ini::kGame, "AssetPack")) SetIniValue(overrides, ini::kGame, "AssetPack", packName);
  if (GetIniString(overrides, ini::kGame, "Region")) {
    SetIniValue(overrides, ini::kGame, "Region", region);
    SetIniValue(overrides, ini::kGame, "TitleScreen", region == "jpn" ? "japanese" : "international");
  }
  return overrides;
}

void ApplyRunOverridesToMenus(Menus& menus, const FrontEndRequest& request) {
  if (menus.settings != nullptr) {
    // A sound-effect choice forced for the run (a preset or an option) sets
    // the level the menus start at when the settings name none.
    const std::string choice = GetIniString(request.runOverrides, ini::kGame, "SoundEffects")
                                   .value_or(GetIniString(*menus.settings, ini::kGame, "SoundEffects").value_or("PC"));
    menus.sfxLevel = ReadSfxVolume(*menus.settings, choice == "N64");
    menus.ApplyVolumes();
  }
  OptionsMenu* model = menus.options.Model();
  if (model == nullptr) return;
  model->SetSettings(RunOverridesInUse(request.runOverrides, request.packName, request.region));
  model->SetRunningPack(request.packName, request.packChosen);
}

}  // namespace brackwind
