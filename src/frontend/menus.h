#pragma once
// The front end's state machine: the screens over their shared context
// (menu_context.h), stepped by the main loop once per display frame while
// it is in its menus state, with that frame's time: the screens draw every
// frame, so they cannot step on a fixed 1/30 s clock. Whatever a screen
// times (fades, blinks, the waits counted in 1/30 s game steps) it measures
// by the seconds it is given, never by counting frames, so it lasts as long
// at any frame rate. A screen number selects whose process function runs;
// each one draws its screen, and may change the screen (taking effect on
// the next step) or ask the loop for an action.
//
// How the loop drives it, per display frame:
//   renderer.BeginScene(clear);   // the screens queue the whole frame
//   const MenuAction action = menus.Process(renderer, frameSeconds, buttons, secondController, input);
//   ... act on `action`, then render and present the frame.
// Between passes into other states it resumes through ReturnToMainMenu or
// OpenOptions. Menus::PlayerCount tells the input bindings how many players
// take part while the menus run.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontend/controller_config.h"
#include "frontend/data_screen.h"
#include "frontend/main_menu.h"
#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "frontend/note_dialog.h"
#include "frontend/options_menu.h"
#include "frontend/options_screen.h"
#include "frontend/paint_shop_screen.h"
#include "frontend/player_count_weather.h"
#include "frontend/results_screen.h"
#include "frontend/season_data.h"
#include "frontend/track_menu.h"
#include "menuscene/choice_list.h"
#include "menuscene/menu_layer.h"
#include "menuscene/menu_scene.h"
#include "race/race_setup.h"
#include "render/gpu_texture.h"
#include "render/text_drawer.h"
#include "sdl/controller_pak.h"
#include "sdl/menu_input.h"
#include "sdl/settings.h"

#include "sdl/pack_file.h"

namespace brackwind {

class CarSelectScreen;
class DecalNoteDialog;
class SceneRenderer;

class Menus : public MenuContext {
 public:
  // Right after the scene they borrow, so that they go just before it. The
  // layer holds the pictures the paint shop reads, so it goes with it.
  std::unique_ptr<MenuLayer> layer;  // none when the paint shop could not be created
  std::unique_ptr<PaintShopScreen> paintShop;  // none when it could not be created
  // Car select's decal notes on the layer; none without the paint shop.
  std::unique_ptr<DecalNoteDialog> decalNotes;

  explicit Menus(std::unique_ptr<MenuScene> scene);
  ~Menus() override;

  // One game step of the current screen; what the loop is to do next.
  MenuAction Process(SceneRenderer& renderer, float seconds, const MenuButtons& buttons, bool twoControllers,
                     const MenuInput& input);
  void OpenOptions();
  void ReturnToMainMenu();
  // The players taking part: the chosen count on the car select, else 1.
  int32_t PlayerCount() const;
  bool WantsTextInput() const;

  // The paint shop opened on a car by its number and folder.
  void OpenPaintShop(uint32_t carNumber, const PackEntry& carDirectory);


  // Player 1's back flag as the frame's screen reads it: never from Escape
  // on the main menu, from a new Escape press on the other screens but the
  // paint shop (which reads its keys itself). A held Escape backs out of
  // one screen only. Remembers the frame's Escape for the next frame.
  MenuButtons ScreenButtons(const MenuButtons& buttons, const MenuInput& input);
  bool previousEscape = false;

  MainMenuScreen mainMenu;

  PlayerCountScreen playerCountScreen;
  WeatherScreen weatherScreen;

  // Turns the menu choices into the race's set-up (before a race).
  void FillRaceSetup(RaceSetup& setup) const;

  OptionsScreen options;

  // The data load and save screen.
  void ProcessDataLoadSave(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  DataScreen dataScreen;

  // The controller configuration.
  ControllerConfigScreen controllerScreen;

  TrackMenuScreen trackMenu;

  // The car select (car_select.h).
  std::unique_ptr<CarSelectScreen> carSelect;

  // The results screens.
  ResultsScreen resultsScreen;

 private:
  // A screen that cannot be shown (an unknown number, or the paint shop
  // when it could not be created): the main menu instead.
  void FallBackToMainMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
};

// What the menus' start-up may decode together: every picture (four bytes
// a pixel) and every model's geometry of every screen. The pack's own are
// drawn for a 320 x 240 screen and take a few megabytes; a mod that redraws
// them for a 4K screen needs 32 MiB for a picture that fills it. The budget
// holds one picture at a texture's bound and as much again for the rest
// (four 4K screens' worth in all), which the texture memory of a player's
// machine holds several times over and which loads in a few seconds; each
// picture and model stays held to its own bound as well.
inline constexpr uint64_t kMenusDecodeBytes = 128ull << 20;

struct MenusSetup {
  std::filesystem::path menuAssetDirectory;  // the asset tree's n64/base: data, segments, menu-items
  PackEntry menuAssets;                      // the same, as the read path reads it
  std::filesystem::path dataDirectory;
  std::filesystem::path cacheDirectory;
  GameConfig* settings = nullptr;
  std::filesystem::path settingsPath;
  bool settingsMayOverwrite = true;
  std::vector<std::filesystem::path> dataRoots;
  std::string assetPack;  // this run's, empty when none was given
  std::string region;     // the cartridge region in use
  nlohmann::json packMetadata = nlohmann::json::object();
  // Builds the paint shop (the program's top gives it); none: the menus go
  // without one, as when it cannot be built.
  PaintShopBuilder paintShop;
  // The budget of what the start-up decodes (tests make it smaller).
  uint64_t decodeBytes = kMenusDecodeBytes;
};

// Builds the menus once per pass of the game; nothing (the builders having
// logged why) when the scene or any screen's data cannot be built.
std::unique_ptr<Menus> BuildMenus(SceneRenderer& renderer, const MenusSetup& setup);

}  // namespace brackwind
