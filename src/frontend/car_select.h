#pragma once
// The car select (screen 4) and its car stage: each player turns a stage of
// cars, confirms one, walks through the option rows (handling,
// transmission, tires, suspension, decals) and becomes ready; the C buttons
// re-colour the paint and C-down switches the mirror finish once it has
// been won. The stage half keeps each player's car models, loaded with the
// player's paint, and reloads one only when its paint key changes. The
// results screen and the season panel draw their cars with the same stage.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/menu_data.h"
#include "menuscene/choice_list.h"
#include "menuscene/menu_scene.h"
#include "decals/decal_car.h"
#include "render/gpu_texture.h"
#include "render/scene_model.h"
#include "sdl/menu_input.h"

namespace brackwind {

class Menus;
class SceneRenderer;

enum CarSelectRow : int32_t {
  kRowCar = 0,
  kRowHandling = 1,
  kRowTransmission = 2,
  kRowTires = 3,
  kRowSuspension = 4,
  kRowDecals = 5,
  kRowReady = 6,
};

// The option lists, in row order: handling, transmission, tires, suspension,
// decals.
inline constexpr size_t kCarOptionListCount = 5;
inline constexpr size_t kDecalsList = 4;

// A stage mesh: the same shape (and the same index checks) as the choice
// marker.
using StageMesh = ChoiceMarker;

// What a stage car was loaded with: the colour bytes in steps of 8 and the
// mirror finish, so that small colour changes load nothing.
struct StagePaintKey {
  std::array<int32_t, 4> values{};
  bool operator==(const StagePaintKey&) const = default;
};
StagePaintKey MakeStagePaintKey(const std::array<uint8_t, 3>& colour, bool mirrorFinish);

// One player's place on the car select. The chosen car, its colour, the
// mirror finish and the decal choice live in Menus::carChoices, which the
// race set-up reads.
struct CarSelectPlayer {
  int32_t row = kRowCar;
  int32_t option = 0;
  int32_t previousOption = 0;
  int32_t optionCount = 0;
  size_t optionList = 0;  // index into CarSelect::optionLists
  std::string rowTitle;
  float slide = 0.0f;
  int32_t slot = 0;
  int32_t shownCar = 0;
  int32_t stickUpTimer = 0;
  int32_t stickDownTimer = 0;
};

// One player's stage models, one entry per car position.
struct StagePlayerModels {
  std::vector<std::unique_ptr<SceneModel>> cars;
  std::vector<std::optional<StagePaintKey>> keys;
  std::vector<std::unique_ptr<SceneModel>> overlays;
  std::unique_ptr<SceneModel> customDecal;
  StagePaintKey customDecalKey;
};

struct CarSelect {
  std::vector<std::string> engineLayouts;
  std::vector<std::string> driveTypes;
  std::array<std::vector<MenuItem>, kCarOptionListCount> optionLists;
  StageMesh choiceMarker;
  StageMesh shadow;
  std::unique_ptr<GpuTexture> reflection;

  std::array<CarSelectPlayer, 2> players{};
  bool entered = false;
  bool accepted = false;
  int32_t dialogPlayer = -1;
  std::array<float, 2> angles{};
  float tickAccumulator = 0.0f;
  bool tick = false;
  uint64_t tickCounter = 0;
  int32_t tickLength = 0;

