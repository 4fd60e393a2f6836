/*
 * Steps the front end's screens and builds them at start-up. BuildMenus loads the scene, the track
 * and car tables and then each screen, and gives nothing if one of these fails, while a paint shop
 * that cannot be made is tolerated. Afterwards each frame goes through Menus::Process, which
 * settles the back button, resets the action, runs the current screen's process function and
 * returns the action now set. The screens share their state through the context handed to them:
 * the track, weather, mode and player count that the season and time attack entries also set.
 */
#include "frontend/menus.h"

#include "frontend/car_select.h"
#include "frontend/car_stage.h"
#include "frontend/race_flow.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

#include "decals/decal_notes.h"
#include "render/scene_renderer.h"
#include "sdl/audio_speed_settings.h"
#include "sdl/decode_budget.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// Serves the log line of FallBackToMainMenu. Screens without a case, the weather select among
// them, come out as "unknown"; the number logged beside the name still tells them apart.
const char* ScreenName(MenuScreen screen) {
  switch (screen) {
    case MenuScreen::kTrackMenu:
      return "track menu";
    case MenuScreen::kCarSelect:
      return "car select";
    case MenuScreen::kDataLoadSave:
      return "data load and save";
    case MenuScreen::kOptions:
      return "options";
    case MenuScreen::kResults:
      return "results";
    case MenuScreen::kPaintShop:
      return "paint shop";
    case MenuScreen::kControllerConfig:
      return "controller configuration";
    default:
      return "unknown";
  }
}

// The country of the first preferred locale that names one; empty if none.
std::string PreferredCountry() {
  int count = 0;
  SDL_Locale** locales = SDL_GetPreferredLocales(&count);
  std::string country;
  if (locales != nullptr) {
    for (int i = 0; i < count; ++i) {
      if (locales[i] != nullptr && locales[i]->country != nullptr && locales[i]->country[0] != '\0') {
        country = locales[i]->country;
        break;
      }
    }
    // SDL hands out the list and its strings as one block, so this single call frees everything.
    // The country was copied into a string of its own before that.
    SDL_free(locales);
  }
  return country;
}

}  // namespace

MenuContext::MenuContext(std::unique_ptr<MenuScene> scene) : scene_(std::move(scene)) {}

MenuContext::~MenuContext() = default;

Menus::Menus(std::unique_ptr<MenuScene> scene) : MenuContext(std::move(scene)) {}

Menus::~Menus() = default;

MenuButtons Menus::ScreenButtons(const MenuButtons& buttons, const MenuInput& input) {
  const bool escapePressed = input.escape && !previousEscape;
  // Stored on every screen, the main menu included, so that an Escape held while the screen
  // changes does not count as a new press on the next one. Held for three frames, it gives
  // escapePressed in the first alone.
  previousEscape = input.escape;
  MenuButtons copy = buttons;
  const MenuScreen screen = CurrentScreen();
  if (screen == MenuScreen::kMainMenu) {
    // Escape never leaves the main menu: that would end the game's menus
    // on a key that every other screen uses for "back".
    if (input.escape) {
      // While Escape is down this also drops a back that came from a pad in the same frame;
      // without Escape the flag passes through as given.
      copy.players[0].back = false;
    }
  } else if (screen != MenuScreen::kPaintShop && escapePressed) {
    copy.players[0].back = true;
  }
  return copy;
}

