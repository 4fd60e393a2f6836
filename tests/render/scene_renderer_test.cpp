// The scene renderer run for real on the test machine's GPU (lavapipe under
// Xvfb, validation layer on): frames are read back and compared with a CPU
// model of the combiner, the texture filters, the dither and the fog; a
// recording hook checks the order of passes and that state is bound once
// per change; the window's memory table must balance.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/scene_renderer.h"
#include "sdl/png_io.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// Open asserts that the window's frame has exactly this size, so PixelMatrix's default arguments
// map one unit to one pixel. Most tests place 32-pixel squares on a 40-pixel grid; 320 pixels hold
// eight of them side by side, each with an 8-pixel gap that keeps neighbours from touching.
constexpr uint32_t kSceneW = 320;
constexpr uint32_t kSceneH = 240;

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// Inverse of ToBytes: the byte 200 becomes 0.784, and ToBytes rounds that back to 200.
Rgba FromBytes(const std::array<uint8_t, 4>& c) {
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

// ---- CPU model of the two-cycle colour combiner ----

struct CombinerInputs {
  // What one pixel feeds into the combiner model. `lod` stays 0 unless a test sets it, which fits
  // the 1 x 1 textures of the combiner test: their footprint is below one texel.
  Rgba t0, t1, shade, prim, env;
  float lod = 0.0f;
};

// `bits` must stay below 32, since shifting 1u by 32 is undefined; the callers use 3 to 5.
// Field(0x00F3FFE7, 20, 4) gives 15.
uint32_t Field(uint32_t word, int offset, int bits) { return (word >> offset) & ((1u << bits) - 1u); }

// slot 0 a, 1 b, 2 c, 3 d
float ColourChannel(uint32_t code, int slot, int channel, const Rgba& combined, const CombinerInputs& in) {
  // `channel` is 0, 1 or 2. Alpha is not reachable here; it has its own codes in AlphaValue.
  auto pick = [channel](const Rgba& c) { return channel == 0 ? c.r : channel == 1 ? c.g : c.b; };
  if (code <= 5) {
    // The order of this array is the encoding itself: code 1 is texel 0, code 4 the vertex shade.
    // Reordering the entries changes the meaning of every combine word.
    const Rgba* sources[] = {&combined, &in.t0, &in.t1, &in.prim, &in.shade, &in.env};
    return pick(*sources[code]);
  }
  if (code == 6) {
    return (slot == 0 || slot == 3) ? 1.0f : 0.0f;
  }
  // Codes from 7 up name a source only in slot c. In a, b and d they read zero, which is why the
  // tests write 15 into a or b and 7 into d when they want a slot empty.
  if (slot != 2) {
    return 0.0f;
  }
  // Slot c can scale a colour by the alpha of a source or by the level of detail. The remaining
  // codes up to 31 give zero, so 31 in c switches the product off.
  switch (code) {
    case 7: return combined.a;
    case 8: return in.t0.a;
    case 9: return in.t1.a;
    case 10: return in.prim.a;
    case 11: return in.shade.a;
    case 12: return in.env.a;
    case 13: return in.lod;
    default: return 0.0f;
  }
}

// Two codes depend on the slot. Code 0 is the level of detail in slot c and the combined alpha
// elsewhere; code 6 is zero in slot c and one elsewhere. Code 7 is zero everywhere.
float AlphaValue(uint32_t code, int slot, const Rgba& combined, const CombinerInputs& in) {
  switch (code) {
    case 0: return slot == 2 ? in.lod : combined.a;
    case 1: return in.t0.a;
    case 2: return in.t1.a;
    case 3: return in.prim.a;
    case 4: return in.shade.a;
    case 5: return in.env.a;
    case 6: return slot == 2 ? 0.0f : 1.0f;
    default: return 0.0f;
  }
}

// Evaluates (a - b) * c + d for each channel, with one set of codes for colour and another for
// alpha. With the "one minus texel" words, red is (1 - 0.784) * 0.1 + 0.941 = 0.963: one, texel 0,
// environment, shade.
Rgba RunCycle(const std::array<uint32_t, 4>& colour, const std::array<uint32_t, 4>& alpha, const Rgba& combined,
              const CombinerInputs& in) {
  float out[4];
  for (int ch = 0; ch < 3; ++ch) {
    float v[4];
    for (int s = 0; s < 4; ++s) {
      v[s] = ColourChannel(colour[static_cast<size_t>(s)], s, ch, combined, in);
    }
    // The clamp comes after the whole sum, not between its terms, and it applies to each cycle. A
    // second cycle therefore starts from a combined value already held within 0 to 1.
    out[ch] = std::clamp((v[0] - v[1]) * v[2] + v[3], 0.0f, 1.0f);
  }
  float a[4];
  for (int s = 0; s < 4; ++s) {
    a[s] = AlphaValue(alpha[static_cast<size_t>(s)], s, combined, in);
  }
  out[3] = std::clamp((a[0] - a[1]) * a[2] + a[3], 0.0f, 1.0f);
  return {out[0], out[1], out[2], out[3]};
}

// Unpacks the two words and runs one or two cycles. The first cycle has no earlier result, so it
// is given an all-zero combined colour and its code 0 reads zero, except in alpha slot c. The
// second cycle's codes are ignored when `twoCycle` is false.
Rgba ReferenceCombine(uint32_t hi, uint32_t lo, bool twoCycle, const CombinerInputs& in) {
  const Rgba first = RunCycle({Field(hi, 20, 4), Field(lo, 28, 4), Field(hi, 15, 5), Field(lo, 15, 3)},
                              {Field(hi, 12, 3), Field(lo, 12, 3), Field(hi, 9, 3), Field(lo, 9, 3)}, Rgba{}, in);
  if (!twoCycle) {
    return first;
  }
  // In the second cycle the texel codes trade places, so code 1 picks texture 1. The swap is made
  // on a copy because the caller's inputs are shared with the first cycle.
  CombinerInputs swapped = in;
  std::swap(swapped.t0, swapped.t1);
  return RunCycle({Field(hi, 5, 4), Field(lo, 24, 4), Field(hi, 0, 5), Field(lo, 6, 3)},
                  {Field(lo, 21, 3), Field(lo, 3, 3), Field(lo, 18, 3), Field(lo, 0, 3)}, first, swapped);
}

// Packs the input codes of both cycles into the two combine words.
std::pair<uint32_t, uint32_t> Words(std::array<uint32_t, 4> c1, std::array<uint32_t, 4> a1, std::array<uint32_t, 4> c2,
                                    std::array<uint32_t, 4> a2) {
  // The exact inverse of the Field calls in ReferenceCombine; the two must change together. Each
  // array is in the order a, b, c, d. Nothing is masked, so a code too large for its field would
  // spill into the next: colour a and b have 4 bits, colour c has 5, and colour d and the alpha
  // codes have 3. With 15, 31 and 7 in all its slots `hi` is 0x00FFFFFF.
  const uint32_t hi = c1[0] << 20 | c1[2] << 15 | a1[0] << 12 | a1[2] << 9 | c2[0] << 5 | c2[2];
  const uint32_t lo = c1[1] << 28 | c2[1] << 24 | a2[0] << 21 | a2[2] << 18 | c1[3] << 15 | a1[1] << 12 |
                      a1[3] << 9 | c2[3] << 6 | a2[1] << 3 | a2[3];
  return {hi, lo};
}

// Source-over blending of `c` onto `dst` as the flat pipelines do.
Rgba Blend(const Rgba& c, const Rgba& dst) {
  // Alpha also blends source-over, so drawing over a clear colour with alpha 1 leaves alpha 1
  // whatever the source alpha is.
  return {c.r * c.a + dst.r * (1 - c.a), c.g * c.a + dst.g * (1 - c.a), c.b * c.a + dst.b * (1 - c.a),
          c.a + dst.a * (1 - c.a)};
}

// ---- test plumbing ----

struct SceneImage {
  // Rows are packed without padding, as Render downloads them, with row 0 at the top. The caller
  // keeps x below w and y below h because the lookup does not check them. In a 320-pixel-wide
  // image, pixel (36, 36) starts at byte (36 * 320 + 36) * 4 = 46224.
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  std::array<int, 4> At(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

std::array<int, 4> ToBytes(const Rgba& c) {
  // Rounds to the nearest byte, halves upwards: 0.5 * 255 = 127.5 becomes 128. Values outside 0 to
  // 1 are clamped first, so a model colour can be passed in without care for overshoot.
  auto q = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return {q(c.r), q(c.g), q(c.b), q(c.a)};
}

::testing::AssertionResult NearBytes(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance,
                                bool withAlpha = false) {
  // Alpha takes part only on request, though the failure message prints it anyway. A difference
  // equal to the tolerance still passes.
  for (size_t c = 0; c < (withAlpha ? 4u : 3u); ++c) {
    if (std::abs(actual[c] - expected[c]) > tolerance) {
      return ::testing::AssertionFailure() << "got (" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                                           << actual[3] << "), expected (" << expected[0] << ", " << expected[1]
                                           << ", " << expected[2] << ", " << expected[3] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Pixels (x right, y down) of a W x H target to clip space, column-major.
std::array<float, 16> PixelMatrix(uint32_t w = kSceneW, uint32_t h = kSceneH, float clipW = 1.0f) {
  // Maps x to 2x / w - 1 and y to 1 - 2y / h, so pixel (0, 0) lands at clip (-1, 1), the top left
  // corner. The third column passes depth through unchanged, which the depth test relies on.
  std::array<float, 16> m{2.0f / static_cast<float>(w), 0, 0, 0, 0, -2.0f / static_cast<float>(h), 0, 0, 0, 0, 1, 0,
                          -1, 1, 0, 1};
  // Scaling the whole matrix also scales the resulting w, so the perspective divide cancels it
  // out. The quad stays on the same pixels while the fragment's 1 / w changes, which is what the
  // fog cases need.
  for (float& v : m) {
    v *= clipW;
  }
  return m;
}

// Corners run top left, top right, bottom right, bottom left, with texture coordinates spanning 0
// to 1. MeshQuad's indices and its choice of left and right normals depend on this order, as do
// the tests that rewrite u and v.
std::array<FlatVertex, 4> Quad(float x0, float y0, float x1, float y1, std::array<uint8_t, 4> colour) {
  std::array<FlatVertex, 4> q{};
  const float xs[4] = {x0, x1, x1, x0};
  const float ys[4] = {y0, y0, y1, y1};
  const float us[4] = {0, 1, 1, 0};
  const float vs[4] = {0, 0, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    q[i].x = xs[i];
    q[i].y = ys[i];
    q[i].u = us[i];
    q[i].v = vs[i];
    std::memcpy(q[i].colour, colour.data(), 4);
  }
  return q;
}

std::vector<std::byte> Pixels(std::initializer_list<std::array<uint8_t, 4>> texels) {
  std::vector<std::byte> bytes;
  for (const auto& t : texels) {
    for (uint8_t c : t) {
      bytes.push_back(std::byte{c});
    }
  }
  return bytes;
}

// A model draw of one mesh with fixed blocks: stands in for the model
// drawing that later plugs into the renderer.
class MeshSource final : public ModelDrawSource {
 public:
  // `passes` is a bit mask: 1 draws in pass 0 only, 3 in passes 0 and 1. The two blocks are
  // copied, so a test may go on changing its own. The buffers are only borrowed and must live
  // until the frame has been rendered.
  MeshSource(SDL_GPUBuffer* vertices, SDL_GPUBuffer* indices, const TransformBlock& transform,
             const MaterialBlock& material, int passes = 1, SDL_GPUBuffer* storage = nullptr)
      : vertices_(vertices), indices_(indices), transform_(transform), material_(material), passes_(passes),
        storage_(storage) {}
  // Keeps plain pointers, so the textures must outlive the render. A null entry is drawn with the
  // context's white texture. Returns the object itself so that calls can be chained.
  MeshSource& WithTextures(const GpuTexture* t0, const GpuTexture* t1, const GpuTexture* shadow) {
    textures_ = {t0, t1, shadow};
    return *this;
  }
  void DrawPass(SceneDrawContext& context, const CapturedDrawState& state, int pass) override {
    // A pass missing from the mask, or a viewport that cannot be set, ends the call before
    // anything is drawn, so no draw is issued for it.
    if ((passes_ & (1 << pass)) == 0 || !context.SetViewport(state.viewport, std::nullopt)) {
      return;
    }
    // The fog goes into a copy, which leaves the stored material as the test made it for the other
    // pass. It comes from the state captured when the draw was queued, not from the renderer's
    // current state.
    MaterialBlock material = material_;
    if (state.fog.enabled) {
      material.fogColor[0] = state.fog.r;
      material.fogColor[1] = state.fog.g;
      material.fogColor[2] = state.fog.b;
      material.fogColor[3] = state.fog.scale;
    }
    ScenePrimitive p;
    // Pass 1 is the translucent one and asks for the blended pipeline.
    p.key.blend = pass == 1 ? 1 : 0;
    p.key.doubleSided = 1;
    p.transform = &transform_;
    // This points at a local variable, so the primitive must be used up before DrawPass returns.
    p.material = &material;
    for (size_t i = 0; i < 3; ++i) {
      p.textures[i] = textures_[i] != nullptr ? TextureBinding{textures_[i]->Texture(), textures_[i]->Sampler()}
                                              : context.White();
    }
    p.storage = storage_;
    p.vertices = vertices_;
    p.indices = indices_;
    // Two triangles, matching the six indices MeshQuad uploads.
    p.indexCount = 6;
    context.Draw(p);
  }

 private:
  SDL_GPUBuffer* vertices_;
  SDL_GPUBuffer* indices_;
  TransformBlock transform_;
  MaterialBlock material_;
  int passes_;
  SDL_GPUBuffer* storage_;
  std::array<const GpuTexture*, 3> textures_{};
};

class SceneRendererTest : public test::GpuTest {
 protected:
  // The order matters: an OwnedBuffer releases through the window's device, and the allocation
  // count can only be read while the window exists. So buffers go first, then the renderer, then
  // the check, then the window.
  void TearDown() override {
    meshBuffers_.clear();
    renderer_.reset();
    // Tests that open several windows in a loop reset the pointer themselves, leaving nothing to
    // check here.
    if (window_ != nullptr) {
      EXPECT_EQ(window_->allocationCount(), windowAllocations_) << "the renderer left GPU objects behind";
    }
    window_.reset();
    GpuTest::TearDown();
  }

  // The defaults are bilinear filtering, one sample per pixel and a renderer with depth. To open
  // again within one test, the caller first releases what belongs to the old window, ending with
  // the renderer and the window.
  void Open(int32_t textureFilter = 1, int32_t antialias = 1, bool flatOnly = false) {
    VideoOptions options = test::GpuTestOptions(static_cast<int32_t>(kSceneW), static_cast<int32_t>(kSceneH));
    options.textureFilter = textureFilter;
    options.antialias = antialias;
    window_ = OpenGpuWindow("scene test", options);
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(window_->frameWidth(), kSceneW);
    ASSERT_EQ(window_->frameHeight(), kSceneH);
    // Taken before the renderer exists. TearDown expects the same number after the renderer has
    // gone, so the renderer's own buffers and targets are part of the balance.
    windowAllocations_ = window_->allocationCount();
    renderer_ = SceneRenderer::Create(*window_, flatOnly);
    ASSERT_NE(renderer_, nullptr);
  }

  // Remembers the clear colour for the expected values. BeginScene also empties the queue and
  // resets fog, viewport, clip and the like, so a test sets those after this call, not before.
  void Begin(const Rgba& clear = {0.2f, 0.4f, 0.6f, 1.0f}) {
    clear_ = clear;
    const float c[4] = {clear.r, clear.g, clear.b, clear.a};
    renderer_->BeginScene(c);
  }

  // The matrix fits the 320 x 240 frame. Tests that draw into another size call QueueFlatDraw with
  // their own PixelMatrix.
  void Flat(const std::array<FlatVertex, 4>& quad, const FlatStyle& style, bool depth = false) {
    renderer_->QueueFlatDraw(quad, style, PixelMatrix().data(), depth);
  }

  // Renders the queue into `target` (the frame texture by default) and reads it back.
  SceneImage Render(SDL_GPUTexture* target = nullptr, uint32_t w = kSceneW, uint32_t h = kSceneH,
               SDL_GPULoadOp loadOp = SDL_GPU_LOADOP_CLEAR) {
    SDL_GPUDevice* device = window_->device();
    if (target == nullptr) {
      target = window_->frameTexture();
    }
    // The drawing and the download are recorded in the same command buffer, in that order, so the
    // copy sees the finished frame.
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
    renderer_->RenderFrame(commands, target, w, h, loadOp);
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    // Four bytes per pixel, so the target must have a format of that size, red first, for
    // SceneImage to read it properly.
    info.size = w * h * 4;
    SDL_GPUTransferBuffer* buffer = GpuWindow::CreateTransferBuffer(device, info);
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
    SDL_GPUTextureRegion region{};
    region.texture = target;
    region.w = w;
    region.h = h;
    region.d = 1;
    // Row length and height stay zero, which SDL takes as tightly packed. SceneImage::At depends
    // on that layout.
    SDL_GPUTextureTransferInfo to{};
    to.transfer_buffer = buffer;
    SDL_DownloadFromGPUTexture(copy, &region, &to);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    EXPECT_NE(fence, nullptr);
    // The bytes are in the transfer buffer only once the GPU has finished. Mapping it before this
    // wait would read old or partial data.
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
    SceneImage image;
    image.w = w;
    image.h = h;
    image.rgba.resize(static_cast<size_t>(w) * h * 4);
    // The last argument of the mapping call is false because cycling could hand back different
    // memory from that just downloaded into.
    std::memcpy(image.rgba.data(), SDL_MapGPUTransferBuffer(device, buffer, false), image.rgba.size());
    SDL_UnmapGPUTransferBuffer(device, buffer);
    // The buffer was made through GpuWindow and counts in its allocation table. Leaving it would
    // upset the tests that compare counts.
    GpuWindow::ReleaseTransferBuffer(device, buffer);
    return image;
  }

  // Vertex and index buffers of one quad, released at the end of the test.
  std::pair<SDL_GPUBuffer*, SDL_GPUBuffer*> MeshQuad(float x0, float y0, float x1, float y1,
                                                     std::array<uint8_t, 4> colour, std::array<float, 3> normal) {
    return MeshQuad(x0, y0, x1, y1, colour, normal, normal);
  }
  // The same with one normal on the left edge and another on the right.
  std::pair<SDL_GPUBuffer*, SDL_GPUBuffer*> MeshQuad(float x0, float y0, float x1, float y1,
                                                     std::array<uint8_t, 4> colour, std::array<float, 3> left,
                                                     std::array<float, 3> right) {
    std::array<SceneVertex, 4> vertices{};
    const auto quad = Quad(x0, y0, x1, y1, colour);
    for (size_t i = 0; i < 4; ++i) {
      vertices[i] = ToSceneVertex(quad[i]);
      // Corners 1 and 2 are the right-hand ones in Quad's order. Different normals on the two
      // edges make whatever is derived from the normal vary from left to right only.
      const auto& normal = (i == 1 || i == 2) ? right : left;
      std::copy(normal.begin(), normal.end(), vertices[i].normal);
    }
    // The two triangles share the diagonal from the top left to the bottom right corner.
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    UploadBatch batch(window_->device());
    SDL_GPUBuffer* vb = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, std::as_bytes(std::span(vertices)));
    SDL_GPUBuffer* ib = batch.AddBuffer(SDL_GPU_BUFFERUSAGE_INDEX, std::as_bytes(std::span(indices)));
    EXPECT_TRUE(batch.Submit());
    // The fixture now owns both buffers, so a caller uses the returned pointers without releasing
    // them. They stay valid until meshBuffers_ is cleared.
    meshBuffers_.emplace_back(window_->device(), vb);
    meshBuffers_.emplace_back(window_->device(), ib);
    return {vb, ib};
  }

  // The model matrix is the identity, so mesh positions are plain pixels. A clipW of 2 leaves them
  // in place and halves the 1 / w seen by the fog.
  static TransformBlock PixelTransform(float clipW = 1.0f) {
    TransformBlock t{};
    const auto m = PixelMatrix(kSceneW, kSceneH, clipW);
    std::copy(m.begin(), m.end(), t.viewProjection);
    SetIdentity(t.model);
    return t;
  }

  // A neutral material: white constants, no lighting, no cutoff. Tests switch on what they check,
  // flags[1] for lighting and flags[2] for the textured draws with generated coordinates.
  static MaterialBlock PlainMaterial() {
    MaterialBlock m{};
    // flags[0] is the alpha cutoff. No alpha lies below -1, so no fragment is discarded.
    m.flags[0] = -1.0f;
    m.lightDirection[2] = 1.0f;
    for (int i = 0; i < 4; ++i) {
      m.prim[i] = m.env[i] = m.ambient[i] = 1.0f;
    }
    m.directional[3] = 1.0f;
    // Texture 1's coordinates are scaled by one; with a scale of zero the whole quad would sample
    // a single point.
    m.texel1Transform[0] = m.texel1Transform[1] = 1.0f;
    return m;
  }

  // Releases one GPU buffer through the window's device when it is destroyed, so it must go before
  // that window does.
  struct OwnedBuffer {
    OwnedBuffer(SDL_GPUDevice* d, SDL_GPUBuffer* b) : device(d), buffer(b) {}
    // Emptying the source matters because the vector moves its elements when it grows. Without it
    // the moved-from object would release the same buffer a second time. Declaring the move also
    // removes copying.
    OwnedBuffer(OwnedBuffer&& o) noexcept : device(o.device), buffer(std::exchange(o.buffer, nullptr)) {}
    ~OwnedBuffer() {
      if (buffer != nullptr) {
        GpuWindow::ReleaseGpuBuffer(device, buffer);
      }
    }
    SDL_GPUDevice* device;
    SDL_GPUBuffer* buffer;
  };

  // Members are destroyed in reverse order, so the buffers and the renderer would still go before
  // the window they depend on, even without TearDown's explicit resets.
  std::unique_ptr<GpuWindow> window_;
  std::unique_ptr<SceneRenderer> renderer_;
  std::vector<OwnedBuffer> meshBuffers_;
  // The window's allocation count before the renderer was created, which is the value to return
  // to.
  size_t windowAllocations_ = 0;
  Rgba clear_;
};

// Draws one square per combiner setting in a single frame, then checks the centre of each against
// ReferenceCombine blended over the clear colour.
TEST_F(SceneRendererTest, CombinerModesMatchTheReference) {
  Open();
  // All channels of the three colours differ, so taking the wrong source or the wrong channel
  // shows up in the result.
  const std::array<uint8_t, 4> t0Bytes{200, 100, 50, 180};
  const std::array<uint8_t, 4> t1Bytes{30, 220, 140, 90};
  const std::array<uint8_t, 4> shadeBytes{240, 160, 80, 200};
  // With a single texel each sample returns the same colour, and the level of detail stays 0. The
  // textures are locals, so they are released before TearDown counts allocations.
  auto texture0 = renderer_->CreateTexture(1, 1, Pixels({t0Bytes}), false, true);
  auto texture1 = renderer_->CreateTexture(1, 1, Pixels({t1Bytes}), false, true);
  ASSERT_NE(texture0, nullptr);
  ASSERT_NE(texture1, nullptr);

  struct Case {
    const char* name;
    uint32_t hi, lo;
    bool twoCycle;
    bool withTexture0 = true;
  };
  // Both cycles pass code 1 straight through slot d. Run with two cycles the result is texel 1
  // (30, 220, 140); run with one it is texel 0 (200, 100, 50).
  const auto swapWords = Words({15, 15, 31, 1}, {7, 7, 7, 1}, {15, 15, 31, 1}, {7, 7, 7, 1});
  const auto oneMinus = Words({6, 1, 5, 4}, {6, 1, 3, 7}, {0, 0, 0, 0}, {0, 0, 0, 0});
  // Cycle 1 alpha is 0.706 * 0.784 + 0.5, clamped to 1, and green is (0.392 - 0.8) * 0.5 + 0.627 =
  // 0.424. Cycle 2 uses that alpha as its factor: (0.424 - 0.3) * 1 + 0.424 = 0.547. An unclamped
  // alpha of 1.054 would give a different green.
  const auto combinedAlpha = Words({1, 5, 12, 4}, {1, 0, 4, 5}, {0, 3, 7, 0}, {0, 4, 3, 6});
  // Texel 0 times the level of detail plus the environment colour. At level 0 just the environment
  // colour is left, with the primitive's alpha 0.7.
  const auto lod = Words({1, 15, 13, 5}, {1, 7, 0, 3}, {0, 0, 0, 0}, {0, 0, 0, 0});
  // Code 6 is 1 only in slots a and d (colour) and 0 in slot c (alpha).
  const auto sixInB = Words({1, 6, 3, 7}, {1, 6, 3, 6}, {0, 0, 0, 0}, {0, 0, 0, 0});
  // The factor is zero in both halves, so texel 0 drops out and the result is the environment
  // colour with the primitive's alpha.
  const auto sixInC = Words({1, 15, 6, 5}, {1, 7, 6, 3}, {0, 0, 0, 0}, {0, 0, 0, 0});
  // The settings as combine words. Both words zero switch the combiner off instead of being read
  // as codes, and the last two leave texture 0 unset, which must read as white.
  const Case cases[] = {
      {"combiner off", 0, 0, false},
      {"prim colour, texel alpha", 0x00F3FFE7, 0xFFFDF2F9, false},
      {"prim colour, texel alpha, both cycles", 0x00F3FFE7, 0xFFFDF2F9, true},
      {"hud", 0x00F399E7, 0xFF327F3F, false},
      {"hud 2", 0x00F3FFE7, 0xFFFEFB7D, false},
      {"text with shadow", 0x00317E02, 0x51FEF3FA, true},
      {"text", 0x00317E02, 0x5FFEF3FA, true},
      {"texture generation", 0x00167E2C, 0x55FEF379, true},
      {"snow", 0x0050FE04, 0x3FFDF3F8, true},
      {"shade only", 0x00FFFFFF, 0xFFFCF87C, false},
      {"cycle 2 swaps the texels", swapWords.first, swapWords.second, true},
      {"cycle 1 alone keeps texel 0", swapWords.first, swapWords.second, false},
      {"one minus texel", oneMinus.first, oneMinus.second, false},
      {"combined alpha in cycle 2", combinedAlpha.first, combinedAlpha.second, true},
      {"level of detail", lod.first, lod.second, false},
      {"code 6 in slot b", sixInB.first, sixInB.second, false},
      {"code 6 in slot c", sixInC.first, sixInC.second, false},
      {"no texture 0 reads white", 0x00F3FFE7, 0xFFFDF2F9, false, false},
      {"no texture 0 through the combiner", swapWords.first, swapWords.second, false, false},
  };
  Begin();
  const std::array<float, 4> prim{0.9f, 0.3f, 0.6f, 0.7f};
  const std::array<float, 4> env{0.1f, 0.8f, 0.4f, 0.5f};
  size_t index = 0;
  for (const Case& c : cases) {
    FlatStyle style;
    // A null texture is the point of the last two cases. Texture 1 is set in all of them, so a
    // wrong swap of the texels would be visible.
    style.texture = c.withTexture0 ? texture0.get() : nullptr;
    style.texture1 = texture1.get();
    style.combineHigh = c.hi;
    style.combineLow = c.lo;
    style.twoCycle = c.twoCycle;
    style.prim = prim;
    style.env = env;
    // Eight squares per row: case 10 goes to (80, 40). The loop that reads the image back uses the
    // same arithmetic and must stay in step with this one.
    const float x = static_cast<float>(index % 8) * 40.0f;
    const float y = static_cast<float>(index / 8) * 40.0f;
    Flat(Quad(x, y, x + 32, y + 32, shadeBytes), style);
    ++index;
  }
  const SceneImage image = Render();
  index = 0;
  for (const Case& c : cases) {
    CombinerInputs in;
    in.t0 = c.withTexture0 ? FromBytes(t0Bytes) : Rgba{1, 1, 1, 1};
    in.t1 = FromBytes(t1Bytes);
    in.shade = FromBytes(shadeBytes);
    in.prim = {prim[0], prim[1], prim[2], prim[3]};
    in.env = {env[0], env[1], env[2], env[3]};
    Rgba colour;
    // Read as codes, two zero words would give black with no alpha. The renderer is expected to
    // draw texel 0 times shade instead.
    if (c.hi == 0 && c.lo == 0) {
      colour = {in.t0.r * in.shade.r, in.t0.g * in.shade.g, in.t0.b * in.shade.b, in.t0.a * in.shade.a};
    } else {
      colour = ReferenceCombine(c.hi, c.lo, c.twoCycle, in);
    }
    const Rgba expected = Blend(colour, clear_);
    // The centre of the 32-pixel square, well away from its edges. The tolerance of 2 leaves room
    // for rounding in the 8-bit target.
    const uint32_t x = static_cast<uint32_t>(index % 8) * 40 + 16;
    const uint32_t y = static_cast<uint32_t>(index / 8) * 40 + 16;
    EXPECT_TRUE(NearBytes(image.At(x, y), ToBytes(expected), 2, true)) << c.name;
    ++index;
  }
  // Outside the quads the clear colour stays.
  EXPECT_TRUE(NearBytes(image.At(36, 36), ToBytes(clear_), 1, true));
}

// Reads the level of detail out as a brightness: each quad is texel 0 times the level plus a fixed
// offset, so the square's colour tells the level the shader worked out.
TEST_F(SceneRendererTest, LevelOfDetailFollowsTheFootprintOfTexture0) {
  Open();
  // colour = texel 0 x lod + env, alpha 1; quads of 32 x 32 pixels spanning
  // the texture once, so the footprint is the texture size / 32 on each axis.
  const auto lodWords = Words({1, 15, 13, 5}, {7, 7, 7, 6}, {0, 0, 0, 0}, {0, 0, 0, 0});
  const std::array<uint8_t, 4> texel{200, 160, 120, 255};
  struct Case {
    int32_t w, h;
    float lod;
  };
  // 48 texels over 32 pixels are 1.5 per pixel, and log2(1.5) = 0.585; red is then 0.784 * 0.585 +
  // 0.1 = 0.559. For 16 x 40 the larger axis gives 1.25 and a level of 0.322. 128 texels would
  // give level 2, which is held at 1.
  const Case cases[] = {
      {1, 1, 0.0f},                   // footprint below one texel
      {48, 48, std::log2(1.5f)},      // between the levels
      {16, 40, std::log2(1.25f)},     // the larger axis counts
      {40, 16, std::log2(1.25f)},
      {64, 16, 1.0f},                 // exactly one level
      {128, 4, 1.0f},                 // clamped to one
  };
  // The queued styles hold raw pointers, so every texture has to stay alive until Render has run.
  std::vector<std::unique_ptr<GpuTexture>> textures;
  Begin();
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::byte> pixels;
    // All texels are the same colour, so the result depends on the texture's size and not on where
    // it is sampled.
    for (int32_t p = 0; p < cases[i].w * cases[i].h; ++p) {
      for (uint8_t c : texel) {
        pixels.push_back(std::byte{c});
      }
    }
    textures.push_back(renderer_->CreateTexture(cases[i].w, cases[i].h, pixels, false, false));
    ASSERT_NE(textures.back(), nullptr);
    FlatStyle style;
    style.texture = textures.back().get();
    style.combineHigh = lodWords.first;
    style.combineLow = lodWords.second;
    // The offset keeps the square visible at level 0, where the texel contributes nothing, and
    // differs between red, green and blue.
    style.env = {0.1f, 0.05f, 0.0f, 1.0f};
    const float x = static_cast<float>(i) * 40;
    Flat(Quad(x, 0, x + 32, 32, {255, 255, 255, 255}), style);
  }
  const SceneImage image = Render();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Rgba t = FromBytes(texel);
    const Rgba expected{t.r * cases[i].lod + 0.1f, t.g * cases[i].lod + 0.05f, t.b * cases[i].lod, 1.0f};
    EXPECT_TRUE(NearBytes(image.At(static_cast<uint32_t>(i) * 40 + 16, 16), ToBytes(expected), 2))
        << cases[i].w << " x " << cases[i].h << ": level of detail " << cases[i].lod;
  }
}

// Texel (x, y) of a 4 x 4 test pattern with clamp-to-edge addressing.
Rgba PatternTexel(int x, int y) {
  x = std::clamp(x, 0, 3);
  y = std::clamp(y, 0, 3);
  // Red rises with x and a little with y, green steps with y, and blue is a checkerboard of 30 and
  // 230, so errors on either axis or across a diagonal show. Texel (1, 2) is (96, 180, 230). Green
  // wraps in the last row: 3 * 80 + 20 = 260 becomes 4.
  return {static_cast<float>((x * 70 + y * 13) % 256) / 255.0f, static_cast<float>((y * 80 + 20) % 256) / 255.0f,
          static_cast<float>(((x + y) % 2) * 200 + 30) / 255.0f, 1.0f};
}

// t = 0 gives `a` and t = 1 gives `b`; alpha is mixed too. It serves the bilinear model, the fog
// and the shadows.
Rgba Mix(const Rgba& a, const Rgba& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Rgba ThreePointReference(float u, float v) {
  // Texel centres lie at half positions, so half a texel is taken off before finding the cell. The
  // first pixel of a 64-pixel quad gets 0.031 - 0.5 = -0.469.
  const float px = u * 4 - 0.5f;
  const float py = v * 4 - 0.5f;
  // std::floor is needed because a plain cast rounds towards zero: -0.469 must go to cell -1 with
  // fraction 0.531, not to cell 0 with a negative fraction.
  const int cx = static_cast<int>(std::floor(px));
  const int cy = static_cast<int>(std::floor(py));
  const float fx = px - static_cast<float>(cx);
  const float fy = py - static_cast<float>(cy);
  const Rgba ul = PatternTexel(cx, cy), ur = PatternTexel(cx + 1, cy), ll = PatternTexel(cx, cy + 1);
  auto add = [](Rgba a, const Rgba& d, float t) {
    a.r += d.r * t;
    a.g += d.g * t;
    a.b += d.b * t;
    a.a += d.a * t;
    return a;
  };
  auto sub = [](const Rgba& a, const Rgba& b) { return Rgba{a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a}; };
  // The cell is cut along the diagonal between the upper right and lower left texels, and each
  // sample uses the three corners of its own triangle. At fx = fy = 0.5 both formulas give the
  // mean of those two texels, so there is no jump on the diagonal.
  if (fx + fy < 1) {
    return add(add(ul, sub(ur, ul), fx), sub(ll, ul), fy);
  }
  const Rgba lr = PatternTexel(cx + 1, cy + 1);
  // In the second triangle the lower right texel is the base and the weights count back from it,
  // so fx = fy = 1 returns that texel itself.
  return add(add(lr, sub(ll, lr), 1 - fx), sub(ur, lr), 1 - fy);
}

Rgba BilinearReference(float u, float v) {
  const float px = u * 4 - 0.5f;
  const float py = v * 4 - 0.5f;
  const int cx = static_cast<int>(std::floor(px));
  const int cy = static_cast<int>(std::floor(py));
  const float fx = px - static_cast<float>(cx);
  const float fy = py - static_cast<float>(cy);
  // Blends all four texels of the cell: first along x in both rows, then between the rows. At the
  // middle of a cell that is their plain average, unlike the three-point filter.
  return Mix(Mix(PatternTexel(cx, cy), PatternTexel(cx + 1, cy), fx),
             Mix(PatternTexel(cx, cy + 1), PatternTexel(cx + 1, cy + 1), fx), fy);
}

Rgba NearestReference(float u, float v) {
  // No half-texel shift here: texel 1 covers u from 0.25 up to 0.5. PatternTexel clamps u = 1 back
  // to the last texel.
  return PatternTexel(static_cast<int>(std::floor(u * 4)), static_cast<int>(std::floor(v * 4)));
}

// For each filter setting the same 4 x 4 pattern is drawn as texture 0, as texture 1 and as a
// shadow map, and every pixel is compared with the CPU version of that filter.
TEST_F(SceneRendererTest, TextureFilterSettingsSampleAsTheirReferences) {
  struct Case {
    const char* name;
    int32_t setting;
    bool threePoint;
    Rgba (*reference)(float, float);
  };
  // Three-point filtering is the only one done by the shader, so it is the only setting where a
  // filtered texture reports ThreePoint.
  const Case cases[] = {
      {"n64: three-point filter in the shader", 0, true, ThreePointReference},
      {"modern: bilinear", 1, false, BilinearReference},
      {"nearest even when filtered", 2, false, NearestReference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filter is an option of the window, so each setting gets a window and renderer of its
    // own, taken down again at the end of the loop.
    Open(c.setting);
    std::vector<std::byte> pixels;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const auto b = ToBytes(PatternTexel(x, y));
        for (int ch : b) {
          pixels.push_back(std::byte{static_cast<uint8_t>(ch)});
        }
      }
    }
    auto texture = renderer_->CreateTexture(4, 4, pixels, true, false);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->ThreePoint(), c.threePoint);
    auto unfiltered = renderer_->CreateTexture(4, 4, pixels, false, false);
    // A texture created without filtering must not ask for the shader filter, whatever the
    // window's setting.
    EXPECT_FALSE(unfiltered->ThreePoint());

    // The same pattern as texture 0, as texture 1 (picked by the combiner)
    // and as a shadow map (its red channel as alpha; a black shadow on
    // white, stretched over the quad).
    std::vector<std::byte> shadowPixels = pixels;
    // The shadow takes its strength from the map's alpha. Copying red there makes the expected
    // darkness the pattern's red channel.
    for (size_t i = 0; i < shadowPixels.size(); i += 4) {
      shadowPixels[i + 3] = shadowPixels[i];
    }
    auto shadow = renderer_->CreateTexture(4, 4, shadowPixels, true, false);
    ASSERT_NE(shadow, nullptr);
    Begin();
    FlatStyle style;
    style.texture = texture.get();
    Flat(Quad(0, 0, 64, 64, {255, 255, 255, 255}), style);
    FlatStyle second;
    second.texture1 = texture.get();
    // Slot d holds code 2, texel 1, and with one cycle the texels are not swapped. Alpha code 6 in
    // d makes the square opaque.
    const auto texel1 = Words({15, 15, 31, 2}, {7, 7, 7, 6}, {0, 0, 0, 0}, {0, 0, 0, 0});
    second.combineHigh = texel1.first;
    second.combineLow = texel1.second;
    Flat(Quad(80, 0, 144, 64, {255, 255, 255, 255}), second);
    auto [vb, ib] = MeshQuad(160, 0, 224, 64, {255, 255, 255, 255}, {0, 0, 1});
    MaterialBlock shaded = PlainMaterial();
    // The centre of the quad at x 160 to 224, y 0 to 64. A map coordinate is (scale * distance +
    // 512) / 1024, so with scale 16 the edges at -32 and +32 pixels reach 0 and 1.
    shaded.shadowCenter[0][0] = 192;
    shaded.shadowCenter[0][1] = 32;
    shaded.shadowCenter[0][2] = shaded.shadowCenter[0][3] = 16;  // 64 pixels span the map
    shaded.shadowForward[0][0] = 1;
    shaded.shadowForward[0][2] = 1;
    // The shader has to be told when to filter the shadow map itself; the flag follows the
    // texture, so it is set for the first setting only.
    shaded.combine[3] = shadow->ThreePoint() ? kCombineThreePointShadow : 0;
    auto source = std::make_unique<MeshSource>(vb, ib, PixelTransform(), shaded);
    source->WithTextures(nullptr, nullptr, shadow.get());
    renderer_->QueueModelDraw(std::move(source));
    const SceneImage image = Render();
    // Keeps the largest error seen and checks it once after the loops, which gives one message per
    // setting instead of thousands.
    int worst = 0;
    int worstShadow = 0;
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        // Pixels are sampled at their centres, hence the half: the first column reads u = 0.5 /
        // 64.
        const Rgba sample = c.reference((static_cast<float>(x) + 0.5f) / 64, (static_cast<float>(y) + 0.5f) / 64);
        const auto expected = ToBytes(sample);
        for (uint32_t left : {0u, 80u}) {
          const auto actual = image.At(left + x, y);
          for (size_t ch = 0; ch < 3; ++ch) {
            worst = std::max(worst, std::abs(actual[ch] - expected[ch]));
          }
        }
        // Shadow texels below 8 / 255 are ignored; skip the few right at it.
        if (std::abs(sample.r * 255 - 8) < 0.5f) {
          continue;
        }
        // A black shadow over white leaves one minus its strength, so a red of 0.25 gives 0.75 in
        // each channel. Texels under the limit leave the white untouched.
        const float keep = sample.r * 255 >= 8 ? 1 - sample.r : 1.0f;
        const auto shadowExpected = ToBytes({keep, keep, keep, 1});
        const auto actual = image.At(160 + x, y);
        for (size_t ch = 0; ch < 3; ++ch) {
          worstShadow = std::max(worstShadow, std::abs(actual[ch] - shadowExpected[ch]));
        }
      }
    }
    EXPECT_LE(worst, 2);
    EXPECT_LE(worstShadow, 2);
    // Everything made on this window's device has to go before the window. The balance is checked
    // here because TearDown finds no window after the loop and skips its own check.
    shadow.reset();
    meshBuffers_.clear();
    texture.reset();
    unfiltered.reset();
    renderer_.reset();
    EXPECT_EQ(window_->allocationCount(), windowAllocations_);
    window_.reset();
  }
}