  std::array<StagePlayerModels, 2> stage;
  std::array<int32_t, 4> slotCars{};
  // Each player's car with the decals of the note, once loaded: what the
  // custom decals of the stage and the race are written from.
  std::array<std::optional<DecalCar>, 2> decalCars;
  // Set by tests: sees every stage model load (path, options).
  std::function<void(const std::filesystem::path&, const ModelOptions&)> loadWatcher;
};

// The default paint of players 1 and 2.
inline constexpr std::array<std::array<uint8_t, 3>, 2> kDefaultCarColours = {{{0, 127, 0}, {255, 175, 0}}};

// The car select's tables as read from the pack, before any model loads.
struct CarOptionEntry {
  std::string name;
  uint32_t flags = 0;
  std::optional<std::string> model;  // relative to the menu asset directory
};
struct CarSelectTables {
  std::vector<std::string> engineLayouts;
  std::vector<std::string> driveTypes;
  std::array<std::vector<CarOptionEntry>, kCarOptionListCount> optionLists;
  StageMesh choiceMarker;
  StageMesh shadow;
};
// Reads data/menus.json's "carSelect" and data/car-stage.json's meshes from
// their texts and checks every index the car list and the meshes will take
// from them; the reason when something is malformed or out of range.
std::expected<CarSelectTables, std::string> ReadCarSelectTables(std::string_view menusText,
                                                                std::string_view stageText,
                                                                std::span<const MenuCar> cars);

// Reads the car select's tables (data/menus.json "carSelect", the stage
// meshes of data/car-stage.json, the reflection picture) and checks every
// index that the car list and the meshes take from the pack. False (having
// logged why) when anything is missing, malformed or out of range.
bool BuildCarSelect(Menus& menus, SceneRenderer& renderer, const std::filesystem::path& menuAssetDirectory);
// The players' saved car choices and player 2's options.
void ReadCarSettings(Menus& menus);

void ProcessCarSelect(Menus& menus, SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
void ProcessCarSelectPlayer(Menus& menus, SceneRenderer& renderer, int32_t player, const PlayerMenuButtons& part);
void ProcessCarPaintInput(Menus& menus, SceneRenderer& renderer, int32_t player, const PlayerMenuButtons& part,
                          bool up, bool down);
bool IsCarSelectable(const Menus& menus, int32_t position);
bool IsPaintableCar(const Menus& menus, int32_t position);
// The next selectable car from `from` in steps of `step` (+1 or -1), at most
// once round the list; `from` itself when no other car is selectable.
int32_t NextSelectableCar(const Menus& menus, int32_t from, int32_t step);
// The first selectable car from `from` on (from itself when it is); nothing
// when no car of the list is selectable.
std::optional<int32_t> FirstSelectableCar(const Menus& menus, int32_t from);
// Writes the player's choices into the settings (restored, with an error,
// when the file cannot be written) and player 1's options into the note.
void SaveCarSettings(Menus& menus, int32_t player);
void ResetPlayerColour(Menus& menus, int32_t player);
// The custom decals of the player's chosen car: its note loaded into the
// player's decal car (kept while the car stays the same), written into the
// cache as an image overlay for the stage and the race. False without a
// paint shop, for a car that cannot be painted, or without a note.
bool LoadCustomDecals(Menus& menus, SceneRenderer& renderer, int32_t player);
// Writes the player's decal car into cache/decals/playerN and shows it on
// the stage; the paint takes the decals' body colour.
void ApplyCustomDecals(Menus& menus, SceneRenderer& renderer, int32_t player);
// The player's paint from colour 0 of the decal car's body palette.
void ColourFromDecalPalette(Menus& menus, int32_t player);

// One step of a stick repeat timer; true when it fires.
bool StepStickTimer(int32_t& timer, float value, int32_t tickLength);

// The stage (car_stage.cpp).
std::function<bool(const std::string&)> StagePartsOf(bool mirrorFinish);
void LoadStageCar(Menus& menus, SceneRenderer& renderer, int32_t slot, int32_t position);
void RefreshPlayerCars(Menus& menus, SceneRenderer& renderer, int32_t player);
// The player's chosen car with the custom decals written for it (none
// without a custom paint path).
void LoadCustomDecalModel(Menus& menus, SceneRenderer& renderer, int32_t player);
void DrawPlayerStage(Menus& menus, SceneRenderer& renderer, int32_t player, float top, float height,
                     float slideDistance);
void DrawStageFloor(Menus& menus, SceneRenderer& renderer, const Matrix4& viewProjection, bool ready);
void DrawStageCar(Menus& menus, SceneRenderer& renderer, const Matrix4& viewProjection, const Float3& camera,
                  int32_t slot, float x, float y, float angle, const ClipRect& clip);
std::vector<FlatVertex> MeshToFlatTriangles(const StageMesh& mesh);
void DrawCarSelectTexts(Menus& menus, SceneRenderer& renderer);
std::string CarSelectStatusText(const Menus& menus, int32_t player, std::string_view readyText);
void DrawStatBar(SceneRenderer& renderer, int32_t x, int32_t y, int32_t width, int32_t height, float fraction);
void FillMenuRect(SceneRenderer& renderer, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  const std::array<uint8_t, 4>& colour);

}  // namespace brackwind
