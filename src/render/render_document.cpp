/*
 * Turns a parsed glTF document and its binary bytes into plain arrays and records ready for
 * drawing, and decodes the document's pictures one at a time. Reading starts by checking counts
 * against the caller's limits, then walks meshes and primitives, with maps keyed by accessor
 * number so that primitives naming the same accessors share one decoded array. The decoded
 * geometry arrays are charged to a byte budget before they are allocated. Animations come last
 * because their check needs the morph target counts the mesh walk has filled in. Helpers report
 * bad members by throwing, and the geometry reader turns those exceptions into an error string.
 */
#include "render/render_document.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "render/gltf_reader.h"
#include "sdl/decode_budget.h"
#include "sdl/json_integer.h"
#include "sdl/png_io.h"
#include "sdl/refused_files.h"

namespace brackwind {
namespace {

// Stands for an attribute the primitive does not have. Accessor 0 is a real accessor, so zero
// cannot mean absent. The value also takes part in the sharing keys, which keeps a primitive
// without normals apart from one that has them.
constexpr uint64_t kAbsent = std::numeric_limits<uint64_t>::max();

// A 32-bit word of the console state: an integer that fits 32 bits.
uint32_t Word(const nlohmann::json& value, const char* what) {
  const std::optional<uint32_t> word = JsonIntegerValue<uint32_t>(value, JsonFloats::kRefused);
  if (!word) throw GltfMemberError(std::string("The member \"") + what + "\" must be a 32-bit word.");
  return *word;
}

// The fallback serves only a missing key. A member that is present but is no 32-bit word still
// throws, so a damaged value is not mistaken for a default.
uint32_t Word(const nlohmann::json& object, const char* key, uint32_t fallback) {
  if (!object.contains(key)) return fallback;
  return Word(object.at(key), key);
}

float Float(const nlohmann::json& object, const char* key) {
  if (!object.contains(key)) return 0.0f;
  const nlohmann::json& value = object.at(key);
  if (!value.is_number()) throw GltfMemberError(std::string("The member \"") + key + "\" must be a number.");
  return value.get<float>();
}

int64_t Integer(const nlohmann::json& object, const char* key, int64_t fallback) {
  if (!object.contains(key)) return fallback;
  const nlohmann::json& value = object.at(key);
  // The callers mask or clamp the value; one past 64 bits is refused here.
  const std::optional<int64_t> n = JsonIntegerValue<int64_t>(value, JsonFloats::kRefused);
  if (!n) throw GltfMemberError(std::string("The member \"") + key + "\" must be an integer.");
  return *n;
}

// A member that is not a boolean makes get throw a JSON type error, which ReadDocumentGeometry
// catches beside GltfMemberError.
bool Bool(const nlohmann::json& object, const char* key) {
  if (!object.contains(key)) return false;
  return object.at(key).get<bool>();
}

// The array member `key` (an error when it is something else); null when absent.
const nlohmann::json* Array(const nlohmann::json& object, const char* key) {
  // An owner that is not an object counts as one without the member, so callers may pass any JSON
  // value here without testing it first.
  if (!object.is_object() || !object.contains(key)) return nullptr;
  const nlohmann::json& value = object.at(key);
  if (!value.is_array()) throw GltfMemberError(std::string("The member \"") + key + "\" must be an array.");
  return &value;
}

template <size_t N>
std::array<float, N> Floats(const uint8_t* data) {
  // Copied byte by byte because an accessor may start at any address in the file, and reading
  // floats through a cast pointer needs alignment.
  std::array<float, N> out;
  std::memcpy(out.data(), data, sizeof(float) * N);
  return out;
}

AccessorView Optional(const nlohmann::json& gltf, std::span<const uint8_t> bytes, uint64_t accessor, uint64_t size) {
  // Returns an empty view without looking the number up, since kAbsent is no accessor. Callers
  // test valid before they read through the result.
  if (accessor == kAbsent) return {};
  return ReadAccessorView(gltf, bytes, accessor, size);
}

// Reads the material of `p` into its render primitive.
void ReadMaterial(const nlohmann::json& material, RenderPrimitive& p) {
  if (!material.is_object()) throw GltfMemberError("A material must be an object.");
  if (material.contains("pbrMetallicRoughness")) {
    const nlohmann::json& pbr = material.at("pbrMetallicRoughness");
    // A pbrMetallicRoughness that is not an object, or that has no texture, leaves the primitive's
    // default in place instead of refusing the document.
    if (pbr.is_object() && pbr.contains("baseColorTexture")) {
      p.baseColorTexture = GltfUnsigned(pbr.at("baseColorTexture"), "index");
    }
  }
  const std::string alphaMode = material.contains("alphaMode") ? material.at("alphaMode").get<std::string>() : "OPAQUE";
  p.blend = alphaMode == "BLEND";
  if (alphaMode == "MASK") p.alphaCutoff = 0.5f;
  p.doubleSided = Bool(material, "doubleSided");
  if (!material.contains("extras")) return;
  const nlohmann::json& extras = material.at("extras");
  if (extras.contains("brackwindRdp")) {
    const nlohmann::json& rdp = extras.at("brackwindRdp");
    // Once the brackwindRdp block is there, combine, primColor and envColor are required: at
    // throws when one is missing and the whole document is refused. The two mode words fall back
    // to 0, and the snow colours and texel1Image are optional.
    const nlohmann::json& combine = rdp.at("combine");
    const std::array<uint32_t, 2> words{Word(combine.at(0), "combine"), Word(combine.at(1), "combine")};
    // Two zero words count as no combine setting, so p.combine keeps its default. One nonzero word
    // is enough to store the pair.
    if (words[0] != 0 || words[1] != 0) p.combine = words;
    p.hasRdp = true;
    // Compares the two-bit field at bits 20 and 21 with the value 1, so both bits matter:
    // 0x00100000 gives true, while 0x00300000 and 0x00200000 give false. Testing bit 20 alone
    // would also accept 0x00300000.
    p.twoCycle = (Word(rdp, "otherModeH", 0) & 0x300000u) == 0x100000u;
    p.textureGen = (Word(rdp, "geometryMode", 0) & (1u << 18)) != 0;
    p.primColor = UnpackColor(Word(rdp.at("primColor"), "primColor"));
    p.envColor = UnpackColor(Word(rdp.at("envColor"), "envColor"));
    if (rdp.contains("snowPrimColor")) p.snowPrimColor = UnpackColor(Word(rdp.at("snowPrimColor"), "snowPrimColor"));
    if (rdp.contains("snowEnvColor")) p.snowEnvColor = UnpackColor(Word(rdp.at("snowEnvColor"), "snowEnvColor"));
    if (rdp.contains("texel1Image")) p.texel1Image = GltfUnsigned(rdp, "texel1Image");
  }
  if (extras.contains("brackwindAnimation")) {
    const nlohmann::json& animation = extras.at("brackwindAnimation");
    // A snow animation gives just the image of its first frame and ends the reading here, so
    // p.frames stays empty and snowStill is not looked at. An empty frames array throws from
    // at(0).
    if (Bool(animation, "snow")) {
      p.snowImage = GltfUnsigned(animation.at("frames").at(0), "image");
      return;
    }
    p.snowStill = Bool(animation, "snowStill");
    if (const nlohmann::json* frames = Array(animation, "frames")) {
      for (const nlohmann::json& frame : *frames) {
        // A frame without a numeric time is skipped, but one with a time and no usable image
        // number goes on to GltfUnsigned, which is asked for it without a fallback.
        if (!frame.is_object() || !frame.contains("time") || !frame.at("time").is_number()) continue;
        const double time = frame.at("time").get<double>();
        // Converted documents store whole milliseconds; others are clamped
        // into the u32 range rather than converted out of range.
        const double clamped = std::clamp(time, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max()));
        p.frames.push_back({static_cast<uint32_t>(clamped), GltfUnsigned(frame, "image")});
      }
    }
  }
}

// The morph targets that a vertex animation's poses can name: those of the
// meshes its channels animate (of every mesh when none is named). A mesh
// with fewer targets leaves out the poses it lacks when drawn.
uint64_t AnimatedTargetCount(const nlohmann::json& gltf, const nlohmann::json& animation,
                             const std::vector<DocumentGeometry::Mesh>& meshes) {
  // Mesh numbers reached by channel, then target node, then that node's mesh. A mesh may be listed
  // twice, which does no harm because only the largest count is taken.
  std::vector<size_t> named;
  const nlohmann::json* nodes = Array(gltf, "nodes");
  if (const nlohmann::json* channels = Array(animation, "channels"); channels != nullptr && nodes != nullptr) {
    for (const nlohmann::json& channel : *channels) {
      if (!channel.is_object() || !channel.contains("target")) continue;
      // A damaged node or mesh number is the node walk's to refuse.
      const nlohmann::json& target = channel.at("target");
      if (!target.is_object() || !target.contains("node")) continue;
      const std::optional<uint64_t> node = JsonIntegerValue<uint64_t>(target.at("node"), JsonFloats::kRefused);
      // The range is tested before the lookup so that a bad node number is passed over here and
      // does not throw from at.
      if (!node || *node >= nodes->size()) continue;
      const nlohmann::json& animated = nodes->at(*node);
      if (!animated.is_object() || !animated.contains("mesh")) continue;
      const std::optional<uint64_t> mesh = JsonIntegerValue<uint64_t>(animated.at("mesh"), JsonFloats::kRefused);
      if (mesh && *mesh < meshes.size()) named.push_back(static_cast<size_t>(*mesh));
    }
  }
  // This also covers channels that are present but lead to no usable mesh, not only an animation
  // without channels.
  if (named.empty()) {
    for (size_t m = 0; m < meshes.size(); ++m) named.push_back(m);
  }
  uint64_t most = 0;
  for (const size_t m : named) most = std::max<uint64_t>(most, meshes[m].targetCount);
  return most;
}

// The entries of the array member `key` (none when absent).
uint64_t Entries(const nlohmann::json& gltf, const char* key) {
  const nlohmann::json* array = Array(gltf, key);
  return array == nullptr ? 0 : array->size();
}

// Refuses a document whose images, textures or primitives pass `limits`,
// before anything of it is decoded.
void CheckCounts(const nlohmann::json& gltf, const ModelLimits& limits) {
  // Primitives are summed over the meshes, since the limit is on the whole model: three meshes of
  // 40 primitives count as 120. A missing meshes array passes as zero here and is refused later by
  // the geometry reader.
  uint64_t primitives = 0;
  if (const nlohmann::json* meshes = Array(gltf, "meshes")) {
    for (const nlohmann::json& mesh : *meshes) primitives += Entries(mesh, "primitives");
  }
  const std::array<std::tuple<const char*, uint64_t, uint64_t>, 3> counts{{
      {"images", Entries(gltf, "images"), limits.images},
      {"textures", Entries(gltf, "textures"), limits.textures},
      {"primitives", primitives, limits.primitives},
  }};
  for (const auto& [what, count, most] : counts) {
    if (count > most) {
      throw GltfMemberError("The model has " + std::to_string(count) + " " + what + ", more than the " +
                            std::to_string(most) + " " + limits.use + " may have.");
    }
  }
}

// Counts what the arrays of a model take once decoded, and refuses the
// model before an array would take it past its budget, or past the budget
// of the load it is part of (which each array is charged to).
class GeometryBytes {
 public:
  // Keeps a reference, not a copy, so the limits must outlive this object. In ReadDocumentGeometry
  // they are the caller's and do.
  explicit GeometryBytes(const ModelLimits& limits) : limits_(limits) {}
  // Call this before allocating the array it pays for. elementSize must not be zero, as it is
  // divided by. A product that would pass 64 bits becomes UINT64_MAX, so it cannot wrap round to a
  // small size that fits.
  void Spend(uint64_t count, uint64_t elementSize) {
    const uint64_t bytes = count > UINT64_MAX / elementSize ? UINT64_MAX : count * elementSize;
    // The first test keeps the subtraction in the second from wrapping. With a limit of 100 and 60
    // spent, 40 more bytes pass because 60 is not above 60, while 41 are refused because 60 is
    // above 59.
    if (bytes > limits_.bytes || spent_ > limits_.bytes - bytes) {
      const uint64_t total = bytes > UINT64_MAX - spent_ ? UINT64_MAX : spent_ + bytes;
      throw GltfMemberError("The model's geometry would take " + SizeText(total) + " once decoded, more than the " +
                            SizeText(limits_.bytes) + " " + limits_.use + " may take.");
    }
    // The model's own limit is tested first, so a model refused by it charges nothing for this
    // array to the load. spent_ grows only after both have agreed.
    if (std::optional<std::string> refused = ChargeDecodeBudget(bytes)) throw GltfMemberError(*refused);
    spent_ += bytes;
  }
  uint64_t spent() const { return spent_; }

