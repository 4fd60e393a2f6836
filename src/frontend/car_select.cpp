#include "frontend/car_select.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "decals/decal_car.h"
#include "render/scene_renderer.h"
#include "sdl/angles.h"
#include "sdl/controller_pad.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, kCarOptionListCount> kListKeys = {"handling", "transmission", "tires",
                                                                         "suspension", "decals"};
constexpr std::array<std::string_view, kCarOptionListCount> kRowTitles = {"Handling", "Transmission", "Tires",
                                                                          "Suspension", "Decals"};
constexpr std::array<std::string_view, 4> kOptionKeys = {"Handling", "Transmission", "Tires", "Suspension"};

std::string ReadTextFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

SeasonData& SeasonOf(Menus& menus, int32_t player) { return player == 0 ? menus.season1 : menus.season2; }

int32_t ListSize(const CarSelect& cs, size_t list) { return static_cast<int32_t>(cs.optionLists[list].size()); }

// The decals row offers the standard decals and the note; the custom
// decals only once they loaded, and the note only for paintable cars. At
// least one option is always offered, so the row never divides by zero.
int32_t DecalOptionCount(const Menus& menus, int32_t player, bool withCustom) {
  const CarSelect& cs = *menus.carSelect;
  int32_t count = ListSize(cs, kDecalsList) - (withCustom ? 0 : 1);
  if (!withCustom &&
      !IsPaintableCar(menus, static_cast<int32_t>(menus.carChoices[static_cast<size_t>(player)].chosenCar))) {
    count -= 1;
  }
  return std::max(count, 1);
}

// Puts the player on option row `row` (1 to 4) with the saved option.
void EnterOptionRow(Menus& menus, int32_t player, int32_t row) {
  CarSelectPlayer& pl = menus.carSelect->players[static_cast<size_t>(player)];
  const auto list = static_cast<size_t>(row - 1);
  pl.optionList = list;
  pl.optionCount = std::max(ListSize(*menus.carSelect, list), 1);
  pl.option = std::clamp(SeasonOf(menus, player).carOptions[list], 0, pl.optionCount - 1);
  pl.rowTitle = std::string(kRowTitles[list]);
}

void MakeReady(Menus& menus, int32_t player) {
  CarSelectPlayer& pl = menus.carSelect->players[static_cast<size_t>(player)];
  pl.optionList = kDecalsList;
  pl.optionCount = DecalOptionCount(menus, player, false);
  pl.option = 0;
  pl.previousOption = 0;
  pl.rowTitle = std::string(kRowTitles[kDecalsList]);
  pl.row = kRowReady;
}

}  // namespace

StagePaintKey MakeStagePaintKey(const std::array<uint8_t, 3>& colour, bool mirrorFinish) {
  return {{colour[0] >> 3, colour[1] >> 3, colour[2] >> 3, mirrorFinish ? 1 : 0}};
}

