#pragma once
// The trivial-shader floor of a queued race frame: the frame's own meshes
// (every node of each queued model, and the frame's flat quads) with the
// same matrices, order and viewports, drawn through shaders that only
// transform and write one colour. A frame's GPU time is judged against it.
#include <SDL3/SDL.h>

#include <array>
#include <chrono>
#include <vector>

#include "render/gpu_window.h"
#include "render/scene_renderer.h"

namespace brackwind::bench {

struct ReferenceFigures {
  double frameMs = 0;      // the scene rendered until the GPU is done (capture excluded)
  double referenceMs = 0;  // the same draws through trivial shaders until done
  size_t draws = 0;
};

class RaceFrameReference {
 public:
  RaceFrameReference(SDL_GPUDevice* device, const SceneRenderer& renderer);
  ~RaceFrameReference();
  RaceFrameReference(const RaceFrameReference&) = delete;
  RaceFrameReference& operator=(const RaceFrameReference&) = delete;
  bool Ok() const { return pipelines_[0] != nullptr && pipelines_[1] != nullptr; }

  // Renders the renderer's queued frame (queued from `start`, queueing
  // finished at `queued`) into the window's frame texture and then the
  // reference of the same draws, each waited for.
  ReferenceFigures Measure(GpuWindow& window, SceneRenderer& renderer, std::chrono::steady_clock::time_point start,
                           std::chrono::steady_clock::time_point queued) const;

 private:
  SDL_GPUDevice* device_;
  std::array<SDL_GPUGraphicsPipeline*, 2> pipelines_{};
};

}  // namespace brackwind::bench
