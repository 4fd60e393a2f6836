// bench-scene: one race-like frame on the scene renderer: N textured,
// combiner-lit model primitives (a track of a few hundred instances and 16
// cars with translucent windows) and M flat quads (the heads-up display and
// a few quad slots). Prints the CPU time to queue, record and submit the
// frame and the whole frame time until the GPU is done, on whatever GPU SDL
// finds (software Vulkan on the build machines).
//
// In the same run, frame by frame in turn with the scene renderer, it draws
// a reference: the same meshes with the same draw count and pipeline state
// through trivial shaders (one matrix pushed per draw, the vertex colour
// out), and prints the scene frame time as a multiple of it. It also prints
// the process's peak memory after 5 and after 50 frames (at least 50 frames
// are drawn), which must not grow with the frame count.
// Run it under a display:
//   xvfb-run -a bench-scene [frames] [track instances] [hud quads]
// BENCH_SCENE_SAMPLES (default 4) and BENCH_SCENE_WIDTH (default 1280, the
// height follows at 16:9) change the target.
#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include "render/embedded_shaders.h"
#include "render/scene_renderer.h"

namespace {

using namespace brackwind;
using Clock = std::chrono::steady_clock;

// Passes on warnings and worse, keeping routine SDL messages out of the results.
void Quiet(void*, int, SDL_LogPriority priority, const char* message) {
  if (priority >= SDL_LOG_PRIORITY_WARN) {
    std::fprintf(stderr, "%s\n", message);
  }
}

// Plain handles without a destructor: copies share the same buffers, and main releases them once
// at its end.
struct Mesh {
  SDL_GPUBuffer* vertices = nullptr;
  SDL_GPUBuffer* indices = nullptr;
  uint32_t indexCount = 0;
};

// A grid of `cells` x `cells` quads in the unit square, lit from above.
Mesh MakeMesh(SDL_GPUDevice* device, int cells) {
  // Builds (cells + 1) squared shared vertices and six indices per cell. With 8 cells that is 81
  // vertices and 384 indices, or 128 triangles.
  std::vector<SceneVertex> vertices;
  std::vector<uint32_t> indices;
  // Runs up to and including `cells`, because a row of 8 quads has 9 vertices.
  for (int y = 0; y <= cells; ++y) {
    for (int x = 0; x <= cells; ++x) {
      SceneVertex v{};
      v.position[0] = static_cast<float>(x) / static_cast<float>(cells);
      v.position[1] = static_cast<float>(y) / static_cast<float>(cells);
      // A slight ripple, at most 0.05 either way, keeps the grid from being perfectly flat. The
      // normal ignores it and stays (0, 0, 1).
      v.position[2] = 0.05f * std::sin(static_cast<float>(x + y));
      // Coordinates run from 0 to 2, so they go past one texture width and height.
      v.texCoord[0] = v.position[0] * 2;
      v.texCoord[1] = v.position[1] * 2;
      v.normal[2] = 1.0f;
      v.colour[0] = v.colour[1] = v.colour[2] = 220;
      v.colour[3] = 255;
      vertices.push_back(v);
    }
  }
  const auto row = static_cast<uint32_t>(cells + 1);
  for (uint32_t y = 0; y < static_cast<uint32_t>(cells); ++y) {
    for (uint32_t x = 0; x < static_cast<uint32_t>(cells); ++x) {
      // `a` is the cell's first corner, and both triangles share the diagonal from a to a + row +
      // 1. With 8 cells, x = 2 and y = 1 give a = 11 and the triangles 11, 12, 21 and 11, 21, 20.
      const uint32_t a = y * row + x;
      for (uint32_t i : {a, a + 1, a + row + 1, a, a + row + 1, a + row}) {
        indices.push_back(i);
      }
    }
  }
  UploadBatch batch(device);
  Mesh mesh;
  mesh.vertices = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, std::as_bytes(std::span(vertices)));
  mesh.indices = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_INDEX, std::as_bytes(std::span(indices)));
  mesh.indexCount = static_cast<uint32_t>(indices.size());
  batch.Submit();
  return mesh;
}

