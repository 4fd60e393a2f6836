/*
 * Queues the flat, quad-slot and model draws of a scene on the CPU and records them into one SDL
 * GPU render pass, keeping targets, shaders, pipelines and growing buffers between frames.
 * BeginScene empties the queue, the setters change the current state, and queueing a draw copies
 * that state with it. RenderFrame then fits the targets to the frame, uploads vertices and indices
 * in copy passes, which have to come before the render pass, and walks the queue in order. Shaders
 * and pipelines that could not be made are kept as null, and the draws that need them are skipped.
 */
#include "render/scene_renderer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "render/embedded_shaders.h"
#include "render/gpu_limits.h"
#include "render/model_image.h"

namespace brackwind {

namespace {

// Whether every fragment of a plain flat draw has alpha 1: no texture, the
// combiner off (the colour is the vertex colour) and every vertex opaque.
bool OpaqueFlatDraw(const FlatDraw& flat, const std::vector<SceneVertex>& vertices) {
  const FlatStyle& style = flat.style;
  if (style.texture != nullptr || style.combineHigh != 0 || style.combineLow != 0 || style.dithered) return false;
  // A flat draw's firstIndex counts in the shared quad pattern, six indices for four vertices:
  // index 12 is quad 2, whose vertices start at 8.
  const uint64_t first = flat.firstIndex / 6 * 4;
  const uint64_t count = flat.quadCount * 4;
  // Subtracting after the first comparison keeps the range check free of overflow. A range that
  // does not fit counts as not opaque, so the draw just keeps its blending.
  if (first > vertices.size() || count > vertices.size() - first) return false;
  for (uint64_t i = first; i < first + count; ++i) {
    if (vertices[i].colour[3] != 255) return false;
  }
  return true;
}

// The multisampled colour target is made in this format, and CreateScenePipeline names the same
// one. They have to change together, since a pipeline must match the format of the pass it draws
// in.
constexpr SDL_GPUTextureFormat kColourFormat = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;

// Whether both targets stay within what the device takes (checked before
// asking, so that a too large size costs no failed creations).
uint64_t DepthTexelBytes(SDL_GPUTextureFormat format) {
  // The formats Create chooses from are D32, D24 and D16, and D24 is counted at 4 bytes a texel.
  return format == SDL_GPU_TEXTUREFORMAT_D16_UNORM ? 2 : 4;
}

bool SceneTargetsFit(uint32_t width, uint32_t height, int samples, SDL_GPUTextureFormat depthFormat) {
  // Computed in 64 bits, because a 32-bit product of a large size would wrap and seem to fit. The
  // limit holds for each texture on its own: 1920 x 1080 at 8 samples is 16,588,800 texels, so
  // 66,355,200 bytes of colour and as many of 32-bit depth. With one sample there is no colour
  // texture to count.
  const uint64_t texels = uint64_t{width} * height * static_cast<uint64_t>(samples);
  return texels * DepthTexelBytes(depthFormat) <= kGpuTextureByteLimit &&
         (samples <= 1 || texels * 4 <= kGpuTextureByteLimit);
}

// The meaning of `a` and `b` depends on the kind: first index and index count for a draw, first
// slot and slot count for samplers, the byte count for a uniform push. Without a recorder the call
// does nothing.
void Emit(const RenderRecorder& recorder, RenderEvent::Kind kind, uint32_t a = 0, uint32_t b = 0, size_t item = 0,
          int pass = 0) {
  if (recorder) {
    recorder(RenderEvent{kind, a, b, item, pass});
  }
}

}  // namespace

// The device and the window are borrowed and must outlive this, while the raw GPU handles below
// belong to it and are released in the destructor. Queued flat draws refer to ranges of
// flatVertices and quadIndices by offset, so the three containers are only valid together, and
// BeginScene clears them together.
struct SceneRenderer::Impl {
  RendererSettings settings;
  bool flatOnly = false;
  uint32_t timeMs = 0;
  bool snowTextures = false;
  bool snowColours = false;
  InstanceTransforms instanceTransforms;
  CapturedDrawState state;  // viewport, fog, hidden mask, additive, ... as set now
  GpuWindow* window = nullptr;
  // Weak, so that the cache goes when its last user does; SharedPaintTextures makes a new one on
  // the next request.
  std::weak_ptr<PaintTextureCache> paintTextures;
  std::shared_ptr<void> fonts;  // the font reader's, opaque here
  SDL_GPUDevice* device = nullptr;
  // Compiled shader variants, made on first use and kept.
  std::map<VertexVariant, SDL_GPUShader*> vertexShaders;
  std::map<FragmentVariant, SDL_GPUShader*> fragmentShaders;
  std::map<PipelineKey, SDL_GPUGraphicsPipeline*, PipelineKeyCompare> pipelines;
  SDL_GPUTexture* depthTexture = nullptr;
  // The count of both the targets and the cached pipelines. Once there are pipelines it must
  // change through UseSampleCount, or they would no longer match the pass.
  int sampleCount = 1;
  SDL_GPUTexture* msaaTexture = nullptr;
  bool alphaToCoverage = false;
  // The size of the targets that exist, not of the one last asked for. After a failed re-creation
  // it keeps the old value, by which RenderFrame sees that it cannot draw.
  uint32_t targetWidth = 0;
  uint32_t targetHeight = 0;
  SDL_GPUTextureFormat depthFormat = SDL_GPU_TEXTUREFORMAT_D16_UNORM;
  SDL_GPUTexture* whiteTexture = nullptr;
  SDL_GPUSampler* defaultSampler = nullptr;
  SDL_GPUBuffer* zeroStorage = nullptr;
  SDL_GPUBuffer* flatVertexBuffer = nullptr;
  // Capacities are in bytes, and 0 while there is no buffer.
  uint64_t flatVertexCapacity = 0;
  SDL_GPUBuffer* flatIndexBuffer = nullptr;
  uint64_t flatIndexCapacity = 0;
  // Whether the flat index buffer holds its quad pattern: a buffer that grew
  // in a frame whose upload failed is filled at the next frame instead.
  bool flatIndicesFilled = false;
  SDL_GPUBuffer* quadIndexBuffer = nullptr;
  uint64_t quadIndexCapacity = 0;
  SDL_GPUTransferBuffer* transferBuffer = nullptr;
  uint64_t transferCapacity = 0;
  uint64_t transferLimit = UINT32_MAX;  // lowered by tests to make growing fail
  std::array<float, 4> clearColour{0, 0, 0, 1};
  std::vector<DrawItem> queue;
  std::vector<SceneVertex> flatVertices;
  std::vector<uint32_t> quadIndices;
  RenderRecorder recorder;

