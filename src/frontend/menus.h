#pragma once
// The front end's state machine: one object that holds what the menu
// screens share and that the main loop steps once per display frame while
// it is in its menus state, with that frame's time: the screens draw every
// frame, so they cannot step on a fixed 1/30 s clock. Whatever a screen
// times (fades, blinks, the waits counted in 1/30 s game steps) it measures
// by the seconds it is given, never by counting frames, so it lasts as long
// at any frame rate. A screen number selects whose process function runs;
// each one draws its screen, and may change the screen (taking effect on
// the next step) or set an action code for the loop.
//
// How the loop drives it, per display frame:
//   renderer.BeginScene(clear);   // the screens queue the whole frame
//   const uint32_t action = menus.Process(renderer, frameSeconds, buttons, secondController, input);
//   ... act on `action` (Menus::Action), then render and present the frame.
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

#include "frontend/menu_data.h"
#include "frontend/options_menu.h"
#include "frontend/season_data.h"
#include "menuscene/choice_list.h"
#include "menuscene/menu_layer.h"
#include "menuscene/menu_scene.h"
#include "paintshop/paint_shop.h"
#include "race/race_setup.h"
#include "render/gpu_texture.h"
#include "render/text_drawer.h"
#include "sdl/controller_pak.h"
#include "sdl/menu_input.h"
#include "sdl/settings.h"

namespace brackwind {

class SceneRenderer;
struct CarSelect;

// The game step the screens' waits are counted in.
inline constexpr float kMenuStepSeconds = 1.0f / 30.0f;
// Whether `waited` seconds cover `steps` game steps; a little slack keeps a
// sum of 1/30 s steps from falling just short of its count.
inline bool MenuStepsElapsed(float waited, int32_t steps) {
  return waited >= static_cast<float>(steps) * kMenuStepSeconds - 1e-4f;
}

class Menus {
  // First, so that it is destroyed last: the rows' models live in its cache.
  std::unique_ptr<MenuScene> scene_;

 public:
  // Right after the scene they borrow, so that they go just before it. The
  // text colours are the override that the 2-D layer and the screens
  // drawing with it share; the layer holds the pictures the paint shop
  // reads, so it goes with it.
  MenuTextColours textColours;
  std::unique_ptr<MenuLayer> layer;  // none when the paint shop could not be created
  std::unique_ptr<PaintShop> paintShop;  // none when it could not be created

  enum Screen : int32_t {
    kMainMenu = 0,
    kPlayerCountSelect = 1,
    kTrackMenu = 2,
    kWeatherSelect = 3,
    kCarSelect = 4,
    kDataLoadSave = 5,
    kOptions = 6,
    kResults = 7,
    kPaintShop = 8,
    kControllerConfig = 9,
  };
  enum Action : uint32_t {
    kNoAction = 0,
    kActionIntro = 2,        // back to the intro
    kActionAttractDemo = 3,  // start the attract demo
    kActionStartRace = 4,
    kActionCredits = 5,
    kActionApplySettings = 6,
    kActionReinitialise = 7,
  };
  enum Mode : int32_t { kChampionship = 0, kArcade = 1, kTimeAttack = 2, kPractice = 3 };

  explicit Menus(std::unique_ptr<MenuScene> scene);
  ~Menus();
  Menus(const Menus&) = delete;
  Menus& operator=(const Menus&) = delete;

  // One game step of the current screen; the action code for the loop.
  uint32_t Process(SceneRenderer& renderer, float seconds, const MenuButtons& buttons, bool twoControllers,
                   const MenuInput& input);
  void OpenOptions();
  void ReturnToMainMenu();
  void SetScreen(int32_t screen) { screen_ = screen; }
  int32_t CurrentScreen() const { return screen_; }
  // The players taking part: the chosen count on the car select, else 1.
  int32_t PlayerCount() const;
  // The model path of the car with that number, when the list has one.
  std::optional<std::filesystem::path> CarPath(int32_t carNumber) const;
  // The position in the car list of the car with that number. Seasons and
  // saved choices name cars by number; the list need not be in that order.
  std::optional<size_t> CarPosition(int32_t carNumber) const;
  bool WantsTextInput() const;

  // Championship entry: the next race's track and weather from the season
  // table (mirrored tracks when the completion count is odd), one player,
  // on to the track menu.
  void EnterSeasonRace();
  // Time-attack entry: one player, the fog weather, on to the track menu.
  void EnterTimeAttack();

