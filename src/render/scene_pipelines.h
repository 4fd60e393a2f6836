#pragma once
// Pipeline keys and the per-draw state that queued draws capture.
#include <SDL3/SDL.h>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>

#include "render/scene_shaders.h"

namespace brackwind {

class VertexDisplacement;

// Everything that tells two scene pipelines apart. Ordered field by field.
struct PipelineKey {
  uint8_t blend = 0;
  uint8_t doubleSided = 0;
  int32_t depthMode = 0;  // 0 none, 1 test, 2 test and write, 3 test with bias
  uint8_t additive = 0;
  uint8_t frontFaceClockwise = 0;
  uint8_t additiveColour = 0;
  uint8_t alphaToCoverage = 0;
  // The shader variants; a draw's own are derived from its blocks when it
  // is drawn (SceneDrawContext::Draw), whatever the caller put here.
  VertexVariant vertex;
  FragmentVariant fragment;
  auto operator<=>(const PipelineKey&) const = default;
};

struct PipelineKeyCompare {
  bool operator()(const PipelineKey& a, const PipelineKey& b) const { return a < b; }
};

// The key of a flat or quad-slot draw.
PipelineKey FlatPipelineKey(bool dithered, bool depthTest);

// What the GPU pipeline of `key` is made of; `depthFormat` is used only when
// `withDepth`.
struct PipelineTargets {
  SDL_GPUSampleCount sampleCount = SDL_GPU_SAMPLECOUNT_1;
  SDL_GPUTextureFormat depthFormat = SDL_GPU_TEXTUREFORMAT_D16_UNORM;
  bool withDepth = true;
};
SDL_GPUGraphicsPipeline* CreateScenePipeline(SDL_GPUDevice* device, SDL_GPUShader* vertexShader,
                                             SDL_GPUShader* fragmentShader, const PipelineKey& key,
                                             const PipelineTargets& targets);

// The multisample count for an anti-aliasing limit: the first of 8, 4, 2
// not above `limit` that `supported` accepts, else 1.
int ChooseSampleCount(int limit, const std::function<bool(int)>& supported);
SDL_GPUSampleCount ToSdlSampleCount(int samples);

struct DrawViewport {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool enabled = false;
};

struct FogSettings {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float scale = 0.0f;
  bool enabled = false;
};

// The state values a queued draw copies when it is queued.
struct CapturedDrawState {
  DrawViewport viewport;
  // Enabled: the draw is also cut to this rectangle of the target (a clip
  // of its own is intersected with it).
  DrawViewport clip;
  FogSettings fog;
  uint32_t hiddenNodeMask = 0;
  bool additiveDraw = false;
  bool immediateTranslucency = false;
  bool mirrored = false;
  std::array<int32_t, 8> damageStages{};
  std::shared_ptr<VertexDisplacement> displacement;
};

// Maps an instance index to its 16-float matrix, or null.
using InstanceTransforms = std::function<const float*(int32_t)>;

// The free camera's view relative to the normal camera.
struct RendererSettings {
  std::array<float, 16> view{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool freeCamera = false;
};

}  // namespace brackwind