std::expected<CarSelectTables, std::string> ReadCarSelectTables(std::string_view menusText,
                                                                std::string_view stageText,
                                                                std::span<const MenuCar> cars) {
  CarSelectTables tables;
  try {
    const nlohmann::json menusJson = nlohmann::json::parse(menusText);
    const nlohmann::json& carSelect = menusJson.at("carSelect");
    tables.engineLayouts = carSelect.at("engineLayouts").get<std::vector<std::string>>();
    tables.driveTypes = carSelect.at("driveTypes").get<std::vector<std::string>>();
    for (size_t list = 0; list < kCarOptionListCount; ++list) {
      for (const nlohmann::json& entry :
           carSelect.at(std::string(kListKeys[list])).get_ref<const nlohmann::json::array_t&>()) {
        CarOptionEntry item;
        item.name = entry.at("name").get<std::string>();
        item.flags = static_cast<uint32_t>(entry.at("flags").get<int64_t>());
        const nlohmann::json& model = entry.at("model");
        if (!model.is_null()) item.model = model.get<std::string>();
        tables.optionLists[list].push_back(std::move(item));
      }
    }
    const nlohmann::json stage = nlohmann::json::parse(stageText);
    for (auto [key, mesh] : {std::pair{"choiceMarker", &tables.choiceMarker}, std::pair{"shadow", &tables.shadow}}) {
      auto read = ReadMenuMesh(stage.at(key));
      if (!read) return std::unexpected(std::string(key) + ": " + read.error());
      *mesh = std::move(*read);
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // Every car's texts are looked up by index when it is shown: check them
  // once here rather than on every frame.
  for (const MenuCar& car : cars) {
    if (car.engineLayout < 0 || static_cast<size_t>(car.engineLayout) >= tables.engineLayouts.size()) {
      return std::unexpected("car " + car.name + " has engine layout " + std::to_string(car.engineLayout) + " of " +
                             std::to_string(tables.engineLayouts.size()));
    }
    if (car.driveType < 0 || static_cast<size_t>(car.driveType) >= tables.driveTypes.size()) {
      return std::unexpected("car " + car.name + " has drive type " + std::to_string(car.driveType) + " of " +
                             std::to_string(tables.driveTypes.size()));
    }
  }
  return tables;
}

bool BuildCarSelect(Menus& menus, SceneRenderer& renderer, const fs::path& d) {
  std::expected<CarSelectTables, std::string> tables = [&]() -> std::expected<CarSelectTables, std::string> {
    try {
      return ReadCarSelectTables(ReadTextFile(d / "data" / "menus.json"), ReadTextFile(d / "data" / "car-stage.json"),
                                 menus.cars);
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  }();
  if (!tables) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid car-selection data %s: %s", d.string().c_str(),
                 tables.error().c_str());
    return false;
  }
  auto cs = std::make_unique<CarSelect>();
  cs->engineLayouts = std::move(tables->engineLayouts);
  cs->driveTypes = std::move(tables->driveTypes);
  cs->choiceMarker = std::move(tables->choiceMarker);
  cs->shadow = std::move(tables->shadow);
  for (size_t list = 0; list < kCarOptionListCount; ++list) {
    // An empty list or an option model that does not load: the loader has
    // said why, or there is nothing to show.
    if (tables->optionLists[list].empty()) return false;
    for (CarOptionEntry& entry : tables->optionLists[list]) {
      MenuItem item;
      item.name = std::move(entry.name);
      item.flags = entry.flags;
      if (entry.model) {
        item.model = menus.Scene().LoadModel(renderer, d / *entry.model);
        if (item.model == nullptr) return false;
      }
      cs->optionLists[list].push_back(std::move(item));
    }
  }
  for (StagePlayerModels& models : cs->stage) {
    models.cars.resize(menus.cars.size());
    models.keys.resize(menus.cars.size());
    models.overlays.resize(menus.cars.size());
  }
  for (size_t p = 0; p < 2; ++p) {
    menus.carChoices[p].colour = kDefaultCarColours[p];
    menus.carChoices[p].mirrorFinish = false;
  }
  for (size_t list = 0; list < 4; ++list) menus.carOptionLimits[list] = cs->optionLists[list].size();
  cs->reflection = LoadImage(renderer, d / "data" / "menu-reflection.png", true, true);
  if (!cs->reflection) return false;
  menus.carSelect = std::move(cs);
  return true;
}

void ReadCarSettings(Menus& menus) {
  if (menus.settings == nullptr || !menus.carSelect) return;
  const GameConfig& settings = *menus.settings;
  const auto carCount = static_cast<int32_t>(menus.cars.size());
  for (int32_t p = 0; p < 2; ++p) {
    const std::string section = "Player" + std::to_string(p + 1);
    Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(p)];
    const int32_t car = GetIniIndex(settings, section, "Car", carCount, static_cast<int32_t>(choice.chosenCar));
    choice.chosenCar = static_cast<size_t>(std::max(car, 0));
    menus.carSelect->players[static_cast<size_t>(p)].shownCar = static_cast<int32_t>(choice.chosenCar);
    choice.customDecals = GetIniBool(settings, section, "CustomDecals", false);
  }
  for (size_t i = 0; i < kOptionKeys.size(); ++i) {
    menus.season2.carOptions[i] = GetIniIndex(settings, "Player2", kOptionKeys[i],
                                              ListSize(*menus.carSelect, i), menus.season2.carOptions[i]);
  }
}

