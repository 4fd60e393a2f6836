// Render documents and scene models on the test machine's GPU (lavapipe
// under Xvfb, validation layer on): the fixture uploads, paint colours,
// palette variants and damage stages produce exactly the texels they
// should (read back from the textures), painted sets are shared, upload
// failures are logged, and the window's memory table balances.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "model/car_model.h"
#include "model/model_files.h"
#include "render/model_draw.h"
#include "render/scene_model.h"
#include "render/scene_renderer.h"
#include "sdl/refused_files.h"
#include "support/console_model_files.h"
#include "support/gltf_fixture.h"
#include "support/gpu_test.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

constexpr uint32_t kModelW = 64;
constexpr uint32_t kModelH = 64;

std::vector<std::string>* gLog = nullptr;
void SDLCALL CollectLog(void*, int, SDL_LogPriority, const char* message) {
  if (gLog != nullptr) gLog->push_back(message);
}

class ModelGpuTest : public test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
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
    GpuTest::TearDown();
  }

  void Open(int32_t textureFilter = 0) {
    VideoOptions options = test::GpuTestOptions(static_cast<int32_t>(kModelW), static_cast<int32_t>(kModelH));
    options.textureFilter = textureFilter;
    window_ = OpenGpuWindow("model test", options);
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

  // Renders the queue into the frame texture and reads it back.
  std::vector<uint8_t> RenderFrame() {
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window_->device());
    renderer_->RenderFrame(commands, window_->frameTexture(), kModelW, kModelH, SDL_GPU_LOADOP_CLEAR);
    EXPECT_TRUE(SDL_SubmitGPUCommandBuffer(commands));
    return ReadTexture(window_->frameTexture(), kModelW, kModelH);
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

  auto document = UploadModel(*renderer_, test::EntryAt(path), options);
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

// Painted textures are shared by content between documents and colours:
// two documents of one file in one colour name the same textures, another
// colour gets its own, and a texture outlives the document that made it
// while another still uses it (TearDown checks that nothing is left).
TEST_F(ModelGpuTest, PaintedTexturesAreSharedByContent) {
  Open();
  test::TempDir dir("model-gpu-shared");
  const auto fixture = test::MakeGltfFixture();
  const auto path = fixture.WriteGlb(dir.path(), "car");
  CarDamageMasks masks;
  for (size_t k = 0; k < 3; ++k) masks.masks[k].assign(kDamageMaskBytes, static_cast<uint8_t>(60 * (k + 1)));
  ModelOptions options;
  options.paintColor = std::array<uint8_t, 3>{255, 128, 7};
  options.paletteVariantCount = 2;
  options.recolorVariant = [](SDL_Palette* palette, int32_t, int32_t variant) {
    const SDL_Color colour{static_cast<uint8_t>(100 * (variant + 1)), 0, 0, 255};
    return SDL_SetPaletteColors(palette, &colour, 3, 1);
  };
  options.damage = [](int32_t) -> std::optional<ImageDamage> { return ImageDamage{2, 0, 0, 0, 0}; };
  options.damageMasks = &masks;

  auto first = UploadModel(*renderer_, test::EntryAt(path), options);
  auto second = UploadModel(*renderer_, test::EntryAt(path), options);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->paintTextures, second->paintTextures);
  auto a = InstantiateModel(first, options);
  const size_t allocationsBefore = window_->allocationsMade();
  auto b = InstantiateModel(second, options);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(window_->allocationsMade(), allocationsBefore) << "the same pixels were made again";
  const ResolvedImage& imageA = a->images.at(1);
  const ResolvedImage& imageB = b->images.at(1);
  EXPECT_EQ(imageA.texture, imageB.texture);
  ASSERT_TRUE(imageA.variants && imageB.variants && imageA.damaged && imageB.damaged);
  EXPECT_EQ(*imageA.variants, *imageB.variants);
  EXPECT_EQ(imageA.damaged->stages, imageB.damaged->stages);
  // The variants and stages differ from each other: nothing is shared by
  // mistake within a set.
  EXPECT_NE(imageA.variants->at(0), imageA.variants->at(1));
  EXPECT_NE(imageA.damaged->stages[0], imageA.damaged->stages[1]);

  ModelOptions other = options;
  other.paintColor = std::array<uint8_t, 3>{0, 255, 0};
  auto c = InstantiateModel(second, other);
  ASSERT_TRUE(c);
  EXPECT_NE(c->images.at(1).texture, imageB.texture);
  EXPECT_EQ(Texel(ReadTexture(c->images.at(1).texture, 4, 4), 0), (Rgba8{0, 255, 0, 160}));

  // The first document goes: the second's textures stay, with their texels.
  SDL_GPUTexture* shared = imageB.texture;
  a.reset();
  first.reset();
  EXPECT_EQ(Texel(ReadTexture(shared, 4, 4), 0), (Rgba8{255, 131, 0, 160}));
  EXPECT_EQ(Texel(ReadTexture(imageB.variants->at(1), 4, 4), 10), (Rgba8{200, 0, 0, 255}));
}

