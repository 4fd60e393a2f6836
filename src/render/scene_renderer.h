#pragma once
// The scene renderer: callers queue model, flat (2-D) and quad-slot draws
// during a frame; nothing reaches the GPU until the frame is rendered, when
// the queue is drawn in order in one render pass into the window's frame
// texture (translucent passes of consecutive model draws deferred until a
// flat draw or the end of the frame).
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "render/flat_draws.h"
#include "render/gpu_texture.h"
#include "render/gpu_window.h"
#include "render/scene_pipelines.h"
#include "render/scene_shaders.h"

namespace brackwind {

class PaintTextureCache;

class SceneRenderer;

// A texture and the sampler it is read with.
struct TextureBinding {
  SDL_GPUTexture* texture = nullptr;
  SDL_GPUSampler* sampler = nullptr;
  bool operator==(const TextureBinding&) const = default;
};

// One indexed draw with the scene shaders. The blocks describe the draw in
// full; the shader variant they select is added to the key when it is drawn.
struct ScenePrimitive {
  PipelineKey key;
  const TransformBlock* transform = nullptr;
  const MaterialBlock* material = nullptr;
  std::array<TextureBinding, 3> textures;  // textureMap, textureMap1, shadowMap
  SDL_GPUBuffer* storage = nullptr;        // morph targets; null: the zero buffer
  SDL_GPUBuffer* vertices = nullptr;
  SDL_GPUBuffer* indices = nullptr;  // 32-bit indices
  uint32_t indexCount = 0;
  uint32_t firstIndex = 0;
};

// What a model draw sees while the frame is recorded.
class SceneDrawContext {
 public:
  virtual ~SceneDrawContext() = default;
  // Sets the viewport (the captured one when enabled, else the whole target)
  // and the scissor (the viewport, intersected with `clip` when given);
  // false when the scissor is empty and the draw must be skipped.
  virtual bool SetViewport(const DrawViewport& viewport, const std::optional<SDL_Rect>& clip) = 0;
  // Draws with the bound-state cache, pushing only the values the draw's
  // shader variant reads; false when the pipeline is missing.
  virtual bool Draw(const ScenePrimitive& primitive) = 0;
  virtual TextureBinding White() const = 0;
  virtual SDL_GPUBuffer* ZeroStorage() const = 0;
  virtual uint32_t TargetWidth() const = 0;
  virtual uint32_t TargetHeight() const = 0;
  // Values read when the frame is rendered.
  virtual uint32_t TimeMs() const = 0;
  virtual bool SnowTextures() const = 0;
  virtual bool SnowColours() const = 0;
  virtual const InstanceTransforms& Instances() const = 0;
  virtual bool AlphaToCoverage() const = 0;
};

// The scissor of a draw: its own clip (when given) cut to the clip of its
// captured state (when enabled). Where the two do not meet, an empty
// rectangle, which SceneDrawContext::SetViewport refuses.
std::optional<SDL_Rect> DrawClip(const CapturedDrawState& state, const std::optional<SDL_Rect>& own);

// The drawing side of a queued model draw: pass 0 draws the opaque
// primitives, pass 1 the translucent ones. The model-draw code (scene
// models, overlays, decals) supplies it; it must not outlive what it draws.
class ModelDrawSource {
 public:
  virtual ~ModelDrawSource() = default;
  virtual void DrawPass(SceneDrawContext& context, const CapturedDrawState& state, int pass) = 0;
};

struct ModelDraw {
  std::unique_ptr<ModelDrawSource> source;
  CapturedDrawState state;
};

struct FlatDraw {
  uint64_t firstIndex = 0;
  uint64_t quadCount = 0;
  FlatStyle style;
  std::array<float, 16> matrix{};
  bool depthTest = false;
  CapturedDrawState state;
  QuadSlots* quadSlots = nullptr;  // null: a plain flat draw
};

using DrawItem = std::variant<ModelDraw, FlatDraw>;

// A GPU command as the renderer issues it, for tests and tools that follow
// the recording.
struct RenderEvent {
  enum class Kind {
    CopyPass,
    BeginRenderPass,
    EndRenderPass,
    BindPipeline,
    BindSamplers,  // a: first slot, b: count
    BindStorage,
    BindVertexBuffer,
    BindIndexBuffer,
    PushVertexUniforms,    // a: bytes pushed
    PushFragmentUniforms,  // a: bytes pushed
    SetViewport,
    Draw,  // a: first index, b: index count
  };
  Kind kind;
  uint32_t a = 0;
  uint32_t b = 0;
  size_t item = 0;  // queue index of the draw being recorded
  int pass = 0;     // model pass (0 opaque, 1 translucent); 0 for flat draws
};
using RenderRecorder = std::function<void(const RenderEvent&)>;

class SceneRenderer {
 public:
  static std::unique_ptr<SceneRenderer> Create(GpuWindow& window, bool flatOnly);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Starts a frame: stores the clear colour, resets the frame's draw state
  // and empties the queue.
  void BeginScene(const float clearColour[4]);
  bool RenderAndPresent(const std::optional<std::filesystem::path>& screenshotPath, const OverlayCallback& overlay);
  void RenderFrame(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* target, uint32_t width, uint32_t height,
                   SDL_GPULoadOp loadOp);