// One model: `primitives` draws of the mesh, each with its own texture and
// combiner state; the last `translucent` of them go to pass 1.
class BenchModel final : public ModelDrawSource {
 public:
  // Copies the two matrices but keeps references to the mesh and the texture list, so both must
  // outlive the queued object.
  BenchModel(const Mesh& mesh, const std::vector<std::unique_ptr<GpuTexture>>& textures, std::array<float, 16> model,
             const std::array<float, 16>& viewProjection, int primitives, int translucent, int seed)
      : mesh_(mesh), textures_(textures), primitives_(primitives), translucent_(translucent), seed_(seed) {
    std::copy(viewProjection.begin(), viewProjection.end(), transform_.viewProjection);
    std::copy(model.begin(), model.end(), transform_.model);
  }

  // The scene renderer calls this with a pass number, and the same primitive list is split by it:
  // pass 1 takes the translucent ones, another pass the rest. If the viewport can't be set,
  // nothing is drawn.
  void DrawPass(SceneDrawContext& context, const CapturedDrawState& state, int pass) override {
    if (!context.SetViewport(state.viewport, std::nullopt)) {
      return;
    }
    for (int p = 0; p < primitives_; ++p) {
      // The translucent ones are at the end of the range: with 10 primitives and 2 translucent, p
      // = 8 and p = 9.
      const bool translucent = p >= primitives_ - translucent_;
      if (translucent != (pass == 1)) {
        continue;
      }
      // The seed shifts the choice so that neighbouring models begin with different textures. With
      // 12 textures, seed 11 and p = 2 pick number 1.
      const GpuTexture& texture = *textures_[static_cast<size_t>(seed_ + p) % textures_.size()];
      // Lives for one turn of the loop; the primitive just points at it, so the pointer holds for
      // the Draw call and no longer.
      MaterialBlock m{};
      m.flags[0] = translucent ? -1.0f : 0.5f;
      m.flags[1] = 1.0f;
      m.flags[2] = 1.0f;
      m.flags[3] = 1.0f;
      m.lightDirection[0] = 0.3f;
      m.lightDirection[2] = 0.95f;
      // Even and odd primitives alternate between two combiner settings, so consecutive draws of a
      // model differ in material as well as in texture.
      m.combine[0] = p % 2 == 0 ? 0x00127E24u : 0x00167E2Cu;  // texel x shade, and the generated-coordinate look
      m.combine[1] = p % 2 == 0 ? 0xFFFFF3F9u : 0x55FEF379u;
      m.combine[2] = p % 2;
      // The three-point filter runs in the shader, so the material has to say whether this texture
      // wants it.
      m.combine[3] = texture.ThreePoint() ? kCombineThreePoint0 : 0u;
      for (int i = 0; i < 4; ++i) {
        m.prim[i] = m.env[i] = 1.0f;
        m.texel1Transform[i] = i < 2 ? 1.0f : 0.0f;
      }
      m.ambient[0] = m.ambient[1] = m.ambient[2] = 0.4f;
      m.directional[0] = m.directional[1] = m.directional[2] = 0.7f;
      // With fog off, the colour and scale keep the zeros from the block's initialisation.
      if (state.fog.enabled) {
        m.fogColor[0] = state.fog.r;
        m.fogColor[1] = state.fog.g;
        m.fogColor[2] = state.fog.b;
        m.fogColor[3] = state.fog.scale;
      }
      ScenePrimitive primitive;
      // These blend and depth values are the ones Reference gives its opaque and translucent
      // pipelines. Change them together, or the two frames no longer do the same blending and
      // depth work.
      primitive.key.blend = translucent ? 1 : 0;
      primitive.key.depthMode = translucent ? 1 : 2;
      // Mirroring reverses the winding of the triangles, so the front face has to be reversed with
      // it.
      primitive.key.frontFaceClockwise = state.mirrored ? 1 : 0;
      primitive.transform = &transform_;
      primitive.material = &m;
      const TextureBinding white = context.White();
      // A primitive has three texture slots; this material fills the first, and the plain white
      // texture takes the other two.
      primitive.textures = {TextureBinding{texture.Texture(), texture.Sampler()}, white, white};
      primitive.vertices = mesh_.vertices;
      primitive.indices = mesh_.indices;
      primitive.indexCount = mesh_.indexCount;
      context.Draw(primitive);
    }
  }

