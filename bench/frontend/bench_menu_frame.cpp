// bench-menu-frame: one frame of the main menu, built from the menu pack
// fixture, with its item turning on the turntable: the background, title
// panel and text, turntable, marker, item model, label, footer. Prints the
// CPU time of a frame (the menus' step that queues it, the renderer's
// recording and the submission; goal at most 2 ms) and the whole frame time
// until the GPU is done.
//
// In the same run, frame by frame in turn, it draws a reference: the very
// same draws (the frame's own flat vertices and the item's own mesh, with
// the same matrices, order and pipeline states) through trivial shaders,
// and prints the menu frame's GPU time as a multiple of it (goal at most 2x).
// Run it under a display:
//   xvfb-run -a bench-menu-frame [frames]
// BENCH_MENU_SAMPLES (default 4) and BENCH_MENU_WIDTH (default 1280, the
// height follows at 16:9) change the target.
#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/menus_paint_shop.h"
#include "frontend/menus.h"
#include "render/embedded_shaders.h"
#include "render/game_text.h"
#include "render/model_draw.h"
#include "render/scene_renderer.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace brackwind;
using Clock = std::chrono::steady_clock;

// Log callback that main installs with SDL_SetLogOutputFunction. It drops messages below warning
// level and sends the others to stderr, which keeps them apart from the results on stdout.
void Quiet(void*, int, SDL_LogPriority priority, const char* message) {
  if (priority >= SDL_LOG_PRIORITY_WARN) {
    std::fprintf(stderr, "%s\n", message);
  }
}

// Returns a * b for column-major matrices, where column c, row r is element c * 4 + r. The product
// applies b first and then a, so callers pass the outer transform (view-projection) on the left.
// For example, m[13] is the sum of a[k * 4 + 1] * b[12 + k] over k.
std::array<float, 16> Multiply(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  std::array<float, 16> m{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) {
        sum += a[static_cast<size_t>(k * 4 + r)] * b[static_cast<size_t>(c * 4 + k)];
      }
      m[static_cast<size_t>(c * 4 + r)] = sum;
    }
  }
  return m;
}

// One draw of the reference frame.
struct ReferenceDraw {
  // Both buffers are borrowed. Flat draws hold null here until the frame's quads are uploaded;
  // model draws point at the model's own buffers from the start.
  SDL_GPUBuffer* vertices;
  SDL_GPUBuffer* indices;
  std::array<float, 16> clipFromObject;
  int pipeline;  // 0 opaque model, 1 flat
  uint32_t indexCount;
  // Counted in indices, not quads: in the shared quad buffer 12 is the start of the third quad.
  // Model primitives start at 0.
  uint32_t firstIndex;
};

// The trivial-shader floor of the frame's draws.
class Reference {
 public:
  // A shader or pipeline that cannot be made leaves a null entry in pipelines_, which Ok()
  // reports; nothing is thrown here.
  Reference(SDL_GPUDevice* device, const SceneRenderer& renderer) : device_(device) {
    SDL_GPUShader* vertex = CreateEmbeddedShader(device, "trivial.vert", SDL_GPU_SHADERSTAGE_VERTEX, 0, 0, 1);
    SDL_GPUShader* fragment = CreateEmbeddedShader(device, "trivial.frag", SDL_GPU_SHADERSTAGE_FRAGMENT, 0, 0, 0);
    PipelineTargets targets;
    // Record draws into the renderer's own multisample and depth textures, so the pipelines must
    // be made for the same sample count and depth format.
    targets.sampleCount = ToSdlSampleCount(renderer.SampleCount());
    targets.depthFormat = renderer.DepthFormat();
    PipelineKey opaque;
    opaque.depthMode = 2;
    if (vertex != nullptr && fragment != nullptr) {
      pipelines_[0] = CreateScenePipeline(device, vertex, fragment, opaque, targets);
      pipelines_[1] = CreateScenePipeline(device, vertex, fragment, FlatPipelineKey(false, false), targets);
    }
    // The pipelines no longer need the shader objects once they are created. The loop also covers
    // the case where just one of the two loaded.
    for (SDL_GPUShader* shader : {vertex, fragment}) {
      if (shader != nullptr) SDL_ReleaseGPUShader(device, shader);
    }
  }
  // Needs the device alive, so this object must go before the window that owns the device.
  ~Reference() {
    for (SDL_GPUGraphicsPipeline* pipeline : pipelines_) {
      if (pipeline != nullptr) SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
    }
  }
  // Must hold before Record is called, because Record binds either pipeline without testing it.
  bool Ok() const { return pipelines_[0] != nullptr && pipelines_[1] != nullptr; }

