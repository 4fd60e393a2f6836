/*
 * Converts console display lists into a glTF document, a binary buffer and a set of images.
 * Walking the lists yields triangles, materials and the offsets of the loaded vertex records.
 * Those records are stored twice: unchanged as the console set, and expanded into drawn vertices
 * with final texture coordinates, which the meshes use. The rest of the file goes into a residual
 * view, so the original bytes stay recoverable. Accessor order is a contract: 0 to 3 are the
 * console set and 4 to 7 the drawn set, and AddMesh and the extras use these numbers directly.
 */
#include "model/model_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/byte_reader.h"
#include "model/gltf_writer.h"
#include "model/rdp_material.h"

namespace brackwind {

using model_bytes::Fits;
using model_bytes::S16;
using model_bytes::U16;

namespace {

// Views the vector's own memory without copying, so the vector must stay alive and unchanged while
// the span is used; AddBufferView copies the bytes before it returns.
template <typename T>
std::span<const uint8_t> AsBytes(const std::vector<T>& v) {
  return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// Shifts 1 to 10 divide and larger ones multiply: 2 gives 0.25, 11 gives 32 and 15 gives 2. The
// last branch needs a shift of at most 16, because 16 - shift is unsigned.
double ShiftFactor(uint32_t shift) {
  if (shift == 0) return 1.0;
  if (shift <= 10) return 1.0 / static_cast<double>(1u << shift);
  return static_cast<double>(1u << (16 - shift));
}

// The same address walked with another start state can give different materials, so the state is
// part of the key. Lighting and double-sided with texelOffset 0x100 give 0x400 | 3 = 0x403.
MeshKey KeyOf(const ModelDisplayList& entry) {
  const WalkStartState& s = entry.startState;
  uint64_t flags = (s.lighting ? 1u : 0u) | (s.doubleSided ? 2u : 0u);
  if (s.texture) flags |= s.texture->texelOffset << 2;
  return {entry.address, flags};
}

// Reads three signed bytes and scales them to length 1: (0, 60, 80) has length 100 and becomes (0,
// 0.6, 0.8). A zero vector has no direction and would divide by zero, so the caller supplies the
// result for it.
std::array<float, 3> UnitNormal(const uint8_t* bytes, std::array<float, 3> fallback) {
  const double x = static_cast<int8_t>(bytes[0]), y = static_cast<int8_t>(bytes[1]),
               z = static_cast<int8_t>(bytes[2]);
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0) return fallback;
  return {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
}

nlohmann::json Vec3(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

// The drawn vertices: one per distinct (console vertex, texture coordinate).
struct DrawnSet {
  // Maps each key to its drawn index. Indices are handed out in order of insertion, so the map's
  // size is also the next free index, while its iteration order is unrelated to them.
  std::map<std::tuple<uint32_t, float, float>, uint32_t> byKey;
  // Parallel arrays by drawn index: three floats of position, two of texture coordinates, three of
  // normal, and four colour bytes.
  std::vector<float> positions, texcoords, normals;
  std::vector<uint8_t> colors;
  std::vector<std::vector<uint32_t>> ofConsole;  // drawn indices of each console vertex, ascending
  std::array<float, 3> lo{}, hi{};
  uint32_t count() const { return static_cast<uint32_t>(byKey.size()); }
};

}  // namespace

nlohmann::json WriteModelStatistics(const DisplayListWalker& w) {
  nlohmann::json combiners = nlohmann::json::object();
  for (const auto& [key, count] : w.combiners) {
    // The key packs two words, printed as 6 and 8 hex digits: 0x0012345600ABCDEF becomes
    // "123456:00abcdef".
    combiners[fmt::format("{:06x}:{:08x}", key >> 32, key & 0xFFFFFFFF)] = count;
  }
  nlohmann::json ignored = nlohmann::json::object();
  for (const auto& [command, count] : w.ignored) ignored[fmt::format("{:#04x}", command)] = count;
  return {{"triangles", w.triangles},
          {"exactTriangles", w.triangles - w.inexact},
          {"fogTriangles", w.fog},
          {"twoCycleTriangles", w.twoCycle},
          {"rendererTexelTriangles", w.rendererTexel},
          {"combiners", std::move(combiners)},
          {"ignoredCommands", std::move(ignored)}};
}

// Works in numbered steps, each using indices fixed by the one before. It returns an error if a
// display list cannot be walked or if no vertex is loaded at all; a model that loads vertices but
// draws none still converts, with the console set and no meshes.
std::expected<GltfModel, std::string> ConvertN64Model(std::span<const uint8_t> file, size_t imageOffset,
                                                      const ModelLayout& layout,
                                                      const std::vector<ModelDisplayList>& entries,
                                                      const std::vector<std::string>& rootNames,
                                                      std::string_view bufferUri,
                                                      const std::vector<VertexAnimation>& animations,
                                                      const std::map<uint64_t, int>& paintPalettes) {
  // The clamp keeps subspan within its precondition. Offsets from the walker are relative to this
  // image, not to the file.
  const std::span<const uint8_t> image = file.subspan(std::min(imageOffset, file.size()));
  DisplayListWalker walker(image, layout.baseAddress);

  // 1. Walk each distinct display list once.
  std::map<MeshKey, std::vector<WalkTriangle>> walks;
  for (const ModelDisplayList& entry : entries) {
    const MeshKey key = KeyOf(entry);
    // Entries with the same key share one walk and later one mesh. Walking again would also count
    // the same triangles twice in the statistics.
    if (walks.contains(key)) continue;
    std::vector<WalkTriangle>& triangles = walks[key];
    if (auto r = WalkModel(walker, entry.address, triangles, entry.startState); !r) {
      return std::unexpected(fmt::format("{} ({})", r.error(), entry.name));
    }
  }

  // 2. The console set: every vertex record loaded, in offset order.
  const std::vector<uint32_t> consoleOffsets(walker.loadedVertices.begin(), walker.loadedVertices.end());
  if (consoleOffsets.empty()) return std::unexpected("the display lists of the model do not draw triangles");
  std::map<uint32_t, uint32_t> consoleIndex;
  nlohmann::json runs = nlohmann::json::array();
  std::vector<float> consolePositions;
  std::vector<uint16_t> consoleFlags;  // each flag followed by two zero bytes
  std::vector<int16_t> consoleTexcoords;
  std::vector<uint8_t> consoleColors;
  std::vector<uint8_t> residual(file.begin(), file.end());
  std::array<float, 3> lo{}, hi{};
  uint64_t runStart = 0, runCount = 0;
  for (uint32_t offset : consoleOffsets) {
    const auto k = static_cast<uint32_t>(consoleIndex.size());
    consoleIndex.emplace(offset, k);
    // Each record takes 16 bytes, so a vertex extends the run if it starts where the run ends.
    // Offsets 0x100, 0x110 and 0x140 give the runs (0x100, 2) and (0x140, 1). A runCount of 0
    // means that no run is open yet.
    if (runCount != 0 && runStart + 16 * runCount == offset) {
      ++runCount;
    } else {
      if (runCount != 0) runs.push_back({runStart, runCount});
      runStart = offset;
      runCount = 1;
    }
    for (int c = 0; c < 3; ++c) {
      // A float holds any 16-bit integer exactly, so the console position can be recovered without
      // loss.
      const auto v = static_cast<float>(S16(image, offset + 2u * static_cast<uint32_t>(c)));
      consolePositions.push_back(v);
      const auto cu = static_cast<size_t>(c);
      lo[cu] = k == 0 ? v : std::min(lo[cu], v);
      hi[cu] = k == 0 ? v : std::max(hi[cu], v);
    }
    consoleFlags.push_back(U16(image, offset + 6));
    consoleFlags.push_back(0);
    consoleTexcoords.push_back(S16(image, offset + 8));
    consoleTexcoords.push_back(S16(image, offset + 10));
    consoleColors.insert(consoleColors.end(), image.begin() + offset + 12, image.begin() + offset + 16);
    // These 16 bytes now live in the console accessors, so they are blanked in the residual copy.
    // The copy spans the whole file, hence the added imageOffset.
    std::fill_n(residual.begin() + static_cast<std::ptrdiff_t>(imageOffset + offset), 16, uint8_t{0});
  }
  // The loop stores a run only when the next one starts, so the last is stored here; the check for
  // empty offsets above guarantees that there is one.
  runs.push_back({runStart, runCount});

  // 3. The images the textures are decoded from, then every material's images.
  std::vector<ModelTextureRecord> records;
  std::vector<uint8_t> defaultImage, snowImage;
  if (layout.applyTextureTable) {
    records = ReadModelTextureTable(image, layout);
    if (!records.empty()) {
      defaultImage = BuildDefaultTextureImage(image, layout, records);
      snowImage = BuildSnowTextureImage(image, layout, records, defaultImage);
    }
  }
  ModelImageSet images;
  const auto dot = bufferUri.rfind('.');
  // The stem is the buffer name up to its last dot, "tree.bin" giving "tree"; a name without a dot
  // is used whole.
  images.stem = std::string(dot == std::string_view::npos ? bufferUri : bufferUri.substr(0, dot));
  // This span points into the local vector or the input file, so defaultImage must not be changed
  // or destroyed while images are still being added.
  images.defaultImage = records.empty() ? image : std::span<const uint8_t>(defaultImage);
  images.paintPalettes = &paintPalettes;
  // Both lists run parallel to walker.materials; an empty element means that the material has no
  // valid tile there.
  std::vector<std::optional<size_t>> image0(walker.materials.size()), image1(walker.materials.size());
  for (size_t i = 0; i < walker.materials.size(); ++i) {
    const RdpMaterial& m = walker.materials[i];
    if (m.texel1.valid) image1[i] = AddImage(images, m.texel1);
    if (m.texel0.valid) image0[i] = AddImage(images, m.texel0);
  }
  BuildAnimatedImages(images, image, layout, records, snowImage);

  // 4. The drawn set and the primitives of each mesh key.
  DrawnSet drawn;
  drawn.ofConsole.resize(consoleOffsets.size());
  std::map<MeshKey, std::vector<PrimitiveIndices>> primitives;
  // Returns the drawn index of a vertex as seen through a material, adding it on first use. The
  // material matters only through the texture coordinates, so two materials that yield the same
  // ones share the vertex.
  auto addDrawn = [&](uint32_t offset, const RdpMaterial& m) {
    const uint32_t k = consoleIndex.at(offset);
    float u = 0, v = 0;
    if (m.texel0.valid) {
      const double s = S16(image, offset + 8), t = S16(image, offset + 10);
      // Coordinates have 5 fraction bits and tile origins are in quarter texels. For s = 1024,
      // scale 1, shift 1, uls 8 and width 32: 32 texels, halved to 16, less 2 is 14, and 14 / 32 =
      // 0.4375.
      u = static_cast<float>((s / 32.0 * m.scaleS * ShiftFactor(m.shiftS) - m.uls / 4.0) / m.texel0.width);
      v = static_cast<float>((t / 32.0 * m.scaleT * ShiftFactor(m.shiftT) - m.ult / 4.0) / m.texel0.height);
    }
    // count() is evaluated before the insertion, so a new vertex gets the old size as its index,
    // matching the end of the parallel arrays.
    const auto [it, added] = drawn.byKey.emplace(std::make_tuple(k, u, v), drawn.count());
    if (!added) return it->second;
    const uint32_t index = it->second;
    for (size_t c = 0; c < 3; ++c) {
      const float p = consolePositions[3 * k + c];
      drawn.positions.push_back(p);
      drawn.lo[c] = index == 0 ? p : std::min(drawn.lo[c], p);
      drawn.hi[c] = index == 0 ? p : std::max(drawn.hi[c], p);
    }
    drawn.texcoords.push_back(u);
    drawn.texcoords.push_back(v);
    // Normals are stored for unlit vertices too, whose bytes are really a colour and may be all
    // zero. The +Z fallback keeps the accessor valid, as glTF requires unit normals.
    const auto normal = UnitNormal(&image[offset + 12], {0, 0, 1});
    drawn.normals.insert(drawn.normals.end(), normal.begin(), normal.end());
    drawn.colors.insert(drawn.colors.end(), image.begin() + offset + 12, image.begin() + offset + 16);
    drawn.ofConsole[k].push_back(index);
    return index;
  };
  for (const auto& [key, triangles] : walks) {
    // The entry is created even for a list without triangles; its empty primitive list later makes
    // AddMesh record that there is no mesh.
    std::vector<PrimitiveIndices>& list = primitives[key];
    for (const WalkTriangle& triangle : triangles) {
      // Triangles of one material are gathered into a single primitive even if others come between
      // them; primitives stand in order of first use.
      auto p = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.material == triangle.material; });
      if (p == list.end()) p = list.insert(list.end(), PrimitiveIndices{triangle.material, {}});
      for (uint32_t offset : triangle.offsets) {
        p->indices.push_back(addDrawn(offset, walker.materials[triangle.material]));
      }
    }
  }