TEST_F(ModelGpuTest, UploadFailuresAreLogged) {
  Open();
  test::TempDir dir("model-gpu");
  auto fixture = test::MakeGltfFixture();
  EXPECT_FALSE(UploadModel(*renderer_, test::EntryAt(dir / "missing.glb"), {}));
  EXPECT_TRUE(Logged("missing.glb cannot be read."));

  // The paint image file holds no PNG.
  const auto path = fixture.WriteGltf(dir.path(), "broken");
  test::WriteFile(dir / "broken-paint.png", "not a png");
  EXPECT_FALSE(UploadModel(*renderer_, test::EntryAt(path), {}));
  EXPECT_TRUE(Logged("Cannot read image 1 in " + path.string() + ": "));

  // A paint material or damage set past 32 bits is refused, not clamped
  // into another index, and the file is noted as refused.
  for (const auto& [key, number] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"material", 2147483648ll}, {"set", 18446744073709551615ull}}) {
    SCOPED_TRACE(key);
    auto wide = fixture;
    wide.json["images"][1]["extras"]["brackwindPaint"][key] = number;
    const auto widePath = wide.WriteGltf(dir.path(), "wide-" + key);
    (void)TakeRefusedFiles();
    EXPECT_FALSE(UploadModel(*renderer_, test::EntryAt(widePath), {}));
    EXPECT_TRUE(Logged("Cannot read image 1 in " + widePath.string() + ": its paint " +
                       (key == "set" ? "damage set" : "material") + " is past 32 bits."));
    EXPECT_EQ(RefusalReason(widePath),
              std::string("the paint ") + (key == "set" ? "damage set" : "material") + " of image 1 is past 32 bits");
    EXPECT_EQ(TakeRefusedFiles(), std::vector<std::filesystem::path>{widePath});
  }
  // The same material in an image override (a car's paint): the paint's
  // file is refused and named, not the model it paints.
  {
    auto wide = fixture;
    wide.json["images"][1]["extras"]["brackwindPaint"]["material"] = 2147483648ll;
    const auto paint = wide.WriteGltf(dir.path() / "paint", "wide-paint");
    const auto model = fixture.WriteGltf(dir.path(), "painted");
    ModelOptions painted;
    painted.imageOverride = test::EntryAt(paint);
    (void)TakeRefusedFiles();
    EXPECT_FALSE(UploadModel(*renderer_, test::EntryAt(model), painted));
    EXPECT_TRUE(Logged("Cannot read image 1 in " + paint.string() + ": its paint material is past 32 bits."));
    EXPECT_EQ(RefusalReason(paint), "the paint material of image 1 is past 32 bits");
    EXPECT_EQ(TakeRefusedFiles(), std::vector<std::filesystem::path>{paint});
  }

  // An override with another number of images is ignored with a warning.
  auto shorter = fixture;
  shorter.json["images"].erase(1);
  shorter.json["textures"][0]["source"] = 0;
  const auto other = shorter.WriteGltf(dir.path() / "other", "override");
  const auto good = fixture.WriteGltf(dir.path(), "good");
  ModelOptions options;
  options.imageOverride = test::EntryAt(other);
  auto document = UploadModel(*renderer_, test::EntryAt(good), options);
  EXPECT_TRUE(document);
  EXPECT_TRUE(Logged("Image override " + other.string() + " does not match " + good.string() + "."));

  // A damaged accessor fails the upload with a message.
  fixture.json["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = 40;
  const auto damaged = fixture.WriteGlb(dir.path(), "damaged");
  EXPECT_FALSE(UploadModel(*renderer_, test::EntryAt(damaged), {}));
  EXPECT_TRUE(Logged(damaged.string() + " is not a usable model."));

  // No drawable node: null with the message and the file noted as refused,
  // or null alone when quiet (a part the model may lack is no damage).
  ModelOptions filter;
  filter.nodeFilter = [](const std::string&) { return false; };
  log_.clear();
  TakeRefusedFiles();
  EXPECT_FALSE(InstantiateModel(document, filter));
  EXPECT_TRUE(Logged("Missing drawable geometry in " + good.string() + "."));
  EXPECT_EQ(TakeRefusedFiles(), std::vector<std::filesystem::path>{good});
  log_.clear();
  filter.quiet = true;
  EXPECT_FALSE(InstantiateModel(document, filter));
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(TakeRefusedFiles().empty());
}

// After upload each primitive draws with the index buffer of its own
// indices accessor: the wheel's differs from the body's, and a primitive
// that shares the body's accessor shares its buffer.
TEST_F(ModelGpuTest, PrimitivesDrawWithTheirOwnIndexBuffers) {
  Open();
  test::TempDir dir("model-gpu-indices");
  auto fixture = test::MakeGltfFixture();
  auto& body = fixture.json["meshes"][0]["primitives"];
  body.push_back(body[0]);
  const auto document = UploadModel(*renderer_, test::EntryAt(fixture.WriteGlb(dir.path(), "shared")), {});
  ASSERT_TRUE(document);
  ASSERT_EQ(document->meshes.size(), 2u);
  const auto& bodyPrimitives = document->meshes[0].primitives;
  ASSERT_EQ(bodyPrimitives.size(), 2u);
  const RenderPrimitive& wheel = document->meshes[1].primitives.at(0);
  ASSERT_NE(bodyPrimitives[0].indexBuffer, nullptr);
  ASSERT_NE(wheel.indexBuffer, nullptr);
  EXPECT_EQ(bodyPrimitives[1].indexBuffer, bodyPrimitives[0].indexBuffer);
  EXPECT_NE(wheel.indexBuffer, bodyPrimitives[0].indexBuffer);
  EXPECT_EQ(wheel.indexCount, 3u);
}