// A textured quad cut down to its texture's visible bounds draws the same
// pixels as the whole quad, under every filter setting and wrap mode: the
// bounds leave room for every texel a sample may read.
TEST_F(SceneRendererTest, QuadsCutToVisibleTexelBoundsDrawTheSamePixels) {
  // 8 x 8, transparent but for a small blob and a texel on the left edge
  // (which a repeating texture also shows at the right-hand edge).
  std::vector<std::byte> pixels(8 * 8 * 4, std::byte{0});
  // Texels are stored row by row, four bytes each: (3, 4) starts at byte (4 * 8 + 3) * 4 = 140.
  auto set = [&pixels](int x, int y, std::array<uint8_t, 4> c) {
    for (size_t k = 0; k < 4; ++k) pixels[static_cast<size_t>(y * 8 + x) * 4 + k] = std::byte{c[k]};
  };
  set(3, 3, {250, 40, 40, 255});
  set(4, 3, {40, 250, 40, 200});
  set(3, 4, {40, 40, 250, 120});
  set(0, 5, {250, 250, 40, 255});
  for (int32_t setting : {0, 1, 2}) {
    for (bool repeat : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "filter setting " << setting << ", repeat " << repeat);
      Open(setting);
      auto texture = renderer_->CreateTexture(8, 8, pixels, true, repeat);
      ASSERT_NE(texture, nullptr);
      const TexelBounds b = texture->VisibleBounds();
      EXPECT_EQ(b, VisibleTexelBounds(8, 8, pixels, repeat));
      // The bounds must really cut something off, or the comparison below would prove nothing. A
      // repeating texture needs wider bounds because the texel on the left edge also shows on the
      // right.
      EXPECT_LT((b.u1 - b.u0) * (b.v1 - b.v0), repeat ? 0.8f : 0.5f);
      Begin();
      FlatStyle style;
      style.texture = texture.get();
      Flat(Quad(0, 0, 64, 64, {255, 255, 255, 255}), style);
      // The cut quad covers just the visible part, in the place it would have inside a whole quad
      // at x 80. With u0 = 0.25 its left edge is at 96 and starts at u 0.25, as pixel column 16
      // does in the whole quad.
      auto cut = Quad(80 + 64 * b.u0, 64 * b.v0, 80 + 64 * b.u1, 64 * b.v1, {255, 255, 255, 255});
      const float us[4] = {b.u0, b.u1, b.u1, b.u0};
      const float vs[4] = {b.v0, b.v0, b.v1, b.v1};
      for (size_t i = 0; i < 4; ++i) {
        cut[i].u = us[i];
        cut[i].v = vs[i];
      }
      Flat(cut, style);
      const SceneImage image = Render();
      int worst = 0;
      // Counts the pixels that differ from the clear colour. Without it two empty squares would
      // pass as equal.
      int drawn = 0;
      for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
          const auto whole = image.At(x, y);
          const auto part = image.At(80 + x, y);
          for (size_t ch = 0; ch < 4; ++ch) worst = std::max(worst, std::abs(whole[ch] - part[ch]));
          if (!NearBytes(whole, ToBytes(clear_), 0)) ++drawn;
        }
      }
      EXPECT_GT(drawn, 100);  // the blob shows
      EXPECT_LE(worst, 1);
      // The texture and the renderer are released before their window, since the next round opens
      // a new one.
      texture.reset();
      renderer_.reset();
      window_.reset();
    }
  }
}