 private:
  // References, not copies: main declares the meshes and textures outside the frame loop, so they
  // last longer than the models queued in it.
  const Mesh& mesh_;
  const std::vector<std::unique_ptr<GpuTexture>>& textures_;
  TransformBlock transform_{};
  int primitives_;
  int translucent_;
  int seed_;
};

// Column-major projection for a camera looking down -z, with a vertical field of view of 1 radian
// (half of it is the 0.5 in the tangent). Depth runs from 0 to 1: z = -1 gives 0 / 1 = 0, and z =
// -2000 gives 2000 / 2000 = 1.
std::array<float, 16> Perspective(float aspect) {
  const float f = 1.0f / std::tan(0.5f);
  const float n = 1.0f;
  const float fr = 2000.0f;
  return {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, fr / (n - fr), -1, 0, 0, n * fr / (n - fr), 0};
}

// Scales the mesh, lays it flat and moves it: mesh y becomes -z, and mesh z, the direction of its
// normals, becomes up. With scale 12 at (0, -4, -20), the mesh corner (1, 1, 0) ends at (12, -4,
// -32).
std::array<float, 16> Place(float x, float y, float z, float scale) {
  return {scale, 0, 0, 0, 0, 0, -scale, 0, 0, scale, 0, 0, x, y, z, 1};
}

// Column-major a * b, with b applied to a vertex first, so Multiply(viewProjection, Place(...))
// places the mesh and then projects it.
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