bool IsPaintableCar(const Menus& menus, int32_t position) {
  if (position < 0 || static_cast<size_t>(position) >= menus.cars.size()) return false;
  const int32_t number = menus.cars[static_cast<size_t>(position)].carNumber;
  return position < 9 || (number >= 9 && number <= 12);
}

bool IsCarSelectable(const Menus& menus, int32_t position) {
  if (position < 0 || static_cast<size_t>(position) >= menus.cars.size()) return false;
  const MenuCar& car = menus.cars[static_cast<size_t>(position)];
  if (menus.paintShopVisit) {
    if (!IsPaintableCar(menus, position)) return false;
  } else if (menus.mode == Menus::kChampionship) {
    if (!car.championshipCar || position >= 16 || (menus.season1.carUnlockMask & (1u << position)) == 0) return false;
  }
  return car.exists;
}

int32_t NextSelectableCar(const Menus& menus, int32_t from, int32_t step) {
  const auto n = static_cast<int32_t>(menus.cars.size());
  if (n == 0) return from;
  int32_t i = from;
  for (int32_t k = 1; k < n; ++k) {
    i = (i + step + n) % n;
    if (IsCarSelectable(menus, i)) return i;
  }
  return from;
}

std::optional<int32_t> FirstSelectableCar(const Menus& menus, int32_t from) {
  const auto n = static_cast<int32_t>(menus.cars.size());
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = ((from % n) + n + k) % n;
    if (IsCarSelectable(menus, i)) return i;
  }
  return std::nullopt;
}

bool StepStickTimer(int32_t& timer, float value, int32_t tickLength) {
  if (timer == 0) {
    if (value > 0.6f) {
      timer = 500;
      return true;
    }
    return false;
  }
  if (value < 0.3f) {
    timer = 0;
    return false;
  }
  bool fire = false;
  if (timer > 0) {
    timer -= tickLength;
    fire = timer <= 0;
  } else {
    timer += tickLength;
    fire = timer >= 0;
  }
  if (fire) timer = -200;
  return fire;
}

static fs::path ChosenCarDirectory(const Menus& menus, int32_t player) {
  const MenuCar& car = menus.cars[menus.carChoices[static_cast<size_t>(player)].chosenCar];
  return menus.menuAssetDirectory / car.directory;
}

bool LoadCustomDecals(Menus& menus, SceneRenderer& renderer, int32_t player) {
  if (!menus.paintShop || !menus.carSelect) return false;
  Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(player)];
  if (choice.chosenCar >= menus.cars.size() || !IsPaintableCar(menus, static_cast<int32_t>(choice.chosenCar))) {
    return false;
  }
  const fs::path path = ChosenCarDirectory(menus, player);
  std::optional<DecalCar>& decalCar = menus.carSelect->decalCars[static_cast<size_t>(player)];
  // The same car with its decals already written: only the paint and the
  // stage follow.
  if (decalCar && decalCar->Name() == path && choice.customPaintPath) {
    ColourFromDecalPalette(menus, player);
    RefreshPlayerCars(menus, renderer, player);
    return true;
  }
  decalCar = LoadDecalCar(path);
  if (decalCar && menus.LoadDecalsFromPak(*decalCar)) {
    ApplyCustomDecals(menus, renderer, player);
    return choice.customPaintPath.has_value();
  }
  decalCar.reset();
  return false;
}