// Predicts for each pixel whether the dither keeps or discards it and compares all four squares
// pixel by pixel.
TEST_F(SceneRendererTest, DitherKeepsOrDiscardsByTheOrderedMatrix) {
  Open();
  Begin();
  FlatStyle style;
  style.dithered = true;
  // Half, full, none and a sparse value. Alpha 40 is 0.1569, just above the third threshold 2.5 /
  // 16 = 0.1563, so three of every sixteen pixels stay.
  const uint8_t alphas[] = {128, 255, 0, 40};
  for (size_t i = 0; i < std::size(alphas); ++i) {
    const float x = static_cast<float>(i) * 40;
    Flat(Quad(x, 0, x + 32, 32, {250, 20, 10, alphas[i]}), style);
  }
  const SceneImage image = Render();
  // The rank of each pixel in a 4 x 4 block. The threshold is (rank + 0.5) / 16, so it runs from
  // 0.031 to 0.969: alpha 0 keeps nothing and alpha 1 keeps everything. Alpha 128 / 255 = 0.502
  // keeps ranks 0 to 7, half the block.
  const int matrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  for (size_t i = 0; i < std::size(alphas); ++i) {
    int kept = 0;
    for (uint32_t y = 0; y < 32; ++y) {
      for (uint32_t x = 0; x < 32; ++x) {
        // The pattern follows the pixel's place in the target, not in the quad, so the square's
        // offset is added before masking.
        const uint32_t px = static_cast<uint32_t>(i) * 40 + x;
        const float threshold = (static_cast<float>(matrix[(y & 3) * 4 + (px & 3)]) + 0.5f) / 16.0f;
        const bool keep = alphas[i] / 255.0f > threshold;
        // A kept pixel is written opaque, with alpha 255 and no blending; a discarded one leaves
        // the clear colour.
        const std::array<int, 4> expected = keep ? std::array<int, 4>{250, 20, 10, 255} : ToBytes(clear_);
        // ASSERT and not EXPECT, so the test stops at the first wrong pixel instead of reporting
        // up to 4096 of them.
        ASSERT_TRUE(NearBytes(image.At(px, y), expected, 1, true)) << "alpha " << int(alphas[i]) << " at " << px << "," << y;
        kept += keep;
      }
    }
    if (alphas[i] == 255) {
      EXPECT_EQ(kept, 32 * 32);
    } else if (alphas[i] == 0) {
      EXPECT_EQ(kept, 0);
    }
  }
}