// A car's or a track's pictures are held to the model's own budget with
// its geometry, as a menu's are: one past it is refused with the budget's
// sentence, and the file that holds the picture is noted (the document for
// one in its buffer, the picture's own file, whose bytes count too, for one
// beside it).
TEST_F(ModelGpuTest, AModelsPicturesAreHeldToItsBudget) {
  Open();
  test::TempDir dir("model-gpu-budget");
  const auto fixture = test::MakeGltfFixture();
  const auto path = fixture.WriteGltf(dir.path(), "car");
  const auto geometry = ReadDocumentGeometry(fixture.json, fixture.bin);
  ASSERT_TRUE(geometry) << geometry.error();
  const uint64_t bytes = geometry->decodedBytes;
  const uint64_t base = uint64_t{fixture.base.width} * fixture.base.height * 4;
  // The paint's file is read, and its bytes charged, before it is decoded.
  const uint64_t paintFile = fixture.paintPng.size();
  struct Case {
    uint64_t budget;
    std::filesystem::path noted;
    uint64_t wouldTake;
  };
  for (const Case& c : {Case{bytes, path, bytes + base}, Case{bytes + base, dir / "car-paint.png", bytes + base + paintFile}}) {
    SCOPED_TRACE(c.budget);
    ModelOptions options;
    options.limits.bytes = c.budget;
    (void)TakeRefusedFiles();
    EXPECT_FALSE(UploadModel(*renderer_, test::EntryAt(path), options));
    EXPECT_EQ(TakeRefusedFiles(), std::vector<std::filesystem::path>{c.noted});
    EXPECT_NE(RefusalReason(c.noted).find("with it, the model would take " + std::to_string(c.wouldTake) +
                                          " bytes, past the budget of " + std::to_string(c.budget) + " bytes"),
              std::string::npos)
        << RefusalReason(c.noted);
  }
}

TEST_F(ModelGpuTest, LoadImageAndModel) {
  Open(1);
  test::TempDir dir("model-gpu");
  const auto fixture = test::MakeGltfFixture();
  test::WriteFile(dir / "paint.png", {reinterpret_cast<const char*>(fixture.paintPng.data()), fixture.paintPng.size()});
  auto texture = LoadImage(*renderer_, test::EntryAt(dir / "paint.png"), true, false);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->Width(), 4);
  EXPECT_EQ(Texel(ReadTexture(texture->Texture(), 4, 4), 8), (Rgba8{200, 200, 200, 160}));
  texture.reset();
  EXPECT_FALSE(LoadImage(*renderer_, test::EntryAt(dir / "none.png"), true, false));
  EXPECT_TRUE(Logged("Cannot read " + (dir / "none.png").string() + "."));
  // A picture is held to what a texture takes (the side that every GPU
  // takes) before its pixels are read: the refusal names its size and
  // carries its file; the side itself is taken.
  struct Side {
    uint32_t width, height;
    bool taken;
  };
  for (const Side side : {Side{4096, 1, true}, Side{4097, 1, false}, Side{1, 4097, false}}) {
    const std::string name = std::to_string(side.width) + "x" + std::to_string(side.height) + ".png";
    SCOPED_TRACE(name);
    test::PngImage picture{side.width, side.height, {}, std::vector<uint8_t>(size_t{4} * side.width * side.height, 255)};
    const std::vector<uint8_t> png = test::EncodePng(picture);
    test::WriteFile(dir / name, {reinterpret_cast<const char*>(png.data()), png.size()});
    (void)TakeRefusedFiles();
    const auto loaded = LoadImage(*renderer_, test::EntryAt(dir / name), true, false);
    EXPECT_EQ(loaded != nullptr, side.taken);
    if (side.taken) continue;
    const std::string reason = "the picture is " + std::to_string(side.width) + " x " + std::to_string(side.height) +
                               " pixels, more than a texture takes (4096 a side, 16777216 pixels)";
    EXPECT_EQ(RefusalReason(dir / name), reason);
    EXPECT_EQ(TakeRefusedFiles(), std::vector<std::filesystem::path>{dir / name});
    EXPECT_TRUE(Logged("Cannot read " + (dir / name).string() + ": " + reason + "."));
  }

  auto model = LoadModel(*renderer_, test::EntryAt(fixture.WriteGltf(dir.path(), "car")), {});
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->document->n64Filtering);
  EXPECT_EQ(model->nodes.size(), 3u);
  models_.push_back(std::move(model));
}

// The view of the draw tests: model x -2..2 and y -0.5..3.5 fill the frame.
constexpr float kViewProjection[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, -0.75f, 0.5f, 1};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The frame pixel (x + y x width) under model point (x, y).
size_t PixelAt(float x, float y) {
  const float ndcX = x * 0.5f;
  const float ndcY = (y - 1.5f) * 0.5f;
  const auto px = static_cast<size_t>((ndcX + 1.0f) * 0.5f * kModelW);
  const auto py = static_cast<size_t>((1.0f - ndcY) * 0.5f * kModelH);
  return py * kModelW + px;
}

// The model point at the centre of a frame pixel.
std::array<float, 2> PointAt(size_t pixel) {
  const float ndcX = (static_cast<float>(pixel % kModelW) + 0.5f) / kModelW * 2.0f - 1.0f;
  const float ndcY = 1.0f - (static_cast<float>(pixel / kModelW) + 0.5f) / kModelH * 2.0f;
  return {ndcX * 2.0f, ndcY * 2.0f + 1.5f};
}

