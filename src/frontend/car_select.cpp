#include "frontend/car_select.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sdl/refused_files.h"
#include "decals/decal_notes.h"
#include "frontend/race_flow.h"
#include "render/scene_renderer.h"
#include "sdl/angles.h"
#include "sdl/controller_pad.h"
#include "sdl/json_integer.h"
#include "sdl/pack_file.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, kCarOptionListCount> kListKeys = {"handling", "transmission", "tires",
                                                                         "suspension", "decals"};
constexpr std::array<std::string_view, kCarOptionListCount> kRowTitles = {"Handling", "Transmission", "Tires",
                                                                          "Suspension", "Decals"};
constexpr std::array<std::string_view, 4> kOptionKeys = {"Handling", "Transmission", "Tires", "Suspension"};

// The whole document through the pack read path; a refusal is thrown as
// "<document>: <reason>", as the tables' own errors are.
std::string ReadCarSelectFile(const PackEntry& entry) {
  auto bytes = ReadPackFile(entry, PackFileKind::kDocument);
  if (!bytes) throw std::runtime_error(entry.FileName() + ": " + bytes.error().reason);
  return std::string(bytes->begin(), bytes->end());
}

// JSON text of one of the documents, parsed under the read path's bound.
nlohmann::json ParseCarSelectDocument(std::string_view text) {
  auto parsed = ParsePackJson(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return std::move(*parsed);
}

SeasonData& CarSeasonOf(MenuContext& context, int32_t player) {
  return player == 0 ? context.season1 : context.season2;
}

// The option rows (handling to suspension) and the list each one walks.
bool IsOptionRow(CarSelectRow row) { return row >= CarSelectRow::kHandling && row <= CarSelectRow::kSuspension; }
size_t OptionListOf(CarSelectRow row) { return static_cast<size_t>(static_cast<int32_t>(row) - 1); }
CarSelectRow RowAfter(CarSelectRow row) { return static_cast<CarSelectRow>(static_cast<int32_t>(row) + 1); }
CarSelectRow RowBefore(CarSelectRow row) { return static_cast<CarSelectRow>(static_cast<int32_t>(row) - 1); }

PackEntry ChosenCarDirectory(const MenuContext& context, int32_t player) {
  const MenuCar& car = context.cars[context.carChoices[static_cast<size_t>(player)].chosenCar];
  return context.CarFolder(car);
}

}  // namespace

void CarSelectSceneEffects::StartEnter() { context_.Scene().StartEnter(true, true); }
void CarSelectSceneEffects::StartLeave() { context_.Scene().StartLeave(); }
void CarSelectSceneEffects::PlayScrollSound() { context_.Scene().PlayScrollSound(); }
void CarSelectSceneEffects::PlaySelectSound() { context_.Scene().PlaySelectSound(); }

bool CarSelectSceneEffects::LoadDecalNote(DecalCar& car) { return notes_ != nullptr && notes_->LoadDecals(car); }

void CarSelectSceneEffects::LoadStageCar(int32_t slot, int32_t position) {
  if (context_.stage) context_.stage->LoadCar(renderer_, slot, position);
}

void CarSelectSceneEffects::RefreshStage(int32_t player, int32_t slot, bool decalCarLoaded) {
  if (context_.stage) context_.stage->RefreshPlayerCars(renderer_, player, slot, decalCarLoaded);
}

void CarSelectSceneEffects::LoadCustomDecalModel(int32_t player, bool decalCarLoaded) {
  if (context_.stage) context_.stage->LoadCustomDecalModel(renderer_, player, decalCarLoaded);
}