  // Records one render pass that plays the draws in the order given, so overlap and blending
  // follow the menu frame. Pipelines and buffers are bound again only when they change from one
  // draw to the next.
  void Record(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* target, SDL_GPUTexture* msaa,
              SDL_GPUTexture* depthTexture, const std::vector<ReferenceDraw>& draws) const {
    SDL_GPUColorTargetInfo colour{};
    colour.texture = target;
    colour.clear_color = SDL_FColor{0, 0, 0, 1};
    colour.load_op = SDL_GPU_LOADOP_CLEAR;
    colour.store_op = SDL_GPU_STOREOP_STORE;
    // With multisampling the pass draws into the multisample texture and resolves into the target
    // at its end; the samples themselves need not be kept. Without it the pass draws straight into
    // the target.
    if (msaa != nullptr) {
      colour.texture = msaa;
      colour.resolve_texture = target;
      colour.store_op = SDL_GPU_STOREOP_RESOLVE;
    }
    SDL_GPUDepthStencilTargetInfo depth{};
    depth.texture = depthTexture;
    depth.clear_depth = 1.0f;
    depth.load_op = SDL_GPU_LOADOP_CLEAR;
    // Nothing reads the depth after this pass, so its contents may be dropped.
    depth.store_op = SDL_GPU_STOREOP_DONT_CARE;
    depth.stencil_load_op = SDL_GPU_LOADOP_LOAD;
    depth.stencil_store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &colour, 1, &depth);
    // Matches no pipeline index, so the first draw always binds one.
    int bound = -1;
    SDL_GPUBuffer* boundVertices = nullptr;
    for (const ReferenceDraw& draw : draws) {
      if (draw.pipeline != bound) {
        SDL_BindGPUGraphicsPipeline(pass, pipelines_[static_cast<size_t>(draw.pipeline)]);
        bound = draw.pipeline;
      }
      if (draw.vertices != boundVertices) {
        const SDL_GPUBufferBinding vertices{draw.vertices, 0};
        const SDL_GPUBufferBinding indices{draw.indices, 0};
        SDL_BindGPUVertexBuffers(pass, 0, &vertices, 1);
        SDL_BindGPUIndexBuffer(pass, &indices, SDL_GPU_INDEXELEMENTSIZE_32BIT);
        boundVertices = draw.vertices;
      }
      SDL_PushGPUVertexUniformData(commands, 0, draw.clipFromObject.data(), sizeof(float) * 16);
      SDL_DrawGPUIndexedPrimitives(pass, draw.indexCount, 1, draw.firstIndex, 0, 0);
    }
    SDL_EndGPURenderPass(pass);
  }

 private:
  SDL_GPUDevice* device_;
  std::array<SDL_GPUGraphicsPipeline*, 2> pipelines_{};
};

