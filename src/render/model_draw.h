#pragma once
// Queued draws of scene models: matrices, lights, morph poses, node
// selections with projected shadows, projected decals and reflection
// overlays. At render time a draw walks its model's nodes and draws every
// primitive with the console's combiner state: opaque primitives in pass 0,
// translucent ones in pass 1.
//
// Indices that come from a document or a caller (textures, samplers,
// images, node groups, morph targets) are checked before the GPU sees them:
// an out-of-range one falls back to white, the default sampler or no
// morphing, never to a read outside a buffer.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/scene_model.h"
#include "render/scene_renderer.h"

namespace brackwind {

struct LightBlock {
  std::array<float, 3> direction{0, 0, 1};  // towards the light
  std::array<float, 3> ambient{1, 1, 1};
  std::array<float, 3> directional{0, 0, 0};
  std::array<std::array<float, 3>, 4> alternativeAmbient{};
  std::array<float, 3> alternativeDirectional{0, 0, 0};
};

// The light block of draws that bring none.
LightBlock DefaultLightBlock();
// The node's lights: alternative ambient (flags AND 3) and, with bit 0x100,
// the alternative directional colour when the flags have bit 0x400.
LightBlock SelectLightBlock(const LightBlock& lights, uint32_t instanceFlags);

struct ClipRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool enabled = false;
};

struct DecalProjection {
  const GpuTexture* image = nullptr;
  std::array<float, 3> across{};
  std::array<float, 3> up{};
  float acrossOffset = 0.0f;
  std::array<float, 4> tint{1, 1, 1, 1};
  bool modeBit1 = false;
  bool modeBit2 = false;
};

struct ModelShadow {
  const GpuTexture* image = nullptr;
  float centerX = 0.0f;
  float centerY = 0.0f;
  float forwardScale = 0.0f;
  float acrossScale = 0.0f;
  float forwardX = 0.0f;
  float forwardY = 0.0f;
  std::array<float, 4> colour{};
  std::vector<int32_t> receivers;  // instance indices
};

struct ReflectionOverlay {
  const GpuTexture* image = nullptr;
  std::array<float, 3> across{};
  std::array<float, 3> up{};
  float acrossOffset = 0.0f;
  float upOffset = 0.0f;
  uint32_t combineHigh = 0;
  uint32_t combineLow = 0;
  std::array<float, 4> prim{1, 1, 1, 1};
};

inline constexpr size_t kMaxPoses = 64;
inline constexpr size_t kMaxShadows = 4;
// The combine words of primitives drawn with forced coordinate generation.
inline constexpr std::array<uint32_t, 2> kForcedTextureGenCombine{0x00167e2c, 0x55fef379};

// The image of an animated texture at a scene time: frame times are
// walked from frame 1 for t = time mod (last - first).
uint64_t AnimationFrameImage(const std::vector<AnimationFrame>& frames, uint32_t timeMs);

// The pipeline key of a model primitive.
PipelineKey ModelPrimitiveKey(const RenderPrimitive& primitive, const CapturedDrawState& state, bool depthTest,
                              bool alphaToCoverage);

// One queued model draw (the model must outlive the frame's rendering).
class ModelDrawItem final : public ModelDrawSource {
 public:
  SceneModel* model = nullptr;
  std::array<float, 16> modelMatrix{};
  std::array<float, 16> viewProjection{};
  LightBlock lights;
  std::vector<Pose> poses;
  bool depthTest = true;
  ClipRect clip;
  std::optional<DecalProjection> decal;
  std::vector<ModelShadow> shadows;
  std::optional<ReflectionOverlay> overlay;  // set: the draw draws only the overlay
  std::optional<std::vector<int32_t>> nodeList;
  int32_t paletteVariant = 0;

  void DrawPass(SceneDrawContext& context, const CapturedDrawState& state, int pass) override;
};

void QueueModel(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16], const float viewProjection[16],
                const LightBlock& lights, std::optional<Pose> pose, bool depthTest, const ClipRect& clip);
// Keeps the first 64 poses.
void QueueModelPoses(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16],
                     const float viewProjection[16], const LightBlock& lights, std::vector<Pose> poses,
                     bool depthTest, const ClipRect& clip);
void QueueModelNodes(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16],
                     const float viewProjection[16], const LightBlock& lights, std::vector<int32_t> nodes,
                     std::vector<ModelShadow> shadows);
void QueueModelWithDecal(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16],
                         const float viewProjection[16], const LightBlock& lights, const DecalProjection& decal,
                         const ClipRect& clip);
void QueueModelWithDefaultLights(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16],
                                 const float viewProjection[16], const ReflectionOverlay& overlay);

}  // namespace brackwind