std::expected<CarSelectTables, std::string> ReadCarSelectTables(std::string_view menusText,
                                                                std::string_view stageText,
                                                                std::span<const MenuCar> cars) {
  CarSelectTables tables;
  // The document being read, so that a message names the one at fault.
  std::string_view document = "menus.json";
  try {
    const nlohmann::json menusJson = ParseCarSelectDocument(menusText);
    const nlohmann::json& carSelect = menusJson.at("carSelect");
    tables.engineLayouts = carSelect.at("engineLayouts").get<std::vector<std::string>>();
    tables.driveTypes = carSelect.at("driveTypes").get<std::vector<std::string>>();
    for (size_t list = 0; list < kCarOptionListCount; ++list) {
      for (const nlohmann::json& entry :
           carSelect.at(std::string(kListKeys[list])).get_ref<const nlohmann::json::array_t&>()) {
        CarOptionEntry item;
        item.name = entry.at("name").get<std::string>();
        // A 32-bit flag word, written signed or unsigned.
        item.flags = static_cast<uint32_t>(JsonTruncatedInteger<int64_t>(entry.at("flags"), "flags", INT32_MIN, UINT32_MAX));
        const nlohmann::json& model = entry.at("model");
        if (!model.is_null()) {
          item.model = TablePathAt(entry, "model", "the car select's " + std::string(kListKeys[list]) +
                                                       " option \"" + item.name + "\"");
        }
        tables.optionLists[list].push_back(std::move(item));
      }
    }
    document = "car-stage.json";
    const nlohmann::json stage = ParseCarSelectDocument(stageText);
    for (auto [key, mesh] : {std::pair{"choiceMarker", &tables.choiceMarker}, std::pair{"shadow", &tables.shadow}}) {
      auto read = ReadMenuMesh(stage.at(key));
      if (!read) return std::unexpected(std::string(document) + ": " + key + ": " + read.error());
      *mesh = std::move(*read);
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(document) + ": " + error.what());
  }
  // Every car's texts are looked up by index when it is shown: check them
  // once here rather than on every frame. The cars and the lists both come
  // from menus.json, which the message names so that the file is noted.
  for (const MenuCar& car : cars) {
    if (car.engineLayout < 0 || static_cast<size_t>(car.engineLayout) >= tables.engineLayouts.size()) {
      return std::unexpected("menus.json: car " + car.name + " has engine layout " + std::to_string(car.engineLayout) +
                             " of " + std::to_string(tables.engineLayouts.size()));
    }
    if (car.driveType < 0 || static_cast<size_t>(car.driveType) >= tables.driveTypes.size()) {
      return std::unexpected("menus.json: car " + car.name + " has drive type " + std::to_string(car.driveType) +
                             " of " + std::to_string(tables.driveTypes.size()));
    }
  }
  return tables;
}

std::unique_ptr<CarSelectScreen> BuildCarSelect(MenuContext& context, SceneRenderer& renderer, const PackEntry& d) {
  std::expected<CarSelectTables, std::string> tables = [&]() -> std::expected<CarSelectTables, std::string> {
    try {
      return ReadCarSelectTables(ReadCarSelectFile(d / "data/menus.json"), ReadCarSelectFile(d / "data/car-stage.json"),
                                 context.cars);
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  }();
  if (!tables) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid car-selection data in %s: %s", (d / "data").Name().c_str(),
                 tables.error().c_str());
    // The message begins with the document at fault.
    for (const std::string document : {"menus.json", "car-stage.json"}) {
      if (tables.error().starts_with(document + ": ")) {
        NoteRefusedEntry(d / "data" / document, std::string_view(tables.error()).substr(document.size() + 2));
      }
    }
    return nullptr;
  }
  CarSelectScreen::OptionLists optionLists;
  for (size_t list = 0; list < kCarOptionListCount; ++list) {
    // An empty list or an option model that does not load: the loader has
    // said why, or there is nothing to show.
    if (tables->optionLists[list].empty()) {
      NoteRefusedEntry(d / "data/menus.json", "an option list of the car select is empty");
      return nullptr;
    }
    for (CarOptionEntry& entry : tables->optionLists[list]) {
      MenuItem item;
      item.name = std::move(entry.name);
      item.flags = entry.flags;
      if (entry.model) {
        item.model = context.Scene().LoadModel(renderer, d / *entry.model);
        if (item.model == nullptr) return nullptr;
      }
      optionLists[list].push_back(std::move(item));
    }
  }
  for (size_t p = 0; p < 2; ++p) {
    context.carChoices[p].colour = kDefaultCarColours[p];
    context.carChoices[p].mirrorFinish = false;
  }
  for (size_t list = 0; list < 4; ++list) context.carOptionLimits[list] = optionLists[list].size();
  std::unique_ptr<GpuTexture> reflection = LoadImage(renderer, d / "data/menu-reflection.png", true, true);
  if (!reflection) return nullptr;
  context.stage = std::make_unique<CarStage>(context, std::move(tables->choiceMarker), std::move(tables->shadow),
                                             std::move(reflection));
  return std::make_unique<CarSelectScreen>(std::move(tables->engineLayouts), std::move(tables->driveTypes),
                                           std::move(optionLists));
}

