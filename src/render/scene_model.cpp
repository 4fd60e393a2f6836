/*
 * Turns an uploaded document into a drawable scene model: a flat list of mesh nodes with world
 * matrices, grouped by instance index, with bounds and the images of one paint colour. LoadModel
 * uploads and then calls InstantiateModel, which paints the images, resolves them into one table
 * and walks the node hierarchy. Painted sets stay in the document under their colour, so later
 * models of that document and colour reuse them. A model points into its document and therefore
 * shares ownership of it. Matrices are column-major, with the translation in elements 12 to 14.
 * The file also samples vertex animations and loads single pictures as textures.
 */
#include "render/scene_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "render/gltf_reader.h"
#include "render/scene_renderer.h"
#include "sdl/json_integer.h"
#include "sdl/png_io.h"
#include "sdl/refused_files.h"

namespace brackwind {
namespace {

// Instance indices name slots of the race view's instance tables; a bound
// keeps a damaged document from growing the group table without end.
constexpr int64_t kMaxInstanceIndex = 65535;

// Thrown from any depth of the recursion and caught in WalkModelNodes, which turns it into a
// message, so it does not reach callers.
class WalkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Booleans count as 1 and 0. Anything else that is not a number, such as a string or null, gives
// the fallback.
float Number(const nlohmann::json& value, float fallback) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
  if (value.is_number()) return value.get<float>();
  return fallback;
}

// Element k of array member `key`, or the fallback when it is not there.
float Element(const nlohmann::json& node, const char* key, size_t k, float fallback) {
  if (!node.contains(key)) return fallback;
  const nlohmann::json& array = node.at(key);
  if (!array.is_array() || k >= array.size()) return fallback;
  return Number(array.at(k), fallback);
}

// A node without a usable name gives the empty string, and that is what a node filter is asked
// about.
std::string NodeName(const nlohmann::json& node) {
  if (!node.is_object() || !node.contains("name") || !node.at("name").is_string()) return "";
  return node.at("name").get<std::string>();
}

// Throws instead of falling back, since a wrong index would silently draw another node or mesh.
uint64_t IndexValue(const nlohmann::json& value, const char* what) {
  const std::optional<uint64_t> n = JsonIntegerValue<uint64_t>(value, JsonFloats::kRefused);
  if (!n) throw WalkError(std::string("A ") + what + " index is not a non-negative integer.");
  return *n;
}

// Depth-first walk that appends to out and gathers totals on the way. The counters run on over all
// roots of one walk, so the limits hold for the whole model. It keeps references to the document,
// filter and output, which must outlive it.
struct Walk {
  const RenderDocument& document;
  const nlohmann::json* nodes = nullptr;
  const std::function<bool(const std::string&)>& filter;
  ModelNodes& out;
  std::array<float, 3> lo{};
  std::array<float, 3> hi{};
  // Until this is set, lo and hi hold zeros that mean nothing.
  bool anyPosition = false;
  // Counts arrivals, not distinct nodes, so a node reached along three paths counts three times.
  size_t visits = 0;
  // Marks only the nodes between the root and the current one. It must be as long as the node
  // array before Collect runs.
  std::vector<bool> onPath;
  std::optional<uint32_t> instanceCount;
  // What the instance will draw and place: a mesh reached through many
  // nodes is drawn, and its positions placed, at each of them, so the
  // document's own counts do not bound them.
  uint64_t drawBound = std::numeric_limits<uint64_t>::max();
  uint64_t draws = 0;
  uint64_t placed = 0;