// Submits and waits; the milliseconds from `start` until the GPU is done.
double Finish(SDL_GPUDevice* device, SDL_GPUCommandBuffer* commands, Clock::time_point start,
              Clock::time_point* submitted = nullptr) {
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  // Taken before the wait, so the caller can tell the CPU's share from the time the GPU still
  // needs.
  if (submitted != nullptr) *submitted = Clock::now();
  // Without a fence there is nothing to wait on, and the time returned then ends at the
  // submission.
  if (fence != nullptr) {
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, because it sorts. The list must not be empty. An even count gives the upper of the
// two middle values: for 100 samples that is index 50, the 51st smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 from atoi and is raised to 1, so the medians below have at
  // least one sample.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "bench-menu-frame: cannot start SDL video: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetLogOutputFunction(Quiet, nullptr);
  VideoOptions options;
  options.width = std::getenv("BENCH_MENU_WIDTH") ? std::atoi(std::getenv("BENCH_MENU_WIDTH")) : 1280;
  // Whole-number arithmetic: 1280 * 9 / 16 = 720.
  options.height = options.width * 9 / 16;
  options.fixedFrameSize = true;
  options.presentMode = 1;
  options.antialias = std::getenv("BENCH_MENU_SAMPLES") ? std::atoi(std::getenv("BENCH_MENU_SAMPLES")) : 4;
  auto window = GpuWindow::Create("bench-menu-frame", options);
  if (!window) {
    std::fprintf(stderr, "bench-menu-frame: cannot create the window\n");
    return 1;
  }
  int status = 0;
  {
    // The renderer, menus and reference live in this inner block so that they are destroyed before
    // the window whose device they use.
    auto renderer = SceneRenderer::Create(*window, false);
    if (!renderer) {
      std::fprintf(stderr, "bench-menu-frame: cannot create the renderer\n");
      return 1;
    }
    test::TempDir dir("bench-menu");
    const auto d = test::MakeMenuPackFixture().Write(dir.path());
    // The fixture returns the menu asset directory; two levels up from it is the root of the pack
    // tree.
    auto gameText = GameText::Load(PackTreeRoot(d.parent_path().parent_path()), "en-us");
    MenusSetup setup;
    setup.paintShop = MenusPaintShop();
    setup.menuAssetDirectory = d;
    setup.menuAssets = PackTreeRoot(d.parent_path().parent_path()) / "n64/base";
    setup.dataDirectory = dir.path();
    setup.cacheDirectory = dir / "cache";
    setup.dataRoots = {dir.path()};
    setup.region = "usa";
    std::unique_ptr<Menus> menus = BuildMenus(*renderer, setup);
    Reference reference(window->device(), *renderer);
    if (!menus || !reference.Ok()) {
      std::fprintf(stderr, "bench-menu-frame: cannot build the menus or the reference pipelines\n");
      return 1;
    }
    menus->mainMenu.settings.idleSeconds = 0.0f;  // the menu stays, however long the run

    constexpr int kWarmUp = 20;  // the opening wipe and the pipelines' first use
    // One sample goes into each list per frame after the warm-up, so the three stay equally long.
    std::vector<double> cpuMs, frameMs, referenceMs;
    // Counted afresh in each frame; the report shows the last frame's values.
    size_t flatDraws = 0, modelDraws = 0, flatQuads = 0;
    const float clear[4] = {0, 0, 0, 1};
    const MenuButtons none;
    for (int frame = 0; frame < kWarmUp + frames; ++frame) {
      const auto start = Clock::now();
      renderer->BeginScene(clear);
      // A fixed step of 1/30 s moves the menu on by the same amount each frame, however fast the
      // machine is, and no button is pressed.
      menus->Process(*renderer, 1.0f / 30.0f, none, false, MenuInput{});
      // The reference's geometry, taken before the frame is recorded: the
      // frame's flat vertices and the models' own buffers.
      const auto captureStart = Clock::now();
      const std::span<const SceneVertex> flatVertices = renderer->QueuedFlatVertices();
      // Copied because the upload comes after RenderFrame, and must not depend on the renderer's
      // queue still being intact by then.
      std::vector<SceneVertex> flatCopy(flatVertices.begin(), flatVertices.end());
      std::vector<ReferenceDraw> draws;
      std::vector<const FlatDraw*> flats;
      flatDraws = modelDraws = 0;
      // Walks the queue in order, so the reference draws come out in the same sequence.
      for (const DrawItem& item : renderer->Queue()) {
        if (const auto* flat = std::get_if<FlatDraw>(&item)) {
          ++flatDraws;
          // Six indices make a quad, so 3 quads give 18. The null buffers are filled in after the
          // upload below.
          draws.push_back({nullptr, nullptr, flat->matrix, 1, static_cast<uint32_t>(flat->quadCount * 6),
                           static_cast<uint32_t>(flat->firstIndex)});
        } else if (const auto* model = std::get_if<ModelDraw>(&item)) {
          const auto* source = dynamic_cast<const ModelDrawItem*>(model->source.get());
          // A model draw from another kind of source, or one without a model, is left out of both
          // the reference and the count.
          if (source == nullptr || source->model == nullptr) continue;
          ++modelDraws;
          // Computed once per model; each node's world matrix is then multiplied in on the right,
          // so it applies first.
          const auto viewModel = Multiply(source->viewProjection, source->modelMatrix);
          for (const SceneNode& node : source->model->nodes) {
            // A mesh index past the end means that the node has nothing to draw.
            if (node.mesh >= source->model->document->meshes.size()) continue;
            for (const RenderPrimitive& p : source->model->document->meshes[node.mesh].primitives) {
              draws.push_back({p.vertexBuffer, p.indexBuffer, Multiply(viewModel, node.world), 0, p.indexCount, 0});
            }
          }
        }
      }
      const auto captureEnd = Clock::now();
      flatQuads = flatCopy.size() / 4;
      SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window->device());
      renderer->RenderFrame(commands, window->frameTexture(), window->frameWidth(), window->frameHeight(),
                            SDL_GPU_LOADOP_CLEAR);
      Clock::time_point submitted;
      // The capture above falls between start and submission, yet is the benchmark's own work, so
      // it is taken off. With the capture from 1.0 to 1.3 ms, submission at 2.0 and the GPU done
      // at 5.0, the frame counts 4.7 ms and the CPU part 1.7 ms.
      const double sceneMs = Finish(window->device(), commands, start, &submitted) -
                             std::chrono::duration<double, std::milli>(captureEnd - captureStart).count();

      // The reference frame: its flat geometry uploaded first, then timed.
      std::vector<uint32_t> quadIndices;
      quadIndices.reserve(flatQuads * 6);
      for (uint32_t q = 0; q < flatQuads; ++q) {
        // Two triangles share the diagonal from corner 0 to corner 2. Quad 2 gives 8, 9, 10, 8,
        // 10, 11.
        for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) quadIndices.push_back(q * 4 + corner);
      }
      SDL_GPUBuffer* flatVertexBuffer = nullptr;
      SDL_GPUBuffer* flatIndexBuffer = nullptr;
      {
        UploadBatch batch(window->device());
        flatVertexBuffer = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, std::as_bytes(std::span(flatCopy)));
        flatIndexBuffer = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_INDEX, std::as_bytes(std::span(quadIndices)));
        batch.Submit();
      }
      // Model draws keep their own buffers; the flat ones all share this frame's pair and differ
      // by firstIndex.
      for (ReferenceDraw& draw : draws) {
        if (draw.pipeline == 1) {
          draw.vertices = flatVertexBuffer;
          draw.indices = flatIndexBuffer;
        }
      }
      // The clock starts after the upload call, so floorMs covers recording, submission and the
      // wait, but not the building of the geometry.
      const auto referenceStart = Clock::now();
      SDL_GPUCommandBuffer* referenceCommands = SDL_AcquireGPUCommandBuffer(window->device());
      // Reuses the textures the menu frame has just drawn to. That frame has been waited for, and
      // the pass clears colour and depth first.
      reference.Record(referenceCommands, window->frameTexture(), renderer->MsaaTexture(), renderer->DepthTexture(),
                       draws);
      const double floorMs = Finish(window->device(), referenceCommands, referenceStart);
      // Released after Finish has waited for the draws that read them; each frame makes a new
      // pair.
      GpuWindow::ReleaseGpuBuffer(window->device(), flatVertexBuffer);
      GpuWindow::ReleaseGpuBuffer(window->device(), flatIndexBuffer);
      if (frame >= kWarmUp) {
        cpuMs.push_back(std::chrono::duration<double, std::milli>(submitted - start).count() -
                        std::chrono::duration<double, std::milli>(captureEnd - captureStart).count());
        frameMs.push_back(sceneMs);
        referenceMs.push_back(floorMs);
      }
    }
    std::printf("bench-menu-frame: %d main-menu frames at %ux%u, %d samples: %zu flat draws (%zu quads), %zu model draws\n",
                frames, window->frameWidth(), window->frameHeight(), renderer->SampleCount(), flatDraws, flatQuads,
                modelDraws);
    std::printf("  menus step + record + submit (CPU): median %.3f ms, best %.3f ms (goal at most 2 ms)\n",
                Median(cpuMs), *std::min_element(cpuMs.begin(), cpuMs.end()));
    std::printf("  whole frame until the GPU is done: median %.3f ms, best %.3f ms\n", Median(frameMs),
                *std::min_element(frameMs.begin(), frameMs.end()));
    std::printf("  reference, trivial shaders, same draws: median %.3f ms, best %.3f ms\n", Median(referenceMs),
                *std::min_element(referenceMs.begin(), referenceMs.end()));
    std::printf("  menu frame / reference frame: %.2fx (medians; goal at most 2x)\n",
                Median(frameMs) / Median(referenceMs));
    // Frees the menus while the renderer they were built on still exists.
    menus.reset();
  }
  // The window goes after everything that uses its device, and before SDL shuts down.
  window.reset();
  SDL_Quit();
  return status;
}
