/*
 * Hands the race view's 2-D draws and resource requests on to the scene renderer that
 * RendererDrawTarget holds by reference, so the renderer has to outlive it and queued draws keep
 * the order in which the passes made them.
 */
#include "raceview/draw_target.h"

#include "render/gpu_texture.h"
#include "render/scene_renderer.h"

namespace brackwind {

void RendererDrawTarget::QueueFlatDraw(std::span<const FlatVertex> vertices, const FlatStyle& style,
                                       const float matrix[16], bool depthTest) {
  renderer_.QueueFlatDraw(vertices, style, matrix, depthTest);
}

std::unique_ptr<QuadSlots> RendererDrawTarget::AllocateQuadSlots(uint64_t slotCount) {
  return renderer_.AllocateQuadSlots(slotCount);
}

void RendererDrawTarget::QueueQuadSlots(QuadSlots& slots, std::span<const int32_t> slotIndices,
                                        const FlatStyle& style, const float matrix[16], bool depthTest) {
  renderer_.QueueQuadSlots(slots, slotIndices, style, matrix, depthTest);
}

std::unique_ptr<GpuTexture> RendererDrawTarget::CreateTexture(int32_t width, int32_t height,
                                                              std::span<const std::byte> pixels, bool filtered,
                                                              bool repeat) {
  return renderer_.CreateTexture(width, height, pixels, filtered, repeat);
}

// The one call that goes to the texture itself and not to renderer_, so the texture is refilled in
// place and pointers to it stay good.
bool RendererDrawTarget::UpdateTexture(GpuTexture& texture, std::span<const std::byte> pixels) {
  return texture.Upload(pixels);
}

}  // namespace brackwind