CarSelectScreen::CarSelectScreen(std::vector<std::string> engineLayouts, std::vector<std::string> driveTypes,
                                 OptionLists optionLists)
    : engineLayouts_(std::move(engineLayouts)),
      driveTypes_(std::move(driveTypes)),
      optionLists_(std::move(optionLists)) {}

void CarSelectScreen::ReadSettings(MenuContext& context) {
  if (context.settings == nullptr) return;
  const GameConfig& settings = *context.settings;
  const auto carCount = static_cast<int32_t>(context.cars.size());
  for (int32_t p = 0; p < 2; ++p) {
    const std::string section = "Player" + std::to_string(p + 1);
    MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(p)];
    const int32_t car = GetIniIndex(settings, section, "Car", carCount, static_cast<int32_t>(choice.chosenCar));
    choice.chosenCar = static_cast<size_t>(std::max(car, 0));
    players_[static_cast<size_t>(p)].shownCar = static_cast<int32_t>(choice.chosenCar);
    choice.customDecals = GetIniBool(settings, section, "CustomDecals", false);
  }
  for (size_t i = 0; i < kOptionKeys.size(); ++i) {
    context.season2.carOptions[i] = GetIniIndex(settings, "Player2", kOptionKeys[i],
                                                static_cast<int32_t>(optionLists_[i].size()),
                                                context.season2.carOptions[i]);
  }
}

// A car the paint shop can open: a cartridge car whose folder holds the
// converted model that the paint shop edits. A place in the list says
// nothing: with fewer cartridge cars, the PC game's cars (which have no
// such model) move up into the first places.
bool IsPaintableCar(const MenuContext& context, int32_t position) {
  if (position < 0 || static_cast<size_t>(position) >= context.cars.size()) return false;
  const MenuCar& car = context.cars[static_cast<size_t>(position)];
  return ModelFileExists(context.CarFolder(car) / "model.gltf");
}

bool IsCarSelectable(const MenuContext& context, int32_t position) {
  if (position < 0 || static_cast<size_t>(position) >= context.cars.size()) return false;
  const MenuCar& car = context.cars[static_cast<size_t>(position)];
  if (context.paintShopVisit) {
    if (!IsPaintableCar(context, position)) return false;
  } else if (context.mode == MenuContext::kChampionship) {
    if (!car.championshipCar || position >= 16 || (context.season1.carUnlockMask & (1u << position)) == 0) {
      return false;
    }
  }
  return car.exists;
}

int32_t NextSelectableCar(const MenuContext& context, int32_t from, int32_t step) {
  const auto n = static_cast<int32_t>(context.cars.size());
  if (n == 0) return from;
  int32_t i = from;
  for (int32_t k = 1; k < n; ++k) {
    i = (i + step + n) % n;
    if (IsCarSelectable(context, i)) return i;
  }
  return from;
}