  // 5. The document.
  GltfBuilder b;
  nlohmann::json& doc = b.document;
  doc["asset"] = {{"version", "2.0"}, {"generator", "brackwind"}};
  for (const char* name : {"bufferViews", "accessors", "images", "samplers", "textures", "materials", "meshes",
                           "nodes", "scenes"}) {
    doc[name] = nlohmann::json::array();
  }
  const auto count = consoleOffsets.size();
  // The console set takes accessors 0 to 3. Inserting another accessor before or among these calls
  // would shift the numbers used by AddMesh and the extras.
  AddAccessor(b, {{"bufferView", AddBufferView(b, AsBytes(consolePositions), kArrayBuffer)},
                  {"componentType", kFloat}, {"count", count}, {"type", "VEC3"}, {"min", Vec3(lo)},
                  {"max", Vec3(hi)}});
  // A flag is 2 bytes wide, but glTF wants vertex attributes at multiples of 4, so the stride of 4
  // steps over the zero padding.
  AddAccessor(b, {{"bufferView", AddBufferView(b, AsBytes(consoleFlags), kArrayBuffer, 4)},
                  {"componentType", kUnsignedShort}, {"count", count}, {"type", "SCALAR"}});
  AddAccessor(b, {{"bufferView", AddBufferView(b, AsBytes(consoleTexcoords), kArrayBuffer)},
                  {"componentType", kShort}, {"count", count}, {"type", "VEC2"}});
  AddAccessor(b, {{"bufferView", AddBufferView(b, consoleColors, kArrayBuffer)},
                  {"componentType", kUnsignedByte}, {"count", count}, {"type", "VEC4"}});
  // glTF has no empty accessors: a model that draws nothing has only the
  // console set (and no mesh would refer to the drawn set anyway).
  const uint32_t drawnCount = drawn.count();
  if (drawnCount > 0) {
    AddAccessor(b, {{"bufferView", AddBufferView(b, AsBytes(drawn.positions), kArrayBuffer)},
                    {"componentType", kFloat}, {"count", drawnCount}, {"type", "VEC3"},
                    {"min", Vec3(drawn.lo)}, {"max", Vec3(drawn.hi)}});
    AddAccessor(b, {{"bufferView", AddBufferView(b, AsBytes(drawn.texcoords), kArrayBuffer)},
                    {"componentType", kFloat}, {"count", drawnCount}, {"type", "VEC2"}});
    AddAccessor(b, {{"bufferView", AddBufferView(b, AsBytes(drawn.normals), kArrayBuffer)},
                    {"componentType", kFloat}, {"count", drawnCount}, {"type", "VEC3"}});
    // Normalized maps 0 to 255 onto 0 to 1, as glTF expects of byte colours. The console copy is
    // left raw because its bytes may be a normal.
    AddAccessor(b, {{"bufferView", AddBufferView(b, drawn.colors, kArrayBuffer)},
                    {"componentType", kUnsignedByte}, {"count", drawnCount}, {"type", "VEC4"},
                    {"normalized", true}});
  }

