#pragma once
// What more than one menu screen needs: the menu scene they all draw on, the
// settings and the note store, the season data and the car choices, the
// unlocks, the race that is being set up and the one that just ended, and
// which screen comes next. Each screen keeps its own state to itself and
// reaches the others only through this context; the race bridge and the
// note functions (race_flow.h) work on it alone, so nothing here knows any
// screen.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/menu_action.h"
#include "frontend/menu_data.h"
#include "frontend/season_data.h"
#include "menuscene/menu_layer.h"
#include "menuscene/menu_scene.h"
#include "race/race_setup.h"
#include "render/scene_model.h"
#include "sdl/controller_pak.h"
#include "sdl/menu_input.h"
#include "sdl/settings.h"

#include "sdl/pack_file.h"

namespace brackwind {

class CarStage;

// The game step the screens' waits are counted in.
inline constexpr float kMenuStepSeconds = 1.0f / 30.0f;
// Whether `waited` seconds cover `steps` game steps; a little slack keeps a
// sum of 1/30 s steps from falling just short of its count.
inline bool MenuStepsElapsed(float waited, int32_t steps) {
  return waited >= static_cast<float>(steps) * kMenuStepSeconds - 1e-4f;
}

// The menu screens, by the number the host looks them up with.
enum class MenuScreen : int32_t {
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

// How a screen starts the next time it runs: afresh (its row reset), again
// (keeping the row it had), or not at all: it is running.
enum class ScreenEntry : int32_t { kAfresh, kAgain, kRunning };

// The row the main menu stands on when it is next entered, as the screen
// that leads back to it asks: its own, championship's or time attack's.
enum class MainMenuReturn : int32_t { kKeep, kChampionship, kTimeAttack };

class MenuContext {
  // First, so that it is destroyed last: the rows' models live in its cache.
  std::unique_ptr<MenuScene> scene_;

 public:
  enum Mode : int32_t { kChampionship = 0, kArcade = 1, kTimeAttack = 2, kPractice = 3 };
  // Where the data screen was opened from: the main menu's six rows, or the
  // question after a race to save the season or the ghost.
  enum class DataEntry : int32_t { kMenu = 0, kSeasonQuestion = 1, kGhostQuestion = 2 };

  explicit MenuContext(std::unique_ptr<MenuScene> scene);
  virtual ~MenuContext();
  MenuContext(const MenuContext&) = delete;
  MenuContext& operator=(const MenuContext&) = delete;

  MenuScene& Scene() { return *scene_; }
  // A double-size menu text style in the menus' colours (`textColours`:
  // explicit top and bottom colours when set, else the text drawer's own).
  TextStyle MenusTextStyle(int32_t size, int32_t align) const;
  // The colour override that the screens' texts and the 2-D layer share: a
  // screen that sets it leaves it set for the next.
  MenuTextColours textColours;
  // The screen that runs from the next step on.
  void SetScreen(MenuScreen screen) { screen_ = screen; }
  MenuScreen CurrentScreen() const { return screen_; }
  // What the loop is to do after this step.
  MenuAction Action() const { return action_; }
  void SetAction(MenuAction action) { action_ = action; }

  // The position in the car list of the car with that number. Seasons and
  // saved choices name cars by number; the list need not be in that order.
  std::optional<size_t> CarPosition(int32_t carNumber) const;
  // The model path of the car with that number, when the list has one.
  std::optional<std::filesystem::path> CarPath(int32_t carNumber) const;
  // A car's folder and its model as the read path reads them: where the
  // menus placed them, else the car's places below the menu assets.
  PackEntry CarFolder(const MenuCar& car) const;
  PackEntry CarModel(const MenuCar& car) const;