MenuAction Menus::Process(SceneRenderer& renderer, float seconds, const MenuButtons& buttons, bool twoControllers,
                        const MenuInput& input) {
  const MenuButtons copy = ScreenButtons(buttons, input);
  // Taken once, before anything runs: a SetScreen made inside a case changes which case the next
  // frame enters, not this one.
  const MenuScreen screen = CurrentScreen();
  // Cleared before the screen runs, or an action asked for in the last frame would be returned to
  // the loop a second time.
  SetAction(MenuAction::kNone);
  frameInput = input;
  frameSeconds = seconds;
  // Emptied at the start of a step rather than at its end, because the loop renders after Process
  // has returned: what the last step put here had to last until its frame was drawn.
  retiredModels.clear();

  switch (screen) {
    case MenuScreen::kMainMenu:
      mainMenu.Process(*this, renderer, seconds, copy, paintShop != nullptr);
      break;
    case MenuScreen::kPlayerCountSelect:
      playerCountScreen.Process(*this, renderer, seconds, copy, twoControllers);
      break;
    case MenuScreen::kTrackMenu:
      trackMenu.Process(*this, layer.get(), renderer, seconds, copy);
      break;
    case MenuScreen::kWeatherSelect:
      weatherScreen.Process(*this, renderer, seconds, copy);
      break;
    case MenuScreen::kCarSelect:
      // Unlike FallBackToMainMenu, this does not run the main menu in the same frame; it takes
      // over on the next step.
      if (!carSelect) {
        SetScreen(MenuScreen::kMainMenu);
        break;
      }
      carSelect->Process(*this, decalNotes.get(), renderer, seconds, copy);
      if (paintShopCar) {
        // The request is copied and cleared before it is acted on, so that it opens the paint shop
        // once and does not fire again when the player comes back to car select.
        const PaintShopCar car = *paintShopCar;
        paintShopCar.reset();
        if (paintShop) {
          OpenPaintShop(car.carNumber, car.directory);
        } else {
          SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The paint shop is not available; showing the main menu.");
          SetScreen(MenuScreen::kMainMenu);
        }
      }
      break;
    case MenuScreen::kResults:
      resultsScreen.Process(*this, renderer, seconds, copy);
      break;
    case MenuScreen::kDataLoadSave:
      ProcessDataLoadSave(renderer, seconds, copy);
      break;
    case MenuScreen::kOptions:
      options.Process(*this, layer.get(), renderer, seconds, copy);
      break;
    case MenuScreen::kControllerConfig:
      controllerScreen.Process(*this, renderer, seconds, copy);
      break;
    case MenuScreen::kPaintShop:
      // The paint shop reads the frame's own input; leaving it goes back to
      // car select.
      if (!paintShop) {
        FallBackToMainMenu(renderer, seconds, copy);
      } else if (paintShop->Process(renderer, seconds, input)) {
        SetScreen(MenuScreen::kCarSelect);
      }
      break;
    default:
      FallBackToMainMenu(renderer, seconds, copy);
      break;
  }
  return Action();
}

// Runs the main menu within the same step, so that the frame of a screen that cannot be shown
// still gets a menu drawn.
void Menus::FallBackToMainMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The %s screen (%d) cannot be shown; showing the main menu.",
              ScreenName(CurrentScreen()), static_cast<int>(CurrentScreen()));
  // Follows the log call, which reads the current screen to name the one that failed.
  SetScreen(MenuScreen::kMainMenu);
  mainMenu.Process(*this, renderer, seconds, buttons, paintShop != nullptr);
}

void Menus::ProcessDataLoadSave(SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  dataScreen.Process(*this, layer.get(), renderer, seconds, buttons);
}

// Without a paint shop nothing happens and the current screen stays. The car is set before the
// screen changes, so the paint shop's first step already has it.
void Menus::OpenPaintShop(uint32_t carNumber, const PackEntry& carDirectory) {
  if (!paintShop) return;
  paintShop->OpenOnCar(carNumber, carDirectory);
  SetScreen(MenuScreen::kPaintShop);
}

void Menus::OpenOptions() {
  ApplyVolumes();
  SetScreen(MenuScreen::kOptions);
}

// An attract demo's race start writes the engine's own levels into the
// mixer; the menus take their own back whenever they resume.
void Menus::ReturnToMainMenu() {
  ApplyVolumes();
  SetScreen(MenuScreen::kMainMenu);
}

bool MenuContext::SaveSettingsFile(const GameConfig& document) {
  // The result of the save goes back to the caller here. When the file may not be replaced, the
  // function returns true without writing, so that callers do not take it for a failed save, and
  // the warning is logged once per context rather than at every change.
  if (settingsMayOverwrite) return SaveIni(document, settingsPath);
  if (!unsavedSettingsWarned) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Settings changes are not saved: the settings file may not be replaced.");
    unsavedSettingsWarned = true;
  }
  return true;
}

int32_t Menus::PlayerCount() const { return CurrentScreen() == MenuScreen::kCarSelect ? playerCount : 1; }

// Gives an index into the car list, which need not equal the car number, since cars the list
// lacked are added later by number. The first match wins if a number occurs twice.
std::optional<size_t> MenuContext::CarPosition(int32_t carNumber) const {
  for (size_t i = 0; i < cars.size(); ++i) {
    if (cars[i].carNumber == carNumber) {
      return i;
    }
  }
  return std::nullopt;
}

PackEntry MenuContext::CarFolder(const MenuCar& car) const {
  // A car that brings an entry of its own keeps it; for the others the folder name is joined to
  // the menu assets.
  if (car.folder.Inside()) return car.folder;
  return menuAssets / car.directory;
}