  ~Impl();
  bool CreateRenderTargets(uint32_t width, uint32_t height);
  bool CreateRenderTargetsWith(uint32_t width, uint32_t height, int samples);
  void UseSampleCount(int samples);
  // The largest sample count up to `limit` that the device takes for both
  // targets.
  int SupportedSamples(int limit) const;
  bool EnsureBuffer(SDL_GPUBuffer*& buffer, uint64_t& capacity, uint64_t needed, SDL_GPUBufferUsageFlags usage,
                    bool* created = nullptr);
  bool EnsureTransferBuffer(uint64_t needed);
  SDL_GPUGraphicsPipeline* Pipeline(const PipelineKey& key);
  SDL_GPUShader* VertexShader(const VertexVariant& variant);
  SDL_GPUShader* FragmentShader(const FragmentVariant& variant);
  CapturedDrawState Capture() const { return state; }
};

SceneRenderer::Impl::~Impl() {
  // Create may drop an Impl that is only partly set up, so each handle can still be null here, and
  // the shader and pipeline maps hold null for creations that failed.
  if (device == nullptr) {
    return;
  }
  for (auto& [key, pipeline] : pipelines) {
    if (pipeline != nullptr) {
      SDL_ReleaseGPUGraphicsPipeline(device, pipeline);
    }
  }
  for (auto& [variant, shader] : vertexShaders) {
    if (shader != nullptr) {
      SDL_ReleaseGPUShader(device, shader);
    }
  }
  for (auto& [variant, shader] : fragmentShaders) {
    if (shader != nullptr) {
      SDL_ReleaseGPUShader(device, shader);
    }
  }
  for (SDL_GPUTexture* texture : {depthTexture, msaaTexture, whiteTexture}) {
    if (texture != nullptr) {
      GpuWindow::ReleaseGpuTexture(device, texture);
    }
  }
  if (defaultSampler != nullptr) {
    SDL_ReleaseGPUSampler(device, defaultSampler);
  }
  if (transferBuffer != nullptr) {
    GpuWindow::ReleaseTransferBuffer(device, transferBuffer);
  }
  for (SDL_GPUBuffer* buffer : {zeroStorage, flatVertexBuffer, flatIndexBuffer, quadIndexBuffer}) {
    if (buffer != nullptr) {
      GpuWindow::ReleaseGpuBuffer(device, buffer);
    }
  }
}

int SceneRenderer::Impl::SupportedSamples(int limit) const {
  // The colour and depth targets of a pass need the same sample count, so a count is accepted only
  // when the device takes it for both formats. The answer depends on depthFormat, which therefore
  // has to be chosen before this is called.
  return ChooseSampleCount(limit, [this](int samples) {
    const SDL_GPUSampleCount count = ToSdlSampleCount(samples);
    return SDL_GPUTextureSupportsSampleCount(device, kColourFormat, count) &&
           SDL_GPUTextureSupportsSampleCount(device, depthFormat, count);
  });
}

// Pipelines carry the sample count of their targets: those made for another
// count go.
void SceneRenderer::Impl::UseSampleCount(int samples) {
  if (samples == sampleCount) {
    return;
  }
  for (auto& [key, pipeline] : pipelines) {
    if (pipeline != nullptr) {
      SDL_ReleaseGPUGraphicsPipeline(device, pipeline);
    }
  }
  // They are made again on demand by Pipeline. The shaders stay, as they do not depend on the
  // sample count.
  pipelines.clear();
  sampleCount = samples;
}

bool SceneRenderer::Impl::CreateRenderTargets(uint32_t width, uint32_t height) {
  // A flat-only renderer has no depth or multisampled target at all, so a resize costs it nothing.
  // For the others an unchanged size keeps the textures.
  if (flatOnly || (depthTexture != nullptr && width == targetWidth && height == targetHeight)) {
    return true;
  }
  // Targets too large for the device: fewer samples, down to one.
  int samples = sampleCount;
  // Asking with samples - 1 makes the count fall at each turn, so the loop ends: 8 asks for at
  // most 7 and gets 4, then 2, then 1, passing over counts the device does not support.
  while (samples > 1 && !SceneTargetsFit(width, height, samples, depthFormat)) {
    samples = SupportedSamples(samples - 1);
  }
  if (!SceneTargetsFit(width, height, samples, depthFormat)) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create render targets of %ux%u: they are too large for the device.",
                 width, height);
    return false;
  }
  // The device can still refuse a size that passed the check, for instance when it is short of
  // memory, so the creation steps down through the counts in the same way.
  for (;;) {
    if (CreateRenderTargetsWith(width, height, samples)) {
      break;
    }
    if (samples <= 1) {
      return false;
    }
    samples = SupportedSamples(samples - 1);
  }
  // The count is switched only once the new targets exist. When every attempt fails, the old
  // targets, count and pipelines still belong together. A lowered count is kept on later resizes,
  // since the search starts from sampleCount.
  if (samples != sampleCount) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Render targets of %ux%u with %d samples per pixel are too large for the device; using %d.", width,
                height, sampleCount, samples);
    UseSampleCount(samples);
  }
  return true;
}

bool SceneRenderer::Impl::CreateRenderTargetsWith(uint32_t width, uint32_t height, int samples) {
  SDL_GPUTextureCreateInfo info{};
  info.type = SDL_GPU_TEXTURETYPE_2D;
  info.format = depthFormat;
  info.usage = SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET;
  info.width = width;
  info.height = height;
  info.layer_count_or_depth = 1;
  info.num_levels = 1;
  info.sample_count = ToSdlSampleCount(samples);
  // Both new textures are made before the old ones are released, so a failure leaves the members
  // as they were. This means that old and new targets exist side by side for a moment.
  SDL_GPUTexture* depth = GpuWindow::CreateGpuTexture(device, info);
  SDL_GPUTexture* msaa = nullptr;
  // With one sample msaa stays null, and RenderFrame then draws straight into the frame's own
  // texture.
  if (depth != nullptr && samples > 1) {
    info.format = kColourFormat;
    info.usage = SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
    msaa = GpuWindow::CreateGpuTexture(device, info);
  }
  if (depth == nullptr || (samples > 1 && msaa == nullptr)) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create render targets: %s", SDL_GetError());
    if (depth != nullptr) {
      GpuWindow::ReleaseGpuTexture(device, depth);
    }
    return false;
  }
  if (depthTexture != nullptr) {
    GpuWindow::ReleaseGpuTexture(device, depthTexture);
  }
  if (msaaTexture != nullptr) {
    GpuWindow::ReleaseGpuTexture(device, msaaTexture);
  }
  depthTexture = depth;
  msaaTexture = msaa;
  targetWidth = width;
  targetHeight = height;
  return true;
}

bool SceneRenderer::Impl::EnsureBuffer(SDL_GPUBuffer*& buffer, uint64_t& capacity, uint64_t needed,
                                       SDL_GPUBufferUsageFlags usage, bool* created) {
  // Growing makes a new buffer and copies nothing over, so the caller has to write the contents
  // again whenever the buffer was replaced.
  if (buffer != nullptr && capacity >= needed) {
    return true;
  }
  // Set before anything can fail: if the old buffer is released and the new one cannot be made,
  // the caller still learns that its contents are gone.
  if (created != nullptr) {
    *created = true;
  }
  // At least doubling keeps a slowly growing scene from making a new buffer each frame: with 1000
  // bytes at hand, a need of 1200 gives 2000 and a need of 5000 gives 5000.
  const uint64_t size = std::max(needed, capacity * 2);
  if (size > UINT32_MAX) {
    SDL_SetError("a buffer of %llu bytes is too large", static_cast<unsigned long long>(size));
    return false;
  }
  // A size over the limit returned above with the old buffer intact. From here on a failure leaves
  // no buffer and a capacity of 0, so the next call tries again.
  if (buffer != nullptr) {
    GpuWindow::ReleaseGpuBuffer(device, buffer);
    buffer = nullptr;
    capacity = 0;
  }
  SDL_GPUBufferCreateInfo info{};
  info.usage = usage;
  info.size = static_cast<Uint32>(size);
  buffer = GpuWindow::CreateGpuBuffer(device, info);
  if (buffer == nullptr) {
    return false;
  }
  capacity = size;
  return true;
}