  // Adds node i, if it has an accepted mesh, and then its children. The parent matrix holds
  // everything above the node, and depth is 0 at a root.
  void Collect(uint64_t i, const Matrix4& parent, size_t depth) {
    if (nodes == nullptr || i >= nodes->size()) throw WalkError("A node index is out of range.");
    // Bounds the recursion, and with it the stack a long chain of nodes can use.
    if (depth >= kMaxNodeDepth) throw WalkError("The node hierarchy is nested too deeply.");
    // The cycle test alone does not bound the work: if each node lists the next one twice, 20
    // levels already make 2^20, or 1048576, arrivals without any cycle.
    if (++visits > kMaxNodeVisits) throw WalkError("The node hierarchy has too many nodes.");
    if (onPath[i]) throw WalkError("The node hierarchy has a cycle.");
    onPath[i] = true;
    const nlohmann::json& node = nodes->at(i);
    // The parent stands on the left, so a point goes through the node's own transform first.
    const Matrix4 world = MultiplyMatrix4(parent, NodeLocalMatrix(node));
    // A node that the filter turns down adds nothing itself, but its children are still visited
    // and still inherit its transform.
    if (node.is_object() && node.contains("mesh") && (!filter || filter(NodeName(node)))) {
      const uint64_t mesh = IndexValue(node.at("mesh"), "mesh");
      // Both tables are indexed by mesh below, so the index must lie inside each of them.
      if (mesh >= document.meshes.size() || mesh >= document.meshPositionSets.size()) {
        throw WalkError("A node names a mesh that does not exist.");
      }
      // Charged at every node that draws the mesh: one of 3 primitives under 100 nodes costs 300
      // draws.
      draws += document.meshes[mesh].primitives.size();
      if (draws > drawBound) {
        throw WalkError("The nodes draw more than " + std::to_string(drawBound) +
                        " primitives, the most a model may have.");
      }
      // The total is checked before any position is transformed, so an oversized model is refused
      // before the costly loop below.
      for (size_t set : document.meshPositionSets[mesh]) placed += document.positionSets.at(set).size();
      if (placed > kMaxPlacedPositions) {
        throw WalkError("The nodes place more than " + std::to_string(kMaxPlacedPositions) + " vertices.");
      }
      SceneNode& entry = out.nodes.emplace_back();
      entry.mesh = mesh;
      entry.world = world;
      // The matrix without the node's own transform is kept as well, so that the local part can be
      // replaced later.
      entry.parentWorld = parent;
      if (node.contains("extras") && node.at("extras").contains("brackwindInstance")) {
        const nlohmann::json& instance = node.at("extras").at("brackwindInstance");
        // The flags are required once the instance member exists: at() throws when they are
        // missing, and WalkModelNodes reports that. The index is optional.
        const nlohmann::json& flags = instance.at("flags");
        const std::optional<uint32_t> flagWord = JsonIntegerValue<uint32_t>(flags, JsonFloats::kRefused);
        if (!flagWord) throw WalkError("Instance flags must be a 32-bit word.");
        entry.instanceFlags = *flagWord;
        if (instance.contains("index")) {
          const nlohmann::json& value = instance.at("index");
          // A whole number past 64 bits is merely too large.
          const std::optional<int64_t> n = JsonIntegerValue<int64_t>(value, JsonFloats::kRefused);
          if (!n && !value.is_number_unsigned()) throw WalkError("An instance index must be an integer.");
          // A number too large for 64 bits becomes 65536, one past the limit, so the range test
          // below refuses it. The message then prints the original JSON value, as there is no
          // converted one.
          const int64_t index = n.value_or(kMaxInstanceIndex + 1);
          // An index names a slot of the instance tables; one outside them
          // would leave its node out of every draw.
          if (index < 0 || index > kMaxInstanceIndex) {
            throw WalkError("The instance index " + (n ? std::to_string(index) : value.dump()) + " is outside 0 to " +
                            std::to_string(kMaxInstanceIndex) + ".");
          }
          // A track draws only the placed models it has: a node whose index
          // names none would never be drawn, leaving a hole in the ground.
          if (instanceCount && index >= static_cast<int64_t>(*instanceCount)) {
            throw WalkError("The instance index " + std::to_string(index) + " names none of the track's " +
                            std::to_string(*instanceCount) + " placed models.");
          }
          entry.instanceIndex = static_cast<int32_t>(index);
        }
      }
      for (size_t set : document.meshPositionSets[mesh]) {
        for (const auto& p : document.positionSets.at(set)) {
          const float x = world[0] * p[0] + world[4] * p[1] + world[8] * p[2] + world[12];
          const float y = world[1] * p[0] + world[5] * p[1] + world[9] * p[2] + world[13];
          const float z = world[2] * p[0] + world[6] * p[1] + world[10] * p[2] + world[14];
          const std::array<float, 3> q{x, y, z};
          for (int k = 0; k < 3; ++k) {
            // The first position sets both corners. Starting from zero would stretch the box to
            // the origin, so a model lying between 50 and 60 would get a low corner of 0.
            lo[k] = anyPosition ? std::min(lo[k], q[k]) : q[k];
            hi[k] = anyPosition ? std::max(hi[k], q[k]) : q[k];
          }
          anyPosition = true;
        }
      }
    }
    if (node.is_object() && node.contains("children")) {
      const nlohmann::json& children = node.at("children");
      if (!children.is_array()) throw WalkError("The children of a node must be an array.");
      for (const nlohmann::json& child : children) Collect(IndexValue(child, "node"), world, depth + 1);
    }
    // Unmarking on the way out lets another parent reach the same node, so shared nodes are
    // allowed and only a node beneath itself is a cycle. After a throw the marks stay, but the
    // walk is then abandoned.
    onPath[i] = false;
  }
};

}  // namespace

