#pragma once
// Two short choice lists of the arcade and practice modes: the number of
// players (two need a second controller), then the weather (sunny only for
// one player, and never on the mine).
//
// Enter and Step change only the screen and the context; the list runs in
// Process between them, so the transitions run without a renderer.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "frontend/screen_step.h"
#include "sdl/menu_input.h"

namespace brackwind {

class SceneRenderer;

class PlayerCountScreen {
 public:
  PlayerCountScreen() = default;
  // A screen resumed in `entry` on `cursor`, as if it had got there by input.
  PlayerCountScreen(ScreenEntry entry, int32_t cursor) : entry_(entry), cursor_(cursor) {}

  // The rows from the menu asset directory's menu items.
  bool Load(MenuScene& scene, SceneRenderer& renderer, const PackEntry& menuAssetDirectory);
  void SetItems(std::vector<MenuItem> items) { items_ = std::move(items); }
  // Entering: the first row afresh, the row chosen last again.
  void Enter();
  // The two-player row is unavailable without a second controller.
  void MarkTwoPlayerRow(bool twoControllers);
  // What the list's result leads to: the chosen count and the track menu,
  // or back to the main menu; either way the screen is entered again.
  ScreenEntry Step(MenuContext& context, ListResult result);
  void Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons,
               bool twoControllers);
  const std::vector<MenuItem>& Items() const { return items_; }
  ScreenEntry Entry() const { return entry_; }
  int32_t Cursor() const { return cursor_; }

 private:
  void DrawRowOverlay(MenuContext& context, SceneRenderer& renderer, int32_t row) const;

  std::vector<MenuItem> items_;
  ScreenEntry entry_ = ScreenEntry::kAfresh;
  int32_t cursor_ = 0;
};

class WeatherScreen {
 public:
  WeatherScreen() = default;
  // A screen resumed in `entry` on `cursor`, as if it had got there by input.
  WeatherScreen(ScreenEntry entry, int32_t cursor) : entry_(entry), cursor_(cursor) {}

  bool Load(MenuScene& scene, SceneRenderer& renderer, const PackEntry& menuAssetDirectory);
  // Entering: the context's weather afresh, the row chosen last again; never
  // on sunny when it cannot be chosen.
  void Enter(const MenuContext& context);
  // What the list's result leads to: the chosen weather and the car select,
  // or back to the track menu; either way the screen is entered again.
  ScreenEntry Step(MenuContext& context, ListResult result);
  void Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  // Sunny (row 0) only for one player and off the mine's two tracks.
  static bool IsSelectable(const MenuContext& context, int32_t row);
  const std::vector<MenuItem>& Items() const { return items_; }
  ScreenEntry Entry() const { return entry_; }
  int32_t Cursor() const { return cursor_; }

 private:
  std::vector<MenuItem> items_;
  ScreenEntry entry_ = ScreenEntry::kAfresh;
  int32_t cursor_ = 0;
};

}  // namespace brackwind