bool SceneRenderer::Impl::EnsureTransferBuffer(uint64_t needed) {
  if (transferBuffer != nullptr && transferCapacity >= needed) {
    return true;
  }
  const uint64_t size = std::max(needed, transferCapacity * 2);
  // The limit is at most UINT32_MAX, in its default and through SetTransferBufferLimit, so the
  // cast to SDL's 32-bit size below loses nothing.
  if (size > transferLimit) {
    SDL_SetError("a transfer buffer of %llu bytes is too large", static_cast<unsigned long long>(size));
    return false;
  }
  if (transferBuffer != nullptr) {
    GpuWindow::ReleaseTransferBuffer(device, transferBuffer);
    transferBuffer = nullptr;
    transferCapacity = 0;
  }
  SDL_GPUTransferBufferCreateInfo info{};
  info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
  info.size = static_cast<Uint32>(size);
  transferBuffer = GpuWindow::CreateTransferBuffer(device, info);
  if (transferBuffer == nullptr) {
    return false;
  }
  transferCapacity = size;
  return true;
}

namespace {

std::vector<ShaderConstant> ConstantValues(const std::vector<int32_t>& constants) {
  std::vector<ShaderConstant> values;
  // The position in the list is the constant's id: {5, 7} becomes constant 0 = 5 and constant 1 =
  // 7. The order ShaderConstants returns must therefore match the ids in the shader.
  for (size_t id = 0; id < constants.size(); ++id) {
    values.push_back(ShaderConstant{static_cast<uint32_t>(id), constants[id]});
  }
  return values;
}

}  // namespace

// A failed creation is remembered as null (and logged once).
SDL_GPUShader* SceneRenderer::Impl::VertexShader(const VertexVariant& variant) {
  if (auto it = vertexShaders.find(variant); it != vertexShaders.end()) {
    return it->second;
  }
  const std::vector<ShaderConstant> values = ConstantValues(ShaderConstants(variant));
  SDL_GPUShader* shader = CreateEmbeddedShader(device, "scene.vert", SDL_GPU_SHADERSTAGE_VERTEX, 0, 1, 1, values);
  vertexShaders.emplace(variant, shader);
  return shader;
}

SDL_GPUShader* SceneRenderer::Impl::FragmentShader(const FragmentVariant& variant) {
  if (auto it = fragmentShaders.find(variant); it != fragmentShaders.end()) {
    return it->second;
  }
  const std::vector<ShaderConstant> values = ConstantValues(ShaderConstants(variant));
  // FrameRecorder::Draw supplies this stage with three texture and sampler pairs and one uniform
  // block, so a shader that needs more of either needs a change there as well.
  SDL_GPUShader* shader =
      CreateEmbeddedShader(device, "scene.frag", SDL_GPU_SHADERSTAGE_FRAGMENT, 3, 0, 1, values);
  fragmentShaders.emplace(variant, shader);
  return shader;
}

SDL_GPUGraphicsPipeline* SceneRenderer::Impl::Pipeline(const PipelineKey& key) {
  if (auto it = pipelines.find(key); it != pipelines.end()) {
    return it->second;
  }
  // These values are not part of the key, so the cache is right only while they stay the same. The
  // depth format and flatOnly are settled in Create, and UseSampleCount empties the cache when the
  // count changes.
  PipelineTargets targets;
  targets.sampleCount = ToSdlSampleCount(sampleCount);
  targets.depthFormat = depthFormat;
  targets.withDepth = !flatOnly;
  SDL_GPUShader* vertexShader = VertexShader(key.vertex);
  SDL_GPUShader* fragmentShader = FragmentShader(key.fragment);
  SDL_GPUGraphicsPipeline* pipeline =
      vertexShader != nullptr && fragmentShader != nullptr
          ? CreateScenePipeline(device, vertexShader, fragmentShader, key, targets)
          : nullptr;
  if (pipeline == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create pipeline: %s", SDL_GetError());
  }
  // A failure is remembered too, so that it is neither retried nor logged again.
  pipelines.emplace(key, pipeline);
  return pipeline;
}

namespace {

// Records one frame's render pass, issuing a bind or push only when it
// changes what is bound.
class FrameRecorder final : public SceneDrawContext {
 public:
  // A new recorder assumes that nothing is bound, which is true at the start of a render pass.
  // Bindings do not carry over to another pass, so each pass needs its own recorder.
  FrameRecorder(SceneRenderer::Impl& r, SDL_GPUCommandBuffer* commands, SDL_GPURenderPass* pass, uint32_t width,
                uint32_t height)
      : r_(r), commands_(commands), pass_(pass), width_(width), height_(height) {}

  // Only labels the events that follow with the queue index and the model pass; it changes nothing
  // on the GPU.
  void SetItem(size_t item, int pass) {
    item_ = item;
    passIndex_ = pass;
  }

  // Gives false when no pixel of the draw can be seen, and the caller then leaves the draw out. In
  // that case nothing is set, and the remembered viewport and scissor still describe the pass.
  bool SetViewport(const DrawViewport& viewport, const std::optional<SDL_Rect>& clip) override {
    SDL_Rect view{0, 0, static_cast<int>(width_), static_cast<int>(height_)};
    if (viewport.enabled) {
      view = SDL_Rect{viewport.x, viewport.y, viewport.width, viewport.height};
    }
    // The scissor never leaves the target.
    SDL_Rect target{0, 0, static_cast<int>(width_), static_cast<int>(height_)};
    SDL_Rect scissor{};
    // Only the scissor is cut, as cutting the viewport would rescale the picture. On a target 320
    // wide, a viewport at x = -20 of width 100 keeps its place and gets a scissor from 0 to 80.
    if (!SDL_GetRectIntersection(&view, &target, &scissor)) {
      return false;
    }
    if (clip) {
      SDL_Rect clipped{};
      if (!SDL_GetRectIntersection(&scissor, &*clip, &clipped)) {
        return false;
      }
      scissor = clipped;
    }
    if (!viewportValid_ || !SDL_RectsEqual(&view, &viewport_)) {
      const SDL_GPUViewport v{static_cast<float>(view.x), static_cast<float>(view.y), static_cast<float>(view.w),
                              static_cast<float>(view.h), 0.0f, 1.0f};
      SDL_SetGPUViewport(pass_, &v);
      viewport_ = view;
      viewportValid_ = true;
      Emit(r_.recorder, RenderEvent::Kind::SetViewport, 0, 0, item_, passIndex_);
    }
    if (!scissorValid_ || !SDL_RectsEqual(&scissor, &scissor_)) {
      SDL_SetGPUScissor(pass_, &scissor);
      scissor_ = scissor;
      scissorValid_ = true;
    }
    return true;
  }

