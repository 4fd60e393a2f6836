#pragma once
// Two short choice lists of the arcade and practice modes: the number of
// players (two need a second controller), then the weather (sunny only for
// one player, and never on the mine).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "sdl/menu_input.h"

namespace brackwind {

class SceneRenderer;

class PlayerCountScreen {
 public:
  // The rows from the menu asset directory's menu items.
  bool Load(MenuScene& scene, SceneRenderer& renderer, const std::filesystem::path& menuAssetDirectory);
  void Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons,
               bool twoControllers);
  const std::vector<MenuItem>& Items() const { return items_; }

 private:
  void DrawRowOverlay(MenuContext& context, SceneRenderer& renderer, int32_t row) const;

  std::vector<MenuItem> items_;
  ScreenEntry entry_ = ScreenEntry::kAfresh;
  int32_t cursor_ = 0;
};

class WeatherScreen {
 public:
  bool Load(MenuScene& scene, SceneRenderer& renderer, const std::filesystem::path& menuAssetDirectory);
  void Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  // Sunny (row 0) only for one player and off the mine's two tracks.
  static bool IsSelectable(const MenuContext& context, int32_t row);
  const std::vector<MenuItem>& Items() const { return items_; }

 private:
  std::vector<MenuItem> items_;
  ScreenEntry entry_ = ScreenEntry::kAfresh;
  int32_t cursor_ = 0;
};

}  // namespace brackwind