TEST_F(SceneRendererTest, ModelDrawsShadeFogAndDisplace) {
  Open();
  const std::array<uint8_t, 4> colour{200, 120, 60, 255};
  const Rgba c = FromBytes(colour);
  Begin();

  // Fog by the fragment's 1 / w: clip w = 2 and the fog scale decide.
  struct FogCase {
    float scale;
    float factor;  // what the fog keeps of the colour
  };
  // What remains of the colour is scale / w / 255 with w = 2. Scale 200 gives 100 / 255, and 600
  // gives 300 / 255, held at 1. Scale 15.8 gives 7.9, which has to count as full fog and not as
  // 0.031.
  const FogCase fogs[] = {{15.8f, 0.0f}, {200.0f, 100.0f / 255.0f}, {600.0f, 1.0f}};
  const Rgba fogColour{0.1f, 0.9f, 0.5f, 1.0f};
  for (size_t i = 0; i < std::size(fogs); ++i) {
    const float x = static_cast<float>(i) * 40;
    auto [vb, ib] = MeshQuad(x, 0, x + 32, 32, colour, {0, 0, 1});
    // The fog is captured when a draw is queued, so it must be set first. Three draws with three
    // scales can then share a frame.
    renderer_->SetFog({fogColour.r, fogColour.g, fogColour.b, fogs[i].scale, true});
    renderer_->QueueModelDraw(std::make_unique<MeshSource>(vb, ib, PixelTransform(2.0f), PlainMaterial()));
  }
  // Fog set after a draw was queued does not reach it.
  renderer_->SetFog({});
  auto [vb, ib] = MeshQuad(120, 0, 152, 32, colour, {0, 0, 1});
  renderer_->QueueModelDraw(std::make_unique<MeshSource>(vb, ib, PixelTransform(2.0f), PlainMaterial()));
  // Strong red fog set right after queueing. If the previous draw read the state at render time,
  // its square would turn red.
  renderer_->SetFog({1, 0, 0, 15.0f, true});

  // One directional light.
  MaterialBlock lit = PlainMaterial();
  // flags[1] switches the directional light on for this material.
  lit.flags[1] = 1.0f;
  // A unit vector: 0.36 + 0.64 = 1. Its product with the normal (0, 0, 1) is 0.8.
  const float light[3] = {0.0f, 0.6f, 0.8f};
  const float ambient[3] = {0.2f, 0.3f, 0.1f};
  const float directional[3] = {0.5f, 0.5f, 1.0f};
  std::copy(light, light + 3, lit.lightDirection);
  std::copy(ambient, ambient + 3, lit.ambient);
  std::copy(directional, directional + 3, lit.directional);
  // Clears the red fog left from the check above, so that it does not reach the draws that follow.
  renderer_->SetFog({});
  auto [lvb, lib] = MeshQuad(0, 40, 32, 72, colour, {0, 0, 1});
  renderer_->QueueModelDraw(std::make_unique<MeshSource>(lvb, lib, PixelTransform(), lit));

  // Displacement: every vertex moved 40 pixels right; 70 poses count as 64.
  const std::array<float, 3> offsets[4] = {{40, 0, 0}, {40, 0, 0}, {40, 0, 0}, {40, 0, 0}};
  auto displacement = renderer_->UploadDisplacement(offsets);
  ASSERT_NE(displacement, nullptr);
  EXPECT_EQ(displacement->VertexCount(), 4);
  auto [dvb, dib] = MeshQuad(0, 80, 32, 112, colour, {0, 0, 1});
  TransformBlock moved = PixelTransform();
  // morph[2] is the number of vertices in a pose and morph[3] the number of poses. The storage
  // buffer is read by these two, so they must fit its contents.
  moved.morph[2] = 4;
  moved.morph[3] = 1;
  renderer_->QueueModelDraw(
      std::make_unique<MeshSource>(dvb, dib, moved, PlainMaterial(), 1, displacement->Buffer()));
  const std::array<float, 3> halfPixel[4] = {{0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}};
  auto small = renderer_->UploadDisplacement(halfPixel);
  auto [svb, sib] = MeshQuad(100, 80, 120, 112, colour, {0, 0, 1});
  TransformBlock many = PixelTransform();
  many.morph[2] = 4;
  // More poses than the limit of 64. Without the limit the quad would move 35 pixels to x 135 to
  // 155, and the checks at 133 and 153 below would both fail.
  many.morph[3] = 70;
  renderer_->QueueModelDraw(std::make_unique<MeshSource>(svb, sib, many, PlainMaterial(), 1, small->Buffer()));

  // Morph targets: three targets of four vertices; pose 0 blends target 0
  // (40 right) a quarter of the way to target 1 (40 down, normal tilted
  // towards +y), pose 1 adds target 2 (8 right). Lit from +z, so the
  // blended normal shows in the shade.
  std::vector<std::array<float, 4>> targets(3 * 4 * 2);
  for (size_t v = 0; v < 4; ++v) {
    targets[(0 * 4 + v) * 2] = {40, 0, 0, 0};
    targets[(1 * 4 + v) * 2] = {0, 40, 0, 0};
    targets[(1 * 4 + v) * 2 + 1] = {0, 4, 0, 0};
    targets[(2 * 4 + v) * 2] = {8, 0, 0, 0};
  }
  UploadBatch morphBatch(window_->device());
  SDL_GPUBuffer* morphBuffer =
      morphBatch.AddBuffer(SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ, std::as_bytes(std::span(targets)));
  ASSERT_NE(morphBuffer, nullptr);
  ASSERT_TRUE(morphBatch.Submit());
  // Passing the buffer to meshBuffers_ gives it the same lifetime as the quads: past Render, and
  // released before the window.
  meshBuffers_.emplace_back(window_->device(), morphBuffer);
  auto [mvb, mib] = MeshQuad(160, 120, 192, 152, colour, {0, 0, 1});
  TransformBlock morphed = PixelTransform();
  morphed.morph[2] = 4;
  morphed.morph[3] = 2;
  // Each pose is a first target, a second target and the blend between them; the poses add up. x
  // moves 0.75 * 40 + 8 = 38 and y moves 0.25 * 40 = 10. The normal gains 0.25 * 4 = 1 along y.
  const float poses[2][4] = {{0, 1, 0.25f, 0}, {2, 2, 0, 0}};
  std::memcpy(morphed.poses, poses, sizeof poses);
  MaterialBlock fromAbove = PlainMaterial();
  fromAbove.flags[1] = 1.0f;
  fromAbove.lightDirection[0] = fromAbove.lightDirection[1] = 0.0f;
  fromAbove.lightDirection[2] = 1.0f;
  // With no ambient light and a white directional light the shade is simply the cosine between
  // normal and light.
  std::fill(std::begin(fromAbove.ambient), std::begin(fromAbove.ambient) + 3, 0.0f);
  std::fill(std::begin(fromAbove.directional), std::begin(fromAbove.directional) + 3, 1.0f);
  renderer_->QueueModelDraw(std::make_unique<MeshSource>(mvb, mib, morphed, fromAbove, 1, morphBuffer));

  const SceneImage image = Render();
  for (size_t i = 0; i < std::size(fogs); ++i) {
    // The factor says how much of the quad's colour is kept, so the fog colour is the starting
    // point of the mix. For scale 200 red is 0.1 + 0.684 * 0.392 = 0.368.
    const Rgba expected = Mix(fogColour, c, fogs[i].factor);
    EXPECT_TRUE(NearBytes(image.At(static_cast<uint32_t>(i) * 40 + 16, 16), ToBytes(expected), 2)) << "fog scale "
                                                                                              << fogs[i].scale;
  }
  EXPECT_TRUE(NearBytes(image.At(136, 16), ToBytes(c), 1)) << "fog set after queueing";

  Rgba shade = c;
  // The diffuse share is 0.8, so the red factor is 0.2 + 0.5 * 0.8 = 0.6, green 0.7 and blue 0.9.
  // The quad's (200, 120, 60) becomes (120, 84, 54).
  const float diffuse = light[1] * 0.0f + light[2] * 1.0f;
  shade.r *= std::min(ambient[0] + directional[0] * diffuse, 1.0f);
  shade.g *= std::min(ambient[1] + directional[1] * diffuse, 1.0f);
  shade.b *= std::min(ambient[2] + directional[2] * diffuse, 1.0f);
  EXPECT_TRUE(NearBytes(image.At(16, 56), ToBytes(shade), 2)) << "lighting";

  EXPECT_TRUE(NearBytes(image.At(16, 96), ToBytes(clear_), 1)) << "displaced away";
  EXPECT_TRUE(NearBytes(image.At(56, 96), ToBytes(c), 1)) << "displaced to";
  // 64 poses of half a pixel: 32 pixels, so x 132 to 152.
  EXPECT_TRUE(NearBytes(image.At(133, 96), ToBytes(c), 1)) << "64 poses";
  EXPECT_TRUE(NearBytes(image.At(153, 96), ToBytes(clear_), 1)) << "no more than 64 poses";
  EXPECT_TRUE(NearBytes(image.At(131, 96), ToBytes(clear_), 1)) << "no fewer than 64 poses";

  // Moved by (30, 10) + (8, 0) to 198..230 x 130..162; the normal (0, 1, 1)
  // lights it by cos 45 degrees.
  const float tilt = 1.0f / std::sqrt(2.0f);
  const Rgba morphShade{c.r * tilt, c.g * tilt, c.b * tilt, 1.0f};
  EXPECT_TRUE(NearBytes(image.At(200, 160), ToBytes(morphShade), 2)) << "morphed corner";
  EXPECT_TRUE(NearBytes(image.At(228, 132), ToBytes(morphShade), 2)) << "morphed corner";
  EXPECT_TRUE(NearBytes(image.At(214, 146), ToBytes(morphShade), 2)) << "morphed normal";
  // Four points two to three pixels outside each edge of the moved quad, and one at (170, 125),
  // where the quad would still be if it had not moved.
  for (const auto& [x, y] : {std::pair{196u, 146u}, std::pair{232u, 146u}, std::pair{214u, 128u}, std::pair{214u, 164u},
                             std::pair{170u, 125u}}) {
    EXPECT_TRUE(NearBytes(image.At(x, y), ToBytes(clear_), 1)) << "outside the morphed quad at " << x << ", " << y;
  }
}