std::optional<int32_t> FirstSelectableCar(const MenuContext& context, int32_t from) {
  const auto n = static_cast<int32_t>(context.cars.size());
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = ((from % n) + n + k) % n;
    if (IsCarSelectable(context, i)) return i;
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

// The decals row offers the standard decals and the note; the custom
// decals only once they loaded, and the note only for paintable cars. At
// least one option is always offered, so the row never divides by zero.
int32_t CarSelectScreen::DecalOptionCount(const MenuContext& context, int32_t player, bool withCustom) const {
  int32_t count = static_cast<int32_t>(optionLists_[kDecalsList].size()) - (withCustom ? 0 : 1);
  if (!withCustom &&
      !IsPaintableCar(context, static_cast<int32_t>(context.carChoices[static_cast<size_t>(player)].chosenCar))) {
    count -= 1;
  }
  return std::max(count, 1);
}

// Puts the player on an option row (handling to suspension) with the saved
// option.
void CarSelectScreen::EnterOptionRow(const MenuContext& context, int32_t player, CarSelectRow row) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(player)];
  const size_t list = OptionListOf(row);
  const SeasonData& season = player == 0 ? context.season1 : context.season2;
  pl.optionList = list;
  pl.optionCount = std::max(static_cast<int32_t>(optionLists_[list].size()), 1);
  pl.option = std::clamp(season.carOptions[list], 0, pl.optionCount - 1);
  pl.rowTitle = std::string(kRowTitles[list]);
}

// The decals list on its first option, with or without the custom decals.
void CarSelectScreen::EnterDecalsRow(const MenuContext& context, int32_t player, bool withCustom) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(player)];
  pl.optionList = kDecalsList;
  pl.optionCount = DecalOptionCount(context, player, withCustom);
  pl.option = 0;
  pl.rowTitle = std::string(kRowTitles[kDecalsList]);
}

void CarSelectScreen::MakeReady(const MenuContext& context, int32_t player) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(player)];
  EnterDecalsRow(context, player, false);
  pl.previousOption = 0;
  pl.row = CarSelectRow::kReady;
}

// The stage shows a player's custom decals from the decals row on.
void CarSelectScreen::ShowStageDecals(MenuContext& context, int32_t player) const {
  if (context.stage) {
    context.stage->ShowCustomDecals(player, players_[static_cast<size_t>(player)].row >= CarSelectRow::kDecals);
  }
}

bool CarSelectScreen::LoadCustomDecals(MenuContext& context, CarSelectEffects& effects, int32_t player) {
  if (!effects.DecalNotesAvailable()) return false;
  MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(player)];
  if (choice.chosenCar >= context.cars.size() || !IsPaintableCar(context, static_cast<int32_t>(choice.chosenCar))) {
    return false;
  }
  const PackEntry path = ChosenCarDirectory(context, player);
  std::optional<DecalCar>& decalCar = decalCars_[static_cast<size_t>(player)];
  // The same car with its decals already written: only the paint and the
  // stage follow.
  if (decalCar && decalCar->Name() == path && choice.customPaintPath) {
    ColourFromDecalPalette(context, player);
    effects.RefreshStage(player, players_[static_cast<size_t>(player)].slot, true);
    return true;
  }
  decalCar = LoadDecalCar(path);
  if (decalCar && effects.LoadDecalNote(*decalCar)) {
    ApplyCustomDecals(context, effects, player);
    return choice.customPaintPath.has_value();
  }
  decalCar.reset();
  return false;
}

// Writes the player's decal car into cache/decals/playerN and shows it on
// the stage; the paint takes the decals' body colour.
void CarSelectScreen::ApplyCustomDecals(MenuContext& context, CarSelectEffects& effects, int32_t player) {
  MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(player)];
  const std::optional<DecalCar>& decalCar = decalCars_[static_cast<size_t>(player)];
  choice.customPaintPath.reset();
  if (decalCar) {
    choice.customPaintPath =
        SaveDecalCar(*decalCar, context.cacheDirectory / "decals" / ("player" + std::to_string(player + 1)));
  }
  ColourFromDecalPalette(context, player);
  effects.LoadCustomDecalModel(player, decalCar.has_value());
  effects.RefreshStage(player, players_[static_cast<size_t>(player)].slot, decalCar.has_value());
}

// The player's paint from colour 0 of the decal car's body palette.
void CarSelectScreen::ColourFromDecalPalette(MenuContext& context, int32_t player) const {
  const std::optional<DecalCar>& decalCar = decalCars_[static_cast<size_t>(player)];
  if (!decalCar) return;
  const uint16_t c = decalCar->PaletteColor(2, 0);
  auto widen = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
  std::array<uint8_t, 3>& colour = context.carChoices[static_cast<size_t>(player)].colour;
  colour[0] = widen((c >> 11) & 31u);
  colour[1] = widen((c >> 6) & 31u);
  colour[2] = widen((c >> 1) & 31u);
}