Matrix4 IdentityMatrix4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Gives a times b, which applies b to a point first and then a. Column c, row r is stored at c * 4
// + r.
Matrix4 MultiplyMatrix4(const Matrix4& a, const Matrix4& b) {
  Matrix4 out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[static_cast<size_t>(k * 4 + r)] * b[static_cast<size_t>(c * 4 + k)];
      out[static_cast<size_t>(c * 4 + r)] = sum;
    }
  }
  return out;
}

// A matrix member takes precedence over translation, rotation and scale. Missing or non-numeric
// elements take their identity value, so a short array still gives a usable matrix.
Matrix4 NodeLocalMatrix(const nlohmann::json& node) {
  Matrix4 m = IdentityMatrix4();
  if (!node.is_object()) return m;
  if (node.contains("matrix")) {
    for (size_t k = 0; k < 16; ++k) m[k] = Element(node, "matrix", k, m[k]);
    return m;
  }
  const float tx = Element(node, "translation", 0, 0), ty = Element(node, "translation", 1, 0),
              tz = Element(node, "translation", 2, 0);
  const float x = Element(node, "rotation", 0, 0), y = Element(node, "rotation", 1, 0),
              z = Element(node, "rotation", 2, 0), w = Element(node, "rotation", 3, 1);
  const float sx = Element(node, "scale", 0, 1), sy = Element(node, "scale", 1, 1), sz = Element(node, "scale", 2, 1);
  // Scale, then rotation, then translation, written out column by column. The quaternion is not
  // normalised, so it must have unit length. A quarter turn about z has z = w = 0.7071, which
  // makes the first column (0, 1, 0): the x axis turns onto y.
  m = {sx * (1 - 2 * (y * y + z * z)), sx * (2 * (x * y + w * z)), sx * (2 * (x * z - w * y)), 0,
       sy * (2 * (x * y - w * z)), sy * (1 - 2 * (x * x + z * z)), sy * (2 * (y * z + w * x)), 0,
       sz * (2 * (x * z + w * y)), sz * (2 * (y * z - w * x)), sz * (1 - 2 * (x * x + y * y)), 0,
       tx, ty, tz, 1};
  return m;
}