  // Morph targets: one per key of each vertex animation.
  std::vector<size_t> firstTarget;
  size_t targetCount = 0;
  for (const VertexAnimation& animation : animations) {
    // Targets are numbered through all animations: with 3 and 2 keys the first targets are 0 and
    // 3, and targetCount ends at 5.
    firstTarget.push_back(targetCount);
    targetCount += animation.keys.size();
    if (drawnCount == 0) continue;
    for (const VertexAnimationKey& key : animation.keys) {
      std::vector<DisplacementEntry> positions, normals;
      const uint64_t vc = animation.vertexCount;
      // Only vertices up to the last console vertex can be displaced.
      const uint64_t last = consoleOffsets.back();
      // With the animation starting at 0x100 and the last console vertex at 0x130, the limit is
      // 0x30 / 16 + 1 = 4, so vertices 0 to 3 are tried.
      const uint64_t limit = last < animation.vertexAddress ? 0 : (last - animation.vertexAddress) / 16 + 1;
      for (uint64_t i = 0; vc <= image.size() && i < std::min(vc, limit); ++i) {
        // The key's normal of this vertex must end inside the image.
        if (!Fits(key.dataOffset, 6 * vc + 3 * (i + 1), image.size())) break;
        const auto found = consoleIndex.find(static_cast<uint32_t>(animation.vertexAddress + 16 * i));
        // The animation may cover vertices that no display list loads; there is nothing drawn to
        // displace for them.
        if (found == consoleIndex.end()) continue;
        const uint64_t at = key.dataOffset + 6 * i;
        const std::array<float, 3> p = {static_cast<float>(S16(image, at)), static_cast<float>(S16(image, at + 2)),
                                        static_cast<float>(S16(image, at + 4))};
        const auto n = UnitNormal(&image[key.dataOffset + 6 * vc + 3 * i], {0, 0, 0});
        // glTF adds weight times target to the base, so the difference is stored: base 10 and key
        // 25 give 15. All drawn copies of the vertex must move together, or the surface would
        // split where texture coordinates differ.
        for (uint32_t d : drawn.ofConsole[found->second]) {
          positions.push_back({d, p[0] - drawn.positions[3 * d], p[1] - drawn.positions[3 * d + 1],
                               p[2] - drawn.positions[3 * d + 2]});
          normals.push_back({d, n[0] - drawn.normals[3 * d], n[1] - drawn.normals[3 * d + 1],
                             n[2] - drawn.normals[3 * d + 2]});
        }
      }
      auto byIndex = [](const DisplacementEntry& a, const DisplacementEntry& c) { return a.index < c.index; };
      // Sparse indices must be strictly increasing. Drawn indices follow first use in the
      // triangles, not vertex order, so they need sorting; none repeats, as a drawn vertex belongs
      // to one console vertex.
      std::sort(positions.begin(), positions.end(), byIndex);
      std::sort(normals.begin(), normals.end(), byIndex);
      MorphTarget target;
      target.position = AddSparseAccessor(b, drawnCount, positions);
      target.normal = AddSparseAccessor(b, drawnCount, normals);
      b.morphTargets.push_back(target);
    }
  }