class ModelDrawTest : public ModelGpuTest {
 protected:
  // The fixture with white vertices and a body drawn as texture x shade,
  // painted, with two palette variants and the upper half of the paint
  // image damaged.
  void LoadCar(int32_t textureFilter = 2) {
    Open(textureFilter);
    auto fixture = test::MakeGltfFixture();
    fixture.json["meshes"][0]["primitives"][0]["attributes"].erase("COLOR_0");
    fixture.json["materials"][0]["extras"]["brackwindRdp"]["combine"] = {0, 0};
    const auto path = fixture.WriteGlb(dir_.path(), "car");
    for (size_t k = 0; k < 3; ++k) masks_.masks[k].assign(kDamageMaskBytes, static_cast<uint8_t>(60 * (k + 1)));
    ModelOptions options;
    options.paintColor = std::array<uint8_t, 3>{255, 128, 7};
    options.paletteVariantCount = 2;
    options.recolorVariant = [](SDL_Palette* palette, int32_t, int32_t variant) {
      const SDL_Color colour{static_cast<uint8_t>(100 * (variant + 1)), 0, 0, 255};
      return SDL_SetPaletteColors(palette, &colour, 3, 1);
    };
    options.damage = [](int32_t) -> std::optional<ImageDamage> { return ImageDamage{2, 0, 8, 4, 8}; };
    options.damageMasks = &masks_;
    auto model = LoadModel(*renderer_, test::EntryAt(path), options);
    ASSERT_TRUE(model);
    models_.push_back(std::move(model));
  }

  SceneModel& Car() { return *models_.front(); }

  std::vector<uint8_t> DrawBody(std::optional<Pose> pose = std::nullopt, DrawViewport clip = {}) {
    const float clear[4] = {0, 0, 0, 1};
    renderer_->BeginScene(clear);
    renderer_->SetClip(clip);
    // Both wheels hidden: only the body is drawn.
    renderer_->SetHiddenNodeFlags(test::fixture::kWheel0Flags | test::fixture::kWheel1Flags);
    QueueModel(*renderer_, Car(), kIdentity, kViewProjection, LightBlock{}, pose, false, {});
    return RenderFrame();
  }

  test::TempDir dir_{"model-draw"};
  CarDamageMasks masks_;
};