 private:
  const ModelLimits& limits_;
  uint64_t spent_ = 0;
};

// One index array per indices accessor, whatever the primitives that share
// it, with its largest index for the check against each one's vertices.
struct SharedIndices {
  size_t array = 0;
  uint32_t largest = 0;
};

}  // namespace

// The red byte is the highest and alpha the lowest. 0xFF800000 gives 1.0, about 0.502, 0.0 and
// 0.0.
std::array<float, 4> UnpackColor(uint32_t rgba) {
  return {static_cast<float>((rgba >> 24) & 0xFF) / 255.0f, static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
          static_cast<float>((rgba >> 8) & 0xFF) / 255.0f, static_cast<float>(rgba & 0xFF) / 255.0f};
}

// Reads at most `limit` elements of three floats: the plain data first, then the sparse
// replacements over it, an order that matters because the sparse values must win. Elements with no
// plain data stay zero, as glTF asks of a sparse accessor without a buffer view. Bad members
// throw, so callers need a handler.
std::vector<float> ReadFloat3Accessor(const nlohmann::json& gltf, std::span<const uint8_t> bytes, uint64_t index,
                                      uint64_t limit) {
  const nlohmann::json& accessor = gltf.at("accessors").at(index);
  const uint64_t count = GltfUnsigned(accessor, "count");
  // Bounds the allocation by what the caller can use, whatever count the file states. The result
  // may be shorter than the limit, so callers must check its size.
  const uint64_t kept = std::min(count, limit);
  std::vector<float> out(static_cast<size_t>(kept) * 3, 0.0f);
  const AccessorView view = ReadAccessorView(gltf, bytes, index, 12);
  if (view.valid) {
    for (uint64_t v = 0; v < kept; ++v) {
      std::memcpy(&out[static_cast<size_t>(v) * 3], view.data + v * view.stride, 12);
    }
  }
  if (!accessor.contains("sparse")) return out;
  const nlohmann::json& sparse = accessor.at("sparse");
  const uint64_t n = GltfUnsigned(sparse, "count");
  // Finds one half of the sparse data, the indices or the values; both hold n elements. A view
  // without byteStride is taken as tightly packed, so the stride is then the element size.
  auto locate = [&](const nlohmann::json& part, uint64_t elementSize) {
    const nlohmann::json& partView = gltf.at("bufferViews").at(GltfUnsigned(part, "bufferView"));
    return LocateGltfElements(bytes, GltfUnsigned(partView, "byteOffset", 0), GltfUnsigned(part, "byteOffset", 0), n,
                              GltfUnsigned(partView, "byteStride", elementSize), elementSize);
  };
  const AccessorView indices = locate(sparse.at("indices"), 4);
  const AccessorView values = locate(sparse.at("values"), 12);
  if (!indices.valid || !values.valid) return out;
  for (uint64_t k = 0; k < n; ++k) {
    uint32_t vertex;
    std::memcpy(&vertex, indices.data + k * indices.stride, 4);
    // The index comes from the file and may name an element past the ones kept, so such
    // replacements are dropped instead of written outside the array.
    if (vertex < kept) std::memcpy(&out[static_cast<size_t>(vertex) * 3], values.data + k * values.stride, 12);
  }
  return out;
}