  bool Draw(const ScenePrimitive& p) override {
    if (p.transform == nullptr || p.material == nullptr || p.vertices == nullptr || p.indices == nullptr) {
      return false;
    }
    // The variants are derived from the very blocks that are packed below, so the shader and the
    // data pushed for it agree on what is read.
    PipelineKey key = p.key;
    key.vertex = VertexVariantOf(*p.transform);
    key.fragment = FragmentVariantOf(*p.material);
    SDL_GPUGraphicsPipeline* pipeline = r_.Pipeline(key);
    if (pipeline == nullptr) {
      return false;
    }
    // Comes after the pipeline lookup, so an empty primitive still reports a pipeline that cannot
    // be made, but binds nothing.
    if (p.indexCount == 0) {
      return true;
    }
    if (pipeline != pipeline_) {
      SDL_BindGPUGraphicsPipeline(pass_, pipeline);
      pipeline_ = pipeline;
      Emit(r_.recorder, RenderEvent::Kind::BindPipeline, 0, 0, item_, passIndex_);
    }
    // Bind the contiguous range between the first and the last changed slot.
    int first = -1;
    int last = -1;
    // When slots 0 and 2 differ, first is 0 and last is 2, and slot 1 is bound again with them in
    // one call of three.
    for (int i = 0; i < 3; ++i) {
      if (!texturesValid_ || !(textures_[static_cast<size_t>(i)] == p.textures[static_cast<size_t>(i)])) {
        if (first < 0) {
          first = i;
        }
        last = i;
      }
    }
    if (first >= 0) {
      SDL_GPUTextureSamplerBinding bindings[3];
      for (int i = first; i <= last; ++i) {
        const TextureBinding& t = p.textures[static_cast<size_t>(i)];
        // SDL expects the array to begin with the first slot bound, hence the shift by `first`.
        bindings[i - first] = SDL_GPUTextureSamplerBinding{t.texture, t.sampler};
      }
      const auto count = static_cast<Uint32>(last - first + 1);
      SDL_BindGPUFragmentSamplers(pass_, static_cast<Uint32>(first), bindings, count);
      textures_ = p.textures;
      texturesValid_ = true;
      Emit(r_.recorder, RenderEvent::Kind::BindSamplers, static_cast<uint32_t>(first), count, item_, passIndex_);
    }
    // The vertex stage has a storage slot even for primitives that bring no data for it, so the
    // buffer of zeros fills it.
    SDL_GPUBuffer* storage = p.storage != nullptr ? p.storage : r_.zeroStorage;
    if (storage != storage_) {
      SDL_BindGPUVertexStorageBuffers(pass_, 0, &storage, 1);
      storage_ = storage;
      Emit(r_.recorder, RenderEvent::Kind::BindStorage, 0, 0, item_, passIndex_);
    }
    if (p.vertices != vertices_) {
      const SDL_GPUBufferBinding binding{p.vertices, 0};
      SDL_BindGPUVertexBuffers(pass_, 0, &binding, 1);
      vertices_ = p.vertices;
      Emit(r_.recorder, RenderEvent::Kind::BindVertexBuffer, 0, 0, item_, passIndex_);
    }
    if (p.indices != indices_) {
      const SDL_GPUBufferBinding binding{p.indices, 0};
      SDL_BindGPUIndexBuffer(pass_, &binding, SDL_GPU_INDEXELEMENTSIZE_32BIT);
      indices_ = p.indices;
      Emit(r_.recorder, RenderEvent::Kind::BindIndexBuffer, 0, 0, item_, passIndex_);
    }
    // Only the values the variant reads are pushed, and only when they
    // differ from what is bound.
    TransformPush transform;
    const size_t transformBytes = PackTransform(*p.transform, key.vertex, transform);
    // The sizes are compared first, because two variants can pack different amounts. memcmp then
    // looks only at the bytes PackTransform reports as used.
    if (!transformValid_ || transformBytes != transformBytes_ ||
        std::memcmp(&transform_, &transform, transformBytes) != 0) {
      SDL_PushGPUVertexUniformData(commands_, 0, &transform, static_cast<Uint32>(transformBytes));
      std::memcpy(&transform_, &transform, transformBytes);
      transformBytes_ = transformBytes;
      transformValid_ = true;
      Emit(r_.recorder, RenderEvent::Kind::PushVertexUniforms, static_cast<uint32_t>(transformBytes), 0, item_,
           passIndex_);
    }
    MaterialPush material;
    const size_t materialBytes = PackMaterial(*p.material, key.fragment, material);
    if (!materialValid_ || materialBytes != materialBytes_ || std::memcmp(&material_, &material, materialBytes) != 0) {
      SDL_PushGPUFragmentUniformData(commands_, 0, &material, static_cast<Uint32>(materialBytes));
      std::memcpy(&material_, &material, materialBytes);
      materialBytes_ = materialBytes;
      materialValid_ = true;
      Emit(r_.recorder, RenderEvent::Kind::PushFragmentUniforms, static_cast<uint32_t>(materialBytes), 0, item_,
           passIndex_);
    }
    // The vertex offset is 0, so the indices count from the start of the bound vertex buffer. The
    // quad patterns built in RenderFrame and QueueQuadSlots rely on this.
    SDL_DrawGPUIndexedPrimitives(pass_, p.indexCount, 1, p.firstIndex, 0, 0);
    Emit(r_.recorder, RenderEvent::Kind::Draw, p.firstIndex, p.indexCount, item_, passIndex_);
    return true;
  }

  TextureBinding White() const override { return {r_.whiteTexture, r_.defaultSampler}; }
  SDL_GPUBuffer* ZeroStorage() const override { return r_.zeroStorage; }
  uint32_t TargetWidth() const override { return width_; }
  uint32_t TargetHeight() const override { return height_; }
  uint32_t TimeMs() const override { return r_.timeMs; }
  bool SnowTextures() const override { return r_.snowTextures; }
  bool SnowColours() const override { return r_.snowColours; }
  const InstanceTransforms& Instances() const override { return r_.instanceTransforms; }
  bool AlphaToCoverage() const override { return r_.alphaToCoverage; }

 private:
  SceneRenderer::Impl& r_;
  SDL_GPUCommandBuffer* commands_;
  SDL_GPURenderPass* pass_;
  uint32_t width_;
  uint32_t height_;
  size_t item_ = 0;
  int passIndex_ = 0;
  SDL_GPUGraphicsPipeline* pipeline_ = nullptr;
  std::array<TextureBinding, 3> textures_{};
  bool texturesValid_ = false;
  SDL_GPUBuffer* storage_ = nullptr;
  SDL_GPUBuffer* vertices_ = nullptr;
  SDL_GPUBuffer* indices_ = nullptr;
  TransformPush transform_{};
  size_t transformBytes_ = 0;
  bool transformValid_ = false;
  MaterialPush material_{};
  size_t materialBytes_ = 0;
  bool materialValid_ = false;
  SDL_Rect viewport_{};
  bool viewportValid_ = false;
  SDL_Rect scissor_{};
  bool scissorValid_ = false;
};

// Draw binds three slots whether or not they are used, so a missing texture has to be replaced by
// something that can be bound.
TextureBinding Binding(const GpuTexture* texture, const TextureBinding& white) {
  return texture != nullptr ? TextureBinding{texture->Texture(), texture->Sampler()} : white;
}

}  // namespace

SceneRenderer::SceneRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SceneRenderer::~SceneRenderer() = default;