TEST_F(ModelDrawTest, PaintedTexelsAndTheMorphedVertex) {
  LoadCar();
  const auto plain = DrawBody();
  // Texture row 0 (indices 0 0 1 1) is the quad's top: paint colour, then
  // its darker shade; row 3 (2 2 3 3) the bottom.
  EXPECT_EQ(Texel(plain, PixelAt(-0.75f, 0.875f)), (Rgba8{255, 131, 0, 160}));
  EXPECT_EQ(Texel(plain, PixelAt(0.75f, 0.875f)), (Rgba8{123, 65, 0, 160}));
  EXPECT_EQ(Texel(plain, PixelAt(-0.75f, 0.125f)), (Rgba8{200, 200, 200, 160}));
  // The model draws palette variant 0 until told otherwise: entry 3 red.
  EXPECT_EQ(Texel(plain, PixelAt(0.75f, 0.125f)), (Rgba8{100, 0, 0, 255}));
  EXPECT_EQ(Texel(plain, PixelAt(0.0f, 2.0f)), (Rgba8{0, 0, 0, 255}));

  // Half way between target 0 (+1 on y) and target 1 (+3): vertex 2 at
  // (1, 1 + 2). At x = 0.9 the top edge (from vertex 3 at (-1, 1)) is at
  // 1 + (1.9 / 2) x (vertex y - 1).
  const Pose half{0, 1, 0.5f};
  const float lift = test::fixture::kTarget0Lift +
                     (test::fixture::kTarget1Lift - test::fixture::kTarget0Lift) * half.weight;
  const float edge = 1.0f + (1.9f / 2.0f) * lift;
  const auto posed = DrawBody(half);
  EXPECT_NE(Texel(posed, PixelAt(0.9f, edge - 0.2f)), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(Texel(posed, PixelAt(0.9f, edge + 0.2f)), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(Texel(plain, PixelAt(0.9f, edge - 0.2f)), (Rgba8{0, 0, 0, 255}));
  // A pose naming a target the mesh does not have is left out, not read.
  const auto outside = DrawBody(Pose{0, 7, 0.5f});
  EXPECT_EQ(outside, plain);

  // The frame's clip (the left half) cuts the model as it cuts flat draws.
  const auto clipped = DrawBody(std::nullopt, DrawViewport{0, 0, static_cast<int32_t>(kModelW / 2),
                                                           static_cast<int32_t>(kModelH), true});
  EXPECT_EQ(Texel(clipped, PixelAt(-0.75f, 0.875f)), Texel(plain, PixelAt(-0.75f, 0.875f)));
  EXPECT_EQ(Texel(clipped, PixelAt(-0.75f, 0.125f)), Texel(plain, PixelAt(-0.75f, 0.125f)));
  EXPECT_EQ(Texel(clipped, PixelAt(0.75f, 0.875f)), (Rgba8{0, 0, 0, 255})) << "right of the clip";
  EXPECT_EQ(Texel(clipped, PixelAt(0.75f, 0.125f)), (Rgba8{0, 0, 0, 255})) << "right of the clip";
}

TEST_F(ModelDrawTest, DamageStagesAndPaletteVariantsChangeTheirTexelsOnly) {
  LoadCar();
  // Damage stages replace the palette variant; they are compared with the
  // painted image itself (variant 2 is beyond the two made).
  Car().SetPaletteVariant(2);
  const auto painted = DrawBody();
  std::array<int32_t, 8> stages{};
  stages[2] = 3;  // the image's damage region 2, third stage (mask 180)
  renderer_->SetDamageStages(stages);
  const auto damaged = DrawBody();
  renderer_->SetDamageStages({});
  Car().SetPaletteVariant(0);
  const auto plain = DrawBody();
  EXPECT_EQ(Texel(damaged, PixelAt(-0.75f, 0.875f)), (Rgba8{255 * 180 / 255, 131 * 180 / 255, 0, 160}));
  size_t changed = 0;
  for (size_t pixel = 0; pixel < kModelW * kModelH; ++pixel) {
    const auto [x, y] = PointAt(pixel);
    const bool body = x > -1.0f && x < 1.0f && y > 0.0f && y < 1.0f;
    if (body && y > 0.55f) {
      EXPECT_NE(Texel(damaged, pixel), Texel(painted, pixel)) << x << ", " << y;
      ++changed;
    } else if (!body || y < 0.45f) {
      EXPECT_EQ(Texel(damaged, pixel), Texel(painted, pixel)) << x << ", " << y;
    }
  }
  EXPECT_GT(changed, 100u);

  // Variant 0 is drawn by default; variant 1 and the painted image itself
  // (variant 2 is beyond the two made) differ from it in palette entry 3 only.
  Car().SetPaletteVariant(1);
  const auto variant = DrawBody();
  Car().SetPaletteVariant(2);
  const auto beyond = DrawBody();
  Car().SetPaletteVariant(0);
  for (size_t pixel = 0; pixel < kModelW * kModelH; ++pixel) {
    const auto [x, y] = PointAt(pixel);
    const bool index3 = x > 0.05f && x < 0.95f && y > 0.05f && y < 0.45f;
    if (index3) {
      EXPECT_EQ(Texel(variant, pixel), (Rgba8{200, 0, 0, 255})) << x << ", " << y;
      EXPECT_EQ(Texel(beyond, pixel), (Rgba8{0, 0, 255, 255})) << x << ", " << y;
    } else if (!(x > -0.05f && x < 1.05f && y > -0.05f && y < 0.55f)) {
      EXPECT_EQ(Texel(variant, pixel), Texel(plain, pixel)) << x << ", " << y;
      EXPECT_EQ(Texel(beyond, pixel), Texel(plain, pixel)) << x << ", " << y;
    }
  }
}

TEST_F(ModelDrawTest, PassesNodeListsAndPoses) {
  LoadCar();
  std::vector<RenderEvent> draws;
  renderer_->SetRecorder([&draws](const RenderEvent& event) {
    if (event.kind == RenderEvent::Kind::Draw) draws.push_back(event);
  });
  const float clear[4] = {0, 0, 0, 1};
  auto frame = [&](const std::function<void()>& queue) {
    draws.clear();
    renderer_->BeginScene(clear);
    queue();
    RenderFrame();
  };
  auto passes = [&draws](int pass) {
    return static_cast<size_t>(std::count_if(draws.begin(), draws.end(), [pass](auto& e) { return e.pass == pass; }));
  };
  // The body is opaque, the wheels too (alpha mask): three draws in pass 0.
  frame([&] { QueueModel(*renderer_, Car(), kIdentity, kViewProjection, LightBlock{}, {}, true, {}); });
  EXPECT_EQ(passes(0), 3u);
  EXPECT_EQ(passes(1), 0u);
  // Additive: everything in pass 1.
  frame([&] {
    renderer_->SetAdditiveDraw(true);
    QueueModel(*renderer_, Car(), kIdentity, kViewProjection, LightBlock{}, {}, true, {});
  });
  EXPECT_EQ(passes(0), 0u);
  EXPECT_EQ(passes(1), 3u);
  // Hidden mask 0x20 skips the second wheel only.
  frame([&] {
    renderer_->SetHiddenNodeFlags(0x20);
    QueueModel(*renderer_, Car(), kIdentity, kViewProjection, LightBlock{}, {}, true, {});
  });
  EXPECT_EQ(draws.size(), 2u);
  // Node lists: -1 the body, 1 the second wheel, 5 past the groups ignored.
  frame([&] { QueueModelNodes(*renderer_, Car(), kIdentity, kViewProjection, LightBlock{}, {-1, 1, 5, -2}, {}); });
  EXPECT_EQ(draws.size(), 2u);
  // An overlay-only draw: every primitive once, in pass 0.
  auto overlayImage = renderer_->CreateTexture(1, 1, std::as_bytes(std::span("\xff\xff\xff\xff", 4)), false, false);
  ASSERT_TRUE(overlayImage);
  ReflectionOverlay overlay;
  overlay.image = overlayImage.get();
  frame([&] { QueueModelWithDefaultLights(*renderer_, Car(), kIdentity, kViewProjection, overlay); });
  EXPECT_EQ(passes(0), 3u);
  EXPECT_EQ(passes(1), 0u);
  // A draw keeps the first 64 of 70 poses.
  std::vector<Pose> poses(70, Pose{0, 1, 0.25f});
  frame([&] {
    QueueModelPoses(*renderer_, Car(), kIdentity, kViewProjection, LightBlock{}, poses, true, {});
    const auto& item = std::get<ModelDraw>(renderer_->Queue().back());
    EXPECT_EQ(static_cast<const ModelDrawItem*>(item.source.get())->poses.size(), 64u);
  });
  renderer_->SetRecorder({});
  overlayImage.reset();
}

// A primitive with coordinate generation and no texture of its own shows
// a queued decal (here drawn without the combiner, so the tint, which goes
// to the environment colour, does not show); without one it is white.
TEST_F(ModelDrawTest, DecalsReplaceTheTextureOfGeneratedPrimitives) {
  Open(2);
  auto fixture = test::MakeGltfFixture();
  fixture.json["meshes"][0]["primitives"][0]["attributes"].erase("COLOR_0");
  auto& body = fixture.json["materials"][0];
  body.erase("pbrMetallicRoughness");
  body["extras"]["brackwindRdp"]["combine"] = {0, 0};
  body["extras"]["brackwindRdp"]["geometryMode"] = 0x40000;
  auto model = LoadModel(*renderer_, test::EntryAt(fixture.WriteGlb(dir_.path(), "decal")), {});
  ASSERT_TRUE(model);
  auto decalImage = renderer_->CreateTexture(1, 1, std::as_bytes(std::span("\xff\x00\x00\xff", 4)), false, false);
  ASSERT_TRUE(decalImage);
  DecalProjection decal;
  decal.image = decalImage.get();
  decal.across = {1, 0, 0};
  decal.up = {0, 1, 0};
  decal.tint = {0.5f, 0.5f, 0.5f, 1.0f};
  const float clear[4] = {0, 0, 0, 1};
  auto draw = [&](bool withDecal) {
    renderer_->BeginScene(clear);
    renderer_->SetHiddenNodeFlags(test::fixture::kWheel0Flags | test::fixture::kWheel1Flags);
    if (withDecal) {
      QueueModelWithDecal(*renderer_, *model, kIdentity, kViewProjection, LightBlock{}, decal, {});
    } else {
      QueueModel(*renderer_, *model, kIdentity, kViewProjection, LightBlock{}, std::nullopt, false, {});
    }
    return RenderFrame();
  };
  const auto plain = draw(false);
  const auto decalled = draw(true);
  EXPECT_EQ(Texel(plain, PixelAt(-0.5f, 0.5f)), (Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(Texel(decalled, PixelAt(-0.5f, 0.5f)), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(Texel(decalled, PixelAt(0.5f, 0.25f)), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(Texel(decalled, PixelAt(0.0f, 2.0f)), (Rgba8{0, 0, 0, 255}));
  models_.push_back(std::move(model));
  decalImage.reset();
}

// A decal is texture 0 of its draw, so its own three-point filter flag is
// texture 0's. The fixture's normals face the viewer, so the decal's
// generated coordinates are the same everywhere: u at the middle of texel
// column 15 of 32, v on the border of its two rows (red above, blue below).
// The console's filter blends the rows half and half there; a texture
// sampled without it shows the lower row's blue.
TEST_F(ModelDrawTest, AThreePointDecalIsFilteredAsTextureZero) {
  Open(0);
  auto fixture = test::MakeGltfFixture();
  fixture.json["meshes"][0]["primitives"][0]["attributes"].erase("COLOR_0");
  auto& body = fixture.json["materials"][0];
  body.erase("pbrMetallicRoughness");
  body["extras"]["brackwindRdp"]["combine"] = {0, 0};
  body["extras"]["brackwindRdp"]["geometryMode"] = 0x40000;
  auto model = LoadModel(*renderer_, test::EntryAt(fixture.WriteGlb(dir_.path(), "decal-filter")), {});
  ASSERT_TRUE(model);
  std::vector<std::byte> pixels;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (int c : {y == 0 ? 255 : 0, 0, y == 0 ? 0 : 255, 255}) pixels.push_back(std::byte{static_cast<uint8_t>(c)});
    }
  }
  auto threePoint = renderer_->CreateTexture(32, 2, pixels, true, false);
  auto nearest = renderer_->CreateTexture(32, 2, pixels, false, false);
  ASSERT_TRUE(threePoint && nearest);
  ASSERT_TRUE(threePoint->ThreePoint());
  ASSERT_FALSE(nearest->ThreePoint());
  const float clear[4] = {0, 0, 0, 1};
  auto draw = [&](const GpuTexture* image) {
    DecalProjection decal;
    decal.image = image;
    decal.across = {1, 0, 0};
    decal.up = {0, 1, 0};
    renderer_->BeginScene(clear);
    renderer_->SetHiddenNodeFlags(test::fixture::kWheel0Flags | test::fixture::kWheel1Flags);
    QueueModelWithDecal(*renderer_, *model, kIdentity, kViewProjection, LightBlock{}, decal, {});
    return Texel(RenderFrame(), PixelAt(-0.5f, 0.5f));
  };
  EXPECT_EQ(draw(nearest.get()), (Rgba8{0, 0, 255, 255}));
  const Rgba8 filtered = draw(threePoint.get());
  EXPECT_NEAR(filtered[0], 128, 1);
  EXPECT_EQ(filtered[1], 0);
  EXPECT_NEAR(filtered[2], 128, 1);
  models_.push_back(std::move(model));
}

// The highlight switch (forceTextureGen): a model loaded with it draws every
// primitive with generated coordinates and the reflection's combine words,
// so a queued decal shows on a material that has neither; the same file
// loaded without it ignores the decal.
TEST_F(ModelDrawTest, HighlightSwitchDrawsEveryMaterialWithTheReflection) {
  Open(2);
  auto fixture = test::MakeGltfFixture();
  fixture.json["meshes"][0]["primitives"][0]["attributes"].erase("COLOR_0");
  auto& body = fixture.json["materials"][0];
  body.erase("pbrMetallicRoughness");
  body["extras"]["brackwindRdp"]["combine"] = {0, 0};
  const auto path = fixture.WriteGlb(dir_.path(), "highlight");
  auto plainModel = LoadModel(*renderer_, test::EntryAt(path), {});
  ModelOptions options;
  options.forceTextureGen = true;
  auto highlighted = LoadModel(*renderer_, test::EntryAt(path), options);
  ASSERT_TRUE(plainModel);
  ASSERT_TRUE(highlighted);
  EXPECT_TRUE(highlighted->forceTextureGen);
  auto decalImage = renderer_->CreateTexture(1, 1, std::as_bytes(std::span("\xff\x00\x00\xff", 4)), false, false);
  ASSERT_TRUE(decalImage);
  DecalProjection decal;
  decal.image = decalImage.get();
  decal.across = {1, 0, 0};
  decal.up = {0, 1, 0};
  const float clear[4] = {0, 0, 0, 1};
  auto draw = [&](SceneModel& model) {
    renderer_->BeginScene(clear);
    renderer_->SetHiddenNodeFlags(test::fixture::kWheel0Flags | test::fixture::kWheel1Flags);
    QueueModelWithDecal(*renderer_, model, kIdentity, kViewProjection, LightBlock{}, decal, {});
    return RenderFrame();
  };
  const auto plain = draw(*plainModel);
  const auto forced = draw(*highlighted);
  const auto inside = PixelAt(-0.5f, 0.5f);
  EXPECT_EQ(Texel(plain, inside), (Rgba8{255, 255, 255, 255}));
  const Rgba8 shown = Texel(forced, inside);
  EXPECT_NE(shown, Texel(plain, inside));
  EXPECT_GT(shown[0], 0);  // the decal's red ...
  EXPECT_EQ(shown[1], 0);  // ... and nothing of the white material
  EXPECT_EQ(shown[2], 0);
  // Outside the model both frames keep the clear colour.
  EXPECT_EQ(Texel(forced, PixelAt(0.0f, 2.0f)), (Rgba8{0, 0, 0, 255}));
  models_.push_back(std::move(plainModel));
  models_.push_back(std::move(highlighted));
  decalImage.reset();
}

// A projected shadow darkens the nodes whose instance index it lists, and
// only those.
TEST_F(ModelDrawTest, ShadowsFallOnTheirReceivers) {
  Open(2);
  auto fixture = test::MakeGltfFixture();
  fixture.json["meshes"][0]["primitives"][0]["attributes"].erase("COLOR_0");
  fixture.json["materials"][0]["extras"]["brackwindRdp"]["combine"] = {0, 0};
  fixture.json["nodes"][1]["extras"] = {{"brackwindInstance", {{"flags", 0}, {"index", 2}}}};
  auto model = LoadModel(*renderer_, test::EntryAt(fixture.WriteGlb(dir_.path(), "shadow")), {});
  ASSERT_TRUE(model);
  auto shadowImage = renderer_->CreateTexture(1, 1, std::as_bytes(std::span("\x00\x00\x00\xff", 4)), false, false);
  ASSERT_TRUE(shadowImage);
  ModelShadow shadow;
  shadow.image = shadowImage.get();
  shadow.forwardScale = 1.0f;
  shadow.acrossScale = 1.0f;
  shadow.colour = {0, 1, 0, 1};
  const float clear[4] = {0, 0, 0, 1};
  auto draw = [&](std::vector<int32_t> receivers) {
    renderer_->BeginScene(clear);
    ModelShadow s = shadow;
    s.receivers = std::move(receivers);
    QueueModelNodes(*renderer_, *model, kIdentity, kViewProjection, LightBlock{}, {2}, {s});
    return RenderFrame();
  };
  const auto shadowed = draw({5, 2});
  const auto elsewhere = draw({0, 1});
  EXPECT_EQ(Texel(shadowed, PixelAt(-0.75f, 0.875f)), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(Texel(shadowed, PixelAt(0.75f, 0.125f)), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(Texel(elsewhere, PixelAt(-0.75f, 0.875f)), (Rgba8{10, 20, 30, 255}));
  EXPECT_EQ(Texel(shadowed, PixelAt(0.0f, 2.0f)), (Rgba8{0, 0, 0, 255}));
  models_.push_back(std::move(model));
  shadowImage.reset();
}

// A reflection overlay adds its combiner's output over the drawn model.
TEST_F(ModelDrawTest, ReflectionOverlaysAddOverTheModel) {
  LoadCar();
  auto white = renderer_->CreateTexture(1, 1, std::as_bytes(std::span("\xff\xff\xff\xff", 4)), false, false);
  ASSERT_TRUE(white);
  ReflectionOverlay overlay;
  overlay.image = white.get();
  overlay.across = {1, 0, 0};
  overlay.up = {0, 1, 0};
  // One cycle: colour (texel 0 - 0) x prim + 0, alpha (texel 0 - 0) x prim alpha + 0.
  overlay.combineHigh = 1u << 20 | 3u << 15 | 1u << 12 | 3u << 9;
  overlay.combineLow = 6u << 28 | 7u << 15 | 7u << 12 | 7u << 9;
  overlay.prim = {0.5f, 0.5f, 0.5f, 1.0f};
  const float clear[4] = {0, 0, 0, 1};
  renderer_->BeginScene(clear);
  renderer_->SetHiddenNodeFlags(test::fixture::kWheel0Flags | test::fixture::kWheel1Flags);
  QueueModel(*renderer_, Car(), kIdentity, kViewProjection, LightBlock{}, std::nullopt, true, {});
  QueueModelWithDefaultLights(*renderer_, Car(), kIdentity, kViewProjection, overlay);
  const auto frame = RenderFrame();
  const auto texel = Texel(frame, PixelAt(0.75f, 0.875f));  // (123, 65, 0) under the overlay
  EXPECT_NEAR(texel[0], 123 + 128, 1);
  EXPECT_NEAR(texel[1], 65 + 128, 1);
  EXPECT_NEAR(texel[2], 128, 1);
  EXPECT_EQ(texel[3], 255);
  EXPECT_EQ(Texel(frame, PixelAt(0.0f, 2.0f)), (Rgba8{0, 0, 0, 255}));
  white.reset();
}

// A car written by the model conversion loads, paints, takes damage stages
// and draws with a pose, with the validation layer quiet.
TEST_F(ModelDrawTest, ConvertedCarLoadsPaintsAndDraws) {
  Open(0);
  const test::SyntheticCar car = test::BuildSyntheticCar();
  const auto converted = ConvertCarModelFile(car.file, car.imageOffset, "car.bin");
  ASSERT_TRUE(converted) << converted.error();
  ASSERT_TRUE(WriteGltfModelFiles(*converted, dir_.path(), "car.gltf"));
  for (size_t k = 0; k < 3; ++k) masks_.masks[k].assign(kDamageMaskBytes, static_cast<uint8_t>(200 - 60 * k));
  std::vector<int32_t> damageSets;
  ModelOptions options;
  options.paintColor = std::array<uint8_t, 3>{40, 200, 90};
  options.nodeName = "lod0";
  options.damage = [&damageSets](int32_t set) -> std::optional<ImageDamage> {
    damageSets.push_back(set);
    return ImageDamage{static_cast<int32_t>(damageSets.size() % 8), 0, 0, 0, 0};
  };
  options.damageMasks = &masks_;
  auto document = UploadModel(*renderer_, test::EntryAt(dir_ / "car.gltf"), options);
  ASSERT_TRUE(document);
  ASSERT_FALSE(document->paintSources.empty());
  EXPECT_FALSE(damageSets.empty());
  auto model = InstantiateModel(document, options);
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->nodes.empty());
  ModelOptions plainOptions = options;
  plainOptions.paintColor.reset();
  auto plain = InstantiateModel(document, plainOptions);
  ASSERT_TRUE(plain);

  // Every paintable image: palette entry 0 shows the paint colour at five
  // bits a channel wherever the unpainted image shows entry 0's colour.
  const Rgba8 paint{static_cast<uint8_t>((40 >> 3) * 255 / 31), static_cast<uint8_t>((200 >> 3) * 255 / 31),
                    static_cast<uint8_t>((90 >> 3) * 255 / 31), 0};
  size_t paintedTexels = 0;
  for (const auto& [index, source] : document->paintSources) {
    SDL_Palette* palette = SDL_GetSurfacePalette(source.surface.get());
    ASSERT_NE(palette, nullptr);
    ASSERT_GT(palette->ncolors, source.material);
    const SDL_Color entry0 = palette->colors[0];
    const auto w = static_cast<uint32_t>(source.surface->w);
    const auto h = static_cast<uint32_t>(source.surface->h);
    const auto painted = ReadTexture(model->images.at(index).texture, w, h);
    const auto original = ReadTexture(plain->images.at(index).texture, w, h);
    const auto* indices = static_cast<const uint8_t*>(source.surface->pixels);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t pixel = y * w + x;
        if (indices[y * static_cast<uint32_t>(source.surface->pitch) + x] != 0) continue;
        ++paintedTexels;
        EXPECT_EQ(Texel(original, pixel), (Rgba8{entry0.r, entry0.g, entry0.b, entry0.a}));
        const auto texel = Texel(painted, pixel);
        EXPECT_EQ((Rgba8{texel[0], texel[1], texel[2], 0}), paint);
        EXPECT_EQ(texel[3], palette->colors[source.material].a);
      }
    }
  }
  EXPECT_GT(paintedTexels, 0u);

  // Draw it posed, undamaged and with every damage stage selector at its
  // darkest: the damaged frame differs, and only where the frame shows the car.
  const float clear[4] = {0, 0.5f, 1, 1};
  // An orthographic view of the first node's mesh (the synthetic car's
  // wheels stand far apart from its small body).
  std::array<float, 3> lo{1e9f, 1e9f, 1e9f};
  std::array<float, 3> hi{-1e9f, -1e9f, -1e9f};
  const Matrix4& world = model->nodes[0].world;
  for (const auto& p : model->FirstMeshPositions()) {
    for (size_t k = 0; k < 3; ++k) {
      const float v = world[k] * p[0] + world[4 + k] * p[1] + world[8 + k] * p[2] + world[12 + k];
      lo[k] = std::min(lo[k], v);
      hi[k] = std::max(hi[k], v);
    }
  }
  const std::array<float, 3> c{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  const float r = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) * 0.6f;
  const float view[16] = {1 / r, 0, 0, 0, 0, 1 / r, 0, 0, 0, 0, 0.5f / r, 0, -c[0] / r, -c[1] / r, 0.5f - 0.5f * c[2] / r, 1};
  auto draw = [&](int32_t stage) {
    renderer_->BeginScene(clear);
    std::array<int32_t, 8> stages;
    stages.fill(stage);
    renderer_->SetDamageStages(stages);
    QueueModel(*renderer_, *model, kIdentity, view, LightBlock{}, Pose{0, 0, 0.5f}, true, {});
    renderer_->SetMirrored(true);  // the other faces too
    QueueModel(*renderer_, *model, kIdentity, view, LightBlock{}, Pose{0, 0, 0.5f}, true, {});
    auto frame = RenderFrame();
    renderer_->SetDamageStages({});
    return frame;
  };
  const auto whole = draw(0);
  const auto damaged = draw(3);
  size_t drawn = 0;
  size_t darker = 0;
  for (size_t pixel = 0; pixel < kModelW * kModelH; ++pixel) {
    const bool car = Texel(whole, pixel) != Rgba8{0, 128, 255, 255};
    drawn += car;
    darker += Texel(damaged, pixel) != Texel(whole, pixel);
    if (!car) {
      EXPECT_EQ(Texel(damaged, pixel), Texel(whole, pixel));
    }
  }
  EXPECT_GT(drawn, 0u);
  EXPECT_GT(darker, 0u);
  models_.push_back(std::move(model));
  models_.push_back(std::move(plain));
}

}  // namespace
}  // namespace brackwind
