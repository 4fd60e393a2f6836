// The turning 3-D preview of the car being painted: orientation towards
// the current slot, the painted model rebuilt from an image overlay at a
// bounded rate, and its draw into the lower-left viewport.
#include <array>
#include <cmath>

#include "paintshop/decal_preview.h"
#include "paintshop/paint_shop.h"
#include "render/gpu_window.h"
#include "render/menu_scene_view.h"
#include "render/model_draw.h"
#include "render/scene_model.h"
#include "render/scene_renderer.h"

namespace brackwind {

namespace {

Float3 Add(const Float3& a, const Float3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Float3 Sub(const Float3& a, const Float3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Float3 Scale(const Float3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }

Float3 SlotUp(int slotNumber) { return Normalize3(slotNumber == 5 ? Float3{5.0f, 5.0f, 1.5f} : Float3{0.0f, 0.0f, 1.0f}); }

float& At(Matrix4& m, int r, int c) { return m[static_cast<size_t>(c * 4 + r)]; }

// Rebuilds wait at least this many ticks after one was tried.
constexpr int32_t kRebuildTicks = 8;

}  // namespace

// Here, where the preview model's type is complete.
DecalPreview::DecalPreview() = default;
DecalPreview::~DecalPreview() = default;

bool IsPreviewNode(const std::string& name) {
  static constexpr std::array<std::string_view, 7> kNodes = {"lod0-nearDetail", "lod0-textured", "lod0-paint",
                                                            "lod0-wheel0",     "lod0-wheel1",   "lod0-wheel2",
                                                            "lod0-wheel3"};
  return std::find(kNodes.begin(), kNodes.end(), name) != kNodes.end();
}

std::array<float, 16> MakePreviewCamera(float aspect, const std::array<float, 3>& eye,
                                        const std::array<float, 4>& viewport, const RendererSettings& settings) {
  const Float3 forward = Normalize3({-eye[0], -eye[1], -eye[2]});
  const Float3 side = Normalize3(Cross3(forward, {0.0f, 0.0f, 1.0f}));
  const Float3 up = Cross3(side, forward);
  Matrix4 view{};
  for (int c = 0; c < 3; ++c) {
    At(view, 0, c) = side[static_cast<size_t>(c)];
    At(view, 1, c) = up[static_cast<size_t>(c)];
    At(view, 2, c) = -forward[static_cast<size_t>(c)];
  }
  At(view, 0, 3) = -Dot3(side, eye);
  At(view, 1, 3) = -Dot3(up, eye);
  At(view, 2, 3) = Dot3(forward, eye);
  At(view, 3, 3) = 1.0f;

  const float cot = 1.0f / std::tan(0.21816617f);
  const float nearPlane = 2.4f;
  const float farPlane = settings.freeCamera ? 320.0f : 80.0f;
  Matrix4 p{};
  At(p, 0, 0) = cot / 1.6f;
  At(p, 1, 1) = cot;
  At(p, 2, 2) = farPlane / (nearPlane - farPlane);
  At(p, 2, 3) = nearPlane * farPlane / (nearPlane - farPlane);
  At(p, 3, 2) = -1.0f;

  const Matrix4 fit = FitToRect320x240(aspect, viewport[0], viewport[1], viewport[2], viewport[3]);
  const Matrix4 camera = MultiplyMatrix4(fit, MultiplyMatrix4(p, view));
  return settings.freeCamera ? MultiplyMatrix4(settings.view, camera) : camera;
}

void DecalPreview::Reset(uint32_t carNumber) {
  model.reset();
  loadFailed = false;
  rebuildDelay = 0;
  forward = {0, 1, 0};
  up = {0, 0, 1};
  right = {-1, 0, 0};
  offset = {0, 0, 0};
  const float d = carNumber == 10 ? 7.3f : 6.5f;
  cameraPosition = {d, d, 2.0f};
}

void DecalPreview::Orient(const Slots& slots, bool& slotChanged, uint16_t& step) {
  const auto direction = [&slots](int s) {
    const auto& d = (*slots.directions)[static_cast<size_t>(std::clamp(s, 0, 9))];
    return Normalize3({d[0], d[1], d[2]});
  };
  if (slots.extra) {
    forward = {0.0f, 1.0f, 0.0f};
    up = {0.0f, 0.0f, 1.0f};
    slotChanged = false;
  } else if (slotChanged) {
    Float3 from = direction(slots.previousSlot);
    Float3 to = direction(slots.slot);
    if (slots.tick) ++step;
    if (Dot3(from, to) < -0.9f) {
      // Nearly opposite: swing round the side rather than through the middle.
      const Float3 side = {-from[1], from[0], 0.0f};
      if (step <= 7) {
        to = Add(to, side);
      } else {
        from = Add(from, side);
      }
    }
    const float t = static_cast<float>(step) / 16.0f;
    forward = Normalize3(Add(from, Scale(Sub(to, from), t)));
    const Float3 upFrom = SlotUp(slots.previousSlot), upTo = SlotUp(slots.slot);
    up = Normalize3(Add(upFrom, Scale(Sub(upTo, upFrom), t)));
    if (step >= 16) {
      step = 0;
      slotChanged = false;
    }
  } else {
    forward = direction(slots.slot);
  }
  right = Normalize3(Cross3(up, forward));
  up = Cross3(forward, right);
  offset = Scale(up, -0.65f);
}

bool DecalPreview::RebuildIfDue(const DecalCar* car, const PackEntry& carDirectory, bool tick,
                                bool& modelDirty, SceneRenderer* renderer) {
  if (tick && rebuildDelay > 0) --rebuildDelay;
  // Only a change is rebuilt (opening the car counts as one): a failed
  // save waits for the next edit, and a model that failed to load is not
  // loaded again until the car is opened again, so neither repeats its
  // error in the log while the editor stays open. The overlay itself
  // keeps following the edits.
  if (!car || rebuildDelay > 0 || !modelDirty) return false;
  modelDirty = false;
  rebuildDelay = kRebuildTicks;
  std::optional<std::filesystem::path> overlay = save ? save(*car, directory) : SaveDecalCar(*car, directory, false);
  if (!overlay || loadFailed) return true;
  std::unique_ptr<SceneModel> loaded;
  if (load) {
    loaded = load(*overlay);
  } else if (renderer != nullptr) {
    ModelOptions options;
    // The painted copy this preview wrote into its own folder, read as a
    // pack's file is.
    options.imageOverride = PackTreeRoot(overlay->parent_path()) / overlay->filename();
    options.nodeFilter = IsPreviewNode;
    loaded = LoadModel(*renderer, carDirectory / "model.gltf", options);
  }
  if (loaded) {
    model = std::move(loaded);
  } else {
    loadFailed = true;
  }
  return true;
}

void DecalPreview::Render(SceneRenderer& renderer, uint32_t carNumber) const {
  if (!model) return;
  const float y = carNumber == 1 ? 117.0f : carNumber == 10 ? 122.0f : 114.0f;
  const std::array<float, 4> viewport = {0.0f, y, 156.0f, 117.0f};
  const GpuWindow& window = renderer.Window();
  const auto width = static_cast<float>(std::max<uint32_t>(window.frameWidth(), 1));
  const auto height = static_cast<float>(std::max<uint32_t>(window.frameHeight(), 1));
  const Matrix4 camera = MakePreviewCamera(width / height, cameraPosition, viewport, renderer.Settings());
  Matrix4 basis{};
  for (int r = 0; r < 3; ++r) {
    At(basis, r, 0) = forward[static_cast<size_t>(r)];
    At(basis, r, 1) = right[static_cast<size_t>(r)];
    At(basis, r, 2) = up[static_cast<size_t>(r)];
    At(basis, r, 3) = offset[static_cast<size_t>(r)];
  }
  At(basis, 3, 3) = 1.0f;
  const Matrix4 placement = MultiplyMatrix4(basis, RotationX(1.5707964f));
  const DecalProjection projection = MakeDecalProjection(reflection.get(), {cameraPosition[0], cameraPosition[1]});
  const std::array<int32_t, 4> pixels = ScaleRect320x240(width, height, viewport[0], viewport[1], viewport[2], viewport[3]);
  // The viewport's own depth clear is not in the renderer's draw record yet;
  // the preview's rectangle is clipped.
  const ClipRect clip{pixels[0], pixels[1], pixels[2], pixels[3], true};
  QueueModelWithDecal(renderer, *model, placement.data(), camera.data(), DefaultLightBlock(), projection, clip);
}

// Here, where the preview's model type is complete.
PaintShop::PaintShop() = default;
PaintShop::~PaintShop() = default;

void PaintShop::UpdatePreviewOrientation() {
  preview.Orient({&viewDirections, slot, previousSlot, car && car->IsExtra(), tick}, slotChanged, previewStep);
}

bool PaintShop::RebuildPreviewIfDue() {
  return preview.RebuildIfDue(car ? &*car : nullptr, carDirectory, tick, modelDirty, layer->renderer);
}

void PaintShop::RenderDecalPreview3D() {
  UpdatePreviewOrientation();
  RebuildPreviewIfDue();
  if (!preview.model || layer->renderer == nullptr) return;
  // The preview draws over the 2-D layer queued so far.
  layer->FlushQuads();
  preview.Render(*layer->renderer, carNumber);
}

}  // namespace brackwind