void ApplyCustomDecals(Menus& menus, SceneRenderer& renderer, int32_t player) {
  if (!menus.carSelect) return;
  Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(player)];
  const std::optional<DecalCar>& decalCar = menus.carSelect->decalCars[static_cast<size_t>(player)];
  choice.customPaintPath.reset();
  if (decalCar) {
    choice.customPaintPath =
        SaveDecalCar(*decalCar, menus.cacheDirectory / "decals" / ("player" + std::to_string(player + 1)));
  }
  ColourFromDecalPalette(menus, player);
  LoadCustomDecalModel(menus, renderer, player);
  RefreshPlayerCars(menus, renderer, player);
}

void ColourFromDecalPalette(Menus& menus, int32_t player) {
  if (!menus.carSelect) return;
  const std::optional<DecalCar>& decalCar = menus.carSelect->decalCars[static_cast<size_t>(player)];
  if (!decalCar) return;
  const uint16_t c = decalCar->PaletteColor(2, 0);
  auto widen = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
  std::array<uint8_t, 3>& colour = menus.carChoices[static_cast<size_t>(player)].colour;
  colour[0] = widen((c >> 11) & 31u);
  colour[1] = widen((c >> 6) & 31u);
  colour[2] = widen((c >> 1) & 31u);
}

void ResetPlayerColour(Menus& menus, int32_t player) {
  Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(player & 1)];
  choice.colour = kDefaultCarColours[static_cast<size_t>(player & 1)];
  choice.mirrorFinish = false;
}

void SaveCarSettings(Menus& menus, int32_t player) {
  const Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(player)];
  if (player == 0 && !WriteOptionsNote(menus, 0)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot save options.");
  }
  if (menus.settings == nullptr) return;
  GameConfig& settings = *menus.settings;
  const GameConfig copy = settings;
  const std::string section = "Player" + std::to_string(player + 1);
  bool set = SetIniValue(settings, section, "Car", std::to_string(choice.chosenCar));
  set = SetIniValue(settings, section, "CustomDecals", choice.customDecals ? "1" : "0") && set;
  if (player == 1) {
    for (size_t i = 0; i < kOptionKeys.size(); ++i) {
      set = SetIniValue(settings, section, kOptionKeys[i], std::to_string(menus.season2.carOptions[i])) && set;
    }
  }
  // Like every other settings change of the menus: what could not be saved
  // is not kept either, so the file and the running game agree.
  if (!set || !menus.SaveSettingsFile(settings)) {
    settings = copy;
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s.", menus.settingsPath.filename().string().c_str());
  }
}

void ProcessCarPaintInput(Menus& menus, SceneRenderer& renderer, int32_t player, const PlayerMenuButtons& part,
                          bool up, bool down) {
  CarSelect& cs = *menus.carSelect;
  Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(player)];
  bool changed = false;
  if (part.cDown && (SeasonOf(menus, player).carUnlockMask & 0x8000u) != 0) {
    choice.mirrorFinish = !choice.mirrorFinish;
    changed = true;
  }
  const bool increase = up || (cs.tick && (part.held & pad_bits::kUp) != 0);
  const bool decrease = down || (cs.tick && (part.held & pad_bits::kDown) != 0);
  static constexpr std::array<uint16_t, 3> kColourButtons = {pad_bits::kCLeft, pad_bits::kCUp, pad_bits::kCRight};
  for (size_t i = 0; i < 3; ++i) {
    if ((part.held & kColourButtons[i]) == 0) continue;
    int32_t value = choice.colour[i];
    if (increase) value = value >= 252 ? 255 : value + 4;
    if (decrease) value = value < 4 ? 0 : value - 4;
    if (value != choice.colour[i]) {
      choice.colour[i] = static_cast<uint8_t>(value);
      changed = true;
    }
  }
  if (changed) RefreshPlayerCars(menus, renderer, player);
}