std::array<float, 3> Normalised(std::array<float, 3> v) {
  // The vector must not be zero, since its length is the divisor.
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Bilinear filtering with clamp-to-edge of a w x h texture whose texel
// (x, y) has the byte value `texel(x, y)`, in 0..1.
template <typename Texel>
float BilinearBytes(const Texel& texel, int w, int h, float u, float v) {
  // Clamping the position to the first and last texel centre has the same effect as clamping the
  // address of each texel read.
  const float px = std::clamp(u * static_cast<float>(w) - 0.5f, 0.0f, static_cast<float>(w - 1));
  const float py = std::clamp(v * static_cast<float>(h) - 0.5f, 0.0f, static_cast<float>(h - 1));
  // Stops one short of the last texel so that x + 1 stays inside the texture. At the far edge of
  // 64 texels x is 62 and fx is 1, which returns texel 63. The width and height must therefore be
  // at least 2.
  const int x = std::min(static_cast<int>(px), w - 2);
  const int y = std::min(static_cast<int>(py), h - 2);
  const float fx = px - static_cast<float>(x);
  const float fy = py - static_cast<float>(y);
  const float top = static_cast<float>(texel(x, y)) * (1 - fx) + static_cast<float>(texel(x + 1, y)) * fx;
  const float bottom = static_cast<float>(texel(x, y + 1)) * (1 - fx) + static_cast<float>(texel(x + 1, y + 1)) * fx;
  return (top * (1 - fy) + bottom * fy) / 255.0f;
}

// A 64 x 64 texture whose red grows with u and green with v, so that a
// filtered sample tells the coordinate it was taken at.
constexpr int kRamp = 64;
// The value of a texel is that of its centre, so a bilinear sample at u comes back as about u *
// 255. Texel 0 is 2 and texel 63 is 253.
int RampByte(int i) { return static_cast<int>(std::lround((static_cast<float>(i) + 0.5f) * 255.0f / kRamp)); }

// A 64 x 64 shadow map whose alpha grows along both axes.
int ShadowByte(int x, int y) { return 40 + 2 * x + y; }

// Four groups share one frame, a row each: coordinates generated from normals, projected shadows,
// the alpha cutoff of flat draws and alpha to coverage.
TEST_F(SceneRendererTest, GeneratedCoordinatesShadowsAndAlphaCompare) {
  Open();  // modern filtering: bilinear samples
  std::vector<std::byte> ramp;
  std::vector<std::byte> shadowPixels;
  for (int y = 0; y < kRamp; ++y) {
    for (int x = 0; x < kRamp; ++x) {
      for (int ch : {RampByte(x), RampByte(y), 0, 255}) {
        ramp.push_back(std::byte{static_cast<uint8_t>(ch)});
      }
      for (int ch : {0, 0, 0, ShadowByte(x, y)}) {
        shadowPixels.push_back(std::byte{static_cast<uint8_t>(ch)});
      }
    }
  }
  auto texture = renderer_->CreateTexture(kRamp, kRamp, ramp, true, false);
  auto shadowMap = renderer_->CreateTexture(kRamp, kRamp, shadowPixels, true, false);
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(shadowMap, nullptr);
  const std::array<uint8_t, 4> white{255, 255, 255, 255};
  constexpr float kPi = 3.1415927f;
  auto dot = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  const std::array<float, 3> across{1, 0, 0};
  const std::array<float, 3> up{0, 1, 0};
  // Each quad has one normal on its left edge and another on its right, so
  // the generated coordinates sweep across it.
  struct Case {
    const char* name;
    float sphere, mode, acrossW, upW;
    std::array<float, 3> left, right;
  };
  // `sphere` and `mode` choose the formula. acrossW and upW are offsets for the reflection
  // overlay, while for decals upW is the decal mode and acrossW its size or shift.
  const Case cases[] = {
      {"sphere map", 1, 0, 0, 0, {0.6f, -0.2f, 0.75f}, {-0.3f, 0.4f, 0.8f}},
      {"reflection overlay", 0, 2, 0.3f, 0.55f, {0.5f, 0.3f, 0.8f}, {-0.4f, -0.5f, 0.7f}},
      {"decal mode 0", 0, 1, 1, 0, {-0.3f, 0.4f, 0.8f}, {0.5f, -0.3f, 0.8f}},
      {"decal mode 1", 0, 1, 50, 1, {0.2f, -0.5f, 0.8f}, {-0.3f, 0.3f, 0.9f}},
      {"decal mode 2", 0, 1, 16, 2, {0.4f, 0.3f, 0.8f}, {-0.2f, -0.4f, 0.9f}},
      {"decal mode 3", 0, 1, 12, 3, {-0.35f, 0.45f, 0.8f}, {0.3f, -0.2f, 0.9f}},
  };
  // The coordinates the vertex stage generates for one normal.
  auto generate = [&](const Case& c, const std::array<float, 3>& normal) -> std::array<float, 2> {
    const auto n = Normalised(normal);
    const float pa = dot(n, across);
    const float pu = dot(n, up);
    // The selectors are floats, so they are compared with values halfway between whole numbers:
    // above 1.5 means 2, above 0.5 means 1.
    if (c.mode > 1.5f) {
      // For the left normal (0.5, 0.3, 0.8), normalised to 0.505 across and 0.303 up, this is
      // (0.126 + 0.3, 0.076 + 0.55) = (0.426, 0.626).
      return {pa * 0.25f + c.acrossW, pu * 0.25f + c.upW};
    }
    if (c.mode > 0.5f && c.upW > 1.5f) {
      // Rounding can push a dot product of unit vectors slightly past 1, where acos and asin
      // return no number.
      const float ca = std::clamp(pa, -1.0f, 1.0f), cu = std::clamp(pu, -1.0f, 1.0f);
      // Decal mode 3 uses the angle and mode 2 the projection, each brought to 0 to 1. The left
      // normal of mode 2 has 0.424 across, so ga is 0.712 and u is (0.712 * 64 - 16) / 32 = 0.924.
      const float ga = c.upW > 2.5f ? std::acos(ca) / kPi : ca * 0.5f + 0.5f;
      const float gu = c.upW > 2.5f ? std::acos(cu) / kPi : cu * 0.5f + 0.5f;
      return {(ga * 64 - c.acrossW) / 32, (gu * 128 - 0.5f) / 128};
    }
    if (c.mode > 0.5f && c.upW > 0.5f) {
      // With a size of 50 the across part is (32 * pa + 28) / 64. The left normal has pa = 0.207,
      // which gives 0.541.
      return {(pa * 32 + 128 - c.acrossW * 2) / 64, (std::asin(std::clamp(pu, -1.0f, 1.0f)) / kPi * 128 + 127) / 256};
    }
    if (c.mode > 0.5f) {
      return {(c.acrossW + (pa * 0.5f + 0.5f) * 31) / 32, (0.5f + (pu * 0.5f + 0.5f) * 127) / 128};
    }
    return {n[0] * 0.5f + 0.5f, n[1] * 0.5f + 0.5f};
  };
  Begin();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const float x = static_cast<float>(i) * 40;
    auto [vb, ib] = MeshQuad(x, 0, x + 32, 32, white, c.left, c.right);
    TransformBlock t = PixelTransform();
    t.blend[1] = c.sphere;
    t.blend[2] = c.mode;
    t.reflectAcross[0] = 1;
    // The first three values of each vector hold an axis and the fourth the extra parameter, so
    // one vector carries both.
    t.reflectAcross[3] = c.acrossW;
    t.reflectUp[1] = 1;
    t.reflectUp[3] = c.upW;
    MaterialBlock m = PlainMaterial();
    m.flags[2] = 1.0f;
    auto source = std::make_unique<MeshSource>(vb, ib, t, m);
    source->WithTextures(texture.get(), nullptr, nullptr);
    renderer_->QueueModelDraw(std::move(source));
  }

  // Shadows: a 1 x 1 map whose alpha is below 8 / 255, then the ramp map
  // seen through shadows in different slots, scales and axes, one quad with
  // two shadows.
  auto faint = renderer_->CreateTexture(1, 1, Pixels({{0, 0, 0, 7}}), false, false);
  const std::array<uint8_t, 4> lit{200, 180, 100, 255};
  // One projected shadow. `forward` is the map's first axis on the ground, a unit vector, and the
  // cross axis is that vector turned by 90 degrees. The two scales stretch the map separately
  // along them.
  struct Shadow {
    int slot;
    float forwardScale, crossScale;
    std::array<float, 2> forward;
    Rgba colour;
  };
  // The first case is drawn with the faint map, the others with the ramp. Within a case the slots
  // ascend, and the expected colour mixes them in that order; mixing is not commutative, so the
  // order counts.
  const std::vector<Shadow> shadowCases[] = {
      {{0, 1, 1, {1, 0}, {0, 0, 1, 1}}},
      {{0, 12, 7, {0.6f, 0.8f}, {0, 0, 1, 1}}},
      {{3, 5, 14, {-0.8f, 0.6f}, {0.2f, 1, 0, 1}}},
      {{1, 9, 4, {0, 1}, {1, 0, 0, 1}}, {2, 6, 11, {0.6f, -0.8f}, {0, 0.5f, 1, 1}}},
      {{0, 3, 8, {1, 0}, {1, 1, 0, 1}}, {1, 10, 2, {0, -1}, {0, 1, 1, 1}}, {3, 7, 7, {0.8f, 0.6f}, {1, 0, 1, 1}}},
      {{0, 12, 5, {0.6f, 0.8f}, {0, 0, 0, 1}},
       {1, 4, 13, {-0.6f, 0.8f}, {1, 1, 1, 1}},
       {2, 8, 8, {1, 0}, {0.3f, 0.9f, 0.1f, 1}},
       {3, 15, 3, {0, 1}, {0.9f, 0.2f, 0.5f, 1}}},
  };
  for (size_t i = 0; i < std::size(shadowCases); ++i) {
    const float x = static_cast<float>(i) * 40;
    auto [vb, ib] = MeshQuad(x, 40, x + 32, 72, lit, {0, 0, 1});
    MaterialBlock m = PlainMaterial();
    for (const Shadow& shadow : shadowCases[i]) {
      const auto slot = static_cast<size_t>(shadow.slot);
      // Each shadow is centred on its own quad, so the coordinate 0.5, 0.5 of the map falls in the
      // middle of the square.
      m.shadowCenter[slot][0] = x + 16;
      m.shadowCenter[slot][1] = 56;
      m.shadowCenter[slot][2] = shadow.forwardScale;
      m.shadowCenter[slot][3] = shadow.crossScale;
      m.shadowForward[slot][0] = shadow.forward[0];
      m.shadowForward[slot][1] = shadow.forward[1];
      m.shadowForward[slot][2] = 1;
      m.shadowColor[slot][0] = shadow.colour.r;
      m.shadowColor[slot][1] = shadow.colour.g;
      m.shadowColor[slot][2] = shadow.colour.b;
    }
    auto source = std::make_unique<MeshSource>(vb, ib, PixelTransform(), m);
    source->WithTextures(nullptr, nullptr, i == 0 ? faint.get() : shadowMap.get());
    renderer_->QueueModelDraw(std::move(source));
  }

  // Alpha compare: the primitive's alpha 0.5 against cutoffs at and above it.
  const auto primOnly = Words({15, 15, 31, 3}, {7, 7, 7, 3}, {0, 0, 0, 0}, {0, 0, 0, 0});
  // nextafter gives the smallest float above 0.5. Together with 0.5 itself it pins the comparison
  // down: equal passes, the least bit below is discarded.
  const float cutoffs[] = {0.5f, std::nextafter(0.5f, 1.0f), -1.0f};
  for (size_t i = 0; i < std::size(cutoffs); ++i) {
    FlatStyle style;
    style.combineHigh = primOnly.first;
    style.combineLow = primOnly.second;
    style.prim = {1.0f, 1.0f, 0.0f, 0.5f};
    style.alphaCutoff = cutoffs[i];
    const float x = static_cast<float>(i) * 40;
    Flat(Quad(x, 80, x + 32, 112, white), style);
  }

  // Alpha to coverage (a mode the draws choose in the material): the
  // vertex alpha 0.6 against cutoffs below, just below and above it; the
  // coverage goes out as alpha.
  const float coverageCutoffs[] = {0.5f, 0.6f - 0.00002f, 0.7f};
  for (size_t i = 0; i < std::size(coverageCutoffs); ++i) {
    const float x = static_cast<float>(i) * 40;
    auto [vb, ib] = MeshQuad(x, 120, x + 32, 152, {90, 200, 30, 153}, {0, 0, 1});
    MaterialBlock m = PlainMaterial();
    m.flags[0] = coverageCutoffs[i];
    // lightDirection[3] is the switch for alpha to coverage, in the otherwise unused fourth value
    // of the light vector.
    m.lightDirection[3] = 1.0f;
    renderer_->QueueModelDraw(std::make_unique<MeshSource>(vb, ib, PixelTransform(), m));
  }

  const SceneImage image = Render();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The coordinates are worked out at the vertices and then interpolated. Computing them from an
    // interpolated normal would give other values inside the quad, above all for the curved asin
    // and acos forms.
    const auto left = generate(c, c.left);
    const auto right = generate(c, c.right);
    for (uint32_t dx : {1u, 11u, 21u, 30u}) {
      // The coordinates are interpolated linearly from the left edge to the right.
      const float t = (static_cast<float>(dx) + 0.5f) / 32;
      const float u = left[0] + (right[0] - left[0]) * t;
      const float v = left[1] + (right[1] - left[1]) * t;
      // Red tells the u that was sampled and green the v, so an error on one axis can be told from
      // an error on the other.
      const Rgba expected{BilinearBytes([](int x, int) { return RampByte(x); }, kRamp, kRamp, u, v),
                          BilinearBytes([](int, int y) { return RampByte(y); }, kRamp, kRamp, u, v), 0, 1};
      EXPECT_TRUE(NearBytes(image.At(static_cast<uint32_t>(i) * 40 + dx, 16), ToBytes(expected), 2))
          << c.name << " at uv " << u << ", " << v;
    }
  }
  const Rgba litColour = FromBytes(lit);
  EXPECT_TRUE(NearBytes(image.At(16, 56), ToBytes(litColour), 1)) << "a faint shadow texel is ignored";
  // Starts at 1 because the faint map of case 0 has been checked on its own just above.
  for (size_t i = 1; i < std::size(shadowCases); ++i) {
    for (uint32_t dx : {3u, 16u, 29u}) {
      for (uint32_t dy : {3u, 16u, 29u}) {
        const float wx = static_cast<float>(i * 40 + dx) + 0.5f;
        const float wy = static_cast<float>(40 + dy) + 0.5f;
        Rgba expected = litColour;
        for (const Shadow& shadow : shadowCases[i]) {
          const float d[2] = {wx - (static_cast<float>(i) * 40 + 16), wy - 56};
          const auto& f = shadow.forward;
          // For case 1 at pixel (29, 29) the distance is (13.5, 13.5). Along (0.6, 0.8) that is
          // 18.9, so s = (12 * 18.9 + 512) / 1024 = 0.721. Across it is -2.7, so t = (-18.9 + 512)
          // / 1024 = 0.482.
          const float s = std::clamp((shadow.forwardScale * (d[0] * f[0] + d[1] * f[1]) + 512) / 1024, 0.0f, 1.0f);
          const float t = std::clamp((shadow.crossScale * (d[0] * -f[1] + d[1] * f[0]) + 512) / 1024, 0.0f, 1.0f);
          // The map's alpha is the strength of the shadow colour over what earlier slots left.
          expected = Mix(expected, shadow.colour, BilinearBytes(ShadowByte, kRamp, kRamp, s, t));
        }
        EXPECT_TRUE(NearBytes(image.At(static_cast<uint32_t>(i) * 40 + dx, 40 + dy), ToBytes(expected), 2))
            << "shadow case " << i << " at " << dx << ", " << dy;
      }
    }
  }

  // Half of yellow over (0.2, 0.4, 0.6) is (0.6, 0.7, 0.3).
  const Rgba halfYellow = Blend({1, 1, 0, 0.5f}, clear_);
  EXPECT_TRUE(NearBytes(image.At(16, 96), ToBytes(halfYellow), 1)) << "alpha equal to the cutoff passes";
  EXPECT_TRUE(NearBytes(image.At(56, 96), ToBytes(clear_), 1)) << "alpha below the cutoff is discarded";
  EXPECT_TRUE(NearBytes(image.At(96, 96), ToBytes(halfYellow), 1)) << "cutoff -1 keeps everything";

  EXPECT_TRUE(NearBytes(image.At(16, 136), {90, 200, 30, 255}, 1, true)) << "full coverage";
  EXPECT_TRUE(NearBytes(image.At(56, 136), {90, 200, 30, 179}, 1, true)) << "coverage 0.7";
  EXPECT_TRUE(NearBytes(image.At(96, 136), ToBytes(clear_), 1, true)) << "no coverage: discarded";
}