std::unique_ptr<SceneRenderer> SceneRenderer::Create(GpuWindow& window, bool flatOnly) {
  auto impl = std::make_unique<Impl>();
  Impl& r = *impl;
  r.window = &window;
  // Only borrowed from the window, which has to outlive the renderer.
  r.device = window.device();
  r.flatOnly = flatOnly;
  // The plain variants up front: a device that cannot take the shaders at
  // all gives no renderer.
  if (r.VertexShader(VertexVariant{}) == nullptr || r.FragmentShader(FragmentVariant{}) == nullptr) {
    return nullptr;
  }
  // Takes the first format the device supports, in order of preference; with neither of them the
  // default D16 stays. This has to come before SupportedSamples, which asks about the chosen depth
  // format.
  for (SDL_GPUTextureFormat format : {SDL_GPU_TEXTUREFORMAT_D32_FLOAT, SDL_GPU_TEXTUREFORMAT_D24_UNORM}) {
    if (SDL_GPUTextureSupportsFormat(r.device, format, SDL_GPU_TEXTURETYPE_2D,
                                     SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET)) {
      r.depthFormat = format;
      break;
    }
  }
  if (!flatOnly) {
    r.sampleCount = r.SupportedSamples(window.msaaSampleLimit());
  }
  // Alpha to coverage needs a pipeline state that SDL 3.2 does not offer.
  // Without it the shader's coverage output would only be blended away, so
  // cut-out textures keep the plain alpha test instead.
  r.alphaToCoverage = false;
  // The result is not needed here: a failure shows as a null depthTexture in the check below. The
  // call may also lower sampleCount, which is why the count is logged afterwards.
  r.CreateRenderTargets(window.frameWidth(), window.frameHeight());
  if (r.sampleCount > 1) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using %d samples per pixel.", r.sampleCount);
  }

  UploadBatch batch(r.device);
  const std::array<std::byte, 4> white{std::byte{255}, std::byte{255}, std::byte{255}, std::byte{255}};
  r.whiteTexture = batch.AddTexture(1, 1, white, false);
  const std::array<std::byte, 32> zeros{};
  r.zeroStorage = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ, zeros);
  // A zeroed description means nearest filtering and repeating addresses in SDL.
  const SDL_GPUSamplerCreateInfo sampler{};
  r.defaultSampler = SDL_CreateGPUSampler(r.device, &sampler);
  // Both uploads share one batch, which is submitted only when both resources could be made.
  const bool submitted = r.whiteTexture != nullptr && r.zeroStorage != nullptr && batch.Submit();
  // The missing depth texture counts as a failure only when the renderer is meant to have one.
  // Returning here destroys the Impl, whose destructor releases whatever had been made.
  if (!(flatOnly || r.depthTexture != nullptr) || !submitted || r.defaultSampler == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create renderer: %s", SDL_GetError());
    return nullptr;
  }
  return std::unique_ptr<SceneRenderer>(new SceneRenderer(std::move(impl)));
}

// Has to come before the draws of a scene are queued, since it drops the queue and the state set
// so far. The damage stages, the displacement and the renderer settings are not touched and carry
// over from the scene before.
void SceneRenderer::BeginScene(const float clearColour[4]) {
  Impl& r = *impl_;
  std::copy(clearColour, clearColour + 4, r.clearColour.begin());
  r.timeMs = 0;
  r.snowTextures = false;
  r.snowColours = false;
  r.state.hiddenNodeMask = 0;
  r.instanceTransforms = nullptr;
  r.state.viewport.enabled = false;
  r.state.clip.enabled = false;
  r.state.mirrored = false;
  r.state.fog.enabled = false;
  r.state.additiveDraw = false;
  r.state.immediateTranslucency = false;
  // Also destroys the queued model sources. Until this point the queue survives rendering, so the
  // same scene can be rendered again.
  r.queue.clear();
  r.flatVertices.clear();
  r.quadIndices.clear();
}

bool SceneRenderer::RenderAndPresent(const std::optional<std::filesystem::path>& screenshotPath,
                                     const OverlayCallback& overlay) {
  Impl& r = *impl_;
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(r.device);
  if (commands == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot acquire command buffer: %s", SDL_GetError());
    return false;
  }
  // Reports no failure: whatever could not be drawn is missing from the picture, and the command
  // buffer is still handed to Present.
  RenderFrame(commands, r.window->frameTexture(), r.window->frameWidth(), r.window->frameHeight(),
              SDL_GPU_LOADOP_CLEAR);
  return r.window->Present(commands, screenshotPath, overlay);
}

