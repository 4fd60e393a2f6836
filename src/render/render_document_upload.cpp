// Puts a loaded glTF document on the GPU: images (paintable ones kept as
// surfaces for later re-colouring), samplers, and the vertex, index and
// morph-target arrays of its geometry, all through one upload batch.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "render/gltf_reader.h"
#include "render/gpu_window.h"
#include "render/render_document.h"
#include "render/scene_renderer.h"
#include "sdl/decode_budget.h"
#include "sdl/json_integer.h"
#include "sdl/refused_files.h"

namespace brackwind {
namespace {

// A paint member of an image (its palette's paint material, its damage
// set): -1 when absent. A negative index is none, and a fraction is no index
// at all; a whole number past 32 bits is nothing the palette or the damage
// tables hold, and is refused (nothing) rather than taken as another index.
std::optional<int32_t> PaintMember(const nlohmann::json& image, const char* key) {
  if (!image.is_object() || !image.contains("extras")) return -1;
  const nlohmann::json& extras = image.at("extras");
  if (!extras.is_object() || !extras.contains("brackwindPaint")) return -1;
  const nlohmann::json& paint = extras.at("brackwindPaint");
  if (!paint.is_object() || !paint.contains(key)) return -1;
  const nlohmann::json& value = paint.at(key);
  // This test comes before the 64-bit read because a number too big for that as well would fall
  // back to -1 there and pass for an absent member.
  if (value.is_number_unsigned() && !JsonIntegerValue<int32_t>(value)) return std::nullopt;
  const int64_t index = JsonIntegerValue<int64_t>(value, JsonFloats::kRefused).value_or(-1);
  if (index > INT32_MAX) return std::nullopt;
  // Every negative index becomes -1, so -7 and a missing member look the same to callers, which
  // test only for zero or above.
  return static_cast<int32_t>(std::max<int64_t>(index, -1));
}

// A missing or malformed list counts as no images, so the image loop in UploadModel does not run
// and ImageEntry is not reached.
size_t ImageCount(const nlohmann::json& gltf) {
  if (!gltf.contains("images") || !gltf.at("images").is_array()) return 0;
  return gltf.at("images").size();
}

// at() throws on a bad index, so i must lie below the ImageCount of the same document. An override
// is accepted only with the model's own count, which keeps one index valid in both.
const nlohmann::json& ImageEntry(const nlohmann::json& gltf, size_t i) { return gltf.at("images").at(i); }

// 10497 is glTF's REPEAT, the wrap mode the format assumes when a sampler names none. A value that
// is not a 32-bit integer falls back to it too.
int32_t WrapMember(const nlohmann::json& sampler, const char* key) {
  if (!sampler.is_object() || !sampler.contains(key)) return 10497;
  return JsonIntegerValue<int32_t>(sampler.at(key), JsonFloats::kRefused).value_or(10497);
}

}  // namespace

// Releases what the document owns, so the device must outlive it. The primitives and meshes only
// borrow their buffers from the buffers list.
RenderDocument::~RenderDocument() {
  if (device == nullptr) return;
  baseImages.Release(device);
  if (paintTextures) {
    // Painted textures may be named by other documents through the shared cache, so they are
    // handed back to it and not released here. Without a cache the sets own their textures.
    for (auto& [key, set] : paintedImages) paintTextures->Drop(set);
  } else {
    for (auto& [key, set] : paintedImages) set.Release(device);
  }
  // A buffer shared by several primitives stands once in this list and is released once. Releasing
  // through the primitives would free it repeatedly.
  for (SDL_GPUBuffer* buffer : buffers) GpuWindow::ReleaseGpuBuffer(device, buffer);
  for (SDL_GPUSampler* sampler : samplers) {
    if (sampler != nullptr) SDL_ReleaseGPUSampler(device, sampler);
  }
}

// Each failure returns early and drops the document, whose destructor releases the samplers,
// buffers and images already recorded in it. Images with a paint material are not uploaded here:
// PaintImage does that for each colour.
std::shared_ptr<RenderDocument> UploadModel(SceneRenderer& renderer, const PackEntry& entry,
                                            const ModelOptions& options) {
  GpuWindow& window = renderer.Window();
  auto document = std::make_shared<RenderDocument>(window.device());
  document->paintTextures = renderer.SharedPaintTextures();
  auto loaded = LoadGltfDocument(entry);
  if (!loaded) {
    // The reader noted the file at fault (a buffer, or the document).
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", loaded.error().c_str());
    return nullptr;
  }
  document->path = loaded->file;
  const std::string given = entry.Name();

  // The model's geometry and pictures are held to its own budget, and
  // counted with the load it is part of (the menus', say), each array and
  // picture before it is decoded.
  DecodeBudget modelBudget(options.limits.bytes, "the model");
  auto geometry = ReadDocumentGeometry(loaded->json, loaded->bytes, options.limits);
  if (!geometry) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s is not a usable model. %s", document->path.Name().c_str(),
                 geometry.error().c_str());
    NoteRefusedEntry(document->path, geometry.error());
    return nullptr;
  }

  // The images come from the override document when it matches the model.
  const size_t imageCount = ImageCount(loaded->json);
  std::optional<GltfDocument> override;
  // Textures name images by position, so an override is usable only with the same number of
  // images. One that fails to load or has another count is dropped with a warning, and the model
  // goes on with its own pictures.
  if (options.imageOverride) {
    auto other = LoadGltfDocument(*options.imageOverride);
    if (other && ImageCount(other->json) == imageCount) {
      override = std::move(*other);
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Image override %s does not match %s.",
                  options.imageOverride->Name().c_str(), given.c_str());
    }
  }
  const GltfDocument& images = override ? *override : *loaded;

  const VideoOptions& video = window.options();
  // One flag steers both the image upload and the samplers below, so mip levels and the range a
  // sampler may read stay in step.
  const bool mipmaps = video.textureFilter == 1 && video.anisotropicFiltering > 0;
  document->n64Filtering = video.textureFilter == 0;
  document->imageOptions.variantCount = options.paletteVariantCount;
  document->imageOptions.recolorVariant = options.recolorVariant;
  if (options.damageMasks != nullptr) document->imageOptions.damageMasks = options.damageMasks->masks;
  document->imageOptions.mipmaps = mipmaps;

  // Images and buffers are only recorded into this batch, so the document must not be handed out
  // before Submit succeeds at the end.
  UploadBatch batch(document->device);
  for (size_t i = 0; i < imageCount; ++i) {
    const auto index = static_cast<unsigned long long>(i);
    SurfacePtr surface = DecodeDocumentImage(images, i);
    if (!surface) return nullptr;
    PaintSource source;
    // The paint material is an index into the palette of the picture really used, so it is read
    // from the override when there is one. The damage set belongs to the model and is read from
    // its own document.
    const std::optional<int32_t> material = PaintMember(ImageEntry(images.json, i), "material");
    const std::optional<int32_t> damageIndex = PaintMember(ImageEntry(loaded->json, i), "set");
    if (!material || !damageIndex) {
      // Blames the document that the bad member was read from: the override for a material, if one
      // is in use, and the model for a damage set.
      const PackEntry& holder = material ? entry : (override ? *options.imageOverride : entry);
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read image %llu in %s: its paint %s is past 32 bits.", index,
                   holder.Name().c_str(), material ? "damage set" : "material");
      NoteRefusedEntry(holder, std::string("the paint ") + (material ? "damage set" : "material") + " of image " +
                                  std::to_string(index) + " is past 32 bits");
      return nullptr;
    }
    source.material = *material;
    if (options.damage && options.damageMasks != nullptr && *damageIndex >= 0) {
      source.damage = options.damage(*damageIndex);
    }
    // A paintable image stays on the CPU with its palette, because each paint colour needs its own
    // recoloured upload. Its index then has no entry in baseImages, and the surface has been moved
    // away, so the upload below must be skipped.
    if (source.material >= 0) {
      source.surface = std::move(surface);
      document->paintSources.emplace(i, std::move(source));
      continue;
    }
    if (!UploadDocumentImage(batch, document->baseImages, i, surface.get(), source, document->imageOptions)) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot decode image %llu in %s.", index, given.c_str());
      return nullptr;
    }
  }

  if (loaded->json.contains("samplers") && loaded->json.at("samplers").is_array()) {
    for (const nlohmann::json& sampler : loaded->json.at("samplers")) {
      SDL_GPUSamplerCreateInfo info{};
      const SDL_GPUFilter filter = video.textureFilter == 1 ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
      info.min_filter = filter;
      info.mag_filter = filter;
      info.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
      // A maximum level of 0 keeps sampling on the full-size image. With mipmaps, 1000 lies beyond
      // the length of any real chain and so sets no limit.
      info.max_lod = 0.0f;
      if (mipmaps) {
        info.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_LINEAR;
        info.max_lod = 1000.0f;
        // A setting of 1 gives blended mip levels without anisotropy, and only 2 or more turns it
        // on.
        info.enable_anisotropy = video.anisotropicFiltering > 1;
        info.max_anisotropy = static_cast<float>(video.anisotropicFiltering);
      }
      info.address_mode_u = GlTfWrapMode(WrapMember(sampler, "wrapS"));
      info.address_mode_v = GlTfWrapMode(WrapMember(sampler, "wrapT"));
      info.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_REPEAT;
      // The result is stored even when creation fails, so positions in this list keep matching the
      // document's samplers. The destructor skips the null ones.
      document->samplers.push_back(SDL_CreateGPUSampler(document->device, &info));
    }
  }
  document->textures = std::move(geometry->textures);

  // An empty array yields null and no upload. The callers still store that null, so the buffer
  // lists keep the same indices as the geometry's arrays, which the primitives use below.
  auto addBuffer = [&](SDL_GPUBufferUsageFlags usage, std::span<const std::byte> bytes) -> SDL_GPUBuffer* {
    if (bytes.empty()) return nullptr;
    SDL_GPUBuffer* buffer = batch.AddBuffer(usage, bytes);
    if (buffer != nullptr) document->buffers.push_back(buffer);
    return buffer;
  };
  std::vector<SDL_GPUBuffer*> vertexBuffers;
  for (const auto& vertices : geometry->vertexArrays) {
    vertexBuffers.push_back(addBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, std::as_bytes(std::span(vertices))));
  }
  // Primitives that share an index accessor share its buffer as well.
  std::vector<SDL_GPUBuffer*> indexBuffers;
  for (const auto& indices : geometry->indexArrays) {
    indexBuffers.push_back(addBuffer(SDL_GPU_BUFFERUSAGE_INDEX, std::as_bytes(std::span(indices))));
  }
  std::vector<SDL_GPUBuffer*> targetBuffers;
  for (const auto& targets : geometry->targetArrays) {
    targetBuffers.push_back(addBuffer(SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ, std::as_bytes(std::span(targets))));
  }
  for (auto& mesh : geometry->meshes) {
    RenderMesh& out = document->meshes.emplace_back();
    out.maxVertexCount = mesh.maxVertexCount;
    // A mesh without morph targets keeps a null target buffer and zero counts.
    if (mesh.targetArray) {
      out.targetBuffer = targetBuffers[*mesh.targetArray];
      out.targetVertexCount = mesh.targetVertexCount;
      out.targetCount = mesh.targetCount;
    }
    for (auto& primitive : mesh.primitives) {
      // Only the inner primitive is moved out. The two array indices beside it stay readable for
      // the lines below.
      RenderPrimitive& p = out.primitives.emplace_back(std::move(primitive.primitive));
      p.vertexBuffer = vertexBuffers[primitive.vertexArray];
      p.indexBuffer = indexBuffers[primitive.indexArray];
    }
  }

  if (!batch.Submit()) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot upload model: %s", SDL_GetError());
    return nullptr;
  }
  document->vertexAnimations = std::move(geometry->vertexAnimations);
  // The positions stay on the CPU after the upload because WalkModelNodes places them for the
  // bounds and FirstMeshPositions hands them out.
  document->positionSets = std::move(geometry->positionSets);
  document->meshPositionSets = std::move(geometry->meshPositionSets);
  // Only the members that the node walk reads are kept. The rest of the JSON is freed with the
  // loaded document, which is spent after these moves.
  document->json = nlohmann::json::object();
  for (const char* member : {"nodes", "scene", "scenes"}) {
    if (loaded->json.contains(member)) document->json[member] = std::move(loaded->json[member]);
  }
  return document;
}

}  // namespace brackwind