// Peak resident memory of the process so far, in MiB.
double PeakMemoryMiB() {
  // ru_maxrss is in KiB on Linux, hence the division by 1024. It is a high-water mark: freeing
  // memory doesn't lower it, so two readings show growth but no shrinking.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One draw of the reference frame.
struct ReferenceDraw {
  // Borrowed, and compared by address in Record to tell whether the buffers must be rebound.
  const Mesh* mesh;
  std::array<float, 16> clipFromObject;
  int pipeline;  // 0 opaque, 1 translucent, 2 flat
  uint32_t indexCount;
  uint32_t firstIndex;
};

// The trivial-shader floor: the scene frame's draws with the scene's
// pipeline states, but shaders that do next to nothing.
class Reference {
 public:
  // The sample count and depth format come from the renderer because Record draws into that
  // renderer's textures, and a pipeline must match the targets of its pass. The device is kept for
  // the destructor and has to outlive this object.
  Reference(SDL_GPUDevice* device, const SceneRenderer& renderer) : device_(device) {
    SDL_GPUShader* vertex = CreateEmbeddedShader(device, "trivial.vert", SDL_GPU_SHADERSTAGE_VERTEX, 0, 0, 1);
    SDL_GPUShader* fragment = CreateEmbeddedShader(device, "trivial.frag", SDL_GPU_SHADERSTAGE_FRAGMENT, 0, 0, 0);
    PipelineTargets targets;
    targets.sampleCount = ToSdlSampleCount(renderer.SampleCount());
    targets.depthFormat = renderer.DepthFormat();
    PipelineKey opaque;
    opaque.depthMode = 2;
    PipelineKey translucent;
    translucent.blend = 1;
    translucent.depthMode = 1;
    // A shader that failed to load leaves all three pipelines null, which Ok() reports.
    if (vertex != nullptr && fragment != nullptr) {
      pipelines_[0] = CreateScenePipeline(device, vertex, fragment, opaque, targets);
      pipelines_[1] = CreateScenePipeline(device, vertex, fragment, translucent, targets);
      pipelines_[2] = CreateScenePipeline(device, vertex, fragment, FlatPipelineKey(false, false), targets);
    }
    // Once the pipelines are built, the shader handles are no longer needed.
    for (SDL_GPUShader* shader : {vertex, fragment}) {
      if (shader != nullptr) {
        SDL_ReleaseGPUShader(device, shader);
      }
    }
  }
  ~Reference() {
    for (SDL_GPUGraphicsPipeline* pipeline : pipelines_) {
      if (pipeline != nullptr) {
        SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
      }
    }
  }
  // Check this before Record, which binds the pipelines without testing them.
  bool Ok() const { return pipelines_[0] != nullptr && pipelines_[1] != nullptr && pipelines_[2] != nullptr; }

  // Records a single render pass into `commands` and leaves the submit to the caller. Draws run in
  // list order, so the list must already have translucent draws after opaque ones and flat draws
  // last.
  void Record(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* target, SDL_GPUTexture* msaa, SDL_GPUTexture* depthTexture,
              const std::vector<ReferenceDraw>& draws) const {
    SDL_GPUColorTargetInfo colour{};
    colour.texture = target;
    colour.clear_color = SDL_FColor{0.4f, 0.6f, 0.9f, 1.0f};
    colour.load_op = SDL_GPU_LOADOP_CLEAR;
    colour.store_op = SDL_GPU_STOREOP_STORE;
    // With multisampling the samples are drawn into `msaa` and resolved into `target`; `msaa`
    // itself isn't kept. Without it `target` is drawn into directly.
    if (msaa != nullptr) {
      colour.texture = msaa;
      colour.resolve_texture = target;
      colour.store_op = SDL_GPU_STOREOP_RESOLVE;
    }
    SDL_GPUDepthStencilTargetInfo depth{};
    depth.texture = depthTexture;
    depth.clear_depth = 1.0f;
    depth.load_op = SDL_GPU_LOADOP_CLEAR;
    // Depth matters just within this pass, so its contents may be thrown away afterwards.
    depth.store_op = SDL_GPU_STOREOP_DONT_CARE;
    depth.stencil_load_op = SDL_GPU_LOADOP_LOAD;
    depth.stencil_store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &colour, 1, &depth);
    // Matches no pipeline index, so the first draw binds one.
    int bound = -1;
    const Mesh* boundMesh = nullptr;
    for (const ReferenceDraw& draw : draws) {
      if (draw.pipeline != bound) {
        SDL_BindGPUGraphicsPipeline(pass, pipelines_[static_cast<size_t>(draw.pipeline)]);
        bound = draw.pipeline;
      }
      // Rebinding on change alone keeps state calls low: a run of track draws binds the track's
      // buffers once.
      if (draw.mesh != boundMesh) {
        const SDL_GPUBufferBinding vertices{draw.mesh->vertices, 0};
        const SDL_GPUBufferBinding indices{draw.mesh->indices, 0};
        SDL_BindGPUVertexBuffers(pass, 0, &vertices, 1);
        SDL_BindGPUIndexBuffer(pass, &indices, SDL_GPU_INDEXELEMENTSIZE_32BIT);
        boundMesh = draw.mesh;
      }
      // Pushed data applies to the draws recorded after it, so the matrix must come before its
      // draw call.
      SDL_PushGPUVertexUniformData(commands, 0, draw.clipFromObject.data(), sizeof(float) * 16);
      SDL_DrawGPUIndexedPrimitives(pass, draw.indexCount, 1, draw.firstIndex, 0, 0);
    }
    SDL_EndGPURenderPass(pass);
  }

 private:
  SDL_GPUDevice* device_;
  std::array<SDL_GPUGraphicsPipeline*, 3> pipelines_{};
};

