#pragma once
// 2-D draws of the scene renderer: flat draws, whose quads are handed over
// every frame, and quad slots, a persistent GPU buffer of quads that callers
// rewrite slot by slot and draw by lists of slots.
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "render/scene_pipelines.h"
#include "render/scene_shaders.h"

namespace brackwind {

class GpuTexture;

// The caller's 2-D vertex; four make a quad, drawn as (0, 1, 2), (0, 2, 3).
struct FlatVertex {
  float x = 0.0f;
  float y = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
  uint8_t colour[4] = {255, 255, 255, 255};  // R, G, B, A
  float depth = 0.0f;
};
static_assert(sizeof(FlatVertex) == 24);

// How a flat draw is shaded.
struct FlatStyle {
  const GpuTexture* texture = nullptr;   // null: white
  const GpuTexture* texture1 = nullptr;  // null: white
  uint32_t combineHigh = 0;
  uint32_t combineLow = 0;
  bool twoCycle = false;
  std::array<float, 4> prim{1, 1, 1, 1};
  std::array<float, 4> env{1, 1, 1, 1};
  std::array<float, 4> texel1Transform{1, 1, 0, 0};
  float alphaCutoff = -1.0f;  // below it fragments are discarded; -1 keeps all
  bool dithered = false;      // no blending; ordered alpha dither instead
};

SceneVertex ToSceneVertex(const FlatVertex& v);

// Appends the quad of the rectangle from (x0, y0) to (x1, y1) in one colour,
// its corners in drawing order: (x0, y0), (x1, y0), (x1, y1), (x0, y1).
void AppendFlatRectangle(std::vector<FlatVertex>& quads, float x0, float y0, float x1, float y1,
                         const std::array<uint8_t, 4>& colour);
inline constexpr std::array<uint8_t, 4> kOpaqueBlack{0, 0, 0, 255};

// The matrix a flat draw is drawn with. With the free camera on, an affine
// 2-D matrix is placed as a plane 290 units in front of the free camera;
// otherwise (and for perspective matrices) it is kept.
std::array<float, 16> FlatTransform(const float matrix[16], const RendererSettings& settings, float aspect);

// The material block of a flat draw.
MaterialBlock FlatMaterial(const FlatStyle& style);

// One upload of staged quads: `count` consecutive slots from `firstSlot`,
// read from staged entry `firstEntry` on.
struct QuadUploadRun {
  size_t firstEntry;
  uint32_t firstSlot;
  size_t count;
  bool operator==(const QuadUploadRun&) const = default;
};
// Runs of slot indices (already sorted) that increase by exactly one.
std::vector<QuadUploadRun> PlanQuadUploads(std::span<const uint32_t> sortedSlots);

inline constexpr uint32_t kQuadBytes = 4 * sizeof(SceneVertex);

// A persistent GPU buffer of `slotCount` quads; made by the scene renderer.
class QuadSlots {
 public:
  QuadSlots(SDL_GPUDevice* device, SDL_GPUBuffer* vertexBuffer, uint64_t slotCount);
  ~QuadSlots();
  QuadSlots(const QuadSlots&) = delete;
  QuadSlots& operator=(const QuadSlots&) = delete;

  // Stages new contents for one slot (sent at the next frame that draws
  // these slots). Indices outside the buffer are refused: false.
  bool Append(int32_t slot, const FlatVertex quad[4]);
  // Sends what is staged in one copy pass on `commands`; false (keeping the
  // staged contents) when the transfer buffer cannot be had.
  bool Upload(SDL_GPUCommandBuffer* commands);

  uint64_t SlotCount() const { return slotCount_; }
  size_t StagedCount() const { return staged_.size(); }
  SDL_GPUBuffer* Buffer() const { return vertexBuffer_; }
  // The runs of the most recent upload, in order (for inspection).
  const std::vector<QuadUploadRun>& LastRuns() const { return lastRuns_; }

 private:
  struct Staged {
    uint32_t slot;
    std::array<SceneVertex, 4> vertices;
  };
  SDL_GPUDevice* device_;
  SDL_GPUBuffer* vertexBuffer_;
  SDL_GPUTransferBuffer* transfer_ = nullptr;
  uint64_t transferCapacity_ = 0;
  uint64_t slotCount_;
  std::vector<Staged> staged_;
  std::vector<QuadUploadRun> lastRuns_;
};

}  // namespace brackwind
