/*
 * Times a queued frame twice on the GPU, first through the scene renderer and then as a replay of
 * its draws with two minimal pipelines, so the two figures can be compared. CaptureDraws flattens
 * the renderer's queue into plain Draw records, and Measure must do this before RenderFrame is
 * given the queue. The replay borrows the renderer's colour, multisample and depth targets, so the
 * pipelines are built from the same renderer's sample count and depth format. Callers check Ok()
 * before Measure, which binds the pipelines without a test.
 */
#include "race_frame_reference.h"

#include <span>
#include <variant>

#include "render/embedded_shaders.h"
#include "render/model_draw.h"

namespace brackwind::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Column-major product a * b: element (row r, column c) sits at index c * 4 + r, and b is applied
// to a vertex first. For example m[12] is a[0]*b[12] + a[4]*b[13] + a[8]*b[14] + a[12]*b[15].
std::array<float, 16> Multiply(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  std::array<float, 16> m{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[static_cast<size_t>(k * 4 + r)] * b[static_cast<size_t>(c * 4 + k)];
      m[static_cast<size_t>(c * 4 + r)] = sum;
    }
  }
  return m;
}

// One indexed draw of the replay. The buffers are borrowed: model draws point at the model's own,
// and flat draws stay null until Measure has uploaded its copy of the quads.
struct Draw {
  SDL_GPUBuffer* vertices;
  SDL_GPUBuffer* indices;
  std::array<float, 16> clipFromObject;
  int pipeline;  // 0 opaque model, 1 flat
  uint32_t indexCount;
  uint32_t firstIndex;
  DrawViewport viewport;
};

// Walks the queue in order and keeps that order. Items that are neither a flat draw nor a model
// backed by a ModelDrawItem add nothing, so the draw count covers just what the replay can repeat.
std::vector<Draw> CaptureDraws(const SceneRenderer& renderer) {
  std::vector<Draw> draws;
  for (const DrawItem& item : renderer.Queue()) {
    if (const auto* flat = std::get_if<FlatDraw>(&item)) {
      // A quad is six indices, so a draw of 3 quads has an indexCount of 18. firstIndex is kept as
      // queued, which works because Measure numbers its index buffer over the whole flat vertex
      // list.
      draws.push_back({nullptr, nullptr, flat->matrix, 1, static_cast<uint32_t>(flat->quadCount * 6),
                       static_cast<uint32_t>(flat->firstIndex), flat->state.viewport});
    } else if (const auto* model = std::get_if<ModelDraw>(&item)) {
      const auto* source = dynamic_cast<const ModelDrawItem*>(model->source.get());
      if (source == nullptr || source->model == nullptr) continue;
      const auto viewModel = Multiply(source->viewProjection, source->modelMatrix);
      for (const SceneNode& node : source->model->nodes) {
        // A node whose mesh index lies past the mesh list has no geometry to draw.
        if (node.mesh >= source->model->document->meshes.size()) continue;
        // Primitives of one node share its matrix: view-projection, then model, then node.world,
        // with the node's transform reaching the vertex first.
        for (const RenderPrimitive& p : source->model->document->meshes[node.mesh].primitives) {
          draws.push_back({p.vertexBuffer, p.indexBuffer, Multiply(viewModel, node.world), 0, p.indexCount, 0,
                           model->state.viewport});
        }
      }
    }
  }
  return draws;
}

// Submits and blocks until the GPU signals the fence, so the result spans everything from `start`
// to completion, CPU work included. The fence belongs to the caller once acquired and is released
// here.
double Finish(SDL_GPUDevice* device, SDL_GPUCommandBuffer* commands, Clock::time_point start) {
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  if (fence != nullptr) {
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
  }
  return Ms(start, Clock::now());
}

}  // namespace

RaceFrameReference::RaceFrameReference(SDL_GPUDevice* device, const SceneRenderer& renderer) : device_(device) {
  SDL_GPUShader* vertex = CreateEmbeddedShader(device, "trivial.vert", SDL_GPU_SHADERSTAGE_VERTEX, 0, 0, 1);
  SDL_GPUShader* fragment = CreateEmbeddedShader(device, "trivial.frag", SDL_GPU_SHADERSTAGE_FRAGMENT, 0, 0, 0);
  PipelineTargets targets;
  targets.sampleCount = ToSdlSampleCount(renderer.SampleCount());
  targets.depthFormat = renderer.DepthFormat();
  PipelineKey opaque;
  opaque.depthMode = 2;
  // If either shader is missing, both pipelines stay null and Ok() reports false.
  if (vertex != nullptr && fragment != nullptr) {
    pipelines_[0] = CreateScenePipeline(device, vertex, fragment, opaque, targets);
    pipelines_[1] = CreateScenePipeline(device, vertex, fragment, FlatPipelineKey(false, false), targets);
  }
  // The shaders can go as soon as the pipelines exist; SDL keeps what a pipeline still needs.
  for (SDL_GPUShader* shader : {vertex, fragment}) {
    if (shader != nullptr) SDL_ReleaseGPUShader(device, shader);
  }
}

RaceFrameReference::~RaceFrameReference() {
  for (SDL_GPUGraphicsPipeline* pipeline : pipelines_) {
    if (pipeline != nullptr) SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
  }
}