  // The screens built so far.
  void ProcessPlayerCountSelect(SceneRenderer& renderer, float seconds, const MenuButtons& buttons,
                                bool twoControllers);
  void ProcessWeatherSelect(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  void DrawPlayerCountRowOverlay(SceneRenderer& renderer, int32_t row);
  bool IsWeatherSelectable(int32_t row) const;

  MenuScene& Scene() { return *scene_; }
  uint32_t ActionCode() const { return action_; }
  void SetAction(uint32_t action) { action_ = action; }

  // Shared state of the screens.
  std::filesystem::path cacheDirectory;
  GameConfig* settings = nullptr;  // borrowed; absent: nothing is saved
  std::filesystem::path settingsPath;
  // False when the settings file could not be read and could not be kept
  // aside: it is then the player's only copy, and the menus' changes last
  // for this run only.
  bool settingsMayOverwrite = true;
  bool unsavedSettingsWarned = false;
  // Writes the settings file with every settings change of the menus.
  // Answers whether the change may be kept: true when it was written, and
  // also when the file may not be replaced (one warning a pass); false when
  // the write failed.
  bool SaveSettingsFile(const GameConfig& document);
  MenuInput frameInput;
  // The time of the frame being processed, for the screens' parts that are
  // drawn from callbacks without it (the note dialog).
  float frameSeconds = kMenuStepSeconds;
  bool previousEscape = false;
  std::filesystem::path menuAssetDirectory;
  int32_t mode = kChampionship;
  int32_t playerCount = 1;
  bool paintShopVisit = false;
  SeasonData season1;
  SeasonData season2;
  std::function<void()> menuMusic;  // starts the menu music; installed by the program

  // The main menu.
  std::vector<MenuItem> mainMenuItems;
  std::string mainMenuTitle = "HEXFIELD RALLY";
  float mainMenuIdleSeconds = 20.0f;
  bool mainMenuAttractDemo = false;
  int32_t mainMenuState = 0;  // 0 enter afresh, -1 enter again keeping the row, 1 running
  int32_t mainMenuRow = 0;
  int32_t mainMenuReturn = 0;  // 1: row 0, 2: row 2 on the next entry
  // The paint shop entry was chosen in a pack without a paint shop: the
  // main menu says so until the next choice.
  bool paintShopMissingShown = false;
  uint64_t unlockProgress = 0;
  uint16_t previousPad = 0;
  bool gamewinUnlocked = false;

  // Track, car and season data.
  std::vector<MenuItem> trackItems;
  std::vector<bool> trackExists;
  int32_t trackCount = 10;
  std::vector<std::string> weatherNames;
  std::vector<MenuCar> cars;
  std::vector<SeasonDef> seasons;

  std::vector<std::unique_ptr<SceneModel>> retiredModels;
  int32_t track = 2;
  int32_t weather = 1;
  int32_t laps = 3;
  bool skipSeasonPanel = false;

  // Player count and weather select.
  std::vector<MenuItem> playerCountItems;
  int32_t playerCountState = 0;
  int32_t playerCountCursor = 0;
  std::vector<MenuItem> weatherItems;
  int32_t weatherState = 0;
  int32_t weatherCursor = 0;

  int32_t dataEntryMode = 0;
  int32_t bgmLevel = 10;
  int32_t sfxLevel = 4;
  bool milesPerHour = true;

  // Race set-up and race end (race_flow.cpp).
  // The car select's choice for each player.
  struct CarChoice {
    size_t chosenCar = 0;  // position in the car list
    std::array<uint8_t, 3> colour{};
    bool mirrorFinish = false;
    bool customDecals = false;
    std::optional<std::filesystem::path> customPaintPath;  // set when the player has a decal car
  };
  std::array<CarChoice, 2> carChoices{};
  // The note store; absent: nothing is saved or loaded.
  std::optional<ControllerPak> pak;
  // The kept time-attack ghost: an 8-byte header, then the recording.
  std::vector<uint8_t> ghostData;
  int32_t ghostLength = 0;  // 8 or less: no ghost
  bool newGhost = false;
  std::vector<uint8_t> ghostFrames;
  std::filesystem::path ghostFramesPath;
  bool seasonWinnerRaceDue = false;
  bool autoSaved = false;
  bool autoSaveFailed = false;
  bool resultsEntered = false;
  RaceResult lastResult;
  // The number of choices of the car select's four option lists, then
  // option 5's; notes are checked against them. The car select sets them
  // from its lists.
  std::array<uint64_t, 5> carOptionLimits{4, 4, 4, 4, 5};

  // Turns the menu choices into the race's set-up (action 4).
  void FillRaceSetup(RaceSetup& setup) const;
  // After a race: takes back the levels the race may have changed
  // (engineLevels as the race session's GetVolumeLevels packs them: SFX in
  // the high half, BGM in the low), scores and saves, and picks the screen.
  void FinishRace(uint32_t endCode, const RaceResult& result, bool forceSfxSave, uint64_t engineLevels);
  // Writes the mixer's music and effect volume bytes from the two levels.
  void ApplyVolumes();
  void OpenDataScreen(int32_t entryMode);

  // The options screen (options_screen.cpp).
  void ProcessOptionsMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  void DrawOptionsRow(SceneRenderer& renderer, int32_t row);
  // Flips the speed unit, keeping it only when the settings were saved.
  void ToggleUnits();
  std::vector<MenuItem> optionsItems;
  int32_t firstOptionsModelRow = 0;
  std::unique_ptr<OptionsMenu> optionsMenu;  // absent without settings
  int32_t optionsState = 0;  // 0 fresh, -1 back from the controller screen or the credits, 1 running
  int32_t optionsRow = 0;
  bool optionsNoteChanged = false;
  bool settingsSaveFailed = false;
  bool optionsApplyNeeded = false;
  bool optionsRestartNeeded = false;
  bool loadConfigurationPending = false;
  bool saveConfigurationPending = false;
  bool usaCartridge = false;

  // The data load and save screen (data_screen.cpp).
  void ProcessDataLoadSave(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  bool dataEntered = false;
  bool dataActive = false;
  bool dataNoteLoaded = false;
  int32_t dataState = 0;
  int32_t dataRow = 0;
  int32_t dataError = 0;
  float dataWaitSeconds = 0.0f;
  std::optional<std::vector<uint8_t>> dataNote;
  // The note dialog of the options screen and the track menu: runs and
  // draws one frame; true when it is over. Types: 0 load the season, 1 load
  // the ghost, 2 load the options, 3 save the options. It reads the copy of
  // player 1's buttons its caller stores every frame.
  bool PakNoteDialog(SceneRenderer& renderer, int32_t type);
  PlayerMenuButtons noteDialogButtons;
  bool noteDialogEntered = false;
  int32_t noteDialogState = 0;
  float noteDialogWaitSeconds = 0.0f;
  int32_t noteDialogError = 0;

  // The controller configuration (controller_config.cpp).
  void ProcessControllerConfigScreen(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  std::vector<MenuItem> controllerItems;
  std::array<std::unique_ptr<GpuTexture>, 5> layoutTextures;
  int32_t controllerEntered = 0;
  int32_t controllerRow = 0;

  // A double-size menu text style in the menus' colours (`textColours`:
  // explicit top and bottom colours when set, else the text drawer's own).
  TextStyle MenusTextStyle(int32_t size, int32_t align) const;

  // The track and season menus (track_menu.cpp).
  void ProcessTrackMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  bool IsTrackSelectable(int32_t row) const;
  void LoadSeasonRace();
  void CheckSeasonProgress();
  void ReloadSeasonCars(SceneRenderer& renderer);
  void ResetSeasonRound(SceneRenderer& renderer);
  void DrawTrackRowOverlay(SceneRenderer& renderer, int32_t row);
  // The overlay's hints (laps, points) without the note dialog.
  void DrawTrackRowTexts(SceneRenderer& renderer, int32_t row);
  void DrawSeasonPanel(SceneRenderer& renderer);
  int32_t trackCursor = 0;
  int32_t trackMenuState = 0;  // below 1: enter afresh; -1 after a choice, 0 after back
  bool showSeasonPanel = false;
  bool loadingNote = false;
  float seasonBlink = 0.0f;
  float stepSeconds = 0.0f;
  PlayerMenuButtons trackMenuButtons;
  bool noSelectableTrackLogged = false;

  // The car select (car_select.cpp, car_stage.cpp).
  std::unique_ptr<CarSelect> carSelect;

  // The results screens (results_screen.cpp).
  void ProcessResults(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  bool resultsForward = false;
  bool resultsSeasonAdvanced = false;
  int32_t resultsPage = 0;
  int32_t resultsSeason = 0;
  int32_t resultsRace = 0;
  int32_t resultsTrack = 0;
  int32_t resultsWeather = 0;
  int32_t resultsCompletion = 0;
  std::vector<std::string> seasonMessages;
  std::array<float, 2> resultsAngles{};

 private:
  // A screen that cannot be shown (an unknown number, or the paint shop
  // when it could not be created): the main menu instead.
  void FallBackToMainMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons);

  int32_t screen_ = kMainMenu;
  uint32_t action_ = kNoAction;
};

// Screen 0.
void ProcessMainMenu(Menus& menus, SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
// The ten pad-button masks that unlock the Gamewin track, in order.
std::span<const uint16_t> GamewinUnlockSequence();

// Screens 1 and 3's rows from the menu asset directory's menu items.
bool LoadPlayerCountItems(Menus& menus, SceneRenderer& renderer, const std::filesystem::path& menuAssetDirectory);
bool LoadWeatherItems(Menus& menus, SceneRenderer& renderer, const std::filesystem::path& menuAssetDirectory);
// The controller configuration's seven rows and its five layout pictures.
bool BuildControllerConfig(Menus& menus, SceneRenderer& renderer, const std::filesystem::path& menuAssetDirectory);
// The controller layout preset names, by row.
std::string_view ControllerPresetName(int32_t row);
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