void CarSelectScreen::SaveSettings(MenuContext& context, int32_t player) const {
  const MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(player)];
  if (player == 0) {
    // The player is told on the screen as well; the store's log line names
    // the note and the cause.
    context.optionsSaveFailed = !WriteOptionsNote(context, 0);
    if (context.optionsSaveFailed) SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot save options.");
  }
  if (context.settings == nullptr) return;
  GameConfig& settings = *context.settings;
  const GameConfig copy = settings;
  const std::string section = "Player" + std::to_string(player + 1);
  bool set = SetIniValue(settings, section, "Car", std::to_string(choice.chosenCar));
  set = SetIniValue(settings, section, "CustomDecals", choice.customDecals ? "1" : "0") && set;
  if (player == 1) {
    for (size_t i = 0; i < kOptionKeys.size(); ++i) {
      set = SetIniValue(settings, section, kOptionKeys[i], std::to_string(context.season2.carOptions[i])) && set;
    }
  }
  // Like every other settings change of the menus: what could not be saved
  // is not kept either, so the file and the running game agree.
  if (!set || !context.SaveSettingsFile(settings)) {
    settings = copy;
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s.", context.settingsPath.filename().string().c_str());
  }
}

void CarSelectScreen::StepPaint(MenuContext& context, int32_t player, const PlayerMenuButtons& part, bool up,
                                bool down, CarSelectEffects& effects) {
  MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(player)];
  bool changed = false;
  if (part.cDown && (CarSeasonOf(context, player).carUnlockMask & 0x8000u) != 0) {
    choice.mirrorFinish = !choice.mirrorFinish;
    changed = true;
  }
  const bool increase = up || (tick_ && (part.held & pad_bits::kUp) != 0);
  const bool decrease = down || (tick_ && (part.held & pad_bits::kDown) != 0);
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
  if (changed) {
    effects.RefreshStage(player, players_[static_cast<size_t>(player)].slot,
                         decalCars_[static_cast<size_t>(player)].has_value());
  }
}

void CarSelectScreen::StepPlayer(MenuContext& context, int32_t p, const PlayerMenuButtons& part,
                                 CarSelectEffects& effects) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(p)];

  bool pulseUp = false;
  bool pulseDown = false;
  if (tick_) {
    const float v = std::clamp(static_cast<float>(part.stickY) / 70.0f, -1.0f, 1.0f);
    pulseUp = StepStickTimer(pl.stickUpTimer, v, tickLength_);
    pulseDown = StepStickTimer(pl.stickDownTimer, -v, tickLength_);
  }
  if (pl.row == CarSelectRow::kReady) {
    if (part.back) pl.row = CarSelectRow::kDecals;
    return;
  }
  if (pl.slide != 0.0f) return;

  if (pl.row == CarSelectRow::kCar) ScrollCars(context, p, part, effects);
  if (pl.row == CarSelectRow::kCar || pl.row == CarSelectRow::kDecals) {
    StepPaint(context, p, part, pulseUp, pulseDown, effects);
  }
  if (pl.row >= CarSelectRow::kHandling && pl.row <= CarSelectRow::kDecals && pl.optionCount > 0) {
    ScrollOptions(p, part, effects);
  }

  if (part.back) {
    StepBack(context, p, effects);
    return;
  }
  if (!part.select) return;

  const CarSelectRow row = pl.row;
  bool soundPlayed = false;
  if (!TakeRowChoice(context, p, effects, soundPlayed)) return;
  MoveOnFromChoice(context, p, part, row, effects);
  if (!soundPlayed) effects.PlaySelectSound();
}

void CarSelectScreen::ScrollCars(const MenuContext& context, int32_t p, const PlayerMenuButtons& part,
                                 CarSelectEffects& effects) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
  int32_t moved = pl.shownCar;
  if (part.left) {
    moved = NextSelectableCar(context, pl.shownCar, -1);
    if (moved != pl.shownCar) pl.slide = 1.0f;
  } else if (part.right) {
    moved = NextSelectableCar(context, pl.shownCar, 1);
    if (moved != pl.shownCar) pl.slide = -1.0f;
  }
  if (moved != pl.shownCar) {
    pl.shownCar = moved;
    effects.PlayScrollSound();
    pl.slot ^= 2;
    effects.LoadStageCar(pl.slot, pl.shownCar);
  }
}

