/*
 * Runs the two lists as small state machines: Process sets the scene up whenever entry_ is not
 * running, lets the scene run the list on cursor_, and hands the result to Step. Step writes the
 * choice into the shared MenuContext and names the next screen, leaving entry_ at kAgain so that
 * the next visit sets the scene up anew but keeps the cursor. Load has to fill the rows before the
 * lists have anything to show.
 */
#include <array>
#include <string_view>

#include "frontend/player_count_weather.h"

#include "menuscene/choice_list.h"
#include "menuscene/menu_scene.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"

namespace brackwind {

namespace fs = std::filesystem;

// The order of the keys is the meaning of the rows: Step stores row 0 as one player and row 1 as
// two. A failed load leaves the rows held before untouched.
bool PlayerCountScreen::Load(MenuScene& scene, SceneRenderer& renderer, const PackEntry& menuAssetDirectory) {
  static constexpr std::array<std::string_view, 2> kKeys = {"one-player", "two-players"};
  auto items = LoadMenuItems(scene, renderer, menuAssetDirectory / "menu-items/playercount", kKeys);
  if (!items) {
    return false;
  }
  items_ = std::move(*items);
  return true;
}

// Row numbers are the weather numbers kept in the context, so reordering the keys would change
// what a stored weather means.
bool WeatherScreen::Load(MenuScene& scene, SceneRenderer& renderer, const PackEntry& menuAssetDirectory) {
  static constexpr std::array<std::string_view, 5> kKeys = {"sunny", "fog", "rain", "snow", "night"};
  auto items = LoadMenuItems(scene, renderer, menuAssetDirectory / "menu-items/weather", kKeys);
  if (!items) {
    return false;
  }
  items_ = std::move(*items);
  return true;
}

void PlayerCountScreen::Enter() {
  if (entry_ == ScreenEntry::kAfresh) {
    cursor_ = 0;
  }
  entry_ = ScreenEntry::kRunning;
}

void PlayerCountScreen::MarkTwoPlayerRow(bool twoControllers) {
  // Without a second row, as before Load, there is nothing to mark.
  if (items_.size() > 1) {
    uint32_t& flags = items_[1].flags;
    flags = twoControllers ? flags & ~uint32_t{MenuItemFlag::Unavailable} : flags | MenuItemFlag::Unavailable;
  }
}

ScreenEntry PlayerCountScreen::Step(MenuContext& context, ListResult result) {
  if (result == ListResult::kChosen) {
    context.playerCount = cursor_ + 1;
    context.SetScreen(MenuScreen::kTrackMenu);
    entry_ = ScreenEntry::kAgain;
  } else if (result == ListResult::kLeft) {
    context.SetScreen(MenuScreen::kMainMenu);
    entry_ = ScreenEntry::kAgain;
  }
  return entry_;
}

void PlayerCountScreen::Process(MenuContext& context, SceneRenderer& renderer, float seconds,
                                const MenuButtons& buttons, bool twoControllers) {
  MenuScene& scene = context.Scene();
  if (entry_ != ScreenEntry::kRunning) {
    scene.ResetScreen();
    // The overlay holds this screen and the context by reference, so both must outlive its use by
    // the scene.
    scene.rowOverlay = [this, &context](SceneRenderer& r, int32_t row) { DrawRowOverlay(context, r, row); };
    Enter();
  }
  // Marked on each frame, not only on entry, so that a controller plugged in or pulled out shows
  // at once.
  MarkTwoPlayerRow(twoControllers);
  ChoiceList list;
  list.title = "1P/2P SELECT";
  list.items = items_;
  list.selected = &cursor_;
  list.primaryColour = {0, 0, 0};
  list.environmentColour = {58, 134, 0};
  Step(context, ToListResult(scene.RunChoiceList(renderer, seconds, std::span(buttons.players).first(1), list)));
}

void PlayerCountScreen::DrawRowOverlay(MenuContext& context, SceneRenderer& renderer, int32_t row) const {
  // Only an unavailable row gets the shade and the notice; the range check comes first because the
  // row indexes items_.
  if (row < 0 || static_cast<size_t>(row) >= items_.size() ||
      (items_[static_cast<size_t>(row)].flags & MenuItemFlag::Unavailable) == 0) {
    return;
  }
  DrawMenuShade(renderer, 0.4f, 90, 101, 140, 60);
  TextStyle style = MenuTextStyle(15, 1);
  style.lineHeight = 15;
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(context.Scene().Font(), renderer, LookupGameText("n64.playerSelect.twoControllers"), 160, 120, style,
           projection.data());
}

bool WeatherScreen::IsSelectable(const MenuContext& context, int32_t row) {
  return row != 0 || (context.playerCount == 1 && context.track != 3 && context.track != 8);
}

void WeatherScreen::Enter(const MenuContext& context) {
  if (entry_ == ScreenEntry::kAfresh) {
    cursor_ = context.weather;
  }
  // The stored weather may be sunny from an earlier choice, while the players or the track have
  // changed since; the cursor then starts on fog, row 1.
  if (cursor_ == 0 && !IsSelectable(context, 0)) {
    cursor_ = 1;
  }
  entry_ = ScreenEntry::kRunning;
}

ScreenEntry WeatherScreen::Step(MenuContext& context, ListResult result) {
  if (result == ListResult::kChosen) {
    context.weather = cursor_;
    context.SetScreen(MenuScreen::kCarSelect);
    entry_ = ScreenEntry::kAgain;
  } else if (result == ListResult::kLeft) {
    context.SetScreen(MenuScreen::kTrackMenu);
    entry_ = ScreenEntry::kAgain;
  }
  return entry_;
}

void WeatherScreen::Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  MenuScene& scene = context.Scene();
  if (entry_ != ScreenEntry::kRunning) {
    scene.ResetScreen();
    Enter(context);
  }
  ChoiceList list;
  list.title = "WEATHER SELECT";
  list.items = items_;
  list.selected = &cursor_;
  // Asked through the context by reference, so the rule follows the current player count and
  // track.
  list.isSelectable = [&context](int32_t row) { return IsSelectable(context, row); };
  list.primaryColour = {0, 0, 0};
  list.environmentColour = {32, 0, 160};
  Step(context, ToListResult(scene.RunChoiceList(renderer, seconds, std::span(buttons.players).first(1), list)));
}

}  // namespace brackwind