// A quarter turn about x: (0, 1, 0) goes to (0, 0, 1), and (0, 0, 1) goes to (0, -1, 0). It is
// built once, at the first call.
const Matrix4& YUpToZUp() {
  static const Matrix4 matrix = [] {
    const float angle = 1.5707964f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix4{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  }();
  return matrix;
}

// Finds the two neighbouring targets and the blend between them. With times 0, 1, 3 and time 1.5,
// the first later key is number 2, the blend is 0.5 / 2 = 0.25, and the pose runs from firstTarget
// + 1 to firstTarget + 2. Fewer than two keys give no pose.
std::optional<Pose> SampleVertexAnimation(const RenderVertexAnimation& animation, float time) {
  const auto& times = animation.times;
  if (times.size() < 2) return std::nullopt;
  // std::clamp needs its upper bound not below the lower one, hence the max for times that run
  // backwards.
  const float c = std::clamp(time, times.front(), std::max(times.front(), times.back()));
  // Starting at the last key covers a time at or past the end: the search finds no later key, and
  // the last pair is used with a blend of 1.
  size_t i = times.size() - 1;
  for (size_t k = 1; k < times.size(); ++k) {
    if (times[k] > c) {
      i = k;
      break;
    }
  }
  // Two keys at the same time would divide by zero, so the blend is then 0.
  const float f = times[i] > times[i - 1] ? (c - times[i - 1]) / (times[i] - times[i - 1]) : 0.0f;
  const auto first = static_cast<int32_t>(animation.firstTarget + static_cast<int64_t>(i) - 1);
  // The blend is rounded down to a multiple of 1/4096.
  return Pose{first, first + 1, std::floor(f * 4096.0f) / 4096.0f};
}

// Overwrites palette entries 0 and 1 with a full and a half-bright shade of the colour. Both take
// their alpha from the material's entry, which is read first because that entry may itself be 0 or
// 1. A palette of fewer than two colours, or a material outside it, is left unchanged.
void RecolorPaintPalette(SDL_Palette* palette, const std::array<uint8_t, 3>& colour, int32_t material) {
  if (palette == nullptr || palette->ncolors <= 1 || material < 0 || material >= palette->ncolors) return;
  const uint8_t alpha = palette->colors[material].a;
  // A shift of 3 keeps five bits and spreads them over 0 to 255, while a shift of 4 halves that. A
  // channel of 200 gives 25 * 255 / 31 = 205 and 12 * 255 / 31 = 98.
  auto shade = [](uint8_t v, int shift) { return static_cast<uint8_t>((v >> shift) * 255 / 31); };
  const SDL_Color entries[2] = {
      {shade(colour[0], 3), shade(colour[1], 3), shade(colour[2], 3), alpha},
      {shade(colour[0], 4), shade(colour[1], 4), shade(colour[2], 4), alpha},
  };
  SDL_SetPaletteColors(palette, entries, 0, 2);
}

// Flattens the base and painted sets into one table indexed by image. The paint set comes last, so
// it wins where both have an entry. Entries point into the sets, and hasVariants and paint must be
// set before the call.
void SceneModel::ResolveImages() {
  std::vector<const ImageSet*> sets{&document->baseImages};
  if (paint != nullptr) sets.push_back(paint);
  size_t count = 0;
  for (const ImageSet* set : sets) {
    // The last key of an ordered map is its highest, so a top index of 7 asks for 8 slots. Indices
    // that no set holds stay empty.
    if (!set->textures.empty()) count = std::max<size_t>(count, set->textures.rbegin()->first + 1);
    if (!set->variants.empty()) count = std::max<size_t>(count, set->variants.rbegin()->first + 1);
    if (!set->damaged.empty()) count = std::max<size_t>(count, set->damaged.rbegin()->first + 1);
  }
  images.assign(count, ResolvedImage{});
  for (const ImageSet* set : sets) {
    for (const auto& [index, texture] : set->textures) images[index].texture = texture;
    for (const auto& [index, list] : set->variants) images[index].variants = hasVariants ? &list : nullptr;
    for (const auto& [index, entry] : set->damaged) images[index].damaged = &entry;
  }
}

// Counts a mesh at each node that names it, as the walk's own limit does.
uint64_t SceneModel::Draws() const {
  uint64_t draws = 0;
  if (!document) return draws;
  for (const SceneNode& node : nodes) {
    if (node.mesh < document->meshes.size()) draws += document->meshes[node.mesh].primitives.size();
  }
  return draws;
}

// The indices form a triangle list, so 36 of them make 12 triangles.
uint64_t SceneModel::Triangles() const {
  uint64_t triangles = 0;
  if (!document) return triangles;
  for (const SceneNode& node : nodes) {
    if (node.mesh >= document->meshes.size()) continue;
    for (const RenderPrimitive& primitive : document->meshes[node.mesh].primitives) triangles += primitive.indexCount / 3;
  }
  return triangles;
}

// The positions are in the mesh's own space, without the node's transform. The span borrows from
// the document and must not outlive it.
std::span<const std::array<float, 3>> SceneModel::FirstMeshPositions() const {
  if (nodes.empty() || nodes[0].mesh >= document->meshPositionSets.size()) return {};
  const auto& sets = document->meshPositionSets[nodes[0].mesh];
  if (sets.empty() || sets[0] >= document->positionSets.size()) return {};
  return document->positionSets[sets[0]];
}

// Collects the nodes to draw, either below every node with the requested name or from the
// document's chosen scene. Finding none is not an error here; InstantiateModel decides what that
// means.
std::expected<ModelNodes, std::string> WalkModelNodes(const RenderDocument& document, const ModelOptions& options) {
  ModelNodes out;
  Walk walk{document, nullptr, options.nodeFilter, out, {}, {}, false, 0, {}, options.instanceCount};
  walk.drawBound = options.limits.primitives;
  const nlohmann::json& j = document.json;
  try {
    if (j.is_object() && j.contains("nodes")) {
      if (!j.at("nodes").is_array()) throw WalkError("The nodes must be an array.");
      // Without a node array the pointer stays null, and any index given to Collect is refused as
      // out of range.
      walk.nodes = &j.at("nodes");
      walk.onPath.assign(walk.nodes->size(), false);
    }
    if (options.nodeName) {
      for (size_t i = 0; walk.nodes != nullptr && i < walk.nodes->size(); ++i) {
        const nlohmann::json& node = walk.nodes->at(i);
        if (NodeName(node) != *options.nodeName) continue;
        const size_t before = out.nodes.size();
        // The named node is walked as a root, so transforms of the nodes above it in the document
        // do not count.
        walk.Collect(i, IdentityMatrix4(), 0);
        const Matrix4 local = NodeLocalMatrix(node);
        for (size_t k = before; k < out.nodes.size(); ++k) {
          // Takes the named node's own translation out of everything below it, so the part sits
          // about its own origin; rotation and scale stay. With the node at (5, 0, 2), a child
          // placed at (6, 0, 2) ends at (1, 0, 0).
          for (size_t e = 12; e < 15; ++e) out.nodes[k].world[e] -= local[e];
        }
      }
    } else if (j.is_object() && j.contains("scenes")) {
      // A document that names no scene uses the first one.
      const uint64_t scene = j.contains("scene") ? IndexValue(j.at("scene"), "scene") : 0;
      const nlohmann::json& scenes = j.at("scenes");
      if (!scenes.is_array() || scene >= scenes.size()) throw WalkError("The scene index is out of range.");
      const nlohmann::json& entry = scenes.at(scene);
      if (entry.is_object() && entry.contains("nodes")) {
        const nlohmann::json& roots = entry.at("nodes");
        if (!roots.is_array()) throw WalkError("The nodes of a scene must be an array.");
        for (const nlohmann::json& root : roots) walk.Collect(IndexValue(root, "node"), IdentityMatrix4(), 0);
      }
    }
  } catch (const WalkError& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  for (size_t k = 0; k < out.nodes.size(); ++k) {
    const int32_t index = out.nodes[k].instanceIndex;
    if (index < -1) continue;
    // Shifted by one so that index -1 lands in group 0: index 4 goes to group 5. Groups between
    // used indices exist but stay empty.
    const size_t group = static_cast<size_t>(index + 1);
    if (out.instanceGroups.size() <= group) out.instanceGroups.resize(group + 1);
    out.instanceGroups[group].push_back(k);
  }
  if (walk.anyPosition) {
    out.boundsRadius = 1.0f;
    for (size_t k = 0; k < 3; ++k) {
      out.boundsCenter[k] = (walk.lo[k] + walk.hi[k]) * 0.5f;
      // Half the longest side of the box, and at least 1: sides of 10, 4 and 2 give 5. It does not
      // reach the corners of the box.
      out.boundsRadius = std::max(out.boundsRadius, (walk.hi[k] - walk.lo[k]) * 0.5f);
    }
  }
  return out;
}

// Returns the image set for a paint key, uploading it at first use. A failed set is not stored, so
// a later call tries again. The pointer stays valid while the document lives, because adding to a
// std::map does not move its entries.
const ImageSet* PaintImage(RenderDocument& document, const PaintKey& key) {
  if (auto it = document.paintedImages.find(key); it != document.paintedImages.end()) return &it->second;
  if (!document.paintTextures) document.paintTextures = std::make_shared<PaintTextureCache>(document.device);
  PaintTextureCache& cache = *document.paintTextures;
  UploadBatch batch(document.device);
  ImageSet set;
  for (const auto& [index, source] : document.paintSources) {
    // Works on a copy with its own palette, so the stored source keeps its original colours for
    // the next key. The empty key uploads that copy without recolouring.
    SurfacePtr copy = CopySurfaceWithPalette(source.surface.get());
    if (copy && key && SDL_GetSurfacePalette(copy.get()) != nullptr) {
      RecolorPaintPalette(SDL_GetSurfacePalette(copy.get()), *key, source.material);
    }
    if (!copy ||
        !UploadDocumentImage(batch, set, index, copy.get(), source, document.imageOptions, &cache)) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot paint image %llu in %s.",
                   static_cast<unsigned long long>(index), document.path.Name().c_str());
      // Hands back the textures that the unfinished set already took from the shared cache.
      cache.Drop(set);
      return nullptr;
    }
  }
  if (!batch.Submit()) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot upload paint: %s", SDL_GetError());
    cache.Drop(set);
    return nullptr;
  }
  // Stored only after the upload was submitted, so a set found in the map was submitted too.
  return &document.paintedImages.emplace(key, std::move(set)).first->second;
}

