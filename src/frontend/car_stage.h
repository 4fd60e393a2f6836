#pragma once
// The car stage: each player's cars loaded with the player's paint and
// drawn turning on a floor disc with the choice marker, a shadow and the
// reflection. The car select turns it, and the results screen and the
// season panel show the chosen cars on it. A stage car is reloaded only
// when its paint key changes.
//
// Two slots per player: slot p is the front of player p's turntable and
// slot p ^ 2 the one that slides in behind it; a slot's car belongs to
// player slot & 1.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menuscene/menu_scene.h"
#include "render/gpu_texture.h"
#include "render/model_draw.h"
#include "render/scene_model.h"

namespace brackwind {

class MenuContext;
class SceneRenderer;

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

// The default paint of players 1 and 2.
inline constexpr std::array<std::array<uint8_t, 3>, 2> kDefaultCarColours = {{{0, 127, 0}, {255, 175, 0}}};
// Gives the player's car the default paint, without the mirror finish.
void ResetPlayerColour(MenuContext& context, int32_t player);

// The parts of a car model the stage draws; the mirror finish leaves out
// the textured body.
std::function<bool(const std::string&)> StagePartsOf(bool mirrorFinish);
std::vector<FlatVertex> MeshToFlatTriangles(const StageMesh& mesh);

// One player's stage models, one entry per car position.
struct StagePlayerModels {
  std::vector<std::unique_ptr<SceneModel>> cars;
  std::vector<std::optional<StagePaintKey>> keys;
  std::vector<std::unique_ptr<SceneModel>> overlays;
  std::unique_ptr<SceneModel> customDecal;
  StagePaintKey customDecalKey;
};

// What one player's turntable shows: the car of `slot`, or an option model
// in its place, sliding in from the side while `slide` is not zero (the one
// it replaces, of slot ^ 2, sliding out); the choice marker until ready.
struct TurntableView {
  int32_t slot = 0;
  float slide = 0.0f;
  SceneModel* option = nullptr;
  SceneModel* previousOption = nullptr;
  bool ready = false;
};

class CarStage {
 public:
  // Borrows the context for its car list, the players' paint and the
  // retired models; the context owns the stage.
  CarStage(MenuContext& context, StageMesh choiceMarker, StageMesh shadow, std::unique_ptr<GpuTexture> reflection);
  CarStage(const CarStage&) = delete;
  CarStage& operator=(const CarStage&) = delete;

  // Puts the car at list position `position` in `slot`, loading it with
  // the slot's player's paint unless it was loaded with that paint already.
  void LoadCar(SceneRenderer& renderer, int32_t slot, int32_t position);
  // Reloads the player's two slots after a paint change (only the cars that
  // were loaded before), and the custom decals when their paint changed.
  void RefreshPlayerCars(SceneRenderer& renderer, int32_t player, int32_t slot, bool decalCarLoaded);
  // The player's chosen car with the custom decals written for it (none
  // without a decal car or a custom paint path).
  void LoadCustomDecalModel(SceneRenderer& renderer, int32_t player, bool decalCarLoaded);
  // Whether the player's front slot shows the custom decals (once loaded)
  // in place of the plain car: from the decals row on.
  void ShowCustomDecals(int32_t player, bool shown) { customDecalsShown_[static_cast<size_t>(player & 1)] = shown; }

  // The floor disc, and the choice marker unless the player is ready.
  void DrawFloor(SceneRenderer& renderer, const Matrix4& viewProjection, bool ready) const;
  // The car of `slot` at (x, y) turned by `angle`, with its shadow, the
  // reflection and the mirror finish's overlay.
  void DrawCar(SceneRenderer& renderer, const Matrix4& viewProjection, const Float3& camera, int32_t slot, float x,
               float y, float angle, const ClipRect& clip) const;
  // A whole turntable in the band from `top` of `height` (320x240 units).
  void DrawTurntable(SceneRenderer& renderer, const TurntableView& view, float top, float height,
                     float slideDistance) const;

  // The turntables' angles, player 1's and player 2's.
  std::array<float, 2> angles{};
  // Set by tests: sees every stage model load (path, options).
  std::function<void(const PackEntry&, const ModelOptions&)> loadWatcher;

  const StagePlayerModels& Models(int32_t player) const { return models_[static_cast<size_t>(player & 1)]; }
  // The car position last put in `slot` (0 before any).
  int32_t SlotCar(int32_t slot) const { return slotCars_[static_cast<size_t>(slot & 3)]; }

 private:
  void Retire(std::unique_ptr<SceneModel>& model);
  std::unique_ptr<SceneModel> LoadWatched(SceneRenderer& renderer, const PackEntry& entry,
                                          const ModelOptions& options);
  void DrawItem(SceneRenderer& renderer, SceneModel* model, int32_t slot, float x, float y,
                const Matrix4& viewProjection, const Float3& camera, const ClipRect& clip) const;

  MenuContext& context_;
  StageMesh choiceMarker_;
  StageMesh shadow_;
  std::unique_ptr<GpuTexture> reflection_;
  std::array<StagePlayerModels, 2> models_;
  std::array<int32_t, 4> slotCars_{};
  std::array<bool, 2> customDecalsShown_{};
};

}  // namespace brackwind
