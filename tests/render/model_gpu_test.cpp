// Render documents and scene models on the test machine's GPU (lavapipe
// under Xvfb, validation layer on): the fixture uploads, paint colours,
// palette variants and damage stages produce exactly the texels they
// should (read back from the textures), painted sets are shared, upload
// failures are logged, and the window's memory table balances.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/scene_model.h"
#include "render/scene_renderer.h"
#include "support/gltf_fixture.h"
#include "support/gpu_validation.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

constexpr uint32_t kW = 64;
constexpr uint32_t kH = 64;

std::vector<std::string>* gLog = nullptr;
void SDLCALL CollectLog(void*, int, SDL_LogPriority, const char* message) {
  if (gLog != nullptr) gLog->push_back(message);
}

class ModelGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::GpuValidationLog::Start();
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    test::GpuValidationLog::TakeNewMessages();
    SDL_GetLogOutputFunction(&previousLog_, &previousData_);
    gLog = &log_;
    SDL_SetLogOutputFunction(CollectLog, nullptr);
  }
  void TearDown() override {
    SDL_SetLogOutputFunction(previousLog_, previousData_);
    gLog = nullptr;
    models_.clear();
    renderer_.reset();
    if (window_ != nullptr) {
      EXPECT_EQ(window_->allocationCount(), windowAllocations_) << "documents left GPU objects behind";
    }
    window_.reset();
    for (const std::string& message : test::GpuValidationLog::TakeNewMessages()) {
      ADD_FAILURE() << "GPU validation: " << message;
    }
  }

  void Open(int32_t textureFilter = 0) {
    VideoOptions options;
    options.width = static_cast<int32_t>(kW);
    options.height = static_cast<int32_t>(kH);
    options.fixedFrameSize = true;
    options.gpuDebug = true;
    options.gpuDriver = "vulkan";
    options.textureFilter = textureFilter;
    window_ = GpuWindow::Create("model test", options);
    ASSERT_NE(window_, nullptr);
    windowAllocations_ = window_->allocationCount();
    renderer_ = SceneRenderer::Create(*window_, false);
    ASSERT_NE(renderer_, nullptr);
  }

  // The RGBA bytes of a w x h texture.
  std::vector<uint8_t> ReadTexture(SDL_GPUTexture* texture, uint32_t w, uint32_t h) {
    SDL_GPUDevice* device = window_->device();
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    info.size = w * h * 4;
    SDL_GPUTransferBuffer* buffer = GpuWindow::CreateTransferBuffer(device, info);
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
    SDL_GPUTextureRegion region{};
    region.texture = texture;
    region.w = w;
    region.h = h;
    region.d = 1;
    SDL_GPUTextureTransferInfo to{};
    to.transfer_buffer = buffer;
    SDL_DownloadFromGPUTexture(copy, &region, &to);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    std::memcpy(out.data(), SDL_MapGPUTransferBuffer(device, buffer, false), out.size());
    SDL_UnmapGPUTransferBuffer(device, buffer);
    GpuWindow::ReleaseTransferBuffer(device, buffer);
    return out;
  }

  static std::array<uint8_t, 4> Texel(const std::vector<uint8_t>& rgba, size_t pixel) {
    return {rgba[pixel * 4], rgba[pixel * 4 + 1], rgba[pixel * 4 + 2], rgba[pixel * 4 + 3]};
  }

  bool Logged(std::string_view text) const {
    for (const auto& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::unique_ptr<GpuWindow> window_;
  std::unique_ptr<SceneRenderer> renderer_;
  std::vector<std::unique_ptr<SceneModel>> models_;
  size_t windowAllocations_ = 0;
  std::vector<std::string> log_;
  SDL_LogOutputFunction previousLog_ = nullptr;
  void* previousData_ = nullptr;
};

using Rgba8 = std::array<uint8_t, 4>;

TEST_F(ModelGpuTest, PaintVariantsAndDamageStages) {
  Open();
  test::TempDir dir("model-gpu");
  const auto fixture = test::MakeGltfFixture();
  const auto path = fixture.WriteGlb(dir.path(), "car");

  CarDamageMasks masks;
  for (size_t k = 0; k < 3; ++k) masks.masks[k].assign(kDamageMaskBytes, static_cast<uint8_t>(60 * (k + 1)));
  ModelOptions options;
  options.paintColor = std::array<uint8_t, 3>{255, 128, 7};
  options.paletteVariantCount = 3;
  options.recolorVariant = [](SDL_Palette* palette, int32_t material, int32_t variant) {
    EXPECT_EQ(material, test::fixture::kPaintMaterial);
    if (variant == 2) return false;  // ends the series: two variants
    const SDL_Color colour{static_cast<uint8_t>(100 * (variant + 1)), 0, 0, 255};
    return SDL_SetPaletteColors(palette, &colour, 3, 1);
  };
  std::vector<int32_t> asked;
  options.damage = [&asked](int32_t set) -> std::optional<ImageDamage> {
    asked.push_back(set);
    return ImageDamage{2, 0, 0, 0, 0};
  };
  options.damageMasks = &masks;

  auto document = UploadModel(*renderer_, path, options);
  ASSERT_TRUE(document);
  EXPECT_EQ(asked, (std::vector<int32_t>{test::fixture::kPaintDamageSet}));
  ASSERT_EQ(document->meshes.size(), 2u);
  EXPECT_NE(document->meshes[0].targetBuffer, nullptr);
  EXPECT_EQ(document->meshes[0].primitives[0].vertexBuffer != nullptr, true);
  EXPECT_EQ(document->buffers.size(), 5u);  // two vertex, one morph, two index buffers
  EXPECT_EQ(document->samplers.size(), 1u);
  EXPECT_TRUE(document->n64Filtering);
  EXPECT_EQ(document->paintSources.size(), 1u);
  EXPECT_TRUE(document->paintSources.contains(1));
  EXPECT_TRUE(document->baseImages.textures.contains(0));
  EXPECT_FALSE(document->baseImages.textures.contains(1));
  EXPECT_TRUE(document->json.contains("nodes"));
  EXPECT_FALSE(document->json.contains("meshes"));

  models_.push_back(InstantiateModel(document, options));
  models_.push_back(InstantiateModel(document, options));
  ModelOptions plain;
  models_.push_back(InstantiateModel(document, plain));
  for (const auto& model : models_) ASSERT_TRUE(model);
  EXPECT_EQ(models_[0]->paint, models_[1]->paint);  // one painted set a colour
  EXPECT_NE(models_[0]->paint, models_[2]->paint);
  EXPECT_EQ(document->paintedImages.size(), 2u);

  const auto& painted = models_[0]->images.at(1);
  ASSERT_NE(painted.texture, nullptr);
  const auto pixels = ReadTexture(painted.texture, 4, 4);
  // Index 0 takes the paint colour at five bits a channel, index 1 its
  // darker shade, both with the alpha of the material entry (160).
  EXPECT_EQ(Texel(pixels, 0), (Rgba8{255, 131, 0, 160}));
  EXPECT_EQ(Texel(pixels, 2), (Rgba8{123, 65, 0, 160}));
  EXPECT_EQ(Texel(pixels, 8), (Rgba8{200, 200, 200, 160}));
  EXPECT_EQ(Texel(pixels, 10), (Rgba8{0, 0, 255, 255}));

  const auto unpainted = ReadTexture(models_[2]->images.at(1).texture, 4, 4);
  EXPECT_EQ(Texel(unpainted, 0), (Rgba8{10, 20, 30, 255}));

  ASSERT_NE(painted.variants, nullptr);
  ASSERT_EQ(painted.variants->size(), 2u);
  const auto variant1 = ReadTexture(painted.variants->at(1), 4, 4);
  EXPECT_EQ(Texel(variant1, 10), (Rgba8{200, 0, 0, 255}));
  EXPECT_EQ(Texel(variant1, 0), (Rgba8{255, 131, 0, 160}));  // variants of the painted image
  EXPECT_EQ(models_[2]->images.at(1).variants, nullptr);      // no variants asked for

  ASSERT_NE(painted.damaged, nullptr);
  EXPECT_EQ(painted.damaged->region, 2);
  ASSERT_EQ(painted.damaged->stages.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const auto stage = ReadTexture(painted.damaged->stages[k], 4, 4);
    const auto m = static_cast<uint32_t>(60 * (k + 1));
    EXPECT_EQ(Texel(stage, 8), (Rgba8{static_cast<uint8_t>(200 * m / 255), static_cast<uint8_t>(200 * m / 255),
                                      static_cast<uint8_t>(200 * m / 255), 160}));
  }
  // The true-colour image is neither painted nor damaged.
  EXPECT_EQ(models_[0]->images.at(0).damaged, nullptr);
  const auto base = ReadTexture(models_[0]->images.at(0).texture, 2, 2);
  EXPECT_EQ(Texel(base, 1), (Rgba8{0, 255, 0, 255}));
  document.reset();
}

TEST_F(ModelGpuTest, UploadFailuresAreLogged) {
  Open();
  test::TempDir dir("model-gpu");
  auto fixture = test::MakeGltfFixture();
  EXPECT_FALSE(UploadModel(*renderer_, dir / "missing.glb", {}));
  EXPECT_TRUE(Logged("missing.glb cannot be read."));

  // The paint image file holds no PNG.
  const auto path = fixture.WriteGltf(dir.path(), "broken");
  test::WriteFile(dir / "broken-paint.png", "not a png");
  EXPECT_FALSE(UploadModel(*renderer_, path, {}));
  EXPECT_TRUE(Logged("Cannot read image 1 in " + path.string() + ": "));

  // An override with another number of images is ignored with a warning.
  auto shorter = fixture;
  shorter.json["images"].erase(1);
  shorter.json["textures"][0]["source"] = 0;
  const auto other = shorter.WriteGltf(dir.path() / "other", "override");
  const auto good = fixture.WriteGltf(dir.path(), "good");
  ModelOptions options;
  options.imageOverride = other;
  auto document = UploadModel(*renderer_, good, options);
  EXPECT_TRUE(document);
  EXPECT_TRUE(Logged("Image override " + other.string() + " does not match " + good.string() + "."));

  // A damaged accessor fails the upload with a message.
  fixture.json["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = 40;
  const auto damaged = fixture.WriteGlb(dir.path(), "damaged");
  EXPECT_FALSE(UploadModel(*renderer_, damaged, {}));
  EXPECT_TRUE(Logged(damaged.string() + " is not a usable model."));

  // No drawable node: null with the message, or null alone when quiet.
  ModelOptions filter;
  filter.nodeFilter = [](const std::string&) { return false; };
  log_.clear();
  EXPECT_FALSE(InstantiateModel(document, filter));
  EXPECT_TRUE(Logged("Missing drawable geometry in " + good.string() + "."));
  log_.clear();
  filter.quiet = true;
  EXPECT_FALSE(InstantiateModel(document, filter));
  EXPECT_TRUE(log_.empty());
}

TEST_F(ModelGpuTest, LoadImageAndModel) {
  Open(1);
  test::TempDir dir("model-gpu");
  const auto fixture = test::MakeGltfFixture();
  test::WriteFile(dir / "paint.png", {reinterpret_cast<const char*>(fixture.paintPng.data()), fixture.paintPng.size()});
  auto texture = LoadImage(*renderer_, dir / "paint.png", true, false);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->Width(), 4);
  EXPECT_EQ(Texel(ReadTexture(texture->Texture(), 4, 4), 8), (Rgba8{200, 200, 200, 160}));
  texture.reset();
  EXPECT_FALSE(LoadImage(*renderer_, dir / "none.png", true, false));
  EXPECT_TRUE(Logged("Cannot read " + (dir / "none.png").string() + "."));

  auto model = LoadModel(*renderer_, fixture.WriteGltf(dir.path(), "car"), {});
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->document->n64Filtering);
  EXPECT_EQ(model->nodes.size(), 3u);
  models_.push_back(std::move(model));
}

}  // namespace
}  // namespace brackwind
