#pragma once
// The main menu: the seven modes and screens on the choice list's carousel,
// the pack's title over them, and the button sequence that unlocks the
// Gamewin track. Leaving it (back, or the idle time-out) goes to the intro
// or, when the pack enables it and the list timed out, the attract demo.
//
// Step takes the list's result and returns the next state, changing only
// the context: the transitions run without a renderer or a scene.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "frontend/screen_step.h"
#include "menuscene/choice_list.h"
#include "sdl/menu_input.h"

namespace brackwind {

class SceneRenderer;

// The rows, in carousel order.
enum class MainMenuRow : int32_t {
  kChampionship,
  kArcade,
  kTimeAttack,
  kPractice,
  kPaintShop,
  kLoadSave,
  kOptions,
};

// The pack's look of the main menu.
struct MainMenuSettings {
  std::string title = "HEXFIELD RALLY";
  float idleSeconds = 20.0f;  // 0: never times out
  bool attractDemo = false;   // the time-out starts the attract demo rather than the intro
};

// The ten pad-button masks that unlock the Gamewin track, in order.
std::span<const uint16_t> GamewinUnlockSequence();

class MainMenuScreen {
 public:
  MainMenuScreen() = default;
  // A screen resumed in `entry` on `row`, as if it had got there by input.
  MainMenuScreen(ScreenEntry entry, MainMenuRow row) : entry_(entry), row_(static_cast<int32_t>(row)) {}

  void SetItems(std::vector<MenuItem> items) { items_ = std::move(items); }
  const std::vector<MenuItem>& Items() const { return items_; }

  // The screen starts again on its next step: afresh on its first row, or
  // again on the row it had.
  void Reenter(ScreenEntry entry) { entry_ = entry; }
  // Entering: two players until a mode says otherwise, and the row the
  // screen that led back asked for (else the first row afresh, the same row
  // again).
  void Enter(MenuContext& context);
  // Counts the presses of player 1's pad towards the unlock sequence.
  void WatchUnlock(MenuContext& context, uint16_t held);
  // What the list's result leads to: the mode and the next screen for a
  // chosen row, the intro or the attract demo on leaving. A chosen row
  // enters the screen again when it comes back; leaving, afresh.
  ScreenEntry Step(MenuContext& context, ListResult result, bool paintShopAvailable, bool timedOut);
  // The notice of a missing paint shop, under the title.
  void Draw(const MenuScene& scene, SceneRenderer& renderer) const;
  // A whole frame: the unlock watch, the entry, the list and its step.
  void Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons,
               bool paintShopAvailable);

  ScreenEntry Entry() const { return entry_; }
  // The paint shop row was chosen in a pack without a paint shop: the menu
  // says so until the next choice.
  bool PaintShopMissingShown() const { return paintShopMissingShown_; }
  MainMenuRow Row() const { return static_cast<MainMenuRow>(row_); }
  uint64_t UnlockProgress() const { return unlockProgress_; }

  MainMenuSettings settings;

 private:
  std::vector<MenuItem> items_;
  ScreenEntry entry_ = ScreenEntry::kAfresh;
  bool paintShopMissingShown_ = false;
  int32_t row_ = 0;  // the list's cursor, a MainMenuRow
  uint64_t unlockProgress_ = 0;
  uint16_t previousPad_ = 0;
};

// The main-menu settings of the pack's metadata ("mainMenuTitle",
// "mainMenuIdleSeconds", "mainMenuAttractDemo"); a member of the wrong type
// stops the reading with a warning, keeping what was read before it.
void ReadMainMenuSettings(MainMenuSettings& settings, const nlohmann::json& packMetadata);

}  // namespace brackwind