std::expected<DocumentGeometry, std::string> ReadDocumentGeometry(const nlohmann::json& gltf,
                                                                  std::span<const uint8_t> bytes,
                                                                  const ModelLimits& limits) {
  DocumentGeometry g;
  GeometryBytes decoded(limits);
  try {
    if (!gltf.is_object()) throw GltfMemberError("The document must be an object.");
    CheckCounts(gltf, limits);
    if (const nlohmann::json* textures = Array(gltf, "textures")) {
      for (const nlohmann::json& texture : *textures) {
        g.textures.push_back({GltfUnsigned(texture, "source"), GltfUnsigned(texture, "sampler")});
      }
    }
    const nlohmann::json& meshes = gltf.at("meshes");
    if (!meshes.is_array()) throw GltfMemberError("The member \"meshes\" must be an array.");
    // These maps give the place in g's arrays of what has already been decoded, and last for the
    // whole document, so sharing works across meshes too.
    std::map<uint64_t, size_t> positionSetOf;
    std::map<std::array<uint64_t, 4>, size_t> vertexArrayOf;
    // Morph arrays by what they are made of: the positions' accessor, then
    // each target's position and normal accessors.
    std::map<std::vector<uint64_t>, std::pair<size_t, uint32_t>> targetsOf;
    std::map<uint64_t, SharedIndices> indicesOf;
    for (const nlohmann::json& mesh : meshes) {
      // One entry is added to both lists for each mesh, even if all its primitives are dropped, so
      // positions in them equal glTF mesh numbers. AnimatedTargetCount relies on that. The two
      // references hold until the next mesh, as neither list grows inside the primitive loop.
      DocumentGeometry::Mesh& out = g.meshes.emplace_back();
      std::vector<size_t>& sets = g.meshPositionSets.emplace_back();
      const nlohmann::json& primitives = mesh.at("primitives");
      if (!primitives.is_array()) throw GltfMemberError("The member \"primitives\" must be an array.");
      for (const nlohmann::json& primitive : primitives) {
        const nlohmann::json& attributes = primitive.at("attributes");
        const std::array<uint64_t, 4> key{GltfUnsigned(attributes, "POSITION"),
                                          GltfUnsigned(attributes, "TEXCOORD_0", kAbsent),
                                          GltfUnsigned(attributes, "NORMAL", kAbsent),
                                          GltfUnsigned(attributes, "COLOR_0", kAbsent)};
        const AccessorView positions = ReadAccessorView(gltf, bytes, key[0], 12);
        const AccessorView texCoords = Optional(gltf, bytes, key[1], 8);
        const AccessorView normals = Optional(gltf, bytes, key[2], 12);
        const AccessorView colours = Optional(gltf, bytes, key[3], 4);
        const uint64_t indicesAccessor = GltfUnsigned(primitive, "indices");
        const AccessorView indexView = ReadAccessorView(gltf, bytes, indicesAccessor, 4);
        // Drops the primitive before anything is recorded for it, so no map entry or array is left
        // behind.
        if (!positions.valid || !indexView.valid) continue;

        // The array's future place is noted before the array is added, so the size read here is
        // the new element's index. If the charge below throws, the entry has no array, but the
        // whole result is then given up.
        auto [indicesIt, newIndices] = indicesOf.try_emplace(indicesAccessor, SharedIndices{g.indexArrays.size(), 0});
        if (newIndices) {
          decoded.Spend(indexView.count, 4);
          auto& indices = g.indexArrays.emplace_back(static_cast<size_t>(indexView.count));
          for (uint64_t i = 0; i < indexView.count; ++i) {
            std::memcpy(&indices[static_cast<size_t>(i)], indexView.data + i * indexView.stride, 4);
            indicesIt->second.largest = std::max(indicesIt->second.largest, indices[static_cast<size_t>(i)]);
          }
        }
        // Indices past the vertices would make the GPU fetch outside the
        // vertex buffer: such a document is refused, not drawn.
        if (indicesIt->second.largest >= positions.count) {
          throw GltfMemberError("A primitive's index is beyond its vertices.");
        }

        // Position sets depend on the POSITION accessor alone, while vertex arrays depend on all
        // four. Two primitives with the same positions but different texture coordinates share one
        // set and have two vertex arrays.
        auto [setIt, newSet] = positionSetOf.try_emplace(key[0], g.positionSets.size());
        if (newSet) {
          decoded.Spend(positions.count, sizeof(std::array<float, 3>));
          auto& set = g.positionSets.emplace_back(static_cast<size_t>(positions.count));
          for (uint64_t v = 0; v < positions.count; ++v) set[static_cast<size_t>(v)] = Floats<3>(positions.data + v * positions.stride);
        }
        // Lists a set once per mesh, however many of the mesh's primitives use it.
        if (std::find(sets.begin(), sets.end(), setIt->second) == sets.end()) sets.push_back(setIt->second);

        auto [vertexIt, newVertices] = vertexArrayOf.try_emplace(key, g.vertexArrays.size());
        if (newVertices) {
          decoded.Spend(positions.count, sizeof(SceneVertex));
          auto& vertices = g.vertexArrays.emplace_back(static_cast<size_t>(positions.count));
          for (uint64_t v = 0; v < positions.count; ++v) {
            SceneVertex& vertex = vertices[static_cast<size_t>(v)];
            std::memcpy(vertex.position, positions.data + v * positions.stride, 12);
            // An attribute may be missing or shorter than the positions. Vertices it does not
            // reach get zero texture coordinates, a zero normal and a colour of four 0xFF bytes.
            if (texCoords.valid && v < texCoords.count) {
              std::memcpy(vertex.texCoord, texCoords.data + v * texCoords.stride, 8);
            } else {
              vertex.texCoord[0] = vertex.texCoord[1] = 0.0f;
            }
            if (normals.valid && v < normals.count) {
              std::memcpy(vertex.normal, normals.data + v * normals.stride, 12);
            } else {
              vertex.normal[0] = vertex.normal[1] = vertex.normal[2] = 0.0f;
            }
            if (colours.valid && v < colours.count) {
              std::memcpy(vertex.colour, colours.data + v * colours.stride, 4);
            } else {
              std::memset(vertex.colour, 0xFF, 4);
            }
          }
        }

        const int32_t vertexCount = static_cast<int32_t>(std::min<uint64_t>(positions.count, INT32_MAX));
        out.maxVertexCount = std::max(out.maxVertexCount, vertexCount);

        // The first kept primitive with targets provides the mesh's morph array, and targets of
        // later primitives are not read once there is one.
        if (!out.targetArray && primitive.contains("targets")) {
          const nlohmann::json& targets = primitive.at("targets");
          if (!targets.is_array()) throw GltfMemberError("The member \"targets\" must be an array.");
          std::vector<uint64_t> targetKey{key[0]};
          for (const nlohmann::json& target : targets) {
            targetKey.push_back(GltfUnsigned(target, "POSITION"));
            targetKey.push_back(GltfUnsigned(target, "NORMAL", kAbsent));
          }
          // The count starts at 0 and is set once the array is built. The key starts with the
          // positions' accessor because that fixes how many vertices each target holds.
          auto [targetIt, newTargets] = targetsOf.try_emplace(targetKey, g.targetArrays.size(), 0u);
          if (newTargets) {
            // Each vertex of each target takes 32 bytes, eight floats of four bytes. Dividing the
            // limit leaves out one multiplication that could overflow.
            if (targets.size() * positions.count > kMaxTargetBytes / 32) {
              throw GltfMemberError("The morph targets of a primitive are too large.");
            }
            decoded.Spend(targets.size() * positions.count, 32);
            std::vector<std::vector<float>> targetPositions;
            std::vector<std::vector<float>> targetNormals;
            // Slot 0 of the key is the base positions, so targets start at 1 and take two slots
            // each: target 0 has slots 1 and 2, target 1 has 3 and 4.
            for (size_t t = 1; t < targetKey.size(); t += 2) {
              targetPositions.push_back(ReadFloat3Accessor(gltf, bytes, targetKey[t], positions.count));
              targetNormals.push_back(targetKey[t + 1] != kAbsent
                                          ? ReadFloat3Accessor(gltf, bytes, targetKey[t + 1], positions.count)
                                          : std::vector<float>());
            }
            auto& data = g.targetArrays.emplace_back();
            data.reserve(static_cast<size_t>(targets.size() * positions.count * 8));
            // Gives zero past the end, which covers both a target without normals, whose list is
            // empty, and an accessor shorter than the vertices. The array keeps its full size
            // either way.
            auto at = [](const std::vector<float>& values, uint64_t i) {
              return i < values.size() ? values[static_cast<size_t>(i)] : 0.0f;
            };
            // Targets follow one another whole, each vertex as position, a zero, normal, a zero.
            // Vertex v of target t starts at float (t * vertices + v) * 8: with 100 vertices,
            // vertex 5 of target 2 starts at 1640. Changing the order or the padding changes that
            // layout for whatever reads the array.
            for (size_t t = 0; t < targets.size(); ++t) {
              for (uint64_t v = 0; v < positions.count; ++v) {
                for (uint64_t c = 0; c < 3; ++c) data.push_back(at(targetPositions[t], v * 3 + c));
                data.push_back(0.0f);
                for (uint64_t c = 0; c < 3; ++c) data.push_back(at(targetNormals[t], v * 3 + c));
                data.push_back(0.0f);
              }
            }
            targetIt->second.second = static_cast<uint32_t>(targets.size());
          }
          out.targetArray = targetIt->second.first;
          out.targetCount = targetIt->second.second;
          out.targetVertexCount = static_cast<uint32_t>(positions.count);
        }

        DocumentGeometry::Primitive& entry = out.primitives.emplace_back();
        entry.vertexArray = vertexIt->second;
        entry.indexArray = indicesIt->second.array;
        RenderPrimitive& p = entry.primitive;
        p.indexCount = static_cast<uint32_t>(indexView.count);
        p.vertexCount = static_cast<uint32_t>(positions.count);
        p.hasNormals = normals.valid;
        if (primitive.contains("material")) {
          ReadMaterial(gltf.at("materials").at(GltfUnsigned(primitive, "material")), p);
        }
      }
    }

    if (const nlohmann::json* animations = Array(gltf, "animations")) {
      for (const nlohmann::json& animation : *animations) {
        if (!animation.is_object() || !animation.contains("extras") ||
            !animation.at("extras").contains("brackwindVertexAnimation")) {
          continue;
        }
        const nlohmann::json& extra = animation.at("extras").at("brackwindVertexAnimation");
        RenderVertexAnimation& va = g.vertexAnimations.emplace_back();
        // Keeps the low 16 bits, so 0x12345 becomes 0x2345 and -1 becomes 0xFFFF.
        va.flags = static_cast<uint16_t>(Integer(extra, "flags", 0) & 0xFFFF);
        va.startTime = Float(extra, "startTime");
        va.endTime = Float(extra, "endTime");
        va.time = Float(extra, "time");
        const int64_t firstTarget = Integer(extra, "firstTarget", 0);
        // Key times come from the animation's first sampler alone; an animation without samplers
        // throws and refuses the document.
        const uint64_t input = GltfUnsigned(animation.at("samplers").at(0), "input");
        const AccessorView times = ReadAccessorView(gltf, bytes, input, 4);
        if (times.valid) {
          for (uint64_t k = 0; k < times.count; ++k) va.times.push_back(Floats<1>(times.data + k * times.stride)[0]);
        }
        // Key k poses targets firstTarget + k and the one after it: every
        // key's target must be one of the mesh's.
        const uint64_t targets = AnimatedTargetCount(gltf, animation, g.meshes);
        // An animation without readable times still needs one target to pose, hence at least 1.
        const uint64_t keys = std::max<uint64_t>(va.times.size(), 1);
        const auto first = static_cast<uint64_t>(firstTarget);
        // The order matters: a negative number would turn huge when cast, and the subtraction
        // would wrap if first were above targets. With 6 targets and firstTarget 2, four keys fit
        // exactly and five are refused.
        if (firstTarget < 0 || first > targets || targets - first < keys) {
          throw GltfMemberError("A vertex animation's targets " + std::to_string(firstTarget) + " and the " +
                                std::to_string(keys - 1) + " after it are not among its mesh's " +
                                std::to_string(targets) + " morph targets.");
        }
        va.firstTarget = static_cast<int32_t>(firstTarget);
      }
    }
  } catch (const nlohmann::json::exception& e) {
    // Whatever was read so far is dropped with g, so the caller gets either a complete geometry or
    // a message. Bytes already charged to the load's budget are not given back here.
    return std::unexpected(std::string(e.what()));
  } catch (const GltfMemberError& e) {
    return std::unexpected(std::string(e.what()));
  }
  g.decodedBytes = decoded.spent();
  return g;
}