void SceneRenderer::RenderFrame(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* target, uint32_t width,
                                uint32_t height, SDL_GPULoadOp loadOp) {
  Impl& r = *impl_;
  // A failure is handled further down, where the size of the existing targets is compared with the
  // frame's.
  r.CreateRenderTargets(width, height);

  // Flat vertices and their static quad index pattern.
  const uint64_t flatQuads = r.flatVertices.size() / 4;
  // A remainder of fewer than four vertices makes no quad and is not uploaded.
  if (flatQuads >= 1) {
    const uint64_t vertexBytes = flatQuads * kQuadBytes;
    const uint64_t indexBytesNeeded = flatQuads * 6 * sizeof(uint32_t);
    bool indexBufferCreated = false;
    // The index buffer is not touched when the vertex buffer cannot be had, and its creation flag
    // then stays false.
    bool ok = r.EnsureBuffer(r.flatVertexBuffer, r.flatVertexCapacity, vertexBytes, SDL_GPU_BUFFERUSAGE_VERTEX) &&
              r.EnsureBuffer(r.flatIndexBuffer, r.flatIndexCapacity, indexBytesNeeded, SDL_GPU_BUFFERUSAGE_INDEX,
                             &indexBufferCreated);
    if (indexBufferCreated) {
      r.flatIndicesFilled = false;
    }
    const bool rebuildIndices = !r.flatIndicesFilled;
    if (!ok) {
      SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot allocate flat draw buffer: %s", SDL_GetError());
    } else {
      std::vector<uint32_t> indices;
      if (rebuildIndices) {
        // The pattern fills the whole buffer, not just this frame's quads, so later frames need no
        // index upload until the buffer grows. A quad takes 6 indices of 4 bytes, hence 24: a
        // capacity of 2400 bytes holds 100 quads.
        const uint64_t quads = r.flatIndexCapacity / 24;
        indices.reserve(quads * 6);
        for (uint32_t k = 0; k < quads; ++k) {
          // Two triangles share the diagonal from corner 0 to corner 2: quad 2 has the vertices 8
          // to 11 and gets the indices 8, 9, 10, 8, 10, 11.
          for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
            indices.push_back(4 * k + corner);
          }
        }
      }
      const uint64_t indexBytes = indices.size() * sizeof(uint32_t);
      void* mapped = nullptr;
      if (r.EnsureTransferBuffer(vertexBytes + indexBytes)) {
        // Cycling (true) gives fresh memory when an earlier frame's copy still reads the old
        // contents, so writing neither waits nor disturbs it. Nothing from earlier frames can be
        // expected in the mapping.
        mapped = SDL_MapGPUTransferBuffer(r.device, r.transferBuffer, true);
      }
      if (mapped == nullptr) {
        SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot upload flat draws: %s", SDL_GetError());
        ok = false;
      } else {
        std::memcpy(mapped, r.flatVertices.data(), vertexBytes);
        if (indexBytes > 0) {
          // Vertices and indices share one transfer buffer, the indices right behind the vertices.
          // The upload location below uses the same offset.
          std::memcpy(static_cast<std::byte*>(mapped) + vertexBytes, indices.data(), indexBytes);
        }
        SDL_UnmapGPUTransferBuffer(r.device, r.transferBuffer);
        SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
        Emit(r.recorder, RenderEvent::Kind::CopyPass);
        const SDL_GPUTransferBufferLocation vertexFrom{r.transferBuffer, 0};
        const SDL_GPUBufferRegion vertexTo{r.flatVertexBuffer, 0, static_cast<Uint32>(vertexBytes)};
        // The vertices are replaced as a whole each frame, so the buffer is cycled too, and frames
        // still in flight keep theirs.
        SDL_UploadToGPUBuffer(copy, &vertexFrom, &vertexTo, true);
        if (indexBytes > 0) {
          const SDL_GPUTransferBufferLocation indexFrom{r.transferBuffer, static_cast<Uint32>(vertexBytes)};
          const SDL_GPUBufferRegion indexTo{r.flatIndexBuffer, 0, static_cast<Uint32>(indexBytes)};
          SDL_UploadToGPUBuffer(copy, &indexFrom, &indexTo, false);
        }
        SDL_EndGPUCopyPass(copy);
        // Set only once the copy has been recorded. After a failed mapping it stays false, and the
        // next frame with flat draws fills the buffer.
        r.flatIndicesFilled = true;
      }
    }
    if (!ok) {
      // An empty vertex list makes the queue walk skip the flat draws that use it, while models
      // and quad slots are still drawn.
      r.flatVertices.clear();
    }
  }

  // Quad-slot indices, then each distinct slot buffer once.
  bool quadsOk = true;
  if (!r.quadIndices.empty()) {
    const uint64_t bytes = r.quadIndices.size() * sizeof(uint32_t);
    void* mapped = nullptr;
    if (r.EnsureBuffer(r.quadIndexBuffer, r.quadIndexCapacity, bytes, SDL_GPU_BUFFERUSAGE_INDEX) &&
        r.EnsureTransferBuffer(bytes)) {
      // This may be the second mapping of the same transfer buffer in one frame. Cycling is needed
      // here, or the flat vertices whose copy was recorded above would be overwritten before the
      // GPU has read them.
      mapped = SDL_MapGPUTransferBuffer(r.device, r.transferBuffer, true);
    }
    if (mapped == nullptr) {
      quadsOk = false;
    } else {
      std::memcpy(mapped, r.quadIndices.data(), bytes);
      SDL_UnmapGPUTransferBuffer(r.device, r.transferBuffer);
      SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
      Emit(r.recorder, RenderEvent::Kind::CopyPass);
      const SDL_GPUTransferBufferLocation from{r.transferBuffer, 0};
      const SDL_GPUBufferRegion to{r.quadIndexBuffer, 0, static_cast<Uint32>(bytes)};
      SDL_UploadToGPUBuffer(copy, &from, &to, true);
      SDL_EndGPUCopyPass(copy);
      // Several draws can show the same slots, and one upload serves them all.
      std::vector<QuadSlots*> uploaded;
      for (const DrawItem& item : r.queue) {
        const auto* flat = std::get_if<FlatDraw>(&item);
        if (flat == nullptr || flat->quadSlots == nullptr ||
            std::find(uploaded.begin(), uploaded.end(), flat->quadSlots) != uploaded.end()) {
          continue;
        }
        uploaded.push_back(flat->quadSlots);
        // Read before the upload, so that a copy pass is reported only when something was waiting
        // to be copied.
        const bool staged = flat->quadSlots->StagedCount() > 0;
        if (!flat->quadSlots->Upload(commands)) {
          // One failed upload drops all the quad-slot draws of the frame, even those whose own
          // slots went through.
          quadsOk = false;
        } else if (staged) {
          Emit(r.recorder, RenderEvent::Kind::CopyPass);
        }
      }
    }
    if (!quadsOk) {
      SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot upload quad slots: %s", SDL_GetError());
    }
  }

  SDL_GPUColorTargetInfo colour{};
  colour.texture = target;
  colour.clear_color = SDL_FColor{r.clearColour[0], r.clearColour[1], r.clearColour[2], r.clearColour[3]};
  colour.load_op = loadOp;
  colour.store_op = SDL_GPU_STOREOP_STORE;
  if (r.sampleCount > 1 && r.msaaTexture != nullptr) {
    // The draws go to the multisampled texture, and the end of the pass resolves it into the
    // frame's texture. Only the resolved picture is kept.
    colour.texture = r.msaaTexture;
    colour.resolve_texture = target;
    colour.store_op = SDL_GPU_STOREOP_RESOLVE;
  }
  SDL_GPUDepthStencilTargetInfo depth{};
  depth.texture = r.depthTexture;
  // 1 is the farthest depth, so the first fragment at any pixel passes the LESS_OR_EQUAL test. The
  // depth is cleared for each pass, so it need not be stored at the end.
  depth.clear_depth = 1.0f;
  depth.load_op = SDL_GPU_LOADOP_CLEAR;
  depth.store_op = SDL_GPU_STOREOP_DONT_CARE;
  depth.stencil_load_op = SDL_GPU_LOADOP_LOAD;
  depth.stencil_store_op = SDL_GPU_STOREOP_STORE;
  const bool withDepth = !r.flatOnly && r.depthTexture != nullptr;
  SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &colour, 1, withDepth ? &depth : nullptr);
  if (pass == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot begin render pass: %s", SDL_GetError());
    return;
  }
  Emit(r.recorder, RenderEvent::Kind::BeginRenderPass);

  // Draws need targets of the frame's size; when their re-creation failed
  // the frame is only cleared.
  const bool targetsFit = r.flatOnly || (r.depthTexture != nullptr && r.targetWidth == width &&
                                         r.targetHeight == height);
  if (targetsFit) {
    FrameRecorder recorder(r, commands, pass, width, height);
    // Models whose pass 0 is recorded and whose pass 1 still waits. The wait ends at a flat draw,
    // at a model with immediate translucency or at the end of the queue: models A and B followed
    // by a flat draw give A0, B0, A1, B1, flat.
    std::vector<size_t> deferred;
    auto flush = [&] {
      for (size_t index : deferred) {
        auto& model = std::get<ModelDraw>(r.queue[index]);
        recorder.SetItem(index, 1);
        model.source->DrawPass(recorder, model.state, 1);
      }
      deferred.clear();
    };
    const TextureBinding white = recorder.White();
    for (size_t index = 0; index < r.queue.size(); ++index) {
      DrawItem& item = r.queue[index];
      if (auto* model = std::get_if<ModelDraw>(&item)) {
        if (model->state.immediateTranslucency) {
          // Everything queued earlier is finished first, so that this model's pass 1 can follow
          // its own pass 0 directly and still lie over the models before it.
          flush();
          recorder.SetItem(index, 0);
          model->source->DrawPass(recorder, model->state, 0);
          recorder.SetItem(index, 1);
          model->source->DrawPass(recorder, model->state, 1);
        } else {
          recorder.SetItem(index, 0);
          model->source->DrawPass(recorder, model->state, 0);
          deferred.push_back(index);
        }
        continue;
      }
      // A flat draw has to lie over the complete models queued before it, including their pass 1.
      flush();
      const FlatDraw& flat = std::get<FlatDraw>(item);
      // The two kinds depend on different uploads: plain flat draws on the vertices, quad-slot
      // draws on quadsOk.
      if (flat.quadSlots == nullptr ? (r.flatVertexBuffer == nullptr || r.flatVertices.empty()) : !quadsOk) {
        continue;
      }
      recorder.SetItem(index, 0);
      if (!recorder.SetViewport(flat.state.viewport, DrawClip(flat.state, std::nullopt))) {
        continue;
      }
      TransformBlock transform{};
      // The flat matrix already holds the whole transform, settings and aspect included, so the
      // model matrix is the identity.
      std::copy(flat.matrix.begin(), flat.matrix.end(), transform.viewProjection);
      SetIdentity(transform.model);
      MaterialBlock material = FlatMaterial(flat.style);
      ScenePrimitive primitive;
      primitive.key = FlatPipelineKey(flat.style.dithered, flat.depthTest);
      if (flat.quadSlots == nullptr && OpaqueFlatDraw(flat, r.flatVertices)) {
        // Blending a fragment of alpha 1 writes the fragment itself; without
        // it the rasteriser need not read the target back (a full-screen
        // fill such as the fog background costs about half as much).
        primitive.key.blend = 0;
      } else if (material.flags[0] < 0.0f) {
        // A blended fragment of alpha exactly 0 leaves the target as it was
        // (colour times 0 plus the target times 1, and the target's alpha
        // likewise), and a dithered one is discarded by the dither anyway,
        // so it may as well be discarded at once: the rasteriser then skips
        // whole blocks of the transparent corners of particles and glyphs
        // instead of blending them.
        material.flags[0] = std::numeric_limits<float>::min();
      }
      // Pointers to locals are enough, as Draw packs and pushes the values before it returns.
      primitive.transform = &transform;
      primitive.material = &material;
      primitive.textures = {Binding(flat.style.texture, white), Binding(flat.style.texture1, white), white};
      primitive.storage = r.zeroStorage;
      // Vertices and indices have to come from the same kind: slot indices count within the slots'
      // own buffer, the pattern's within the frame's flat vertices.
      primitive.vertices = flat.quadSlots != nullptr ? flat.quadSlots->Buffer() : r.flatVertexBuffer;
      primitive.indices = flat.quadSlots != nullptr ? r.quadIndexBuffer : r.flatIndexBuffer;
      primitive.indexCount = static_cast<uint32_t>(flat.quadCount * 6);
      primitive.firstIndex = static_cast<uint32_t>(flat.firstIndex);
      recorder.Draw(primitive);
    }
    // Models at the end of the queue have nothing after them that would trigger their pass 1.
    flush();
  }
  SDL_EndGPURenderPass(pass);
  Emit(r.recorder, RenderEvent::Kind::EndRenderPass);
}