  WriteImages(b, images.images);
  for (size_t i = 0; i < walker.materials.size(); ++i) {
    // A null value tells WriteMaterial that there is no animation to write.
    const nlohmann::json animation = image0[i] ? images.animations[*image0[i]] : nlohmann::json();
    WriteMaterial(b, walker.materials[i], image0[i], image1[i], animation);
  }

  std::vector<std::vector<size_t>> children(rootNames.size());
  std::vector<size_t> meshNodes;
  for (const ModelDisplayList& entry : entries) {
    const MeshKey key = KeyOf(entry);
    // The first entry with a key names the shared mesh. The lookup also finds keys recorded as
    // having no mesh, which are skipped below.
    if (!b.meshes.contains(key)) AddMesh(b, key, entry.name, primitives[key], walker.materials);
    const std::optional<size_t> mesh = b.meshes[key];
    if (!mesh) continue;
    for (const auto& [name, properties] : entry.nodes) {
      nlohmann::json node = {{"name", name}, {"mesh", *mesh}};
      // update overwrites members that already exist, so properties can replace the name or mesh
      // set above.
      if (properties.is_object()) node.update(properties);
      doc["nodes"].push_back(std::move(node));
      const size_t index = doc["nodes"].size() - 1;
      meshNodes.push_back(index);
      // A node without a valid root index stays in the document but belongs to no scene.
      if (entry.rootIndex && *entry.rootIndex < rootNames.size()) children[*entry.rootIndex].push_back(index);
    }
  }
  for (size_t r = 0; r < rootNames.size(); ++r) {
    // The quaternion turns the model by -90 degrees about X, which takes its +Z axis to glTF's up
    // axis, +Y.
    nlohmann::json root = {{"name", rootNames[r]},
                           {"rotation", {-0.70710677f, 0.0f, 0.0f, 0.70710677f}}};
    if (!children[r].empty()) root["children"] = children[r];
    doc["nodes"].push_back(std::move(root));
    doc["scenes"].push_back({{"name", rootNames[r]}, {"nodes", {doc["nodes"].size() - 1}}});
  }
  // A scene index must refer to a scene: with no root there is none.
  if (!rootNames.empty()) doc["scene"] = 0;