void ProcessCarSelectPlayer(Menus& menus, SceneRenderer& renderer, int32_t p, const PlayerMenuButtons& part) {
  CarSelect& cs = *menus.carSelect;
  CarSelectPlayer& pl = cs.players[static_cast<size_t>(p)];
  Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(p)];
  MenuScene& scene = menus.Scene();

  bool pulseUp = false;
  bool pulseDown = false;
  if (cs.tick) {
    const float v = std::clamp(static_cast<float>(part.stickY) / 70.0f, -1.0f, 1.0f);
    pulseUp = StepStickTimer(pl.stickUpTimer, v, cs.tickLength);
    pulseDown = StepStickTimer(pl.stickDownTimer, -v, cs.tickLength);
  }
  if (pl.row == kRowReady) {
    if (part.back) pl.row = kRowDecals;
    return;
  }
  if (pl.slide != 0.0f) return;

  if (pl.row == kRowCar) {
    int32_t moved = pl.shownCar;
    if (part.left) {
      moved = NextSelectableCar(menus, pl.shownCar, -1);
      if (moved != pl.shownCar) pl.slide = 1.0f;
    } else if (part.right) {
      moved = NextSelectableCar(menus, pl.shownCar, 1);
      if (moved != pl.shownCar) pl.slide = -1.0f;
    }
    if (moved != pl.shownCar) {
      pl.shownCar = moved;
      scene.PlayScrollSound();
      pl.slot ^= 2;
      LoadStageCar(menus, renderer, pl.slot, pl.shownCar);
    }
  }
  if (pl.row == kRowCar || pl.row == kRowDecals) {
    ProcessCarPaintInput(menus, renderer, p, part, pulseUp, pulseDown);
  }
  if (pl.row >= kRowHandling && pl.row <= kRowDecals && pl.optionCount > 0) {
    if (part.left) {
      pl.previousOption = pl.option;
      pl.option = (pl.option + pl.optionCount - 1) % pl.optionCount;
      pl.slide = 1.0f;
      scene.PlayScrollSound();
    } else if (part.right) {
      pl.previousOption = pl.option;
      pl.option = (pl.option + 1) % pl.optionCount;
      pl.slide = -1.0f;
      scene.PlayScrollSound();
    }
  }

  if (part.back) {
    if (pl.row == kRowCar) {
      cs.accepted = false;
      scene.StartLeave();
    } else {
      pl.row -= 1;
      if (pl.row >= kRowHandling && pl.row <= kRowSuspension) EnterOptionRow(menus, p, pl.row);
      pl.previousOption = pl.option;
    }
    scene.PlaySelectSound();
    return;
  }
  if (!part.select) return;

  const int32_t row = pl.row;
  SeasonData& season = SeasonOf(menus, p);
  bool soundPlayed = false;
  switch (row) {
    case kRowCar:
      choice.chosenCar = static_cast<size_t>(pl.shownCar);
      EnterOptionRow(menus, p, kRowHandling);
      break;
    case kRowHandling:
    case kRowTransmission:
    case kRowTires:
      season.carOptions[static_cast<size_t>(row - 1)] = pl.option;
      EnterOptionRow(menus, p, row + 1);
      break;
    case kRowSuspension:
      season.carOptions[3] = pl.option;
      pl.option = 0;
      pl.optionList = kDecalsList;
      pl.optionCount = DecalOptionCount(menus, p, false);
      pl.rowTitle = std::string(kRowTitles[kDecalsList]);
      pl.slot = p ^ 2;
      scene.PlaySelectSound();
      soundPlayed = true;
      LoadStageCar(menus, renderer, pl.slot, static_cast<int32_t>(choice.chosenCar));
      LoadStageCar(menus, renderer, pl.slot ^ 2, static_cast<int32_t>(choice.chosenCar));
      if (choice.customDecals && LoadCustomDecals(menus, renderer, p)) {
        pl.optionCount = DecalOptionCount(menus, p, true);
        pl.option = std::min(2, pl.optionCount - 1);
      } else {
        choice.customDecals = false;
      }
      break;
    case kRowDecals:
      if (pl.option == 1) {
        // The decal note: the car's decal data is read afresh and the paint
        // shop's dialog loads the note into it over the next frames. The row
        // stays; the dialog's outcome moves the choice.
        if (choice.chosenCar < menus.cars.size()) {
          std::optional<DecalCar>& decalCar = cs.decalCars[static_cast<size_t>(p)];
          decalCar = LoadDecalCar(ChosenCarDirectory(menus, p));
          if (decalCar && menus.paintShop) cs.dialogPlayer = p;
        }
        scene.PlaySelectSound();
        return;
      }
      choice.customDecals = pl.option == 2;
      break;
    default:
      return;
  }
  pl.previousOption = pl.option;
  if (part.start && !menus.paintShopVisit && row < kRowDecals) {
    choice.customDecals = choice.customDecals && LoadCustomDecals(menus, renderer, p);
  }
  if (part.start || menus.paintShopVisit) {
    MakeReady(menus, p);
  } else {
    pl.row += 1;
  }
  SaveCarSettings(menus, p);
  const int32_t players = std::clamp(menus.playerCount, 1, 2);
  bool allReady = true;
  for (int32_t q = 0; q < players; ++q) allReady = allReady && cs.players[static_cast<size_t>(q)].row == kRowReady;
  if (allReady) {
    cs.accepted = true;
    scene.StartLeave();
  }
  if (!soundPlayed) scene.PlaySelectSound();
}