const RendererSettings& SceneRenderer::Settings() const { return impl_->settings; }
// Flat draws work the settings into their matrix when they are queued, so a change reaches only
// those queued afterwards.
void SceneRenderer::SetSettings(const RendererSettings& settings) { impl_->settings = settings; }
GpuWindow& SceneRenderer::Window() const { return *impl_->window; }

// This and the other setters that write `state` affect only draws queued later; those already
// queued hold their own copy.
void SceneRenderer::SetViewport(const DrawViewport& viewport) { impl_->state.viewport = viewport; }
void SceneRenderer::SetClip(const DrawViewport& clip) { impl_->state.clip = clip; }

// Combines a draw's own clip with the one set on the renderer. No value means unclipped. An own
// clip of 100 x 100 at (0, 0) and a set one of the same size at (50, 50) leave 50 x 50 at (50,
// 50).
std::optional<SDL_Rect> DrawClip(const CapturedDrawState& state, const std::optional<SDL_Rect>& own) {
  if (!state.clip.enabled) return own;
  const SDL_Rect outer{state.clip.x, state.clip.y, state.clip.width, state.clip.height};
  if (!own) return outer;
  SDL_Rect both{};
  // An empty rectangle rather than no value, which would draw unclipped.
  // FrameRecorder::SetViewport finds no overlap with it and gives false, so the draw is left out.
  if (!SDL_GetRectIntersection(&*own, &outer, &both)) return SDL_Rect{0, 0, 0, 0};
  return both;
}
void SceneRenderer::SetFog(const FogSettings& fog) { impl_->state.fog = fog; }
void SceneRenderer::SetHiddenNodeFlags(uint32_t mask) { impl_->state.hiddenNodeMask = mask; }
void SceneRenderer::SetAdditiveDraw(bool on) { impl_->state.additiveDraw = on; }
void SceneRenderer::SetImmediateTranslucency(bool on) { impl_->state.immediateTranslucency = on; }
void SceneRenderer::SetMirrored(bool on) { impl_->state.mirrored = on; }
void SceneRenderer::SetDamageStages(const std::array<int32_t, 8>& stages) { impl_->state.damageStages = stages; }
// Queued draws share ownership through their copy of the state, so the displacement lives until
// they are gone, even if another one is set in the meantime.
void SceneRenderer::SetDisplacement(std::shared_ptr<VertexDisplacement> displacement) {
  impl_->state.displacement = std::move(displacement);
}
// The time, the snow switches and the instance transforms are not copied into queued draws. They
// are read while the frame is recorded, so the last value set before rendering holds for the whole
// queue.
void SceneRenderer::SetTimeMs(uint32_t ms) { impl_->timeMs = ms; }
void SceneRenderer::SetSnow(bool snow, bool colours) {
  impl_->snowTextures = snow;
  // Snow colours never stand alone: without `snow` they are off, whatever the caller asked for.
  impl_->snowColours = snow && colours;
}
void SceneRenderer::SetInstanceTransforms(InstanceTransforms transforms) {
  impl_->instanceTransforms = std::move(transforms);
}

namespace {

float FrameAspect(const GpuWindow& window) {
  // A frame without height, as a minimised window may have, is treated as one pixel high to avoid
  // a division by zero.
  const float height = window.frameHeight() == 0 ? 1.0f : static_cast<float>(window.frameHeight());
  return static_cast<float>(window.frameWidth()) / height;
}

}  // namespace

void SceneRenderer::QueueFlatDraw(std::span<const FlatVertex> vertices, const FlatStyle& style,
                                  const float matrix[16], bool depthTest) {
  Impl& r = *impl_;
  // Taken before the vertices are added, as it marks where this draw begins.
  const uint64_t n = r.flatVertices.size();
  for (const FlatVertex& v : vertices) {
    r.flatVertices.push_back(ToSceneVertex(v));
  }
  FlatDraw draw;
  // Vertices must come in fours. With 8 already stored, the draw starts at quad 2 and so at index
  // 12. A stray vertex would shift the corners of the draws after it.
  draw.firstIndex = (n / 4) * 6;
  draw.quadCount = vertices.size() / 4;
  draw.style = style;
  draw.matrix = FlatTransform(matrix, r.settings, FrameAspect(*r.window));
  draw.depthTest = depthTest;
  draw.state = r.Capture();
  r.queue.emplace_back(std::move(draw));
}

std::unique_ptr<QuadSlots> SceneRenderer::AllocateQuadSlots(uint64_t slotCount) {
  Impl& r = *impl_;
  // The division keeps slotCount x kQuadBytes within the 32 bits SDL has for a buffer size,
  // without computing a product that could overflow.
  if (slotCount == 0 || slotCount > UINT32_MAX / kQuadBytes) {
    SDL_SetError("%llu quad slots do not fit one buffer", static_cast<unsigned long long>(slotCount));
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot allocate quad slots: %s", SDL_GetError());
    return nullptr;
  }
  SDL_GPUBufferCreateInfo info{};
  info.usage = SDL_GPU_BUFFERUSAGE_VERTEX;
  info.size = static_cast<Uint32>(slotCount * kQuadBytes);
  SDL_GPUBuffer* buffer = GpuWindow::CreateGpuBuffer(r.device, info);
  if (buffer == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot allocate quad slots: %s", SDL_GetError());
    return nullptr;
  }
  return std::make_unique<QuadSlots>(r.device, buffer, slotCount);
}