PackEntry MenuContext::CarModel(const MenuCar& car) const {
  if (car.model.Inside() || car.modelPath.empty()) return car.model;
  // The model's place below the tree that holds the menu assets (a path
  // that leaves it names nothing there).
  const fs::path tree = menuAssetDirectory.parent_path().parent_path();
  // Both sides climb two levels: with the menu assets in tree/n64/base, a model at tree/cars/a.glb
  // becomes "cars/a.glb" below the entry for tree.
  return menuAssets.Folder().Folder() / car.modelPath.lexically_relative(tree);
}

// Empty both for a number that is not in the list and for a listed car without a model path.
std::optional<fs::path> MenuContext::CarPath(int32_t carNumber) const {
  const std::optional<size_t> position = CarPosition(carNumber);
  if (!position || cars[*position].modelPath.empty()) {
    return std::nullopt;
  }
  return cars[*position].modelPath;
}

bool Menus::WantsTextInput() const { return CurrentScreen() == MenuScreen::kPaintShop && paintShop && paintShop->IsTypingText(); }

TextStyle MenuContext::MenusTextStyle(int32_t size, int32_t align) const {
  TextStyle style = MenuTextStyle(size, align);
  if (textColours.set) textColours.ApplyTo(style);
  return style;
}

void MenuContext::EnterSeasonRace() {
  mode = kChampionship;
  // The season table was checked when it was read; the season record comes
  // from a note and is checked here before it indexes the table.
  if (season1.season < seasons.size() && season1.race < seasons[season1.season].raceCount) {
    // The race index was held against raceCount, which the table keeps between 1 and 4, so it also
    // stays inside the four-element races array.
    const SeasonRace& race = seasons[season1.season].races[season1.race];
    track = race.track;
    // After an odd number of completions the season swaps rows 0 to 4 with rows 5 to 9: row 2
    // becomes 7 and row 8 becomes 3. After an even number the table's row is used as it is.
    if (season1.completionCount % 2 != 0) {
      track = track < 5 ? track + 5 : track - 5;
    }
    weather = race.weather;
  } else {
    // The track and weather keep their earlier values in this case, and the track menu opens all
    // the same.
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The season record names season %d race %d, which the table lacks.",
                static_cast<int>(season1.season), static_cast<int>(season1.race));
  }
  playerCount = 1;
  SetScreen(MenuScreen::kTrackMenu);
  mainMenuReturn = MainMenuReturn::kChampionship;
}

void MenuContext::EnterTimeAttack() {
  mode = kTimeAttack;
  playerCount = 1;
  // Time attack fixes the weather row at 1, whatever was chosen before; the track is left alone.
  weather = 1;
  SetScreen(MenuScreen::kTrackMenu);
  mainMenuReturn = MainMenuReturn::kTimeAttack;
}

void Menus::FillRaceSetup(RaceSetup& setup) const {
  std::array<bool, 2> decalCarsLoaded{};
  // Without a car select both flags stay false. The base class's overload does the rest; its name
  // is spelled out because this method hides it.
  for (size_t p = 0; p < decalCarsLoaded.size(); ++p) {
    decalCarsLoaded[p] = carSelect && carSelect->HasDecalCar(static_cast<int32_t>(p));
  }
  MenuContext::FillRaceSetup(setup, decalCarsLoaded);
}

namespace {
// Every full-screen mode of every display and each display's desktop mode.
std::vector<std::pair<int32_t, int32_t>> DisplaySizes() {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  int displayCount = 0;
  SDL_DisplayID* displays = SDL_GetDisplays(&displayCount);
  for (int i = 0; displays != nullptr && i < displayCount; ++i) {
    int modeCount = 0;
    SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(displays[i], &modeCount);
    // SDL lists a mode for each refresh rate, so one size may be added several times, and the
    // desktop size once more. Whoever takes the list has to cope with repeats.
    for (int m = 0; modes != nullptr && m < modeCount; ++m) sizes.emplace_back(modes[m]->w, modes[m]->h);
    SDL_free(modes);
    // This mode belongs to SDL and is not freed, unlike the two arrays.
    if (const SDL_DisplayMode* desktop = SDL_GetDesktopDisplayMode(displays[i])) {
      sizes.emplace_back(desktop->w, desktop->h);
    }
  }
  SDL_free(displays);
  return sizes;
}
}  // namespace