void ProcessCarSelect(Menus& menus, SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  if (!menus.carSelect) {
    menus.SetScreen(Menus::kMainMenu);
    return;
  }
  CarSelect& cs = *menus.carSelect;
  MenuScene& scene = menus.Scene();
  const int32_t players = std::clamp(menus.playerCount, 1, 2);
  if (!cs.entered) {
    scene.StartEnter(true, true);
    cs.angles = {0.0f, 1.0f};
    cs.accepted = false;
    cs.dialogPlayer = -1;
    bool noCar = false;
    for (int32_t p = 0; p < players; ++p) {
      CarSelectPlayer& pl = cs.players[static_cast<size_t>(p)];
      Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(p)];
      pl.slot = p;
      pl.row = kRowCar;
      pl.slide = 0.0f;
      ResetPlayerColour(menus, p);
      if (menus.mode == Menus::kChampionship && !menus.paintShopVisit &&
          menus.season1.season < menus.seasons.size()) {
        if (const auto position = menus.CarPosition(menus.seasons[menus.season1.season].cars[0])) {
          choice.chosenCar = *position;
        }
      }
      // Bounded: a pack in which no car can be chosen must not hang here.
      const std::optional<int32_t> first = FirstSelectableCar(menus, static_cast<int32_t>(choice.chosenCar));
      if (!first) {
        noCar = true;
        break;
      }
      choice.chosenCar = static_cast<size_t>(*first);
      pl.shownCar = *first;
      LoadStageCar(menus, renderer, pl.slot, pl.shownCar);
    }
    cs.entered = true;
    for (CarSelectPlayer& pl : cs.players) {
      pl.option = 0;
      pl.optionList = 0;
      pl.optionCount = std::max(ListSize(cs, 0), 1);
      pl.rowTitle = std::string(kRowTitles[0]);
    }
    if (noCar) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No car of the list can be chosen; leaving the car select.");
      scene.StartLeave();
    }
  }

  scene.Update(seconds);
  scene.DrawBackground(renderer, {0, 0, 0}, {80, 0, 0});

  constexpr float kTick = 1.0f / 30.0f;
  cs.tickAccumulator += seconds;
  cs.tick = cs.tickAccumulator >= kTick;
  if (cs.tick) {
    cs.tickAccumulator = std::fmod(cs.tickAccumulator, kTick);
    const uint64_t n = cs.tickCounter++;
    cs.tickLength = static_cast<int32_t>(((n + 1) * 1000) / 30 - (n * 1000) / 30);
  }

  cs.angles[0] += seconds;
  cs.angles[1] += kTwoPi - seconds;
  for (int32_t p = 0; p < players; ++p) {
    float& angle = cs.angles[static_cast<size_t>(p)];
    while (angle > kTwoPi) angle -= kTwoPi;
    CarSelectPlayer& pl = cs.players[static_cast<size_t>(p)];
    if (pl.slide < 0.0f) pl.slide = std::min(pl.slide + 2.0f * seconds, 0.0f);
    if (pl.slide > 0.0f) pl.slide = std::max(pl.slide - 2.0f * seconds, 0.0f);
    if (pl.row == kRowReady && !menus.paintShopVisit) {
      pl.slot = menus.carChoices[static_cast<size_t>(p)].customDecals ? p : p ^ 2;
    } else if (pl.row == kRowDecals) {
      pl.slot = pl.option == 0 ? p ^ 2 : pl.option == 2 ? p : (pl.previousOption != 0 ? p ^ 2 : p);
    }
  }

  if (players == 1) {
    DrawPlayerStage(menus, renderer, 0, 45.0f, 240.0f, 8.0f);
  } else {
    DrawPlayerStage(menus, renderer, 0, 0.0f, 216.0f, 12.0f);
    DrawPlayerStage(menus, renderer, 1, 71.0f, 240.0f, 12.0f);
  }
  DrawMenuImage(renderer, scene.TitleBarTexture(), 22, 9, 280, 42);
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(scene.Font(), renderer, menus.paintShopVisit ? "%ryPaint car select" : "%ryCar Select", 160, 38,
           menus.MenusTextStyle(30, 1), projection.data());
  DrawCarSelectTexts(menus, renderer);
  scene.DrawSelectBackFooter(renderer);
  scene.DrawWipe(renderer);

  if (cs.dialogPlayer >= 0) {
    const int32_t p = cs.dialogPlayer;
    CarSelectPlayer& pl = cs.players[static_cast<size_t>(p)];
    std::optional<DecalCar>& decalCar = cs.decalCars[static_cast<size_t>(p)];
    if (!menus.paintShop || !decalCar) {
      cs.dialogPlayer = -1;
      return;
    }
    bool finished = false;
    const bool loaded = menus.RunDecalNoteDialog(renderer, seconds, *decalCar, finished);
    if (finished) {
      cs.dialogPlayer = -1;
      const int32_t size = ListSize(cs, kDecalsList);
      if (loaded) {
        pl.optionCount = std::max(size, 1);
        pl.previousOption = pl.option;
        pl.option = (pl.option + 1) % pl.optionCount;
        pl.slide = 1.0f;
        ApplyCustomDecals(menus, renderer, p);
      } else {
        pl.optionCount = std::max(size - 1, 1);
      }
    }
    return;
  }
  if (scene.IsLeaving()) {
    if (!scene.TransitionDone()) return;
    cs.entered = false;
    StopMenuSounds();
    if (cs.accepted && !menus.paintShopVisit) {
      menus.SetAction(MenuAction::kRace);
    } else if (menus.paintShopVisit && cs.accepted && menus.paintShop &&
               menus.carChoices[0].chosenCar < menus.cars.size()) {
      // The paint shop takes the car by its number, with the folder of its
      // assets; the list position is only car select's own.
      const MenuCar& car = menus.cars[menus.carChoices[0].chosenCar];
      menus.OpenPaintShop(static_cast<uint32_t>(car.carNumber), menus.menuAssetDirectory / car.directory);
    } else if (menus.paintShopVisit) {
      if (cs.accepted) {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The paint shop is not available; showing the main menu.");
      }
      menus.SetScreen(Menus::kMainMenu);
    } else if (menus.mode == Menus::kChampionship || menus.mode == Menus::kTimeAttack) {
      menus.skipSeasonPanel = true;
      menus.SetScreen(Menus::kTrackMenu);
    } else {
      menus.SetScreen(Menus::kWeatherSelect);
    }
    return;
  }
  for (int32_t p = 0; p < players; ++p) {
    ProcessCarSelectPlayer(menus, renderer, p, buttons.players[static_cast<size_t>(p)]);
  }
}

}  // namespace brackwind
