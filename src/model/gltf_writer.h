#pragma once
// Builds a converted model's glTF document and its one binary buffer:
// buffer views, accessors (sparse morph-target displacements among them),
// shared samplers and textures, meshes and materials.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/model_types.h"

namespace brackwind {

inline constexpr int kArrayBuffer = 34962;
inline constexpr int kElementArrayBuffer = 34963;
inline constexpr int kFloat = 5126;
inline constexpr int kUnsignedInt = 5125;
inline constexpr int kUnsignedShort = 5123;
inline constexpr int kShort = 5122;
inline constexpr int kUnsignedByte = 5121;

inline constexpr int kWrapClamp = 33071;
inline constexpr int kWrapMirror = 33648;
inline constexpr int kWrapRepeat = 10497;

// A mesh key: display-list address, then lighting | doubleSided << 1 | start texels << 2.
using MeshKey = std::pair<uint32_t, uint64_t>;

struct DisplacementEntry {
  uint32_t index;  // drawn vertex
  float x, y, z;
};

struct PrimitiveIndices {
  uint32_t material = 0;
  std::vector<uint32_t> indices;
};

struct MorphTarget {
  size_t position = 0;  // accessor of the position displacements
  size_t normal = 0;    // accessor of the normal displacements
};

struct GltfBuilder {
  nlohmann::json document = nlohmann::json::object();
  std::vector<uint8_t> buffer;
  std::map<std::pair<int, int>, size_t> samplers;              // (wrapS, wrapT)
  std::map<std::tuple<int, int, size_t>, size_t> textures;     // (wrapT, wrapS, image)
  std::map<MeshKey, std::optional<size_t>> meshes;
  std::vector<MorphTarget> morphTargets;
};

size_t AddBufferView(GltfBuilder& b, std::span<const uint8_t> bytes, std::optional<int> target = std::nullopt,
                     std::optional<int> byteStride = std::nullopt);
size_t AddAccessor(GltfBuilder& b, nlohmann::json accessor);
// A VEC3 float accessor of drawnCount elements that are zero except for the
// entries (sorted by drawn index), stored sparsely.
size_t AddSparseAccessor(GltfBuilder& b, uint32_t drawnCount, std::span<const DisplacementEntry> entries);
// The wrap mode of one axis by the tile's clamp/mirror bits.
int WrapMode(uint32_t clampMirror, uint32_t imageSize, uint32_t tileSize);
size_t AddTexture(GltfBuilder& b, size_t image, const RdpMaterial& material);
std::optional<size_t> AddMesh(GltfBuilder& b, const MeshKey& key, const std::string& name,
                              const std::vector<PrimitiveIndices>& primitives,
                              const std::vector<RdpMaterial>& materials);
void WriteMaterial(GltfBuilder& b, const RdpMaterial& material, std::optional<size_t> image0,
                   std::optional<size_t> image1, const nlohmann::json& animation);
void WriteImages(GltfBuilder& b, const std::vector<ConvertedImage>& images);
// Drops the top-level arrays that stayed empty: glTF forbids empty ones.
void RemoveEmptyArrays(nlohmann::json& document);

}  // namespace brackwind
