#pragma once
// The menus' set-up over a menu pack fixture, as the pass gives it.
#include <filesystem>

#include "app/menus_paint_shop.h"
#include "frontend/menus.h"
#include "sdl/settings.h"
#include "support/pack_entry_at.h"

namespace brackwind::test {

// The menus over the fixture's cartridge folder `base` (its tree's n64/base)
// written in `folder`: the folder is the data folder and the only data
// root, and holds the cache and the settings file that `settings` is saved
// to; the USA cartridge's region, and the program's paint shop. The caller
// adds what its menus need besides (the pack's name and metadata).
inline MenusSetup FixtureMenusSetup(const std::filesystem::path& base, const std::filesystem::path& folder,
                                    GameConfig& settings) {
  MenusSetup setup;
  setup.paintShop = MenusPaintShop();
  setup.menuAssetDirectory = base;
  setup.menuAssets = BaseAt(base);
  setup.dataDirectory = folder;
  setup.cacheDirectory = folder / "cache";
  setup.settings = &settings;
  setup.settingsPath = folder / "HaleRally.ini";
  setup.dataRoots = {folder};
  setup.region = "usa";
  return setup;
}

}  // namespace brackwind::test