// Checks a block of quads that stays on the GPU between frames: which runs of slots are uploaded,
// that untouched slots keep their picture, and that a draw sees contents staged after it was
// queued.
TEST_F(SceneRendererTest, QuadSlotsUploadChangedRunsAndKeepTheRest) {
  Open();
  auto slots = renderer_->AllocateQuadSlots(8);
  ASSERT_NE(slots, nullptr);
  auto slotQuad = [](int slot, std::array<uint8_t, 4> colour) {
    // Each slot has its own place, 20 pixels wide every 30, so a pixel tells which slot was drawn:
    // x 130 lies in slot 4.
    const float x = static_cast<float>(slot) * 30;
    return Quad(x, 0, x + 20, 20, colour);
  };
  const std::array<uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255},
      white{255, 255, 255, 255}, grey{90, 90, 90, 255};
  // Staged in the order 5, 3, 4, 3: slot 3 keeps what came last.
  EXPECT_TRUE(slots->Append(5, slotQuad(5, blue).data()));
  EXPECT_TRUE(slots->Append(3, slotQuad(3, red).data()));
  EXPECT_TRUE(slots->Append(4, slotQuad(4, white).data()));
  EXPECT_TRUE(slots->Append(3, slotQuad(3, green).data()));
  // Eight slots are numbered 0 to 7; slot 8 is refused and nothing is staged for it.
  EXPECT_FALSE(slots->Append(8, slotQuad(0, red).data()));
  Begin();
  const int32_t drawn[] = {3, 4, 5};
  renderer_->QueueQuadSlots(*slots, drawn, FlatStyle{}, PixelMatrix().data(), false);
  SceneImage image = Render();
  // The expected runs read as first staged quad in slot order, first slot, and length. Sorted, the
  // four quads are 3, 3, 4, 5. The repeated slot 3 starts a second run, which is copied later and
  // so leaves green in place of red.
  EXPECT_EQ(slots->LastRuns(), (std::vector<QuadUploadRun>{{0, 3, 1}, {1, 3, 3}}));
  // Rendering uses up what was staged, so the next frame uploads only what changes after it.
  EXPECT_EQ(slots->StagedCount(), 0u);
  EXPECT_TRUE(NearBytes(image.At(100, 10), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(130, 10), {255, 255, 255, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(160, 10), {0, 0, 255, 255}, 0));

  // The next frame rewrites slot 4 only; 3 and 5 keep their contents. Slot
  // contents staged after the draw was queued still reach this frame.
  Begin();
  renderer_->QueueQuadSlots(*slots, drawn, FlatStyle{}, PixelMatrix().data(), false);
  EXPECT_TRUE(slots->Append(4, slotQuad(4, grey).data()));
  image = Render();
  EXPECT_EQ(slots->LastRuns(), (std::vector<QuadUploadRun>{{0, 4, 1}}));
  EXPECT_TRUE(NearBytes(image.At(100, 10), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(130, 10), {90, 90, 90, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(160, 10), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(70, 10), ToBytes(clear_), 1)) << "slot 2 was not drawn";

  // Flat quads and slot indices in one frame share the transfer buffer,
  // which grows between the two uploads here (168 bytes, then 192).
  for (int slot : {0, 1, 2, 6, 7}) {
    // Slots 3, 4 and 5 are left out and must still show what earlier frames put there.
    EXPECT_TRUE(slots->Append(slot, slotQuad(slot, red).data()));
  }
  Begin();
  Flat(Quad(0, 100, 20, 120, {255, 0, 255, 255}), FlatStyle{});
  const int32_t all[] = {0, 1, 2, 3, 4, 5, 6, 7};
  renderer_->QueueQuadSlots(*slots, all, FlatStyle{}, PixelMatrix().data(), false);
  image = Render();
  EXPECT_TRUE(NearBytes(image.At(10, 110), {255, 0, 255, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(10, 10), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(100, 10), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(220, 10), {255, 0, 0, 255}, 0));
}

// ---- the recording seam ----

struct Recorded {
  // The events add up over frames, so a test that looks at one frame clears them first.
  std::vector<RenderEvent> events;
  size_t Count(RenderEvent::Kind kind) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [kind](const RenderEvent& e) { return e.kind == kind; }));
  }
  // Pairs of queue index and pass, in the order drawn. Flat draws count in the index too, so the
  // numbers follow the order of the queueing calls.
  std::vector<std::pair<size_t, int>> Draws() const {
    std::vector<std::pair<size_t, int>> draws;
    for (const RenderEvent& e : events) {
      if (e.kind == RenderEvent::Kind::Draw) {
        draws.emplace_back(e.item, e.pass);
      }
    }
    return draws;
  }
  std::vector<RenderEvent::Kind> Passes() const {
    std::vector<RenderEvent::Kind> kinds;
    for (const RenderEvent& e : events) {
      if (e.kind == RenderEvent::Kind::CopyPass || e.kind == RenderEvent::Kind::BeginRenderPass ||
          e.kind == RenderEvent::Kind::EndRenderPass) {
        kinds.push_back(e.kind);
      }
    }
    return kinds;
  }
};

