#pragma once
// A converted glTF model made resident on the GPU: shared vertex buffers,
// index and morph-target buffers, samplers, textures, a material per
// primitive with the console's combiner state from the model's extras, the
// vertex animations and the node hierarchy that scene models walk.
//
// Reading is split in two: ReadDocumentGeometry turns the JSON and bytes
// into CPU arrays (every accessor, view and material index checked against
// the document), and UploadModel puts them and the images on the GPU in one
// upload batch.
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/gltf_reader.h"
#include "render/model_image.h"
#include "render/scene_shaders.h"

namespace brackwind {

class SceneRenderer;

struct AnimationFrame {
  uint32_t time = 0;
  uint64_t image = 0;
};

// One uploaded glTF primitive with its material folded in.
struct RenderPrimitive {
  SDL_GPUBuffer* vertexBuffer = nullptr;  // possibly shared with other primitives
  SDL_GPUBuffer* indexBuffer = nullptr;   // u32 triangle list
  uint32_t indexCount = 0;
  uint32_t vertexCount = 0;
  std::optional<uint64_t> baseColorTexture;  // index into the document's textures
  float alphaCutoff = -1.0f;
  bool blend = false;
  bool doubleSided = false;
  bool hasNormals = false;
  std::optional<std::array<uint32_t, 2>> combine;
  bool hasRdp = false;
  bool twoCycle = false;
  bool textureGen = false;
  std::array<float, 4> primColor{1, 1, 1, 1};
  std::array<float, 4> envColor{1, 1, 1, 1};
  std::optional<uint64_t> texel1Image;
  std::vector<AnimationFrame> frames;
  std::optional<uint64_t> snowImage;
  std::optional<std::array<float, 4>> snowPrimColor;
  std::optional<std::array<float, 4>> snowEnvColor;
  bool snowStill = false;
};

struct RenderMesh {
  std::vector<RenderPrimitive> primitives;
  SDL_GPUBuffer* targetBuffer = nullptr;
  uint32_t targetVertexCount = 0;
  uint32_t targetCount = 0;  // targets in targetBuffer
  int32_t maxVertexCount = 0;
};

struct RenderVertexAnimation {
  std::vector<float> times;
  uint16_t flags = 0;
  float startTime = 0.0f;
  float endTime = 0.0f;
  float time = 0.0f;
  int32_t firstTarget = 0;
};

struct TextureEntry {
  uint64_t image = 0;
  uint64_t sampler = 0;
};

// 3 x "count" floats with sparse substitution applied; at most `limit`
// elements are kept (the callers use no more than their vertex count).
std::vector<float> ReadFloat3Accessor(const nlohmann::json& gltf, std::span<const uint8_t> bytes, uint64_t accessor,
                                      uint64_t limit = UINT64_MAX);
// 0xRRGGBBAA to floats 0..1.
std::array<float, 4> UnpackColor(uint32_t rgba);

// The CPU side of a document: arrays ready for upload.
struct DocumentGeometry {
  struct Primitive {
    RenderPrimitive primitive;  // buffers still null
    size_t vertexArray = 0;
    size_t indexArray = 0;
  };
  struct Mesh {
    std::vector<Primitive> primitives;
    std::optional<size_t> targetArray;
    uint32_t targetVertexCount = 0;
    uint32_t targetCount = 0;
    int32_t maxVertexCount = 0;
  };
  std::vector<std::vector<SceneVertex>> vertexArrays;
  std::vector<std::vector<uint32_t>> indexArrays;
  std::vector<std::vector<float>> targetArrays;  // 8 floats a vertex and target
  std::vector<Mesh> meshes;
  std::vector<std::vector<std::array<float, 3>>> positionSets;
  std::vector<std::vector<size_t>> meshPositionSets;
  std::vector<RenderVertexAnimation> vertexAnimations;
  std::vector<TextureEntry> textures;
  // The bytes of the arrays above, as the model's budget counts them.
  uint64_t decodedBytes = 0;
};

// Decodes image `index` of `images` (the model's document, or the one that
// overrides its images) as a model's texture: held to a texture's bound,
// and charged to the loads it is part of (DecodeBudget). Null, after
// logging why and noting the document or image file at fault, when it
// cannot be had.
SurfacePtr DecodeDocumentImage(const GltfDocument& images, uint64_t index);

// Morph data bigger than this is refused: it would be one storage buffer.
inline constexpr uint64_t kMaxTargetBytes = 256ull << 20;

// What one model may cost. Its memory once decoded (vertices, indices,
// positions, morph targets and pictures together) is held to one figure,
// the morph targets' own: the game's own models, made for consoles with a
// few megabytes, need a small part of it. Its images, textures and
// primitives (one draw each) cost every frame it is shown in. A converted
// model has a primitive per display list and material, and the console
// loaded its textures one at a time into a few kilobytes: its tracks hold
// hundreds of them, not thousands. The figures leave a wide margin over
// that, since a track of 2048 placed models draws a mesh at each of them
// (an instance is held to the same figure, each mesh counted at every node
// that draws it). A race holds what all its models draw together to a
// smaller figure of its own (kRaceFrameDraws), since a draw costs
// microseconds on a software renderer.
struct ModelLimits {
  uint64_t bytes = kMaxTargetBytes;
  uint64_t images = 4096;
  uint64_t textures = 4096;
  uint64_t primitives = 16384;
  const char* use = "a model";  // for the refusal's sentence
};
// A menu's model is one object among several on a screen that is drawn at
// every frame, as the game's own menu items are: small objects with a few
// textures. Its memory is bounded with everything else the menus load (a
// DecodeBudget).
inline constexpr ModelLimits kMenuModelLimits{kMaxTargetBytes, 256, 256, 256, "a menu's model"};

// Reads the meshes, materials, textures and vertex animations of a loaded
// document (JSON with rebased views, and its bytes). A damaged document, or
// one past `limits` or past the budget of the load it is part of (each
// array is charged to it, DecodeBudget), gives a message, never a read
// outside `bytes`.
std::expected<DocumentGeometry, std::string> ReadDocumentGeometry(const nlohmann::json& gltf,
                                                                  std::span<const uint8_t> bytes,
                                                                  const ModelLimits& limits = {});

// What a model load or instantiation asks for (the paint key, node choice,
// image override, variants, damage and draw flags).
struct ModelOptions {
  std::optional<std::string> nodeName;
  std::optional<std::array<uint8_t, 3>> paintColor;
  std::function<bool(const std::string& name)> nodeFilter;
  bool forceTextureGen = false;  // the highlight switch: every material drawn with the reflection combine
  std::optional<PackEntry> imageOverride;
  int32_t paletteVariantCount = 0;
  RecolorVariantFn recolorVariant;
  std::function<std::optional<ImageDamage>(int32_t set)> damage;
  const CarDamageMasks* damageMasks = nullptr;
  bool quiet = false;
  bool respectCycleType = false;
  // A track's placed models: every instance index must name one of them.
  // Unset, an index is bounded only by what the instance tables can hold.
  std::optional<uint32_t> instanceCount;
  // What the model may cost where it is used.
  ModelLimits limits;
};

// Paint keys order the empty key first, then colours by red, green, blue.
using PaintKey = std::optional<std::array<uint8_t, 3>>;

class RenderDocument {
 public:
  explicit RenderDocument(SDL_GPUDevice* device) : device(device) {}
  ~RenderDocument();
  RenderDocument(const RenderDocument&) = delete;
  RenderDocument& operator=(const RenderDocument&) = delete;

  SDL_GPUDevice* device;
  PackEntry path;
  nlohmann::json json;  // "nodes", "scene", "scenes"
  std::vector<SDL_GPUSampler*> samplers;
  bool n64Filtering = false;
  std::vector<TextureEntry> textures;
  std::vector<RenderMesh> meshes;
  std::vector<SDL_GPUBuffer*> buffers;
  std::vector<std::vector<std::array<float, 3>>> positionSets;
  std::vector<std::vector<size_t>> meshPositionSets;
  std::vector<RenderVertexAnimation> vertexAnimations;
  ImageDecodeOptions imageOptions;
  ImageSet baseImages;
  std::map<uint64_t, PaintSource> paintSources;
  // Holds the textures the painted sets name; shared with the renderer's
  // other documents.
  std::shared_ptr<PaintTextureCache> paintTextures;
  std::map<PaintKey, ImageSet> paintedImages;
};

// Loads and uploads one model; null (after logging why) on failure.
std::shared_ptr<RenderDocument> UploadModel(SceneRenderer& renderer, const PackEntry& entry,
                                            const ModelOptions& options);

}  // namespace brackwind