  const RendererSettings& Settings() const;
  void SetSettings(const RendererSettings& settings);
  GpuWindow& Window() const;

  // Draw state: captured by each draw queued afterwards ...
  void SetViewport(const DrawViewport& viewport);
  // Cuts every draw queued afterwards to a rectangle of the target (until
  // the next frame begins, or a clip that is not enabled).
  void SetClip(const DrawViewport& clip);
  void SetFog(const FogSettings& fog);
  void SetHiddenNodeFlags(uint32_t mask);
  void SetAdditiveDraw(bool on);
  void SetImmediateTranslucency(bool on);
  void SetMirrored(bool on);
  void SetDamageStages(const std::array<int32_t, 8>& stages);
  void SetDisplacement(std::shared_ptr<VertexDisplacement> displacement);
  // ... or read when the frame is rendered.
  void SetTimeMs(uint32_t ms);
  void SetSnow(bool snow, bool colours);
  void SetInstanceTransforms(InstanceTransforms transforms);

  void QueueFlatDraw(std::span<const FlatVertex> vertices, const FlatStyle& style, const float matrix[16],
                     bool depthTest);
  std::unique_ptr<QuadSlots> AllocateQuadSlots(uint64_t slotCount);
  void QueueQuadSlots(QuadSlots& slots, std::span<const int32_t> slotIndices, const FlatStyle& style,
                      const float matrix[16], bool depthTest);
  // Queues a model draw with the current draw state.
  void QueueModelDraw(std::unique_ptr<ModelDrawSource> source);

  std::unique_ptr<GpuTexture> CreateTexture(int32_t width, int32_t height, std::span<const std::byte> pixels,
                                            bool filtered, bool repeat);
  std::shared_ptr<VertexDisplacement> UploadDisplacement(std::span<const std::array<float, 3>> offsets);
  // The painted-texture cache that the documents this renderer uploads
  // share while any of them lives (made anew once all are gone).
  std::shared_ptr<PaintTextureCache> SharedPaintTextures();
  // Where the font reader keeps the layouts it read for this renderer, so
  // that every screen drawing with it shares one (see SharedFonts).
  std::shared_ptr<void>& FontsSlot();

  // Returns the cached pipeline of `key`, creating it on first request; a
  // failed creation is remembered and gives null from then on.
  SDL_GPUGraphicsPipeline* CreatePipeline(const PipelineKey& key);

  // Inspection.
  bool FlatOnly() const;
  int SampleCount() const;
  bool AlphaToCoverage() const;
  SDL_GPUTextureFormat DepthFormat() const;
  SDL_GPUTexture* DepthTexture() const;
  SDL_GPUTexture* MsaaTexture() const;
  size_t PipelineCount() const;
  const std::vector<DrawItem>& Queue() const;
  // The vertices of this frame's flat draws, as a flat draw's firstIndex
  // counts them (six indices a quad of four).
  std::span<const SceneVertex> QueuedFlatVertices() const;
  const CapturedDrawState& CurrentState() const;
  uint32_t TimeMs() const;
  void SetRecorder(RenderRecorder recorder);
  // The largest transfer buffer the renderer may grow to (at most 4 GiB);
  // lets tests make an upload fail.
  void SetTransferBufferLimit(uint64_t bytes);

  struct Impl;  // defined in scene_renderer.cpp only

 private:
  explicit SceneRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brackwind
