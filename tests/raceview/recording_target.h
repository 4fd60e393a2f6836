/*
 * Both queue calls copy their arguments into a RecordedDraw and append it to one list, so flat
 * draws and quad-slot draws stay in the order they were queued. The texture calls count themselves
 * and keep the pixels of the latest call that succeeded. The failure flags are read at each call,
 * so a test can switch them between calls.
 */
#pragma once
// A draw target that records what the race view's 2-D passes queue, makes
// stand-in textures and quad slots without a GPU, and can be told to fail.
#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "raceview/draw_target.h"
#include "render/flat_draws.h"
#include "render/gpu_texture.h"

namespace brackwind::test {

// Holds copies, because the spans and the matrix pointer belong to the caller and need not outlive
// the queue call.
struct RecordedDraw {
  std::vector<FlatVertex> vertices;  // empty for quad-slot draws
  std::vector<int32_t> slots;        // the slots of a quad-slot draw
  FlatStyle style;
  std::array<float, 16> matrix{};
  bool depthTest = false;
};

class RecordingTarget final : public RaceDrawTarget {
 public:
  void QueueFlatDraw(std::span<const FlatVertex> vertices, const FlatStyle& style, const float matrix[16],
                     bool depthTest) override {
    RecordedDraw d;
    d.vertices.assign(vertices.begin(), vertices.end());
    d.style = style;
    std::copy(matrix, matrix + 16, d.matrix.begin());
    d.depthTest = depthTest;
    draws.push_back(std::move(d));
  }
  std::unique_ptr<QuadSlots> AllocateQuadSlots(uint64_t slotCount) override {
    // Counted before the failure check, so refused requests show up in the count too.
    ++slotAllocations;
    if (failSlots) return nullptr;
    return std::make_unique<QuadSlots>(nullptr, nullptr, slotCount);
  }
  void QueueQuadSlots(QuadSlots&, std::span<const int32_t> slotIndices, const FlatStyle& style,
                      const float matrix[16], bool depthTest) override {
    RecordedDraw d;
    d.slots.assign(slotIndices.begin(), slotIndices.end());
    d.style = style;
    std::copy(matrix, matrix + 16, d.matrix.begin());
    d.depthTest = depthTest;
    draws.push_back(std::move(d));
  }
  // The two unnamed flags are ignored, so a test cannot see what the caller passed for them.
  std::unique_ptr<GpuTexture> CreateTexture(int32_t width, int32_t height, std::span<const std::byte> pixels, bool,
                                            bool) override {
    ++created;
    lastPixels.assign(pixels.begin(), pixels.end());
    return std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, width, height, false);
  }
  bool UpdateTexture(GpuTexture&, std::span<const std::byte> pixels) override {
    ++updated;
    // A refused update has been counted by now but leaves lastPixels as the previous successful
    // call set it.
    if (failUpdates) return false;
    lastPixels.assign(pixels.begin(), pixels.end());
    return true;
  }

  std::vector<RecordedDraw> draws;
  int created = 0;
  int updated = 0;
  int slotAllocations = 0;
  bool failSlots = false;
  bool failUpdates = false;
  std::vector<std::byte> lastPixels;
};

}  // namespace brackwind::test