  // Championship entry: the next race's track and weather from the season
  // table (mirrored tracks when the completion count is odd), one player,
  // on to the track menu.
  void EnterSeasonRace();
  // Time-attack entry: one player, the fog weather, on to the track menu.
  void EnterTimeAttack();
  // The track and weather of the season record's race (mirrored tracks when
  // the completion count is odd); nothing when the table lacks that race.
  void LoadSeasonRace();
  // Writes the mixer's music and effect volume bytes from the two levels.
  void ApplyVolumes();
  // The data screen, or (after a race) the question to save the season or
  // the ghost unless the race was saved automatically.
  void OpenDataScreen(DataEntry entry);
  // Turns the menu choices into the race's set-up; a player's written decals
  // count only while the car they were written from is kept.
  void FillRaceSetup(RaceSetup& setup, const std::array<bool, 2>& decalCarsLoaded) const;
  // After a race: takes back the levels the race may have changed
  // (engineLevels as the race session's GetVolumeLevels packs them: SFX in
  // the high half, BGM in the low), scores and saves, and picks the screen.
  void FinishRace(RaceTickResult end, const RaceResult& result, bool forceSfxSave, uint64_t engineLevels);

  // Writes the settings file with every settings change of the menus.
  // Answers whether the change may be kept: true when it was written, and
  // also when the file may not be replaced (one warning a pass); false when
  // the write failed.
  bool SaveSettingsFile(const GameConfig& document);

  std::filesystem::path cacheDirectory;
  GameConfig* settings = nullptr;  // borrowed; absent: nothing is saved
  std::filesystem::path settingsPath;
  // False when the settings file could not be read and could not be kept
  // aside: it is then the player's only copy, and the menus' changes last
  // for this run only.
  bool settingsMayOverwrite = true;
  bool unsavedSettingsWarned = false;
  MenuInput frameInput;
  // The time of the frame being processed, for the screens' parts that are
  // drawn from callbacks without it (the note dialog).
  float frameSeconds = kMenuStepSeconds;
  std::filesystem::path menuAssetDirectory;
  PackEntry menuAssets;  // the same, as the read path reads it
  int32_t mode = kChampionship;
  int32_t playerCount = 1;
  bool paintShopVisit = false;
  // The car the paint shop is to open on, asked for by the car select
  // together with the paint shop screen; the host hands it over.
  struct PaintShopCar {
    uint32_t carNumber = 0;
    PackEntry directory;
  };
  std::optional<PaintShopCar> paintShopCar;
  SeasonData season1;
  SeasonData season2;
  std::function<void()> menuMusic;  // starts the menu music; installed by the program

  MainMenuReturn mainMenuReturn = MainMenuReturn::kKeep;
  // The Gamewin track, unlocked by a button sequence on the main menu.
  bool gamewinUnlocked = false;

  // Track, car and season data.
  std::vector<MenuItem> trackItems;
  std::vector<bool> trackExists;
  int32_t trackCount = 10;
  std::vector<std::string> weatherNames;
  std::vector<MenuCar> cars;
  std::vector<SeasonDef> seasons;

  std::vector<std::unique_ptr<SceneModel>> retiredModels;
  // The players' cars on their turntables (car_stage.h): the car select
  // turns them, the results and the season panel show them. Absent until
  // the car select's data was read.
  std::unique_ptr<CarStage> stage;
  int32_t track = 2;
  int32_t weather = 1;
  int32_t laps = 3;
  bool skipSeasonPanel = false;

  DataEntry dataEntry = DataEntry::kMenu;
  int32_t bgmLevel = 10;
  int32_t sfxLevel = 4;
  bool milesPerHour = true;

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
  bool seasonWinnerRaceDue = false;
  bool autoSaved = false;
  bool autoSaveFailed = false;
  // The car select's last save of the options note failed: the car select
  // says so until one succeeds.
  bool optionsSaveFailed = false;
  bool resultsEntered = false;
  RaceResult lastResult;
  // The number of choices of the car select's four option lists, then
  // option 5's; notes are checked against them. The car select sets them
  // from its lists.
  std::array<uint64_t, 5> carOptionLimits{4, 4, 4, 4, 5};

 private:
  MenuScreen screen_ = MenuScreen::kMainMenu;
  MenuAction action_ = MenuAction::kNone;
};

}  // namespace brackwind
