#include <array>
#include <string_view>

#include "frontend/menus.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"

namespace brackwind {

namespace fs = std::filesystem;

bool LoadPlayerCountItems(Menus& menus, SceneRenderer& renderer, const fs::path& menuAssetDirectory) {
  static constexpr std::array<std::string_view, 2> kKeys = {"one-player", "two-players"};
  auto items = LoadMenuItems(menus.Scene(), renderer, menuAssetDirectory / "menu-items" / "playercount", kKeys);
  if (!items) {
    return false;
  }
  menus.playerCountItems = std::move(*items);
  return true;
}

bool LoadWeatherItems(Menus& menus, SceneRenderer& renderer, const fs::path& menuAssetDirectory) {
  static constexpr std::array<std::string_view, 5> kKeys = {"sunny", "fog", "rain", "snow", "night"};
  auto items = LoadMenuItems(menus.Scene(), renderer, menuAssetDirectory / "menu-items" / "weather", kKeys);
  if (!items) {
    return false;
  }
  menus.weatherItems = std::move(*items);
  return true;
}

void Menus::ProcessPlayerCountSelect(SceneRenderer& renderer, float seconds, const MenuButtons& buttons,
                                     bool twoControllers) {
  MenuScene& scene = Scene();
  if (playerCountState != ScreenEntry::kRunning) {
    scene.ResetScreen();
    scene.rowOverlay = [this](SceneRenderer& r, int32_t row) { DrawPlayerCountRowOverlay(r, row); };
    if (playerCountState == ScreenEntry::kAfresh) {
      playerCountCursor = 0;
    }
    playerCountState = ScreenEntry::kRunning;
  }
  if (playerCountItems.size() > 1) {
    uint32_t& flags = playerCountItems[1].flags;
    flags = twoControllers ? flags & ~uint32_t{MenuItemFlag::Unavailable} : flags | MenuItemFlag::Unavailable;
  }
  ChoiceList list;
  list.title = "1P/2P SELECT";
  list.items = playerCountItems;
  list.selected = &playerCountCursor;
  list.primaryColour = {0, 0, 0};
  list.environmentColour = {58, 134, 0};
  const int32_t result = scene.RunChoiceList(renderer, seconds, std::span(buttons.players).first(1), list);
  if (result == 1) {
    playerCount = playerCountCursor + 1;
    SetScreen(kTrackMenu);
    playerCountState = ScreenEntry::kAgain;
  } else if (result == 2) {
    SetScreen(kMainMenu);
    playerCountState = ScreenEntry::kAgain;
  }
}

void Menus::DrawPlayerCountRowOverlay(SceneRenderer& renderer, int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= playerCountItems.size() ||
      (playerCountItems[static_cast<size_t>(row)].flags & MenuItemFlag::Unavailable) == 0) {
    return;
  }
  DrawMenuShade(renderer, 0.4f, 90, 101, 140, 60);
  TextStyle style = MenuTextStyle(15, 1);
  style.lineHeight = 15;
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(Scene().Font(), renderer, LookupGameText("n64.playerSelect.twoControllers"), 160, 120, style,
           projection.data());
}

bool Menus::IsWeatherSelectable(int32_t row) const {
  return row != 0 || (playerCount == 1 && track != 3 && track != 8);
}

void Menus::ProcessWeatherSelect(SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  MenuScene& scene = Scene();
  if (weatherState != ScreenEntry::kRunning) {
    scene.ResetScreen();
    if (weatherState == ScreenEntry::kAfresh) {
      weatherCursor = weather;
    }
    if (weatherCursor == 0 && !IsWeatherSelectable(0)) {
      weatherCursor = 1;
    }
    weatherState = ScreenEntry::kRunning;
  }
  ChoiceList list;
  list.title = "WEATHER SELECT";
  list.items = weatherItems;
  list.selected = &weatherCursor;
  list.isSelectable = [this](int32_t row) { return IsWeatherSelectable(row); };
  list.primaryColour = {0, 0, 0};
  list.environmentColour = {32, 0, 160};
  const int32_t result = scene.RunChoiceList(renderer, seconds, std::span(buttons.players).first(1), list);
  if (result == 1) {
    weather = weatherCursor;
    SetScreen(kCarSelect);
    weatherState = ScreenEntry::kAgain;
  } else if (result == 2) {
    SetScreen(kTrackMenu);
    weatherState = ScreenEntry::kAgain;
  }
}

}  // namespace brackwind
