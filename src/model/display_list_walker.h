#pragma once
// Interprets the console's display lists without drawing: records every
// triangle with the render state in force, every vertex record loaded and
// the texture memory loads, and counts what the conversion cannot reproduce.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "model/model_types.h"

namespace brackwind {

struct TileDescriptor {
  uint32_t format = 0, size = 0, line = 0, tmem = 0, palette = 0;
  uint32_t clampMirrorT = 0, maskT = 0, shiftT = 0;
  uint32_t clampMirrorS = 0, maskS = 0, shiftS = 0;
  uint32_t uls = 0, ult = 0, lrs = 0, lrt = 0;
};

struct WalkTriangle {
  std::array<uint32_t, 3> offsets{};  // of the three vertex records in the model image
  uint32_t material = 0;              // index into DisplayListWalker::materials
};

struct VertexSlot {
  uint32_t offset = 0;
  bool loaded = false;
};

struct DisplayListWalker {
  DisplayListWalker(std::span<const uint8_t> image_, uint32_t base_) : image(image_), base(base_) {}

  std::span<const uint8_t> image;
  uint32_t base = 0;
  std::array<VertexSlot, 32> slots{};
  std::set<uint32_t> loadedVertices;
  std::vector<RdpMaterial> materials;
  std::array<TileDescriptor, 8> tiles{};
  std::map<uint32_t, uint32_t> tmemLoads;  // TMEM word address -> console address loaded
  bool rendererPalette14 = false;
  uint32_t otherModeH = 0, otherModeL = 0, geometryMode = 0;
  uint32_t primColor = 0xFFFFFFFF, envColor = 0xFFFFFFFF;
  bool detectSnow = false;
  bool snowCombiner = false;
  bool snowPrim = false, snowEnv = false;
  uint32_t combineW0 = 0, combineW1 = 0;
  bool textureOn = true;
  uint32_t textureTile = 0;
  double scaleS = 1.0, scaleT = 1.0;
  std::optional<TextureImageRef> startTexture;
  uint32_t imageAddress = 0;
  std::string label;
  std::string labelText;
  std::map<uint8_t, uint64_t> ignored;
  std::map<uint64_t, uint64_t> combiners;  // (w0 << 32 | w1) -> triangles
  uint64_t triangles = 0, inexact = 0, fog = 0, twoCycle = 0, rendererTexel = 0;
};

inline constexpr int kMaxDisplayListDepth = 10;

// Resets the per-walk state from the start state and walks the list at address.
std::expected<void, std::string> WalkModel(DisplayListWalker& walker, uint32_t address,
                                           std::vector<WalkTriangle>& triangles,
                                           const WalkStartState& start);
std::expected<void, std::string> WalkDisplayList(DisplayListWalker& walker, uint32_t address,
                                                 std::vector<WalkTriangle>& triangles, int depth);
// Decodes three vertex slots from the low 24 bits of word and appends a triangle.
std::expected<void, std::string> EmitTriangle(DisplayListWalker& walker, uint32_t word,
                                              std::vector<WalkTriangle>& triangles);
// Collects the label text that no-op commands carry six bytes at a time.
void ParseLabelText(DisplayListWalker& walker, uint32_t w0, uint32_t w1);

// The records of a model's texture table; an empty list when it does not fit.
std::vector<ModelTextureRecord> ReadModelTextureTable(std::span<const uint8_t> image,
                                                      const ModelLayout& layout);

// Whether (w0 low 24 bits, w1) is one of the two combiners the game uses for snow.
bool IsSnowCombiner(uint32_t w0, uint32_t w1);

}  // namespace brackwind