void CarSelectScreen::ScrollOptions(int32_t p, const PlayerMenuButtons& part, CarSelectEffects& effects) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
  if (part.left) {
    pl.previousOption = pl.option;
    pl.option = (pl.option + pl.optionCount - 1) % pl.optionCount;
    pl.slide = 1.0f;
    effects.PlayScrollSound();
  } else if (part.right) {
    pl.previousOption = pl.option;
    pl.option = (pl.option + 1) % pl.optionCount;
    pl.slide = -1.0f;
    effects.PlayScrollSound();
  }
}

void CarSelectScreen::StepBack(const MenuContext& context, int32_t p, CarSelectEffects& effects) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
  if (pl.row == CarSelectRow::kCar) {
    accepted_ = false;
    leaveAsked_ = true;
    effects.StartLeave();
  } else {
    pl.row = RowBefore(pl.row);
    if (IsOptionRow(pl.row)) EnterOptionRow(context, p, pl.row);
    pl.previousOption = pl.option;
  }
  effects.PlaySelectSound();
}

bool CarSelectScreen::TakeRowChoice(MenuContext& context, int32_t p, CarSelectEffects& effects, bool& soundPlayed) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
  MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(p)];
  const CarSelectRow row = pl.row;
  SeasonData& season = CarSeasonOf(context, p);
  switch (row) {
    case CarSelectRow::kCar:
      choice.chosenCar = static_cast<size_t>(pl.shownCar);
      EnterOptionRow(context, p, CarSelectRow::kHandling);
      break;
    case CarSelectRow::kHandling:
    case CarSelectRow::kTransmission:
    case CarSelectRow::kTires:
      season.carOptions[OptionListOf(row)] = pl.option;
      EnterOptionRow(context, p, RowAfter(row));
      break;
    case CarSelectRow::kSuspension:
      season.carOptions[OptionListOf(row)] = pl.option;
      EnterDecalsRow(context, p, false);
      pl.slot = p ^ 2;
      effects.PlaySelectSound();
      soundPlayed = true;
      effects.LoadStageCar(pl.slot, static_cast<int32_t>(choice.chosenCar));
      effects.LoadStageCar(pl.slot ^ 2, static_cast<int32_t>(choice.chosenCar));
      if (choice.customDecals && LoadCustomDecals(context, effects, p)) {
        pl.optionCount = DecalOptionCount(context, p, true);
        pl.option = std::min(2, pl.optionCount - 1);
      } else {
        choice.customDecals = false;
      }
      break;
    case CarSelectRow::kDecals:
      if (pl.option == 1) {
        // The decal note: the car's decal data is read afresh and the
        // dialog loads the note into it over the next frames. The row
        // stays; the dialog's outcome moves the choice.
        if (choice.chosenCar < context.cars.size()) {
          std::optional<DecalCar>& decalCar = decalCars_[static_cast<size_t>(p)];
          decalCar = LoadDecalCar(ChosenCarDirectory(context, p));
          if (decalCar && effects.DecalNotesAvailable()) {
            dialogPlayer_ = p;
            dialogAsked_ = true;
          }
        }
        effects.PlaySelectSound();
        return false;
      }
      choice.customDecals = pl.option == 2;
      break;
    case CarSelectRow::kReady:
      return false;
  }
  return true;
}

void CarSelectScreen::MoveOnFromChoice(MenuContext& context, int32_t p, const PlayerMenuButtons& part,
                                       CarSelectRow chosenRow, CarSelectEffects& effects) {
  CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
  MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(p)];
  pl.previousOption = pl.option;
  if (part.start && !context.paintShopVisit && chosenRow < CarSelectRow::kDecals) {
    choice.customDecals = choice.customDecals && LoadCustomDecals(context, effects, p);
  }
  if (part.start || context.paintShopVisit) {
    MakeReady(context, p);
  } else {
    pl.row = RowAfter(pl.row);
  }
  SaveSettings(context, p);
  const int32_t players = std::clamp(context.playerCount, 1, 2);
  bool allReady = true;
  for (int32_t q = 0; q < players; ++q) {
    allReady = allReady && players_[static_cast<size_t>(q)].row == CarSelectRow::kReady;
  }
  if (allReady) {
    accepted_ = true;
    leaveAsked_ = true;
    effects.StartLeave();
  }
}