ReferenceFigures RaceFrameReference::Measure(GpuWindow& window, SceneRenderer& renderer, Clock::time_point start,
                                             Clock::time_point queued) const {
  ReferenceFigures figures;
  std::vector<Draw> draws = CaptureDraws(renderer);
  const std::span<const SceneVertex> flatVertices = renderer.QueuedFlatVertices();
  // The span is just a view into the renderer, so the vertices are copied while the frame is still
  // queued; the replay reads them after RenderFrame.
  std::vector<SceneVertex> flatCopy(flatVertices.begin(), flatVertices.end());
  const auto captured = Clock::now();
  figures.draws = draws.size();
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window.device());
  renderer.RenderFrame(commands, window.frameTexture(), window.frameWidth(), window.frameHeight(),
                       SDL_GPU_LOADOP_CLEAR);
  // The capture falls between `queued` and `captured` and is taken out again. With start at 0,
  // queued at 3, captured at 5 and the GPU done at 20 ms, frameMs is 20 - 2 = 18.
  figures.frameMs = Finish(window.device(), commands, start) - Ms(queued, captured);

  // The flat quads as indexed triangles of their own buffers.
  const size_t quads = flatCopy.size() / 4;
  std::vector<uint32_t> quadIndices;
  quadIndices.reserve(quads * 6);
  for (uint32_t q = 0; q < quads; ++q) {
    // Quad 2 has vertices 8 to 11 and gives the triangles 8, 9, 10 and 8, 10, 11.
    for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) quadIndices.push_back(q * 4 + corner);
  }
  SDL_GPUBuffer* flatVertexBuffer = nullptr;
  SDL_GPUBuffer* flatIndexBuffer = nullptr;
  if (quads > 0) {
    UploadBatch batch(window.device());
    flatVertexBuffer = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, std::as_bytes(std::span(flatCopy)));
    flatIndexBuffer = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_INDEX, std::as_bytes(std::span(quadIndices)));
    batch.Submit();
  }
  // Without an uploaded vertex buffer the flat draws have nothing to bind, so they are dropped
  // before the pass.
  std::erase_if(draws, [&](const Draw& d) { return d.pipeline == 1 && flatVertexBuffer == nullptr; });
  for (Draw& draw : draws) {
    if (draw.pipeline == 1) draw.vertices = flatVertexBuffer, draw.indices = flatIndexBuffer;
  }

  // The clock starts after the upload, so building the flat buffers isn't counted in referenceMs.
  const auto referenceStart = Clock::now();
  SDL_GPUCommandBuffer* reference = SDL_AcquireGPUCommandBuffer(window.device());
  SDL_GPUColorTargetInfo colour{};
  colour.texture = window.frameTexture();
  colour.clear_color = SDL_FColor{0, 0, 0, 1};
  colour.load_op = SDL_GPU_LOADOP_CLEAR;
  colour.store_op = SDL_GPU_STOREOP_STORE;
  // With multisampling the pass draws into the multisample texture and resolves into the frame
  // texture; without it the frame texture is the target itself.
  if (SDL_GPUTexture* msaa = renderer.MsaaTexture(); msaa != nullptr) {
    colour.texture = msaa;
    colour.resolve_texture = window.frameTexture();
    colour.store_op = SDL_GPU_STOREOP_RESOLVE;
  }
  SDL_GPUDepthStencilTargetInfo depth{};
  depth.texture = renderer.DepthTexture();
  depth.clear_depth = 1.0f;
  depth.load_op = SDL_GPU_LOADOP_CLEAR;
  depth.store_op = SDL_GPU_STOREOP_DONT_CARE;
  depth.stencil_load_op = SDL_GPU_LOADOP_LOAD;
  depth.stencil_store_op = SDL_GPU_STOREOP_STORE;
  SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(reference, &colour, 1, &depth);
  int bound = -1;
  SDL_GPUBuffer* boundVertices = nullptr;
  for (const Draw& draw : draws) {
    SDL_GPUViewport viewport{0, 0, static_cast<float>(window.frameWidth()), static_cast<float>(window.frameHeight()),
                             0, 1};
    // A viewport is set for each draw, so a draw without its own goes back to the full frame and
    // doesn't inherit the previous one.
    if (draw.viewport.enabled) {
      viewport = {static_cast<float>(draw.viewport.x), static_cast<float>(draw.viewport.y),
                  static_cast<float>(draw.viewport.width), static_cast<float>(draw.viewport.height), 0, 1};
    }
    SDL_SetGPUViewport(pass, &viewport);
    if (draw.pipeline != bound) {
      SDL_BindGPUGraphicsPipeline(pass, pipelines_[static_cast<size_t>(draw.pipeline)]);
      bound = draw.pipeline;
    }
    // The vertex buffer stands for the pair: both buffers are rebound when it changes, which
    // relies on a vertex buffer keeping the same index buffer.
    if (draw.vertices != boundVertices) {
      const SDL_GPUBufferBinding vertices{draw.vertices, 0};
      const SDL_GPUBufferBinding indices{draw.indices, 0};
      SDL_BindGPUVertexBuffers(pass, 0, &vertices, 1);
      SDL_BindGPUIndexBuffer(pass, &indices, SDL_GPU_INDEXELEMENTSIZE_32BIT);
      boundVertices = draw.vertices;
    }
    SDL_PushGPUVertexUniformData(reference, 0, draw.clipFromObject.data(), sizeof(float) * 16);
    SDL_DrawGPUIndexedPrimitives(pass, draw.indexCount, 1, draw.firstIndex, 0, 0);
  }
  SDL_EndGPURenderPass(pass);
  figures.referenceMs = Finish(window.device(), reference, referenceStart);
  // Finish has waited for the replay, so its temporary buffers are no longer in use by the GPU.
  if (flatVertexBuffer != nullptr) GpuWindow::ReleaseGpuBuffer(window.device(), flatVertexBuffer);
  if (flatIndexBuffer != nullptr) GpuWindow::ReleaseGpuBuffer(window.device(), flatIndexBuffer);
  return figures;
}

}  // namespace brackwind::bench