  // An animation needs at least one channel, so a model without drawn
  // nodes keeps its morph-target numbering but writes no animation.
  for (size_t a = 0; a < animations.size(); ++a) {
    const VertexAnimation& animation = animations[a];
    if (animation.keys.empty() || meshNodes.empty()) continue;
    std::vector<float> times;
    for (const VertexAnimationKey& key : animation.keys) times.push_back(key.time);
    // glTF requires min and max on animation input. The list is not empty here, so both iterators
    // can be dereferenced.
    const auto [tmin, tmax] = std::minmax_element(times.begin(), times.end());
    const size_t input = AddAccessor(b, {{"bufferView", AddBufferView(b, AsBytes(times))},
                                         {"componentType", kFloat}, {"count", times.size()}, {"type", "SCALAR"},
                                         {"min", {*tmin}}, {"max", {*tmax}}});
    // One row per key time and one column per target of all animations, since each mesh carries
    // all of them. With 3 and 2 keys, the second animation has 2 rows of 5 and sets elements 3 and
    // 9. Linear interpolation then fades one key out while the next fades in.
    std::vector<float> weights(times.size() * targetCount, 0.0f);
    for (size_t j = 0; j < times.size(); ++j) weights[j * targetCount + firstTarget[a] + j] = 1.0f;
    const size_t output = AddAccessor(b, {{"bufferView", AddBufferView(b, AsBytes(weights))},
                                          {"componentType", kFloat}, {"count", weights.size()}, {"type", "SCALAR"}});
    nlohmann::json channels = nlohmann::json::array();
    // Mesh nodes all follow the same sampler, so each needs only its own channel.
    for (size_t node : meshNodes) channels.push_back({{"sampler", 0}, {"target", {{"node", node}, {"path", "weights"}}}});
    if (!doc.contains("animations")) doc["animations"] = nlohmann::json::array();
    doc["animations"].push_back(
        {{"name", fmt::format("vertices{}", a)},
         {"samplers", {{{"input", input}, {"interpolation", "LINEAR"}, {"output", output}}}},
         {"channels", std::move(channels)},
         {"extras",
          {{"brackwindVertexAnimation",
            {{"flags", animation.flags}, {"startTime", animation.startTime}, {"endTime", animation.endTime},
             {"time", animation.time}, {"firstTarget", firstTarget[a]}, {"keyCount", animation.keys.size()}}}}}});
  }

  const size_t residualView = AddBufferView(b, residual);
  // A run's vertices are consecutive elements of accessors 0 to 3, so the runs tell where in the
  // image each record goes back, on top of the residual bytes.
  doc["extras"]["brackwindModel"] = {{"imageOffset", imageOffset},
                                     {"vertexRuns", std::move(runs)},
                                     {"residualBufferView", residualView},
                                     {"attributes",
                                      {{"POSITION", 0}, {"_FLAG", 1}, {"_TEXCOORD_S10_5", 2}, {"_COLOR_OR_NORMAL", 3}}}};
  doc["extras"]["brackwindCoverage"] = WriteModelStatistics(walker);
  // Must follow the last AddBufferView, because byteLength is the final buffer size.
  doc["buffers"] = {{{"uri", std::string(bufferUri)}, {"byteLength", b.buffer.size()}}};
  RemoveEmptyArrays(doc);

  GltfModel model;
  model.document = std::move(doc);
  model.buffer = std::move(b.buffer);
  model.images = std::move(images.images);
  return model;
}

}  // namespace brackwind
