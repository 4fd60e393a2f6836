/*
 * Appends glTF objects to the JSON document and the binary buffer that GltfBuilder carries, and
 * hands back array indices, which are how glTF objects refer to one another. Data goes from raw
 * bytes to a buffer view, then to an accessor, then into mesh primitives or morph targets;
 * samplers, textures and meshes are remembered in maps for reuse. Order matters: WriteImages
 * resets the sampler and texture arrays, so it comes before WriteMaterial, and morph targets must
 * be registered before AddMesh reads them.
 */
#include "model/gltf_writer.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "model/rdp_material.h"

namespace brackwind {

namespace {

// The width written follows the argument's type, so callers must pass exactly the type their
// accessor declares: uint32_t for kUnsignedInt, float for kFloat.
template <typename T>
void AppendLittle(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the build targets little-endian machines only
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

size_t AddBufferView(GltfBuilder& b, std::span<const uint8_t> bytes, std::optional<int> target,
                     std::optional<int> byteStride) {
  // Rounds the buffer up to a multiple of 4 with zero bytes, because glTF wants accessor data
  // aligned to its component size: 5 bytes used so far puts the view at offset 8. The padding
  // belongs to no view, as byteLength counts only the new bytes.
  b.buffer.resize((b.buffer.size() + 3) & ~size_t{3}, 0);
  const size_t start = b.buffer.size();
  b.buffer.insert(b.buffer.end(), bytes.begin(), bytes.end());
  nlohmann::json view = {{"buffer", 0}, {"byteOffset", start}, {"byteLength", bytes.size()}};
  if (byteStride) view["byteStride"] = *byteStride;
  if (target) view["target"] = *target;
  nlohmann::json& views = b.document["bufferViews"];
  views.push_back(std::move(view));
  return views.size() - 1;
}

// The index is simply the position in the array, so the order of calls fixes the numbering that
// AddMesh relies on.
size_t AddAccessor(GltfBuilder& b, nlohmann::json accessor) {
  nlohmann::json& accessors = b.document["accessors"];
  accessors.push_back(std::move(accessor));
  return accessors.size() - 1;
}

size_t AddSparseAccessor(GltfBuilder& b, uint32_t drawnCount, std::span<const DisplacementEntry> entries) {
  // The declared bounds must be the true bounds of the data, so 0 takes part
  // only when some drawn vertex keeps the zero default.
  const bool zeroPresent = entries.size() < drawnCount;
  // Starts at zero, which is right as long as some vertex keeps the default. With 3 drawn vertices
  // and x displacements 2, 5 and 9 the minimum must be 2, so the bounds are seeded from the first
  // entry; with only two of them listed it stays 0.
  std::array<float, 3> lo{}, hi{};
  if (!zeroPresent && !entries.empty()) {
    lo = hi = {entries[0].x, entries[0].y, entries[0].z};
  }
  for (const DisplacementEntry& e : entries) {
    const float v[3] = {e.x, e.y, e.z};
    for (int i = 0; i < 3; ++i) {
      lo[static_cast<size_t>(i)] = std::min(lo[static_cast<size_t>(i)], v[i]);
      hi[static_cast<size_t>(i)] = std::max(hi[static_cast<size_t>(i)], v[i]);
    }
  }
  nlohmann::json accessor = {{"componentType", kFloat},
                             {"count", drawnCount},
                             {"type", "VEC3"},
                             {"min", {lo[0], lo[1], lo[2]}},
                             {"max", {hi[0], hi[1], hi[2]}}};
  // glTF does not allow a sparse block of count 0. An accessor with neither a buffer view nor a
  // sparse block reads as all zeros, which is what no entries means.
  if (!entries.empty()) {
    std::vector<uint8_t> indices, values;
    for (const DisplacementEntry& e : entries) {
      AppendLittle(indices, e.index);
      AppendLittle(values, e.x);
      AppendLittle(values, e.y);
      AppendLittle(values, e.z);
    }
    const size_t indexView = AddBufferView(b, indices);
    const size_t valueView = AddBufferView(b, values);
    accessor["sparse"] = {{"count", entries.size()},
                          {"indices", {{"bufferView", indexView}, {"componentType", kUnsignedInt}}},
                          {"values", {{"bufferView", valueView}}}};
  }
  return AddAccessor(b, std::move(accessor));
}

// Bit 2 asks for clamping, but it is honoured only if the image covers the whole tile; otherwise
// the texture still has to repeat or mirror inside the tile. Bits 3 with image 32 and tile 32 give
// clamp, with tile 64 they give mirror; bit 2 alone with tile 64 gives repeat.
int WrapMode(uint32_t clampMirror, uint32_t imageSize, uint32_t tileSize) {
  if ((clampMirror & 2) && imageSize >= tileSize) return kWrapClamp;
  if (clampMirror & 1) return kWrapMirror;
  return kWrapRepeat;
}

size_t AddTexture(GltfBuilder& b, size_t image, const RdpMaterial& m) {
  const int wrapS = WrapMode(m.clampMirrorS, m.texel0.width, m.width);
  const int wrapT = WrapMode(m.clampMirrorT, m.texel0.height, m.height);
  // One sampler serves all textures with the same pair of wrap modes. This map is keyed S first
  // and the texture map T first; both are ints, so a mix-up would compile.
  auto sampler = b.samplers.find({wrapS, wrapT});
  if (sampler == b.samplers.end()) {
    nlohmann::json& samplers = b.document["samplers"];
    samplers.push_back({{"magFilter", 9729}, {"minFilter", 9729}, {"wrapS", wrapS}, {"wrapT", wrapT}});
    sampler = b.samplers.emplace(std::pair{wrapS, wrapT}, samplers.size() - 1).first;
  }
  const auto key = std::make_tuple(wrapT, wrapS, image);
  if (auto it = b.textures.find(key); it != b.textures.end()) return it->second;
  nlohmann::json& textures = b.document["textures"];
  textures.push_back({{"source", image}, {"sampler", sampler->second}});
  b.textures.emplace(key, textures.size() - 1);
  return textures.size() - 1;
}

std::optional<size_t> AddMesh(GltfBuilder& b, const MeshKey& key, const std::string& name,
                              const std::vector<PrimitiveIndices>& primitives,
                              const std::vector<RdpMaterial>& materials) {
  // A glTF mesh needs at least one primitive. Storing nullopt still marks the key as handled, so
  // the caller neither tries again nor creates nodes for it.
  if (primitives.empty()) {
    b.meshes[key] = std::nullopt;
    return std::nullopt;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const PrimitiveIndices& p : primitives) {
    std::vector<uint8_t> bytes;
    bytes.reserve(p.indices.size() * 4);
    for (uint32_t i : p.indices) AppendLittle(bytes, i);
    const size_t view = AddBufferView(b, bytes, kElementArrayBuffer);
    const size_t accessor = AddAccessor(
        b, {{"bufferView", view}, {"componentType", kUnsignedInt}, {"count", p.indices.size()}, {"type", "SCALAR"}});
    const bool lit = materials[p.material].lit;
    nlohmann::json primitive = {{"indices", accessor}, {"material", p.material}, {"mode", 4}};
    // Accessors 4 to 7 are the drawn positions, texture coordinates, normals and colours, in the
    // order ConvertN64Model adds them. The same four vertex bytes serve as normal or colour, so a
    // primitive uses one or the other.
    primitive["attributes"] = lit ? nlohmann::json{{"POSITION", 4}, {"TEXCOORD_0", 5}, {"NORMAL", 6}}
                                  : nlohmann::json{{"POSITION", 4}, {"TEXCOORD_0", 5}, {"COLOR_0", 7}};
    // All primitives of a mesh must have the same number of targets, so each one lists them all. A
    // target may only displace attributes the primitive has, hence NORMAL for lit ones alone.
    if (!b.morphTargets.empty()) {
      nlohmann::json targets = nlohmann::json::array();
      for (const MorphTarget& t : b.morphTargets) {
        nlohmann::json target = {{"POSITION", t.position}};
        if (lit) target["NORMAL"] = t.normal;
        targets.push_back(std::move(target));
      }
      primitive["targets"] = std::move(targets);
    }
    list.push_back(std::move(primitive));
  }
  nlohmann::json mesh = {{"name", name}, {"primitives", std::move(list)}};
  // Zero weights leave the mesh in its undisplaced shape until an animation drives them.
  if (!b.morphTargets.empty()) mesh["weights"] = std::vector<int>(b.morphTargets.size(), 0);
  nlohmann::json& meshes = b.document["meshes"];
  meshes.push_back(std::move(mesh));
  b.meshes[key] = meshes.size() - 1;
  return meshes.size() - 1;
}

void WriteMaterial(GltfBuilder& b, const RdpMaterial& m, std::optional<size_t> image0,
                   std::optional<size_t> image1, const nlohmann::json& animation) {
  nlohmann::json& materials = b.document["materials"];
  // Primitives refer to materials by their position in the converter's list, so this must be
  // called once per material in that order.
  const size_t index = materials.size();
  nlohmann::json out;
  out["name"] = m.label.empty() ? fmt::format("material{}", index) : m.label;
  out["pbrMetallicRoughness"] = {{"metallicFactor", 0.0}, {"roughnessFactor", 1.0}};
  nlohmann::json rdp = {{"combine", {m.combineW0, m.combineW1}},
                        {"otherModeH", m.otherModeH},
                        {"otherModeL", m.otherModeL},
                        {"geometryMode", m.geometryMode},
                        {"primColor", m.primColor},
                        {"envColor", m.envColor},
                        {"tile",
                         {{"clampMirrorS", m.clampMirrorS},
                          {"clampMirrorT", m.clampMirrorT},
                          {"shiftS", m.shiftS},
                          {"shiftT", m.shiftT},
                          {"uls", m.uls},
                          {"ult", m.ult},
                          {"width", m.width},
                          {"height", m.height}}}};
  // Only the first texel becomes a glTF texture; the second is kept as an index into images, not
  // textures.
  if (image1) rdp["texel1Image"] = *image1;
  if (m.snowPrim) rdp["snowPrimColor"] = kSnowPrimColor;
  if (m.snowEnv) rdp["snowEnvColor"] = kSnowEnvColor;
  out["extras"]["brackwindRdp"] = std::move(rdp);
  // glTF colour factors are linear, so red, green and blue are converted from sRGB, while alpha is
  // only scaled: 255 becomes 1.0.
  if (m.baseColor) {
    const auto& c = *m.baseColor;
    out["pbrMetallicRoughness"]["baseColorFactor"] = {SrgbByteToLinear(c[0]), SrgbByteToLinear(c[1]),
                                                      SrgbByteToLinear(c[2]), c[3] / 255.0};
  }
  if (m.doubleSided) out["doubleSided"] = true;
  if (image0) {
    out["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", AddTexture(b, *image0, m)}};
    if (!animation.is_null()) out["extras"]["brackwindAnimation"] = animation;
  }
  // Other values write nothing, which glTF reads as OPAQUE.
  if (m.alphaMode == 2) out["alphaMode"] = "BLEND";
  if (m.alphaMode == 1) out["alphaMode"] = "MASK";
  materials.push_back(std::move(out));
}

// The list keeps the order of the given images, since texture sources are indices into it. Calling
// this after AddTexture would leave the builder's maps pointing at erased samplers and textures. A
// negative paintSlot means the image has no slot.
void WriteImages(GltfBuilder& b, const std::vector<ConvertedImage>& images) {
  nlohmann::json& list = b.document["images"];
  b.document["samplers"] = nlohmann::json::array();
  b.document["textures"] = nlohmann::json::array();
  list = nlohmann::json::array();
  for (const ConvertedImage& image : images) {
    nlohmann::json entry = {{"uri", image.name}};
    if (image.paintSlot >= 0) entry["extras"]["brackwindPaint"] = {{"material", image.paintSlot}};
    list.push_back(std::move(entry));
  }
}

void RemoveEmptyArrays(nlohmann::json& document) {
  // erase returns the next member, so the iterator advances only when nothing was removed.
  for (auto it = document.begin(); it != document.end();) {
    if (it->is_array() && it->empty()) {
      it = document.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace brackwind