std::unique_ptr<Menus> BuildMenus(SceneRenderer& renderer, const MenusSetup& setup) {
  const PackEntry& d = setup.menuAssets;
  // Every screen's pictures and models are read here, together: past the
  // budget the file that passes it is refused, as one past its own bound.
  DecodeBudget budget(setup.decodeBytes, "the menus");
  // The budget above is not named again: it counts for as long as it lives, so it has to be made
  // before this first read and last until the function ends.
  std::unique_ptr<MenuScene> scene = BuildMainMenuScene(renderer, d);
  if (!scene) {
    return nullptr;
  }
  static constexpr std::array<std::string_view, 7> kMainKeys = {"championship", "arcade",    "time-attack", "practice",
                                                                 "paint-shop",   "load-save", "options"};
  std::optional<std::vector<MenuItem>> mainItems = LoadMenuItems(*scene, renderer, d / "menu-items/main", kMainKeys);
  if (!mainItems) {
    return nullptr;
  }
  // Moving the owning pointer leaves the scene at its address, so the items loaded from it above
  // still refer to a live scene.
  auto menus = std::make_unique<Menus>(std::move(scene));
  menus->menuAssetDirectory = setup.menuAssetDirectory;
  menus->menuAssets = d;
  ReadMainMenuSettings(menus->mainMenu.settings, setup.packMetadata);
  menus->mainMenu.SetItems(std::move(*mainItems));

  std::string packName = setup.assetPack;
  // The name given for this run wins, then AssetPack under Game in the settings, then "default".
  if (packName.empty()) {
    packName = setup.settings != nullptr ? GetIniString(*setup.settings, "Game", "AssetPack").value_or("default")
                                         : "default";
  }
  const bool pcPack = packName == "hale";
  // The order matters: BuildTrackMenu fills the car list, AddPcOnlyCars adds the cars it lacks,
  // and only then is the car select built from the list.
  if (!menus->playerCountScreen.Load(menus->Scene(), renderer, d) || !BuildTrackMenu(*menus, renderer, d, pcPack)) {
    return nullptr;
  }
  AddPcOnlyCars(*menus, setup.cacheDirectory, setup.dataRoots, packName);
  if (!menus->weatherScreen.Load(menus->Scene(), renderer, d) || (menus->carSelect = BuildCarSelect(*menus, renderer, d)) == nullptr ||
      !menus->options.Load(menus->Scene(), renderer, d) ||
      !menus->controllerScreen.Build(menus->Scene(), renderer, d)) {
    return nullptr;
  }

  menus->cacheDirectory = setup.cacheDirectory;
  // The options note lives beside the settings file. A settings path with
  // no folder of its own (none given, or a bare name) names no folder at
  // all: its parent would be whatever folder the process was started in, so
  // the note then stays with the other notes.
  const fs::path settingsFolder = setup.settingsPath.is_absolute() ? setup.settingsPath.parent_path() : fs::path();
  // Settings at /cfg/game.ini put the note in /cfg/controller-pak; cfg/game.ini is not absolute
  // and hands over an empty path.
  menus->pak.emplace(
      MakeGameNoteStore(setup.dataDirectory, settingsFolder.empty() ? fs::path() : settingsFolder / "controller-pak"));
  menus->settings = setup.settings;
  menus->settingsPath = setup.settingsPath;
  menus->settingsMayOverwrite = setup.settingsMayOverwrite;
  LoadSavedNotes(*menus);

  // An empty document takes the place of absent settings, leaving the region and the country to
  // decide the unit.
  const GameConfig noSettings;
  const std::string country = PreferredCountry();
  menus->milesPerHour =
      ReadSpeedUnits(setup.settings != nullptr ? *setup.settings : noSettings, setup.region, country);
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using speed unit %s.", menus->milesPerHour ? "MPH" : "KPH");

  // The options model's rows follow the screen's own.
  menus->options.SetModel(setup.settings != nullptr
                              ? std::make_unique<OptionsMenu>(*setup.settings, setup.dataRoots, DisplaySizes())
                              : nullptr);
  LoadExtraTrackRecords(*menus);
  menus->carSelect->ReadSettings(*menus);

  menus->layer = std::make_unique<MenuLayer>();
  // Points into the menus object itself, which stays at its heap address when the owning pointer
  // is returned.
  menus->layer->textColours = &menus->textColours;
  if (setup.paintShop) {
    // The paint shop is handed the scene, the layer and the note store by reference, so all three
    // have to exist by now and outlive it.
    menus->paintShop = setup.paintShop(renderer, d, menus->Scene(), *menus->layer, *menus->pak,
                                       setup.cacheDirectory / "paint-shop");
  }
  if (!menus->paintShop) {
    // The menus go on without it: the track menu, options and data screens are then passed a null
    // layer, and car select a null decal dialog.
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot load paint shop.");
    // Its pictures were read into the layer, perhaps not all of them.
    menus->layer.reset();
  } else {
    menus->decalNotes = std::make_unique<DecalNoteDialog>(*menus->pak, menus->layer.get(), &menus->Scene());
  }
  return menus;
}

}  // namespace brackwind