void SceneRenderer::QueueQuadSlots(QuadSlots& slots, std::span<const int32_t> slotIndices, const FlatStyle& style,
                                   const float matrix[16], bool depthTest) {
  Impl& r = *impl_;
  std::vector<uint32_t> indices;
  indices.reserve(slotIndices.size() * 6);
  for (int32_t slot : slotIndices) {
    // Slots outside the buffer would read past it on the GPU.
    if (slot < 0 || static_cast<uint64_t>(slot) >= slots.SlotCount()) {
      continue;
    }
    // Slot 3 covers the vertices 12 to 15 and gives the indices 12, 13, 14, 12, 14, 15.
    const uint32_t s = static_cast<uint32_t>(slot) * 4;
    for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
      indices.push_back(s + corner);
    }
  }
  // Happens for an empty list and also when no slot was in range; nothing is queued then.
  if (indices.empty()) {
    return;
  }
  FlatDraw draw;
  // Unlike in QueueFlatDraw this is a plain position in quadIndices, since these indices are
  // written for each draw instead of coming from the repeating pattern. It has to be read before
  // the insertion below.
  draw.firstIndex = r.quadIndices.size();
  draw.quadCount = indices.size() / 6;
  r.quadIndices.insert(r.quadIndices.end(), indices.begin(), indices.end());
  draw.style = style;
  draw.matrix = FlatTransform(matrix, r.settings, FrameAspect(*r.window));
  draw.depthTest = depthTest;
  draw.state = r.Capture();
  // Kept as a plain pointer and used again in RenderFrame, so the slots must stay alive until the
  // queue is cleared or no longer rendered.
  draw.quadSlots = &slots;
  r.queue.emplace_back(std::move(draw));
}

void SceneRenderer::QueueModelDraw(std::unique_ptr<ModelDrawSource> source) {
  if (source == nullptr) {
    return;
  }
  // The queue owns the source from here on and asks it to draw once for each of its two passes.
  impl_->queue.emplace_back(ModelDraw{std::move(source), impl_->Capture()});
}

std::unique_ptr<GpuTexture> SceneRenderer::CreateTexture(int32_t width, int32_t height,
                                                         std::span<const std::byte> pixels, bool filtered,
                                                         bool repeat) {
  Impl& r = *impl_;
  UploadBatch batch(r.device);
  SDL_GPUTexture* texture = batch.AddTexture(width, height, pixels, false);
  if (texture == nullptr) {
    return nullptr;
  }
  if (!batch.Submit()) {
    GpuWindow::ReleaseGpuTexture(r.device, texture);
    return nullptr;
  }
  const int32_t setting = r.window->options().textureFilter;  // 0 n64, 1 modern, 2 nearest
  SDL_GPUSamplerCreateInfo info{};
  // Linear filtering is used only when the caller wants it and the setting is 1. With setting 0
  // the sampler stays nearest, and the wish for filtering goes to the GpuTexture as a flag
  // instead.
  const SDL_GPUFilter filter = filtered && setting == 1 ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
  info.min_filter = filter;
  info.mag_filter = filter;
  info.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
  const SDL_GPUSamplerAddressMode address =
      repeat ? SDL_GPU_SAMPLERADDRESSMODE_REPEAT : SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  info.address_mode_u = address;
  info.address_mode_v = address;
  info.address_mode_w = address;
  info.min_lod = 0.0f;
  info.max_lod = 0.0f;
  SDL_GPUSampler* sampler = SDL_CreateGPUSampler(r.device, &info);
  if (sampler == nullptr) {
    GpuWindow::ReleaseGpuTexture(r.device, texture);
    return nullptr;
  }
  auto made = std::make_unique<GpuTexture>(r.device, texture, sampler, width, height, filtered && setting == 0);
  // Worked out here because the pixels are only at hand during this call.
  made->SetVisibleBounds(VisibleTexelBounds(width, height, pixels, repeat));
  return made;
}

std::shared_ptr<PaintTextureCache> SceneRenderer::SharedPaintTextures() {
  Impl& r = *impl_;
  std::shared_ptr<PaintTextureCache> cache = r.paintTextures.lock();
  if (!cache) {
    cache = std::make_shared<PaintTextureCache>(r.device);
    r.paintTextures = cache;
  }
  return cache;
}

// Returned by reference so that the font reader can fill the slot itself; the renderer just keeps
// the object alive.
std::shared_ptr<void>& SceneRenderer::FontsSlot() { return impl_->fonts; }

std::shared_ptr<VertexDisplacement> SceneRenderer::UploadDisplacement(std::span<const std::array<float, 3>> offsets) {
  Impl& r = *impl_;
  // Both the buffer size and the int32_t count given to VertexDisplacement have to fit. The first
  // bound is the tighter one: UINT32_MAX / 32 allows 134,217,727 vertices. An empty list is
  // refused as well.
  if (offsets.empty() || offsets.size() > UINT32_MAX / 32 || offsets.size() > INT32_MAX) {
    SDL_SetError("a displacement of %zu vertices", offsets.size());
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot upload displacement: %s", SDL_GetError());
    return nullptr;
  }
  const std::vector<std::array<float, 4>> elements = DisplacementElements(offsets);
  UploadBatch batch(r.device);
  SDL_GPUBuffer* buffer = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ, std::as_bytes(std::span(elements)));
  if (buffer == nullptr || !batch.Submit()) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot upload displacement: %s", SDL_GetError());
    if (buffer != nullptr) {
      GpuWindow::ReleaseGpuBuffer(r.device, buffer);
    }
    return nullptr;
  }
  return std::make_shared<VertexDisplacement>(r.device, buffer, static_cast<int32_t>(offsets.size()));
}

// The pipeline stays in the renderer's cache and is released by it, so the caller must not release
// it. The result is null when it could not be made.
SDL_GPUGraphicsPipeline* SceneRenderer::CreatePipeline(const PipelineKey& key) { return impl_->Pipeline(key); }

bool SceneRenderer::FlatOnly() const { return impl_->flatOnly; }
int SceneRenderer::SampleCount() const { return impl_->sampleCount; }
bool SceneRenderer::AlphaToCoverage() const { return impl_->alphaToCoverage; }
SDL_GPUTextureFormat SceneRenderer::DepthFormat() const { return impl_->depthFormat; }
SDL_GPUTexture* SceneRenderer::DepthTexture() const { return impl_->depthTexture; }
SDL_GPUTexture* SceneRenderer::MsaaTexture() const { return impl_->msaaTexture; }
size_t SceneRenderer::PipelineCount() const { return impl_->pipelines.size(); }
const std::vector<DrawItem>& SceneRenderer::Queue() const { return impl_->queue; }
const CapturedDrawState& SceneRenderer::CurrentState() const { return impl_->state; }
uint32_t SceneRenderer::TimeMs() const { return impl_->timeMs; }
void SceneRenderer::SetRecorder(RenderRecorder recorder) { impl_->recorder = std::move(recorder); }
void SceneRenderer::SetTransferBufferLimit(uint64_t bytes) {
  // Capped because EnsureTransferBuffer casts sizes up to this limit to 32 bits.
  impl_->transferLimit = std::min<uint64_t>(bytes, UINT32_MAX);
}

// A view into the live vector: queueing another flat draw may move the data, and BeginScene or a
// failed flat upload clears it.
std::span<const SceneVertex> SceneRenderer::QueuedFlatVertices() const { return impl_->flatVertices; }

}  // namespace brackwind