void CarSelectScreen::Enter(MenuContext& context, CarSelectEffects& effects) {
  const int32_t players = std::clamp(context.playerCount, 1, 2);
  effects.StartEnter();
  if (context.stage) context.stage->angles = {0.0f, 1.0f};
  accepted_ = false;
  leaveAsked_ = false;
  dialogAsked_ = false;
  bool noCar = false;
  for (int32_t p = 0; p < players; ++p) {
    CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
    MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(p)];
    pl.slot = p;
    pl.row = CarSelectRow::kCar;
    pl.slide = 0.0f;
    ResetPlayerColour(context, p);
    if (context.mode == MenuContext::kChampionship && !context.paintShopVisit &&
        context.season1.season < context.seasons.size()) {
      if (const auto position = context.CarPosition(context.seasons[context.season1.season].cars[0])) {
        choice.chosenCar = *position;
      }
    }
    // Bounded: a pack in which no car can be chosen must not hang here.
    const std::optional<int32_t> first = FirstSelectableCar(context, static_cast<int32_t>(choice.chosenCar));
    if (!first) {
      noCar = true;
      break;
    }
    choice.chosenCar = static_cast<size_t>(*first);
    pl.shownCar = *first;
    effects.LoadStageCar(pl.slot, pl.shownCar);
  }
  state_ = CarSelectState::kChoosing;
  for (CarSelectPlayer& pl : players_) {
    pl.option = 0;
    pl.optionList = 0;
    pl.optionCount = std::max(static_cast<int32_t>(optionLists_[0].size()), 1);
    pl.rowTitle = std::string(kRowTitles[0]);
  }
  for (int32_t p = 0; p < players; ++p) ShowStageDecals(context, p);
  if (noCar) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No car of the list can be chosen; leaving the car select.");
    leaveAsked_ = true;
    effects.StartLeave();
    state_ = CarSelectState::kLeaving;
  }
}

void CarSelectScreen::Advance(const MenuContext& context, float seconds) {
  constexpr float kTick = 1.0f / 30.0f;
  tickAccumulator_ += seconds;
  tick_ = tickAccumulator_ >= kTick;
  if (tick_) {
    tickAccumulator_ = std::fmod(tickAccumulator_, kTick);
    const uint64_t n = tickCounter_++;
    tickLength_ = static_cast<int32_t>(((n + 1) * 1000) / 30 - (n * 1000) / 30);
  }
  const int32_t players = std::clamp(context.playerCount, 1, 2);
  for (int32_t p = 0; p < players; ++p) {
    CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
    if (pl.slide < 0.0f) pl.slide = std::min(pl.slide + 2.0f * seconds, 0.0f);
    if (pl.slide > 0.0f) pl.slide = std::max(pl.slide - 2.0f * seconds, 0.0f);
    if (pl.row == CarSelectRow::kReady && !context.paintShopVisit) {
      pl.slot = context.carChoices[static_cast<size_t>(p)].customDecals ? p : p ^ 2;
    } else if (pl.row == CarSelectRow::kDecals) {
      pl.slot = pl.option == 0 ? p ^ 2 : pl.option == 2 ? p : (pl.previousOption != 0 ? p ^ 2 : p);
    }
  }
}

CarSelectState CarSelectScreen::Step(MenuContext& context, const MenuButtons& buttons, CarSelectEffects& effects) {
  const int32_t players = std::clamp(context.playerCount, 1, 2);
  for (int32_t p = 0; p < players; ++p) {
    StepPlayer(context, p, buttons.players[static_cast<size_t>(p)], effects);
    ShowStageDecals(context, p);
  }
  // A dialog asked for in the same step as a leave runs first.
  if (dialogAsked_) {
    dialogAsked_ = false;
    state_ = CarSelectState::kDecalNote;
  } else if (leaveAsked_) {
    state_ = CarSelectState::kLeaving;
  }
  return state_;
}