TEST_F(SceneRendererTest, TranslucentPassesWaitForFlatDrawsOrTheEnd) {
  Open();
  Recorded recorded;
  // The recorder holds a reference to this local while the renderer lives on until TearDown, so no
  // frame may be rendered after the test body has ended.
  renderer_->SetRecorder([&recorded](const RenderEvent& e) { recorded.events.push_back(e); });
  auto [vb, ib] = MeshQuad(0, 0, 10, 10, {255, 255, 255, 255}, {0, 0, 1});
  // Mask 3 makes each model draw in both passes, opaque 0 and translucent 1.
  auto model = [&] { return std::make_unique<MeshSource>(vb, ib, PixelTransform(), PlainMaterial(), 3); };

  // A, B, flat F, D: A0 B0 A1 B1 F D0 D1.
  Begin();
  renderer_->QueueModelDraw(model());
  renderer_->QueueModelDraw(model());
  Flat(Quad(0, 0, 10, 10, {255, 255, 255, 255}), FlatStyle{});
  renderer_->QueueModelDraw(model());
  Render();
  using D = std::vector<std::pair<size_t, int>>;
  // Items 0 and 1 are the first models, 2 the flat quad, 3 the last model. The flat draw brings
  // out the waiting pass 1 of both models before it; the last model's pass 1 comes at the end of
  // the frame.
  EXPECT_EQ(recorded.Draws(), (D{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {3, 1}}));
  using K = RenderEvent::Kind;
  // The flat vertices are uploaded in a copy pass, which has to be closed before the render pass
  // begins. The second frame has models only, and its list below has no copy pass.
  EXPECT_EQ(recorded.Passes(), (std::vector<K>{K::CopyPass, K::BeginRenderPass, K::EndRenderPass}));

  // An immediate draw between two deferred ones: A0 A1 B0 B1 C0 C1.
  recorded.events.clear();
  Begin();
  renderer_->QueueModelDraw(model());
  renderer_->SetImmediateTranslucency(true);
  renderer_->QueueModelDraw(model());
  renderer_->SetImmediateTranslucency(false);
  renderer_->QueueModelDraw(model());
  Render();
  // The immediate draw must not overtake translucent work queued earlier, so item 0 finishes its
  // pass 1 before item 1 starts.
  EXPECT_EQ(recorded.Draws(), (D{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  EXPECT_EQ(recorded.Passes(), (std::vector<K>{K::BeginRenderPass, K::EndRenderPass}));
}

TEST_F(SceneRendererTest, StateIsBoundOncePerChange) {
  Open();
  Recorded recorded;
  renderer_->SetRecorder([&recorded](const RenderEvent& e) { recorded.events.push_back(e); });
  auto texture = renderer_->CreateTexture(1, 1, Pixels({{9, 9, 9, 255}}), false, true);
  auto other = renderer_->CreateTexture(1, 1, Pixels({{99, 9, 9, 255}}), false, true);
  Begin();
  FlatStyle same;
  same.texture = texture.get();
  // Two quads (8 vertices), then one: first indices 0 and 12.
  std::vector<FlatVertex> eight;
  // Two quads in one call become one draw of 12 indices, not two draws of 6.
  for (const auto& q : {Quad(0, 0, 5, 5, {1, 2, 3, 255}), Quad(5, 0, 9, 5, {1, 2, 3, 255})}) {
    eight.insert(eight.end(), q.begin(), q.end());
  }
  renderer_->QueueFlatDraw(eight, same, PixelMatrix().data(), false);
  Flat(Quad(10, 0, 15, 5, {1, 2, 3, 255}), same);
  FlatStyle secondSlot = same;
  secondSlot.texture1 = other.get();
  Flat(Quad(20, 0, 25, 5, {1, 2, 3, 255}), secondSlot);
  // A fresh style, so texture 1 is unset and must return to white while texture 0 changes.
  FlatStyle bothSlots;
  bothSlots.texture = other.get();
  Flat(Quad(30, 0, 35, 5, {1, 2, 3, 255}), bothSlots);
  FlatStyle dithered = bothSlots;
  dithered.dithered = true;
  Flat(Quad(40, 0, 45, 5, {1, 2, 3, 255}), dithered);
  Render();

  std::vector<std::pair<uint32_t, uint32_t>> draws;
  std::vector<std::pair<uint32_t, uint32_t>> samplers;
  for (const RenderEvent& e : recorded.events) {
    if (e.kind == RenderEvent::Kind::Draw) {
      draws.emplace_back(e.a, e.b);
    } else if (e.kind == RenderEvent::Kind::BindSamplers) {
      samplers.emplace_back(e.a, e.b);
    }
  }
  using P = std::vector<std::pair<uint32_t, uint32_t>>;
  // First index and index count of each draw. Four vertices take six indices, so the first draw
  // covers 0 to 11 and the next starts at 12: all flat quads of the frame share one index pattern.
  EXPECT_EQ(draws, (P{{0, 12}, {12, 6}, {18, 6}, {24, 6}, {30, 6}}));
  // All three slots first; then only slot 1; then slots 0 to 1 (texture 0
  // changed, texture 1 back to white); the dithered draw changes none.
  EXPECT_EQ(samplers, (P{{0, 3}, {1, 1}, {0, 2}}));
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::BindPipeline), 2u);  // blended, then dithered
  EXPECT_EQ(renderer_->PipelineCount(), 2u);
  // All five draws use the same matrix, so its push is not repeated.
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::PushVertexUniforms), 1u);
  // The material values name neither textures nor the dither (a shader
  // variant, so it changes the pipeline): one push serves all five draws.
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::PushFragmentUniforms), 1u);
  // Only values are pushed, and only those the variant reads: no poses, no shadows.
  for (const RenderEvent& e : recorded.events) {
    if (e.kind == RenderEvent::Kind::PushVertexUniforms) {
      EXPECT_EQ(e.a, 176u);
    } else if (e.kind == RenderEvent::Kind::PushFragmentUniforms) {
      EXPECT_EQ(e.a, 128u);
    }
  }
  // The draws differ in their index range alone, so the buffers, the storage binding and the
  // viewport stay bound from the first draw on.
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::BindVertexBuffer), 1u);
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::BindIndexBuffer), 1u);
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::BindStorage), 1u);
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::SetViewport), 1u);
}

TEST_F(SceneRendererTest, EmptyFramesClearAndPartialQuadsAreNotDrawn) {
  Open();
  Recorded recorded;
  renderer_->SetRecorder([&recorded](const RenderEvent& e) { recorded.events.push_back(e); });
  Begin({0.5f, 0.25f, 1.0f, 1.0f});
  SceneImage image = Render();
  EXPECT_TRUE(NearBytes(image.At(0, 0), ToBytes(clear_), 1, true));
  // The far corner as well as the first pixel, to show that the clear reaches the whole frame.
  EXPECT_TRUE(NearBytes(image.At(kSceneW - 1, kSceneH - 1), ToBytes(clear_), 1, true));

  recorded.events.clear();
  Begin({0.0f, 0.0f, 0.0f, 1.0f});
  const auto quad = Quad(0, 0, 50, 50, {255, 255, 255, 255});
  // Three vertices do not make a quad. The call has to end with no upload and no draw instead of a
  // partial quad.
  renderer_->QueueFlatDraw(std::span(quad).first(3), FlatStyle{}, PixelMatrix().data(), false);
  const int32_t none[] = {-1};
  auto slots = renderer_->AllocateQuadSlots(1);
  renderer_->QueueQuadSlots(*slots, none, FlatStyle{}, PixelMatrix().data(), false);  // refused slot
  image = Render();
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::CopyPass), 0u);
  EXPECT_EQ(recorded.Count(RenderEvent::Kind::Draw), 0u);
  // Exactly one of the two refused calls leaves an entry in the queue. Even with that entry no
  // copy pass is opened.
  EXPECT_EQ(renderer_->Queue().size(), 1u);
  EXPECT_TRUE(NearBytes(image.At(10, 10), {0, 0, 0, 255}, 0, true));
}

