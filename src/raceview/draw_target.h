#pragma once
// Where the race view's 2-D passes (heads-up display, particles, spray, skid
// marks, weather layer, flashes) send their work: the scene renderer in a
// race, or a recorder in tests that check what a pass queues without a GPU.
#include <cstdint>
#include <memory>
#include <span>

#include "render/text_drawer.h"

namespace brackwind {

class GpuTexture;
class QuadSlots;
class SceneRenderer;

// A colour channel of the engine's float vertex records as a vertex byte:
// clamped to 0..255, truncated, NaN as 0.
inline uint8_t ColourByte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

class RaceDrawTarget : public FlatDrawSink {
 public:
  virtual std::unique_ptr<QuadSlots> AllocateQuadSlots(uint64_t slotCount) = 0;
  virtual void QueueQuadSlots(QuadSlots& slots, std::span<const int32_t> slotIndices, const FlatStyle& style,
                              const float matrix[16], bool depthTest) = 0;
  virtual std::unique_ptr<GpuTexture> CreateTexture(int32_t width, int32_t height, std::span<const std::byte> pixels,
                                                    bool filtered, bool repeat) = 0;
  // Rewrites a texture made by CreateTexture; false when that fails.
  virtual bool UpdateTexture(GpuTexture& texture, std::span<const std::byte> pixels) = 0;
};

// The scene renderer as a draw target.
class RendererDrawTarget final : public RaceDrawTarget {
 public:
  explicit RendererDrawTarget(SceneRenderer& renderer) : renderer_(renderer) {}
  void QueueFlatDraw(std::span<const FlatVertex> vertices, const FlatStyle& style, const float matrix[16],
                     bool depthTest) override;
  std::unique_ptr<QuadSlots> AllocateQuadSlots(uint64_t slotCount) override;
  void QueueQuadSlots(QuadSlots& slots, std::span<const int32_t> slotIndices, const FlatStyle& style,
                      const float matrix[16], bool depthTest) override;
  std::unique_ptr<GpuTexture> CreateTexture(int32_t width, int32_t height, std::span<const std::byte> pixels,
                                            bool filtered, bool repeat) override;
  bool UpdateTexture(GpuTexture& texture, std::span<const std::byte> pixels) override;

 private:
  SceneRenderer& renderer_;
};

}  // namespace brackwind
