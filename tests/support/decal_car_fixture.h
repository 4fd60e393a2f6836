#pragma once
// Synthetic paint-shop cars and extras: a converted car directory whose
// model.gltf rebuilds (through the console read-back) into a car file with
// a texture table, twelve paint-material record numbers, a decal-mask table,
// 4-bit decal texels in the console layout and their palettes; and extras
// as directories of plain pictures. Tests damage the bytes or the JSON
// before writing to make crafted variants.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/gltf_fixture.h"

namespace brackwind::test {

inline constexpr uint32_t kDecalCarBase = 0x803C8000u;
inline constexpr uint64_t kDecalTextureTable = 512;  // offset of the 36-byte records
inline constexpr uint64_t kDecalMaskTable = 1024;    // ten mask addresses

struct DecalMaterialSize {
  int32_t width = 0;  // 0: the material is absent
  int32_t height = 0;
};

struct DecalCarShape {
  // 0 and 1 a mirror pair, 2 the editable paint palette, 3, 6 and 7 rows
  // that are not a multiple of 16 pixels (in the console layout their odd
  // rows share bytes with the next row), 10 a paint image outside the decals.
  std::array<DecalMaterialSize, 12> materials = {{{16, 8}, {16, 8}, {16, 8}, {8, 4}, {32, 16}, {0, 0},
                                                  {24, 6}, {24, 6}, {0, 0}, {0, 0}, {16, 4}, {0, 0}}};
  // Slot whose mask protects the pixels in `mask` (rows of (w + 7) / 8 bytes).
  int maskSlot = -1;
  std::vector<uint8_t> mask;
  // A body to draw: a box (2 x 0.7 x 1.1 units, y up) under the node
  // "lod0-paint", each face textured with one paint image: the right side
  // (+z) with material 0, the left (-z) with 1, the top with 4, the front
  // (+x) with 3, the back with 6 and the bottom with 2. Its vertices lie in
  // a buffer of their own ("mesh.bin"), apart from the car file.
  bool mesh = false;
};

struct DecalCarFixture {
  std::vector<uint8_t> data;  // the car file
  std::array<uint64_t, 12> texels{};
  std::array<uint64_t, 12> palettes{};
  std::array<uint64_t, 10> masks{};
  std::array<DecalMaterialSize, 12> materials{};
  nlohmann::json gltf;
  std::vector<std::vector<uint8_t>> files;  // image i's file, named by its "uri"
  std::vector<uint8_t> meshBin;             // the box's buffer, when it has one

  // The nibble of decal pixel (x, y) of material m, as built. Rows whose
  // width is not a multiple of 16 pixels share bytes with their neighbours
  // in the console layout, so pixels are read from the bytes, never set.
  uint8_t Texel(int material, int32_t x, int32_t y) const;
  // Writes model.gltf, model.bin (and mesh.bin) and the image files into
  // `directory`.
  void Write(const std::filesystem::path& directory) const;
};

DecalCarFixture BuildDecalCarFixture(const DecalCarShape& shape = {});

// The console-layout byte of pixel (x, y) in rows `width` pixels wide.
inline uint64_t ConsoleTexelByte(int32_t x, int32_t y, int32_t width) {
  return static_cast<uint64_t>(y) * static_cast<uint64_t>(width / 2) +
         ((static_cast<uint64_t>(x) / 2) ^ (static_cast<uint64_t>(y & 1) * 4));
}

// Pixel (x, y) of 4-bit texels in the console layout.
inline uint8_t ConsoleTexel(std::span<const uint8_t> data, uint64_t texels, int32_t x, int32_t y, int32_t width) {
  const uint8_t byte = data[texels + ConsoleTexelByte(x, y, width)];
  return static_cast<uint8_t>((x & 1) == 0 ? byte >> 4 : byte & 15);
}

// An extra's directory: model.gltf naming one PNG per picture.
void WriteExtraFixture(const std::filesystem::path& directory, const std::vector<PngImage>& pictures);
// An RGBA picture whose pixels follow a pattern of the seed.
PngImage PatternPicture(uint32_t width, uint32_t height, uint8_t seed);

}  // namespace brackwind::test