// Builds one model over a document that others may share. The variant flag and the paint must be
// in place before ResolveImages, which reads both.
std::unique_ptr<SceneModel> InstantiateModel(std::shared_ptr<RenderDocument> document, const ModelOptions& options) {
  if (!document) return nullptr;
  auto model = std::make_unique<SceneModel>();
  model->document = document;
  model->respectCycleType = options.respectCycleType;
  model->forceTextureGen = options.forceTextureGen;
  model->hasVariants = options.paletteVariantCount > 0;
  model->paint = PaintImage(*document, options.paintColor);
  if (model->paint == nullptr) return nullptr;
  model->ResolveImages();
  auto walked = WalkModelNodes(*document, options);
  if (!walked) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s has a malformed node hierarchy. %s",
                 document->path.Name().c_str(), walked.error().c_str());
    NoteRefusedEntry(document->path, walked.error());
    return nullptr;
  }
  if (walked->nodes.empty()) {
    // A quiet load asks for parts that a model may lack (a car's beams, a
    // track's sky): finding none is no fault of the file.
    if (!options.quiet) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Missing drawable geometry in %s.", document->path.Name().c_str());
      NoteRefusedEntry(document->path, "it has no drawable geometry");
    }
    // A quiet load still returns null for an empty result; only the log entry and the note are
    // left out.
    return nullptr;
  }
  model->nodes = std::move(walked->nodes);
  model->instanceGroups = std::move(walked->instanceGroups);
  model->boundsCenter = walked->boundsCenter;
  model->boundsRadius = walked->boundsRadius;
  return model;
}

