#pragma once
// The paint shop's turning 3-D preview of the car being painted: its
// orientation towards the editor's view slot, the painted model rebuilt
// from an image overlay at a bounded rate, and its draw into the
// lower-left viewport. The editor owns what the preview follows (the car,
// the slots, the tick and the step counter it shares with the dashed
// outlines) and hands it in each frame.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "decals/decal_car.h"
#include "render/gpu_texture.h"

namespace brackwind {

class SceneModel;
class SceneRenderer;

class DecalPreview {
 public:
  DecalPreview();
  ~DecalPreview();
  DecalPreview(const DecalPreview&) = delete;
  DecalPreview& operator=(const DecalPreview&) = delete;

  // What one orientation step reads of the editor.
  struct Slots {
    const std::array<std::array<float, 3>, 10>* directions = nullptr;
    int32_t slot = 0;
    int32_t previousSlot = 0;
    bool extra = false;  // the extra pictures face the front, whatever the slot
    bool tick = false;
  };

  // A car just opened, by its number: no model, facing the front, the
  // camera at the car's distance.
  void Reset(uint32_t carNumber);
  // The orientation step: forward, up, right and offset for this frame. A
  // slot change swings over 16 ticks of `step`, then clears `slotChanged`.
  void Orient(const Slots& slots, bool& slotChanged, uint16_t& step);
  // Rebuilds the model when there is a car, it changed (`modelDirty`) and
  // the last try is eight ticks old; true when a rebuild was tried. The
  // car's model is read from `carDirectory`.
  bool RebuildIfDue(const DecalCar* car, const PackEntry& carDirectory, bool tick, bool& modelDirty,
                    SceneRenderer* renderer);
  // Queues the model into the lower-left viewport of the car `carNumber`.
  void Render(SceneRenderer& renderer, uint32_t carNumber) const;

  // The painted copy of the car is written here.
  std::filesystem::path directory;
  std::array<float, 3> cameraPosition{6.5f, 6.5f, 2.0f};
  std::array<float, 3> forward{0, 1, 0}, up{0, 0, 1}, right{1, 0, 0}, offset{};
  int32_t rebuildDelay = 0;
  // The car's model did not load with the overlay: not tried again until
  // the car is opened again.
  bool loadFailed = false;
  std::unique_ptr<SceneModel> model;
  std::unique_ptr<GpuTexture> reflection;
  // A seam: by default SaveDecalCar into `directory`, then the car's model
  // with that overlay and only its top-detail nodes.
  std::function<std::optional<std::filesystem::path>(const DecalCar&, const std::filesystem::path&)> save;
  std::function<std::unique_ptr<SceneModel>(const std::filesystem::path& overlay)> load;
};

}  // namespace brackwind