// Returns null after logging when the picture cannot be read or decoded. A decoding failure is
// also noted against the file that holds the picture, while a failure to read its bytes is only
// logged here.
SurfacePtr DecodeDocumentImage(const GltfDocument& images, uint64_t index) {
  const auto number = static_cast<unsigned long long>(index);
  auto bytes = ReadGltfImage(images, index);
  if (!bytes) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read image %llu in %s: %s", number,
                 images.file.Name().c_str(), bytes.error().c_str());
    return nullptr;
  }
  SurfacePtr decoded;
  if (bytes->empty()) {
    // Sets a reason by hand, because no decoder runs for empty data and the report below takes its
    // text from SDL_GetError.
    SDL_SetError("The image is empty.");
  } else {
    // Every model picture becomes a texture: held to what one takes.
    decoded.reset(LoadPngIO(SDL_IOFromConstMem(bytes->data(), bytes->size()), true, kTexturePicture));
  }
  if (!decoded) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read image %llu in %s: %s", number,
                 images.file.Name().c_str(), SDL_GetError());
    // The file that holds the picture is the one refused: its own file
    // when its document names one, else the document that holds it (a
    // paint's, when one overrides the model's images).
    const PackEntry holder = GltfImageFile(images, index);
    // The image number is added only when the document itself holds the picture, since a file of
    // its own already says which one it is.
    NoteRefusedEntry(holder, holder == images.file ? "image " + std::to_string(index) + ": " + SDL_GetError()
                                                  : std::string(SDL_GetError()));
  }
  return decoded;
}

}  // namespace brackwind