void CarSelectScreen::FinishDecalNote(MenuContext& context, bool loaded, CarSelectEffects& effects) {
  const int32_t p = dialogPlayer_;
  CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
  const auto size = static_cast<int32_t>(optionLists_[kDecalsList].size());
  state_ = leaveAsked_ ? CarSelectState::kLeaving : CarSelectState::kChoosing;
  if (loaded) {
    pl.optionCount = std::max(size, 1);
    pl.previousOption = pl.option;
    pl.option = (pl.option + 1) % pl.optionCount;
    pl.slide = 1.0f;
    ApplyCustomDecals(context, effects, p);
  } else {
    pl.optionCount = std::max(size - 1, 1);
  }
}

void CarSelectScreen::Leave(MenuContext& context) {
  state_ = CarSelectState::kLeft;
  if (accepted_ && !context.paintShopVisit) {
    context.SetAction(MenuAction::kRace);
  } else if (context.paintShopVisit && accepted_ && context.carChoices[0].chosenCar < context.cars.size()) {
    // The paint shop takes the car by its number, with the folder of its
    // assets; the list position is only the car select's own.
    const MenuCar& car = context.cars[context.carChoices[0].chosenCar];
    context.paintShopCar = MenuContext::PaintShopCar{static_cast<uint32_t>(car.carNumber),
                                                     context.CarFolder(car)};
    context.SetScreen(MenuScreen::kPaintShop);
  } else if (context.paintShopVisit) {
    if (accepted_) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The paint shop is not available; showing the main menu.");
    }
    context.SetScreen(MenuScreen::kMainMenu);
  } else if (context.mode == MenuContext::kChampionship || context.mode == MenuContext::kTimeAttack) {
    context.skipSeasonPanel = true;
    context.SetScreen(MenuScreen::kTrackMenu);
  } else {
    context.SetScreen(MenuScreen::kWeatherSelect);
  }
}

void CarSelectScreen::Process(MenuContext& context, DecalNoteDialog* notes, SceneRenderer& renderer, float seconds,
                              const MenuButtons& buttons) {
  if (!context.stage) {
    context.SetScreen(MenuScreen::kMainMenu);
    return;
  }
  CarSelectSceneEffects effects(context, renderer, notes);
  MenuScene& scene = context.Scene();
  if (state_ == CarSelectState::kLeft) Enter(context, effects);

  scene.Update(seconds);
  scene.DrawBackground(renderer, {0, 0, 0}, {80, 0, 0});
  Advance(context, seconds);
  // The turntables turn opposite ways, player 1's from angle 0, player 2's
  // from 1.
  std::array<float, 2>& angles = context.stage->angles;
  angles[0] += seconds;
  angles[1] += kTwoPi - seconds;
  for (int32_t p = 0; p < std::clamp(context.playerCount, 1, 2); ++p) {
    float& angle = angles[static_cast<size_t>(p)];
    while (angle > kTwoPi) angle -= kTwoPi;
  }
  Draw(context, renderer);

  switch (state_) {
    case CarSelectState::kDecalNote: {
      std::optional<DecalCar>& decalCar = decalCars_[static_cast<size_t>(dialogPlayer_)];
      if (notes == nullptr || !decalCar) {
        state_ = leaveAsked_ ? CarSelectState::kLeaving : CarSelectState::kChoosing;
        return;
      }
      bool finished = false;
      const bool loaded = notes->Process(renderer, seconds, context.frameInput, *decalCar, finished);
      if (finished) FinishDecalNote(context, loaded, effects);
      return;
    }
    case CarSelectState::kLeaving:
      if (!scene.TransitionDone()) return;
      StopMenuSounds();
      Leave(context);
      return;
    case CarSelectState::kLeft:
    case CarSelectState::kChoosing:
      Step(context, buttons, effects);
      return;
  }
}

}  // namespace brackwind