TEST_F(SceneRendererTest, DrawStateIsCapturedAndBeginSceneResetsTheFrameValues) {
  Open();
  Begin();
  // Set after Begin, because BeginScene would put these values back to their defaults.
  renderer_->SetViewport({10, 20, 30, 40, true});
  renderer_->SetMirrored(true);
  renderer_->SetHiddenNodeFlags(0x20);
  renderer_->SetDamageStages({1, 2, 3, 0, 0, 0, 0, 0});
  const std::array<float, 3> offset[1] = {{1, 2, 3}};
  renderer_->SetDisplacement(renderer_->UploadDisplacement(offset));
  renderer_->SetTimeMs(100);
  // The later time replaces the earlier one; it is not added to it.
  renderer_->SetTimeMs(250);
  Flat(Quad(0, 0, kSceneW, kSceneH, {255, 255, 255, 255}), FlatStyle{});  // the whole viewport
  // Changing the state after queueing must leave the queued draw alone; the checks on `captured`
  // below depend on that.
  renderer_->SetViewport({});
  renderer_->SetMirrored(false);
  const auto& captured = std::get<FlatDraw>(renderer_->Queue().back()).state;
  EXPECT_TRUE(captured.viewport.enabled);
  EXPECT_EQ(captured.viewport.width, 30);
  EXPECT_TRUE(captured.mirrored);
  EXPECT_EQ(captured.hiddenNodeMask, 0x20u);
  EXPECT_NE(captured.displacement, nullptr);
  EXPECT_EQ(renderer_->TimeMs(), 250u);

  // The draw's viewport limits it.
  SceneImage image = Render();
  // The viewport spans x 10 to 40 and y 20 to 60, and the full-frame quad is squeezed into it.
  // (12, 22) is just inside the corner and (45, 65) outside on both axes.
  EXPECT_TRUE(NearBytes(image.At(12, 22), {255, 255, 255, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(45, 65), ToBytes(clear_), 1)) << "outside the viewport";

  // So does the frame's clip, which BeginScene lifts: a clip set for one
  // frame (the menus' picture) does not cut the next (a wide race).
  Begin();
  // The clip cuts at x 20, so of the two pixels at y 22 the one at x 12 is kept and the one at x
  // 25 is not.
  renderer_->SetClip({0, 0, 20, 30, true});
  Flat(Quad(0, 0, kSceneW, kSceneH, {255, 255, 255, 255}), FlatStyle{});
  image = Render();
  EXPECT_TRUE(NearBytes(image.At(12, 22), {255, 255, 255, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(25, 22), ToBytes(clear_), 1)) << "outside the clip";
  Begin();
  EXPECT_FALSE(renderer_->CurrentState().clip.enabled);
  Flat(Quad(0, 0, kSceneW, kSceneH, {255, 255, 255, 255}), FlatStyle{});
  image = Render();
  // (25, 35) lies outside the old clip on both axes, so any remnant of it would show.
  EXPECT_TRUE(NearBytes(image.At(25, 35), {255, 255, 255, 255}, 0)) << "the next frame is whole";

  // Every value is moved away from its default first; otherwise the checks after Begin would hold
  // without any reset.
  renderer_->SetViewport({1, 1, 1, 1, true});
  renderer_->SetFog({1, 1, 1, 9, true});
  renderer_->SetAdditiveDraw(true);
  renderer_->SetImmediateTranslucency(true);
  renderer_->SetMirrored(true);
  Begin();
  const CapturedDrawState& now = renderer_->CurrentState();
  EXPECT_FALSE(now.viewport.enabled);
  EXPECT_FALSE(now.fog.enabled);
  EXPECT_FALSE(now.additiveDraw);
  EXPECT_FALSE(now.immediateTranslucency);
  EXPECT_FALSE(now.mirrored);
  EXPECT_EQ(now.hiddenNodeMask, 0u);
  EXPECT_EQ(renderer_->TimeMs(), 0u);
  EXPECT_TRUE(renderer_->Queue().empty());
  // Damage stages and the displacement are their users' to clear.
  EXPECT_EQ(now.damageStages[2], 3);
  EXPECT_NE(now.displacement, nullptr);
  renderer_->SetDisplacement(nullptr);
}

TEST_F(SceneRendererTest, RenderTargetsFollowTheFrameSize) {
  Open(1, 4);
  // Four samples were asked for in Open and four are expected, so the multisampled colour target
  // must exist as well.
  EXPECT_EQ(renderer_->SampleCount(), 4);  // lavapipe offers 4 but not 8
  ASSERT_NE(renderer_->MsaaTexture(), nullptr);
  EXPECT_EQ(renderer_->DepthFormat(), SDL_GPU_TEXTUREFORMAT_D32_FLOAT);
  SDL_GPUTexture* depth = renderer_->DepthTexture();
  ASSERT_NE(depth, nullptr);

  // A smaller target re-creates both targets once; the same size again keeps them.
  SDL_GPUTextureCreateInfo info{};
  info.type = SDL_GPU_TEXTURETYPE_2D;
  info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
  info.usage = SDL_GPU_TEXTUREUSAGE_COLOR_TARGET | SDL_GPU_TEXTUREUSAGE_SAMPLER;
  info.width = 160;
  info.height = 120;
  info.layer_count_or_depth = 1;
  info.num_levels = 1;
  // Made through GpuWindow, so it counts in the allocation table and has to be released at the end
  // of the test for the balance to hold.
  SDL_GPUTexture* small = GpuWindow::CreateGpuTexture(window_->device(), info);
  ASSERT_NE(small, nullptr);
  Begin();
  // The matrix is built for 160 x 120; the one that Flat uses would place the quad at half its
  // size in this target.
  renderer_->QueueFlatDraw(Quad(0, 0, 80, 60, {10, 200, 30, 255}), FlatStyle{}, PixelMatrix(160, 120).data(), true);
  SceneImage image = Render(small, 160, 120);
  SDL_GPUTexture* resized = renderer_->DepthTexture();
  EXPECT_NE(resized, depth);
  EXPECT_TRUE(NearBytes(image.At(40, 30), {10, 200, 30, 255}, 0)) << "multisampled and resolved";
  EXPECT_TRUE(NearBytes(image.At(120, 90), ToBytes(clear_), 1));
  // The queue survives a render, so the same scene can be drawn again without Begin. This time the
  // depth target must be the same object.
  Render(small, 160, 120);
  EXPECT_EQ(renderer_->DepthTexture(), resized);
  GpuWindow::ReleaseGpuTexture(window_->device(), small);
}

// A frame size inside the options' ranges whose multisampled targets are
// above what the renderer asks of the device (4 samples of 8192 x 8200 are
// just above 1 GiB of depth; the software device refuses 16384 x 16384 with
// 4 samples, and SDL's error path for that refusal frees twice): the
// renderer takes fewer samples and says so, and the frame is drawn.
TEST_F(SceneRendererTest, TargetsTooLargeForTheDeviceFallBackToFewerSamples) {
  VideoOptions options;
  // 8192 * 8200 pixels with 4 samples of 4 bytes are 1,074,790,400 bytes, about 1 MiB above 1 GiB.
  // A height of 8192 would land exactly on 1 GiB.
  options.width = 8192;
  options.height = 8200;
  options.fixedFrameSize = true;
  options.gpuDriver = "vulkan";
  options.antialias = 4;
  window_ = GpuWindow::Create("scene test", options);
  ASSERT_NE(window_, nullptr);
  ASSERT_EQ(window_->frameWidth(), 8192u);
  // Set by hand because this test goes past Open, which insists on a 320 x 240 frame. TearDown
  // compares with this number.
  windowAllocations_ = window_->allocationCount();
  // The capture must exist before Create, since the messages are written while the renderer
  // chooses its targets.
  test::LogCapture log;
  renderer_ = SceneRenderer::Create(*window_, false);
  ASSERT_NE(renderer_, nullptr);
  EXPECT_EQ(renderer_->SampleCount(), 1);
  EXPECT_EQ(renderer_->MsaaTexture(), nullptr);
  EXPECT_NE(renderer_->DepthTexture(), nullptr);
  EXPECT_EQ(log.Count("Render targets of 8192x8200 with 4 samples per pixel are too large for the device; using 1."),
            1u);
  EXPECT_EQ(log.Count("Using 4 samples per pixel."), 0u);
  Begin();
  renderer_->QueueFlatDraw(Quad(0, 0, 80, 60, {10, 200, 30, 255}), FlatStyle{}, PixelMatrix(8192, 8200).data(), true);
  // Drawn and presented without reading back; Render would need a download buffer of about 269 MB
  // for this frame.
  EXPECT_TRUE(renderer_->RenderAndPresent(std::nullopt, nullptr));
}

// Checks that the index pattern counts as filled only once its upload has worked: a failed frame
// in between must not leave a grown but empty index buffer in use.
TEST_F(SceneRendererTest, FlatIndexPatternIsRefilledAfterAFailedUpload) {
  Open();
  const std::array<uint8_t, 4> red{250, 30, 20, 255};
  auto queueQuads = [&](int count) {
    std::vector<FlatVertex> vertices;
    for (int q = 0; q < count; ++q) {
      // A step of 12 pixels lets 20 quads end at x 238, inside the frame.
      const auto quad = Quad(static_cast<float>(q) * 12, 0, static_cast<float>(q) * 12 + 10, 10, red);
      vertices.insert(vertices.end(), quad.begin(), quad.end());
    }
    renderer_->QueueFlatDraw(vertices, FlatStyle{}, PixelMatrix().data(), false);
  };
  Begin();
  // One quad first, so that the buffers exist at a small size and have to grow for the 20 that
  // follow.
  queueQuads(1);
  EXPECT_TRUE(NearBytes(Render().At(5, 5), ToBytes(FromBytes(red)), 1));

  // The vertex and index buffers grow for 20 quads, but the transfer buffer
  // may not: the frame draws no flat quads.
  renderer_->SetTransferBufferLimit(256);
  Begin();
  queueQuads(20);
  EXPECT_TRUE(NearBytes(Render().At(5, 5), ToBytes(clear_), 1));

  // The next frame fills the grown index buffer after all.
  renderer_->SetTransferBufferLimit(UINT32_MAX);
  Begin();
  queueQuads(20);
  const SceneImage image = Render();
  // Quad 0 was covered by the first small index buffer. The others reach into the part that exists
  // only since it grew.
  for (uint32_t q : {0u, 1u, 10u, 19u}) {
    EXPECT_TRUE(NearBytes(image.At(q * 12 + 5, 5), ToBytes(FromBytes(red)), 1)) << "quad " << q;
  }
}

TEST_F(SceneRendererTest, DitheredFlatDrawsWriteDepthAndBlendedOnesDoNot) {
  Open();
  Begin();
  FlatStyle blended;
  FlatStyle dithered;
  dithered.dithered = true;
  // PixelMatrix passes the depth through, so 0.2 is nearer than 0.8.
  auto at = [](float x, float depth, std::array<uint8_t, 4> colour) {
    auto q = Quad(x, 0, x + 20, 20, colour);
    for (auto& v : q) v.depth = depth;
    return q;
  };
  // NearBytes quads first, then far ones over them with the depth test on.
  Flat(at(0, 0.2f, {255, 0, 0, 255}), blended, true);
  Flat(at(40, 0.2f, {255, 0, 0, 255}), dithered, true);
  // The same green quad is drawn over both red ones. It covers the left one, which left no depth
  // behind, and is rejected over the right one.
  Flat(at(0, 0.8f, {0, 255, 0, 255}), blended, true);
  Flat(at(40, 0.8f, {0, 255, 0, 255}), blended, true);
  const SceneImage image = Render();
  EXPECT_TRUE(NearBytes(image.At(10, 10), {0, 255, 0, 255}, 0)) << "a blended draw leaves depth alone";
  EXPECT_TRUE(NearBytes(image.At(50, 10), {255, 0, 0, 255}, 0)) << "a dithered draw writes depth";
}

TEST_F(SceneRendererTest, FlatOnlyRendererHasNoDepthAndDrawsOverLoadedPictures) {
  // Four samples are asked for, but a flat-only renderer is expected to stay at one and to create
  // no depth target.
  Open(1, 4, true);
  EXPECT_TRUE(renderer_->FlatOnly());
  EXPECT_EQ(renderer_->DepthTexture(), nullptr);
  EXPECT_EQ(renderer_->SampleCount(), 1);
  Begin();
  Flat(Quad(0, 0, 20, 20, {0, 0, 255, 128}), FlatStyle{});
  SceneImage image = Render();
  // Kept in a variable because the next Begin changes clear_. It is needed again to show that the
  // second frame preserved the first.
  const auto first = ToBytes(Blend({0, 0, 1, 128 / 255.0f}, clear_));
  EXPECT_TRUE(NearBytes(image.At(10, 10), first, 1));
  // As an overlay: the picture already in the target is loaded and kept.
  Begin({1, 0, 0, 1});
  Flat(Quad(40, 0, 60, 20, {0, 255, 0, 255}), FlatStyle{});
  // With the load operation the red clear colour must not appear. That is why the last check
  // spells out the first frame's colour instead of using clear_.
  image = Render(nullptr, kSceneW, kSceneH, SDL_GPU_LOADOP_LOAD);
  EXPECT_TRUE(NearBytes(image.At(10, 10), first, 1));
  EXPECT_TRUE(NearBytes(image.At(50, 10), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(NearBytes(image.At(100, 10), ToBytes(Rgba{0.2f, 0.4f, 0.6f, 1.0f}), 1));
}

TEST_F(SceneRendererTest, PresentsWithAScreenshot) {
  Open();
  test::TempDir dir("scene-renderer");
  Begin({0, 0, 0, 1});
  // Covers the left half only, so a screenshot that is mirrored or shifted sideways would fail one
  // of the two pixel checks.
  Flat(Quad(0, 0, 160, 240, {255, 128, 0, 255}), FlatStyle{});
  const auto path = dir / "frame.png";
  ASSERT_TRUE(renderer_->RenderAndPresent(path, nullptr));
  SDL_Surface* loaded = LoadPngFile(path);
  ASSERT_NE(loaded, nullptr);
  // Converting to RGBA32 fixes the byte order as red, green, blue, alpha, whatever format the PNG
  // was loaded in.
  SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(loaded);
  ASSERT_EQ(rgba->w, static_cast<int>(kSceneW));
  auto pixel = [rgba](int x, int y) {
    // Rows are stepped by the surface's pitch, in bytes, as it may be larger than width times
    // four.
    const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch + x * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_TRUE(NearBytes(pixel(40, 100), {255, 128, 0, 255}, 0));
  EXPECT_TRUE(NearBytes(pixel(280, 100), {0, 0, 0, 255}, 0));
  SDL_DestroySurface(rgba);
}

TEST_F(SceneRendererTest, UploadsAreCountedAndReleased) {
  Open();
  const size_t count = window_->allocationCount();
  const uint64_t bytes = window_->allocatedBytes();

  std::vector<std::byte> pixels(8 * 4 * 4, std::byte{200});
  auto texture = renderer_->CreateTexture(8, 4, pixels, true, true);
  ASSERT_NE(texture, nullptr);
  // One object more, the texture alone; the transfer buffer used to fill it no longer counts.
  EXPECT_EQ(window_->allocationCount(), count + 1);
  EXPECT_EQ(window_->allocatedBytes(), bytes + 8 * 4 * 4);
  // A short span changes nothing; a whole one is sent (its transfer buffer kept).
  EXPECT_FALSE(texture->Upload(std::span(pixels).first(pixels.size() - 1)));
  EXPECT_EQ(window_->allocationCount(), count + 1);
  std::fill(pixels.begin(), pixels.end(), std::byte{40});
  EXPECT_TRUE(texture->Upload(pixels));
  EXPECT_TRUE(texture->Upload(pixels));
  // Two uploads add just one object: the second reuses the transfer buffer that the first created.
  EXPECT_EQ(window_->allocationCount(), count + 2);
  Begin();
  FlatStyle style;
  style.texture = texture.get();
  Flat(Quad(0, 0, 8, 4, {255, 255, 255, 255}), style);
  EXPECT_TRUE(NearBytes(Render().At(2, 2), ToBytes(Blend({40 / 255.0f, 40 / 255.0f, 40 / 255.0f, 40 / 255.0f}, clear_)), 1))
      << "rewritten texture, blended over the clear";
  texture.reset();

  // A new baseline, taken once the texture has gone, for the quad slots.
  const size_t beforeSlots = window_->allocationCount();
  const uint64_t bytesBeforeSlots = window_->allocatedBytes();
  auto slots = renderer_->AllocateQuadSlots(16);
  EXPECT_EQ(window_->allocationCount(), beforeSlots + 1);
  // 144 bytes per slot are four vertices of 36 bytes each.
  EXPECT_EQ(window_->allocatedBytes(), bytesBeforeSlots + 16 * 144);
  slots.reset();
  EXPECT_EQ(window_->allocatedBytes(), bytesBeforeSlots);

  const std::array<float, 3> offsets[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto displacement = renderer_->UploadDisplacement(offsets);
  ASSERT_NE(displacement, nullptr);
  renderer_->SetDisplacement(displacement);
  Begin();
  // The queued draw now holds a reference of its own, besides the local pointer and the renderer's
  // current state.
  Flat(Quad(0, 0, 4, 4, {255, 255, 255, 255}), FlatStyle{});  // captures the displacement
  // With these two references dropped, the queue alone keeps the buffer alive. The next Begin
  // empties the queue and lets it go; the count at the end of the test would show it otherwise.
  displacement.reset();
  renderer_->SetDisplacement(nullptr);
  EXPECT_FALSE(renderer_->Queue().empty());
  Begin();  // the last reference goes with the queue

  // 256 x 64 with mip levels: 8 blits; nothing staged submits nothing.
  UploadBatch batch(window_->device());
  std::vector<std::byte> big(256 * 64 * 4, std::byte{7});
  SDL_GPUTexture* mipmapped = batch.AddTexture(256, 64, big, true);
  ASSERT_NE(mipmapped, nullptr);
  // The larger side decides: 256, 128, 64, 32, 16, 8, 4, 2, 1 are nine levels, and each level
  // after the first takes one blit.
  EXPECT_EQ(batch.PendingMipBlits(), 8u);
  // 2 x 2 texels need 16 bytes, so 15 are refused. The refusal does not spoil the batch, which
  // still submits the texture added before.
  EXPECT_EQ(batch.AddTexture(2, 2, std::span(big).first(15), false), nullptr);
  EXPECT_TRUE(batch.Submit());
  GpuWindow::ReleaseGpuTexture(window_->device(), mipmapped);
  UploadBatch empty(window_->device());
  EXPECT_TRUE(empty.Submit());

  // With the renderer's own frame buffers, everything made here is gone again.
  renderer_.reset();
  EXPECT_EQ(window_->allocationCount(), windowAllocations_);
}

}  // namespace
}  // namespace brackwind