// Submits and waits; the milliseconds from `start` until the GPU is done.
double Finish(SDL_GPUDevice* device, SDL_GPUCommandBuffer* commands, Clock::time_point start,
              Clock::time_point* submitted = nullptr) {
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  // Stamped between the submit and the wait, which separates the CPU's share from the whole frame
  // time.
  if (submitted != nullptr) {
    *submitted = Clock::now();
  }
  if (fence != nullptr) {
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy and takes the upper middle value for an even count. The list must not be empty;
// main ensures this by timing at least one frame.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Missing arguments take the defaults. Text that isn't a number reads as 0, which becomes 1
  // frame here but no instances or no quads in the next two.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;  // timed, after the 50 memory frames
  const int trackInstances = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;
  const int hudQuads = argc > 3 ? std::max(0, std::atoi(argv[3])) : 400;
  constexpr int kTrackPrimitives = 3;
  constexpr int kCars = 16;
  constexpr int kCarPrimitives = 10;  // two of them translucent windows
  constexpr int kSlots = 64;

  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "bench-scene: cannot start SDL video: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetLogOutputFunction(Quiet, nullptr);
  VideoOptions options;
  // The default width of 1280 gives a height of 1280 * 9 / 16 = 720; the division drops any
  // fraction.
  options.width = std::getenv("BENCH_SCENE_WIDTH") ? std::atoi(std::getenv("BENCH_SCENE_WIDTH")) : 1280;
  options.height = options.width * 9 / 16;
  options.fixedFrameSize = true;
  options.presentMode = 1;
  options.antialias = std::getenv("BENCH_SCENE_SAMPLES") ? std::atoi(std::getenv("BENCH_SCENE_SAMPLES")) : 4;
  options.textureFilter = 0;  // the console's three-point filter, in the shader
  auto window = GpuWindow::Create("bench-scene", options);
  if (!window) {
    std::fprintf(stderr, "bench-scene: cannot create the window\n");
    return 1;
  }
  {
    // The inner scope destroys the renderer, textures, slots and reference pipelines before the
    // window, whose device they use, is reset below.
    auto renderer = SceneRenderer::Create(*window, false);
    if (!renderer) {
      std::fprintf(stderr, "bench-scene: cannot create the renderer\n");
      return 1;
    }
    std::vector<std::unique_ptr<GpuTexture>> textures;
    for (int t = 0; t < 12; ++t) {
      std::vector<std::byte> pixels(64 * 32 * 4);
      for (size_t i = 0; i < pixels.size(); ++i) {
        // A repeating byte pattern that differs between the 12 textures. Byte 10 of texture 1 is
        // 370 + 91 = 461, and the low eight bits leave 205.
        pixels[i] = std::byte{static_cast<uint8_t>((i * 37 + static_cast<size_t>(t) * 91) & 0xFF)};
      }
      textures.push_back(renderer->CreateTexture(64, 32, pixels, true, true));
    }
    const Mesh track = MakeMesh(window->device(), 8);  // 128 triangles
    const Mesh car = MakeMesh(window->device(), 6);    // 72 triangles
    auto slots = renderer->AllocateQuadSlots(kSlots);
    std::vector<int32_t> slotList(kSlots);
    // Lists all slots in their own order, so the quad-slot draw covers the whole set each frame.
    for (int32_t s = 0; s < kSlots; ++s) {
      slotList[static_cast<size_t>(s)] = s;
    }
    const float aspect = static_cast<float>(window->frameWidth()) / static_cast<float>(window->frameHeight());
    const std::array<float, 16> viewProjection = Perspective(aspect);
    // Maps a 320 x 240 screen with y pointing down to clip space: (0, 0) goes to (-1, 1) and (320,
    // 240) to (1, -1).
    const float screen[16] = {2.0f / 320, 0, 0, 0, 0, -2.0f / 240, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    FlatStyle hud;
    hud.texture = textures[0].get();
    hud.combineHigh = 0x00317E02;
    hud.combineLow = 0x5FFEF3FA;
    hud.twoCycle = true;

    // The reference's frame: the same draws in the scene renderer's order
    // (opaque passes, the cars' translucent windows, then the flat draws).
    Reference reference(window->device(), *renderer);
    if (!reference.Ok()) {
      std::fprintf(stderr, "bench-scene: cannot create the reference pipelines\n");
      return 1;
    }
    Mesh hudMesh;
    {
      std::vector<SceneVertex> vertices;
      std::vector<uint32_t> indices;
      // One mesh holds the HUD quads first and the slot quads after them, so the flat draws differ
      // just in their index range.
      for (int q = 0; q < hudQuads + kSlots; ++q) {
        // Forty quads to a row, 8 apart across and 10 down: quad 45 starts at (40, 10).
        const float x = static_cast<float>(q % 40) * 8.0f;
        const float y = static_cast<float>(q / 40) * 10.0f;
        const float xs[4] = {x, x + 7, x + 7, x};
        const float ys[4] = {y, y, y + 9, y + 9};
        for (int k = 0; k < 4; ++k) {
          // Position alone is set, as the trivial shaders sample no texture.
          FlatVertex v;
          v.x = xs[k];
          v.y = ys[k];
          vertices.push_back(ToSceneVertex(v));
        }
        for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
          indices.push_back(static_cast<uint32_t>(q) * 4 + corner);
        }
      }
      UploadBatch batch(window->device());
      hudMesh.vertices = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, std::as_bytes(std::span(vertices)));
      hudMesh.indices = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_INDEX, std::as_bytes(std::span(indices)));
      batch.Submit();
    }
    std::vector<ReferenceDraw> referenceDraws;
    std::vector<ReferenceDraw> translucentDraws;
    // This layout must stay in step with the queueing loop further down, or the two frames stop
    // covering the same pixels. Rows hold 20 pieces, 12 apart, which is also the mesh's scale, so
    // they meet edge to edge: i = 45 stands at x = -60, z = -44.
    for (int i = 0; i < trackInstances; ++i) {
      const float x = static_cast<float>(i % 20 - 10) * 12.0f;
      const float z = -20.0f - static_cast<float>(i / 20) * 12.0f;
      for (int p = 0; p < kTrackPrimitives; ++p) {
        referenceDraws.push_back({&track, Multiply(viewProjection, Place(x, -4, z, 12)), 0, track.indexCount, 0});
      }
    }
    for (int c = 0; c < kCars; ++c) {
      // Four cars to a row: car 6 stands at x = 0, z = -18.
      const float x = static_cast<float>(c % 4 - 2) * 4.0f;
      const float z = -12.0f - static_cast<float>(c / 4) * 6.0f;
      for (int p = 0; p < kCarPrimitives; ++p) {
        // Primitives 8 and 9 are collected apart, so they can follow the opaque draws of all the
        // cars.
        const bool translucent = p >= kCarPrimitives - 2;
        (translucent ? translucentDraws : referenceDraws)
            .push_back({&car, Multiply(viewProjection, Place(x, -3, z, 2.5f)), translucent ? 1 : 0, car.indexCount, 0});
      }
    }
    // Appended before the flat draws are added, which gives the order opaque, translucent, flat.
    referenceDraws.insert(referenceDraws.end(), translucentDraws.begin(), translucentDraws.end());
    std::array<float, 16> screenMatrix{};
    std::copy(std::begin(screen), std::end(screen), screenMatrix.begin());
    // Steps by quads but counts in indices: first = 40 draws 120 indices from index 240. With 400
    // quads this makes 20 draws, and the last one is shorter when the count isn't a multiple of
    // 20.
    for (int first = 0; first < hudQuads; first += 20) {
      const int count = std::min(20, hudQuads - first);
      referenceDraws.push_back(
          {&hudMesh, screenMatrix, 2, static_cast<uint32_t>(count * 6), static_cast<uint32_t>(first * 6)});
    }
    // The slot quads come right after the HUD quads: with 400 of those, 384 indices from index
    // 2400.
    referenceDraws.push_back(
        {&hudMesh, screenMatrix, 2, static_cast<uint32_t>(kSlots * 6), static_cast<uint32_t>(hudQuads * 6)});

    // First 50 frames of the scene alone, for its memory; then `frames`
    // more after a warm-up, each followed by a reference frame, for time.
    constexpr int kMemoryFrames = 50;
    constexpr int kWarmUp = 5;
    // With the default 20 this is 75 frames: 0 to 49 for memory, 50 to 54 to warm up, and 55 to 74
    // timed.
    const int total = kMemoryFrames + kWarmUp + frames;
    double peakAfter5 = 0.0;
    double peakAfter50 = 0.0;
    std::vector<double> cpuMs;
    std::vector<double> frameMs;
    std::vector<double> referenceMs;
    for (int frame = 0; frame < total; ++frame) {
      const auto start = Clock::now();
      const float clear[4] = {0.4f, 0.6f, 0.9f, 1.0f};
      renderer->BeginScene(clear);
      renderer->SetFog({0.4f, 0.6f, 0.9f, 2000.0f, true});
      for (int i = 0; i < trackInstances; ++i) {
        const float x = static_cast<float>(i % 20 - 10) * 12.0f;
        const float z = -20.0f - static_cast<float>(i / 20) * 12.0f;
        // A new object is made for each model in each frame and handed to the renderer, so this
        // allocation is part of the measured CPU time. The index serves as the seed for the choice
        // of textures.
        renderer->QueueModelDraw(std::make_unique<BenchModel>(track, textures, Place(x, -4, z, 12), viewProjection,
                                                              kTrackPrimitives, 0, i));
      }
      for (int c = 0; c < kCars; ++c) {
        const float x = static_cast<float>(c % 4 - 2) * 4.0f;
        const float z = -12.0f - static_cast<float>(c / 4) * 6.0f;
        renderer->QueueModelDraw(std::make_unique<BenchModel>(car, textures, Place(x, -3, z, 2.5f), viewProjection,
                                                              kCarPrimitives, 2, c));
      }
      // The heads-up display: text in draws of 20 quads, and the slot quads.
      std::vector<FlatVertex> quads;
      for (int q = 0; q < hudQuads; ++q) {
        const float x = static_cast<float>(q % 40) * 8.0f;
        const float y = static_cast<float>(q / 40) * 10.0f;
        const float xs[4] = {x, x + 7, x + 7, x};
        const float ys[4] = {y, y, y + 9, y + 9};
        for (int k = 0; k < 4; ++k) {
          FlatVertex v;
          v.x = xs[k];
          v.y = ys[k];
          // Corners 1 and 2 are the right side and corners 2 and 3 the bottom, so each quad shows
          // the texture once.
          v.u = static_cast<float>(k == 1 || k == 2);
          v.v = static_cast<float>(k >= 2);
          quads.push_back(v);
        }
        // Eighty vertices are 20 quads. The second test sends the last, possibly shorter, batch,
        // and the batches match the reference's steps of 20.
        if (quads.size() == 80 || q + 1 == hudQuads) {
          renderer->QueueFlatDraw(quads, hud, screen, false);
          quads.clear();
        }
      }
      if (slots) {
        for (int32_t s = 0; s < 8; ++s) {  // a few slots change every frame
          // Frame 3 rewrites slots 24 to 31. The window moves on by 8 and wraps at 64, so after
          // eight frames every slot has been written.
          const int32_t slot = (frame * 8 + s) % kSlots;
          const float x = static_cast<float>(slot) * 5.0f;
          FlatVertex quad[4];
          const float xs[4] = {x, x + 4, x + 4, x};
          const float ys[4] = {200, 200, 210, 210};
          for (int k = 0; k < 4; ++k) {
            quad[k].x = xs[k];
            quad[k].y = ys[k];
          }
          slots->Append(slot, quad);
        }
        // Queues the whole list even though 8 slots changed, so slots written in earlier frames
        // are drawn from what they already hold.
        renderer->QueueQuadSlots(*slots, slotList, FlatStyle{}, screen, false);
      }
      SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window->device());
      renderer->RenderFrame(commands, window->frameTexture(), window->frameWidth(), window->frameHeight(),
                            SDL_GPU_LOADOP_CLEAR);
      Clock::time_point submitted;
      // Counted from before BeginScene, so it includes queueing, recording, the submit and the
      // GPU's work.
      const double sceneMs = Finish(window->device(), commands, start, &submitted);

      // The reference waits until the memory frames are over, so its own use can't show in the
      // 50-frame peak.
      if (frame >= kMemoryFrames) {
        const auto referenceStart = Clock::now();
        SDL_GPUCommandBuffer* referenceCommands = SDL_AcquireGPUCommandBuffer(window->device());
        // Draws into the same textures as the scene and clears them first. Finish has already
        // waited for the scene, so the two frames don't overlap on the GPU.
        reference.Record(referenceCommands, window->frameTexture(), renderer->MsaaTexture(), renderer->DepthTexture(),
                         referenceDraws);
        const double floorMs = Finish(window->device(), referenceCommands, referenceStart);
        // Warm-up frames run both halves but their times are thrown away.
        if (frame >= kMemoryFrames + kWarmUp) {
          // The part up to the submit, without the wait for the GPU.
          cpuMs.push_back(std::chrono::duration<double, std::milli>(submitted - start).count());
          frameMs.push_back(sceneMs);
          referenceMs.push_back(floorMs);
        }
      }
      if (frame + 1 == 5) {
        peakAfter5 = PeakMemoryMiB();
      }
      // Frame index 49 is the fiftieth frame, still before the first reference frame.
      if (frame + 1 == 50) {
        peakAfter50 = PeakMemoryMiB();
      }
    }
    // With the defaults, 300 * 3 + 16 * 10 = 1060.
    const int primitives = trackInstances * kTrackPrimitives + kCars * kCarPrimitives;
    std::printf("bench-scene: %d frames at %ux%u, %d samples, %d model primitives (%d track instances x %d, %d cars x %d),"
                " %d flat quads + %d quad slots\n",
                frames, window->frameWidth(), window->frameHeight(), renderer->SampleCount(), primitives,
                trackInstances, kTrackPrimitives, kCars, kCarPrimitives, hudQuads, kSlots);
    std::printf("  queue + record + submit (CPU): median %.3f ms, best %.3f ms\n", Median(cpuMs),
                *std::min_element(cpuMs.begin(), cpuMs.end()));
    std::printf("  whole frame until the GPU is done: median %.3f ms, best %.3f ms\n", Median(frameMs),
                *std::min_element(frameMs.begin(), frameMs.end()));
    std::printf("  reference, trivial shaders, same draws: median %.3f ms, best %.3f ms\n", Median(referenceMs),
                *std::min_element(referenceMs.begin(), referenceMs.end()));
    // A ratio of the two medians, not a median of per-frame ratios.
    std::printf("  scene frame / reference frame: %.2fx (medians; goal at most 2x)\n",
                Median(frameMs) / Median(referenceMs));
    // Growth relative to the earlier reading: 200 MiB followed by 210 MiB prints +5.0%.
    std::printf("  peak memory of the process, scene frames alone: %.1f MiB after 5 frames, %.1f MiB after 50 frames"
                " (%+.1f%%; goal within 10%%)\n",
                peakAfter5, peakAfter50, (peakAfter50 / peakAfter5 - 1.0) * 100.0);
    // Mesh doesn't free its buffers, so they are released by hand while the window's device still
    // exists. The waits in the loop mean that no submitted frame still reads them.
    for (const Mesh* mesh : std::initializer_list<const Mesh*>{&track, &car, &hudMesh}) {
      GpuWindow::ReleaseGpuBuffer(window->device(), mesh->vertices);
      GpuWindow::ReleaseGpuBuffer(window->device(), mesh->indices);
    }
  }
  // The window goes before SDL_Quit shuts down the video system it depends on.
  window.reset();
  SDL_Quit();
  return 0;
}