// Uploads a new document at each call. To share one between models, keep the document and call
// InstantiateModel for each.
std::unique_ptr<SceneModel> LoadModel(SceneRenderer& renderer, const PackEntry& entry,
                                      const ModelOptions& options) {
  auto document = UploadModel(renderer, entry, options);
  if (!document) return nullptr;
  return InstantiateModel(std::move(document), options);
}

std::unique_ptr<GpuTexture> LoadImage(SceneRenderer& renderer, const PackEntry& entry, bool filtered,
                                      bool repeat) {
  // Every picture loaded here becomes a texture: held to what a texture
  // takes before its pixels are read.
  std::string outside;
  SurfacePtr decoded(LoadPng(entry, kTexturePicture, &outside));
  // A failed read and a failed conversion both end as an empty value, so one branch handles the
  // two.
  const auto rgba = decoded ? SurfaceToRgba(decoded.get()) : std::nullopt;
  if (!rgba) {
    if (outside.empty()) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read %s.", entry.Name().c_str());
    } else {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read %s: %s.", entry.Name().c_str(), outside.c_str());
    }
    NoteRefusedEntry(entry, outside.empty() ? std::string("it is not a readable PNG picture") : outside);
    return nullptr;
  }
  auto texture = renderer.CreateTexture(rgba->width, rgba->height, std::as_bytes(std::span(rgba->pixels)), filtered,
                                        repeat);
  // The picture itself was readable, so a failure here is logged but not noted against the file.
  if (!texture) SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot upload %s.", entry.Name().c_str());
  return texture;
}

}  // namespace brackwind
