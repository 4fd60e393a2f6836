#pragma once
// Drawable instances of render documents: the mesh nodes to draw with their
// world matrices, grouped by instance index, the image table the draws look
// textures up in (with the painted images of one paint colour), and bounds.
// Also the small model-side helpers: node matrices, matrix products,
// sampling of vertex animations and the paint re-colouring of a palette.
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "render/gpu_texture.h"
#include "render/render_document.h"

namespace brackwind {

class SceneRenderer;

// 16 floats, column-major (element (r, c) at c x 4 + r), column vectors.
using Matrix4 = std::array<float, 16>;

Matrix4 IdentityMatrix4();
Matrix4 MultiplyMatrix4(const Matrix4& a, const Matrix4& b);
// The node's "matrix", or T x R x S of its "translation", "rotation" (as
// stored, not normalised) and "scale". Missing elements keep their defaults.
Matrix4 NodeLocalMatrix(const nlohmann::json& node);
// The rotation by +90 degrees about x that turns y-up into z-up.
const Matrix4& YUpToZUp();

// Two morph targets blended by a weight.
struct Pose {
  int32_t first = 0;
  int32_t second = 0;
  float weight = 0.0f;
  bool operator==(const Pose&) const = default;
};

std::optional<Pose> SampleVertexAnimation(const RenderVertexAnimation& animation, float time);

// Entry 0 becomes the paint colour at five bits a channel, entry 1 a darker
// shade, both with the alpha of entry `material`; other entries stay.
void RecolorPaintPalette(SDL_Palette* palette, const std::array<uint8_t, 3>& colour, int32_t material);

struct SceneNode {
  uint64_t mesh = 0;
  Matrix4 world{};
  int32_t instanceIndex = -1;
  uint32_t instanceFlags = 0;
  Matrix4 parentWorld{};
};

struct ResolvedImage {
  SDL_GPUTexture* texture = nullptr;
  const std::vector<SDL_GPUTexture*>* variants = nullptr;
  const DamagedImage* damaged = nullptr;
};

// The node walk of a document for one set of options.
struct ModelNodes {
  std::vector<SceneNode> nodes;
  std::vector<std::vector<size_t>> instanceGroups;
  std::array<float, 3> boundsCenter{0, 0, 0};
  float boundsRadius = 1.0f;
};

// Walks the document's scene (or every node named `nodeName`); a message
// for a malformed hierarchy (a mesh, child or scene index out of range, a
// cycle, or more nesting or nodes than any model has).
std::expected<ModelNodes, std::string> WalkModelNodes(const RenderDocument& document, const ModelOptions& options);

// Levels of a hierarchy, a scene's root being the first.
inline constexpr size_t kMaxNodeDepth = 256;
inline constexpr size_t kMaxNodeVisits = 1u << 18;
// The vertices one instance places, a mesh counted at every node that
// draws it: over twice the vertices of the largest model a model's memory
// bound takes (a vertex decodes to 36 bytes), so that only a mesh placed
// over and over again meets it.
inline constexpr uint64_t kMaxPlacedPositions = uint64_t{1} << 24;

class SceneModel {
 public:
  std::shared_ptr<RenderDocument> document;
  const ImageSet* paint = nullptr;
  std::vector<SceneNode> nodes;
  std::vector<std::vector<size_t>> instanceGroups;
  std::vector<ResolvedImage> images;
  std::array<float, 3> boundsCenter{0, 0, 0};
  float boundsRadius = 1.0f;
  bool respectCycleType = false;
  bool forceTextureGen = false;
  bool hasVariants = false;
  int32_t paletteVariant = 0;

  void ResolveImages();
  std::span<const std::array<float, 3>> FirstMeshPositions() const;
  float BoundsRadius() const { return boundsRadius; }
  std::array<float, 3> BoundsCenter() const { return boundsCenter; }
  void SetPaletteVariant(int32_t variant) { paletteVariant = variant; }
  const std::vector<RenderVertexAnimation>& VertexAnimations() const { return document->vertexAnimations; }
  // The primitives a draw of the whole instance draws: each node's mesh's,
  // counted at every node.
  uint64_t Draws() const;
  // The triangles those primitives hold.
  uint64_t Triangles() const;
};

// The document's image set for a paint key, made and cached on first use;
// null (after logging) when an image cannot be painted or uploaded.
const ImageSet* PaintImage(RenderDocument& document, const PaintKey& key);

std::unique_ptr<SceneModel> InstantiateModel(std::shared_ptr<RenderDocument> document, const ModelOptions& options);
std::unique_ptr<SceneModel> LoadModel(SceneRenderer& renderer, const PackEntry& entry,
                                      const ModelOptions& options);
std::unique_ptr<GpuTexture> LoadImage(SceneRenderer& renderer, const PackEntry& entry, bool filtered,
                                      bool repeat);

}  // namespace brackwind
