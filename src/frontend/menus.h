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
#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "frontend/note_dialog.h"
#include "frontend/options_menu.h"
#include "frontend/player_count_weather.h"
#include "frontend/results_screen.h"
#include "frontend/season_data.h"
#include "menuscene/choice_list.h"
#include "menuscene/menu_layer.h"
#include "menuscene/menu_scene.h"
#include "race/race_setup.h"
#include "render/gpu_texture.h"
#include "render/text_drawer.h"
#include "sdl/controller_pak.h"
#include "sdl/menu_input.h"
#include "sdl/settings.h"

namespace brackwind {

class CarSelectScreen;
class DecalNoteDialog;
class PaintShop;
class SceneRenderer;

class Menus : public MenuContext {
 public:
  // Right after the scene they borrow, so that they go just before it. The
  // layer holds the pictures the paint shop reads, so it goes with it.
  std::unique_ptr<MenuLayer> layer;  // none when the paint shop could not be created
  std::unique_ptr<PaintShop> paintShop;  // none when it could not be created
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
  void OpenPaintShop(uint32_t carNumber, const std::filesystem::path& carDirectory);


  bool previousEscape = false;

  // The main menu.
  std::vector<MenuItem> mainMenuItems;
  std::string mainMenuTitle = "HEXFIELD RALLY";
  float mainMenuIdleSeconds = 20.0f;
  bool mainMenuAttractDemo = false;
  ScreenEntry mainMenuState = ScreenEntry::kAfresh;
  int32_t mainMenuRow = 0;
  // The paint shop entry was chosen in a pack without a paint shop: the
  // main menu says so until the next choice.
  bool paintShopMissingShown = false;

  PlayerCountScreen playerCountScreen;
  WeatherScreen weatherScreen;

  // Turns the menu choices into the race's set-up (before a race).
  void FillRaceSetup(RaceSetup& setup) const;

  // The options screen (options_screen.cpp).
  void ProcessOptionsMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  void DrawOptionsRow(SceneRenderer& renderer, int32_t row);
  // Flips the speed unit, keeping it only when the settings were saved.
  void ToggleUnits();
  std::vector<MenuItem> optionsItems;
  int32_t firstOptionsModelRow = 0;
  std::unique_ptr<OptionsMenu> optionsMenu;  // absent without settings
  ScreenEntry optionsState = ScreenEntry::kAfresh;  // kAgain: back from the controller screen or the credits
  int32_t optionsRow = 0;
  bool optionsNoteChanged = false;
  bool settingsSaveFailed = false;
  bool optionsApplyNeeded = false;
  bool optionsRestartNeeded = false;
  bool loadConfigurationPending = false;
  bool saveConfigurationPending = false;

  // The data load and save screen.
  void ProcessDataLoadSave(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  DataScreen dataScreen;
  // The note dialog of the options screen and the track menu: runs and
  // draws one frame; true when it is over. It reads the copy of player 1's
  // buttons its caller stores every frame.
  bool PakNoteDialog(SceneRenderer& renderer, NoteDialogKind kind);
  PlayerMenuButtons noteDialogButtons;
  NoteDialog noteDialog;

  // The controller configuration.
  ControllerConfigScreen controllerScreen;

  // The track and season menus (track_menu.cpp).
  void ProcessTrackMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  bool IsTrackSelectable(int32_t row) const;
  void CheckSeasonProgress();
  void ReloadSeasonCars(SceneRenderer& renderer);
  void ResetSeasonRound(SceneRenderer& renderer);
  void DrawTrackRowOverlay(SceneRenderer& renderer, int32_t row);
  // The overlay's hints (laps, points) without the note dialog.
  void DrawTrackRowTexts(SceneRenderer& renderer, int32_t row);
  void DrawSeasonPanel(SceneRenderer& renderer);
  int32_t trackCursor = 0;
  ScreenEntry trackMenuState = ScreenEntry::kAfresh;  // entered the same either way; kAgain after a choice
  bool showSeasonPanel = false;
  bool loadingNote = false;
  float seasonBlink = 0.0f;
  float stepSeconds = 0.0f;
  PlayerMenuButtons trackMenuButtons;
  bool noSelectableTrackLogged = false;

  // The car select (car_select.h).
  std::unique_ptr<CarSelectScreen> carSelect;

  // The results screens.
  ResultsScreen resultsScreen;

 private:
  // A screen that cannot be shown (an unknown number, or the paint shop
  // when it could not be created): the main menu instead.
  void FallBackToMainMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
};

// Screen 0.
void ProcessMainMenu(Menus& menus, SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
// The ten pad-button masks that unlock the Gamewin track, in order.
std::span<const uint16_t> GamewinUnlockSequence();

// The options screen's own rows from the menu asset directory's menu items
// (a usa cartridge adds saving and loading the configuration).
bool BuildOptionsItems(Menus& menus, SceneRenderer& renderer, const std::filesystem::path& menuAssetDirectory);

// The main-menu settings of the pack's metadata ("mainMenuTitle",
// "mainMenuIdleSeconds", "mainMenuAttractDemo"); a member of the wrong type
// stops the reading with a warning, keeping what was read before it.
void ReadMainMenuSettings(Menus& menus, const nlohmann::json& packMetadata);

struct MenusSetup {
  std::filesystem::path menuAssetDirectory;  // the asset tree's n64/base: data, segments, menu-items
  std::filesystem::path dataDirectory;
  std::filesystem::path cacheDirectory;
  GameConfig* settings = nullptr;
  std::filesystem::path settingsPath;
  bool settingsMayOverwrite = true;
  std::vector<std::filesystem::path> dataRoots;
  std::string assetPack;  // this run's, empty when none was given
  std::string region;     // the cartridge region in use
  nlohmann::json packMetadata = nlohmann::json::object();
};

// Builds the menus once per pass of the game; nothing (the builders having
// logged why) when the scene or any screen's data cannot be built.
std::unique_ptr<Menus> BuildMenus(SceneRenderer& renderer, const MenusSetup& setup);

}  // namespace brackwind
