// The scene renderer's pure rules: pipeline keys, sample counts, the free
// camera's placement of 2-D draws, quad-slot upload runs, mip chains and
// the flat draw's material block, the visible bounds of a texture, the shader variants a draw's blocks
// select with the values pushed for them, and the specialisation of the
// embedded shaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "render/embedded_shaders.h"

#include "render/flat_draws.h"
#include "render/gpu_texture.h"
#include "render/scene_pipelines.h"

namespace brackwind {
namespace {

TEST(PipelineKeyTest, OrdersFieldByFieldAndFlatKeysFollowStyle) {
  PipelineKey a;
  PipelineKey b;
  b.alphaToCoverage = 1;
  PipelineKey c;
  c.doubleSided = 1;
  EXPECT_TRUE(PipelineKeyCompare{}(a, b));
  EXPECT_TRUE(PipelineKeyCompare{}(b, c));  // doubleSided outranks every later field
  EXPECT_FALSE(PipelineKeyCompare{}(c, c));

  struct Case {
    bool dithered, depth;
    uint8_t blend;
    int32_t depthMode;
  };
  for (const Case& k : {Case{false, false, 1, 0}, Case{true, false, 0, 0}, Case{false, true, 1, 1},
                        Case{true, true, 0, 2}}) {
    const PipelineKey key = FlatPipelineKey(k.dithered, k.depth);
    EXPECT_EQ(key.blend, k.blend) << k.dithered << k.depth;
    EXPECT_EQ(key.depthMode, k.depthMode) << k.dithered << k.depth;
    EXPECT_EQ(key.doubleSided, 1);
    EXPECT_EQ(key.additive + key.frontFaceClockwise + key.additiveColour + key.alphaToCoverage, 0);
  }
}

TEST(SampleCountTest, FirstSupportedCountWithinTheLimit) {
  auto all = [](int samples) { return samples == 8 || samples == 4 || samples == 2; };
  auto noEight = [](int samples) { return samples != 8; };
  EXPECT_EQ(ChooseSampleCount(4, all), 4);
  EXPECT_EQ(ChooseSampleCount(8, all), 8);
  EXPECT_EQ(ChooseSampleCount(8, noEight), 4);
  EXPECT_EQ(ChooseSampleCount(1, all), 1);
  EXPECT_EQ(ChooseSampleCount(8, [](int) { return false; }), 1);
}

std::array<float, 2> Project(const std::array<float, 16>& m, float x, float y) {
  const float cx = m[0] * x + m[4] * y + m[12];
  const float cy = m[1] * x + m[5] * y + m[13];
  const float cw = m[3] * x + m[7] * y + m[15];
  return {cx / cw, cy / cw};
}

TEST(FlatTransformTest, FreeCameraPlacesOnlyAffineMatrices) {
  // Pixels of a 400 x 200 screen to clip space.
  const float pixels[16] = {2.0f / 400, 0, 0, 0, 0, -2.0f / 200, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  RendererSettings off;
  EXPECT_EQ(FlatTransform(pixels, off, 2.0f), std::to_array(pixels));

  RendererSettings on;
  on.freeCamera = true;
  const std::array<float, 16> placed = FlatTransform(pixels, on, 2.0f);
  EXPECT_NE(placed, std::to_array(pixels));
  // With the identity view the picture lands where it was.
  for (auto [x, y] : {std::pair{0.0f, 0.0f}, {400.0f, 200.0f}, {100.0f, 150.0f}}) {
    const auto before = Project(std::to_array(pixels), x, y);
    const auto after = Project(placed, x, y);
    EXPECT_NEAR(after[0], before[0], 1e-4f) << x << "," << y;
    EXPECT_NEAR(after[1], before[1], 1e-4f) << x << "," << y;
  }
  // A view that turns the camera moves it.
  on.view = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_NE(Project(FlatTransform(pixels, on, 2.0f), 100, 100), Project(placed, 100, 100));

  // A perspective matrix (element 15 not 1, or a non-zero 3/7/11) is kept.
  float perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0};
  EXPECT_EQ(FlatTransform(perspective, on, 2.0f), std::to_array(perspective));
  float skewed[16] = {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(FlatTransform(skewed, on, 2.0f), std::to_array(skewed));
}

TEST(QuadSlotsTest, UploadRunsFollowConsecutiveSlots) {
  using R = QuadUploadRun;
  struct Case {
    std::vector<uint32_t> slots;
    std::vector<R> runs;
  };
  const Case cases[] = {
      {{3, 3, 4, 5}, {R{0, 3, 1}, R{1, 3, 3}}},  // 5, 3, 4, 3 after the stable sort
      {{0, 1, 2, 7, 8, 10}, {R{0, 0, 3}, R{3, 7, 2}, R{5, 10, 1}}},
      {{4}, {R{0, 4, 1}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanQuadUploads(c.slots), c.runs) << c.slots.size();
  }
}

TEST(QuadSlotsTest, AppendRefusesSlotsOutsideTheBuffer) {
  QuadSlots slots(nullptr, nullptr, 4);
  const FlatVertex quad[4]{};
  EXPECT_TRUE(slots.Append(0, quad));
  EXPECT_TRUE(slots.Append(3, quad));
  EXPECT_FALSE(slots.Append(4, quad));
  EXPECT_FALSE(slots.Append(-1, quad));
  EXPECT_EQ(slots.StagedCount(), 2u);
}

TEST(GpuTextureMathTest, MipChainsAndWrapModes) {
  EXPECT_EQ(MipLevelCount(1, 1, true), 1u);
  EXPECT_EQ(MipLevelCount(256, 64, true), 9u);
  EXPECT_EQ(MipLevelCount(256, 64, false), 1u);
  EXPECT_EQ(MipLevelCount(3, 1, true), 2u);
  EXPECT_EQ(MipLevelCount(64, 65, true), 7u);
  EXPECT_EQ(GlTfWrapMode(33071), SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE);
  EXPECT_EQ(GlTfWrapMode(33648), SDL_GPU_SAMPLERADDRESSMODE_MIRRORED_REPEAT);
  EXPECT_EQ(GlTfWrapMode(10497), SDL_GPU_SAMPLERADDRESSMODE_REPEAT);
  EXPECT_EQ(GlTfWrapMode(0), SDL_GPU_SAMPLERADDRESSMODE_REPEAT);
}

// Where a texture can show: its texels of alpha above 0, widened by the two
// texels a sample about a coordinate may read, wrapped or clamped.
TEST(GpuTextureMathTest, VisibleTexelBoundsCoverWhatASampleCanRead) {
  // An 8 x 4 texture, transparent but for the texels listed.
  auto texture = [](std::initializer_list<std::pair<int, int>> visible) {
    std::vector<std::byte> rgba(8 * 4 * 4, std::byte{0});
    for (const auto& [x, y] : visible) rgba[static_cast<size_t>(y * 8 + x) * 4 + 3] = std::byte{1};
    return rgba;
  };
  struct Case {
    const char* name;
    std::vector<std::byte> rgba;
    bool repeat;
    TexelBounds expected;
  };
  const Case cases[] = {
      {"one texel inside", texture({{3, 2}}), false, {2.5f / 8, 1.5f / 4, 4.5f / 8, 3.5f / 4}},
      {"two apart: the span between", texture({{2, 1}, {5, 1}}), false, {1.5f / 8, 0.5f / 4, 6.5f / 8, 2.5f / 4}},
      {"at the left edge, clamped", texture({{0, 1}}), false, {0, 0.5f / 4, 1.5f / 8, 2.5f / 4}},
      // A sample at the left edge also reads the right-hand column.
      {"at the left edge, repeated", texture({{0, 1}}), true, {0, 0.5f / 4, 1, 2.5f / 4}},
      {"at the bottom edge, repeated", texture({{4, 3}}), true, {3.5f / 8, 0, 5.5f / 8, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VisibleTexelBounds(8, 4, c.rgba, c.repeat), c.expected);
  }
  EXPECT_EQ(VisibleTexelBounds(8, 4, std::vector<std::byte>(8 * 4 * 4, std::byte{255}), false), TexelBounds{});
  EXPECT_TRUE(VisibleTexelBounds(8, 4, texture({}), true).Empty());
  EXPECT_FALSE(TexelBounds{}.Empty());
  // Pixels that do not match the size: the whole texture, never less.
  EXPECT_EQ(VisibleTexelBounds(8, 4, texture({{3, 2}}), false).u0, 2.5f / 8);
  EXPECT_EQ(VisibleTexelBounds(8, 5, texture({{3, 2}}), false), TexelBounds{});
  EXPECT_EQ(VisibleTexelBounds(0, 0, {}, false), TexelBounds{});
}

TEST(GpuTextureMathTest, DisplacementIsOneTargetWithZeroNormals) {
  const std::array<float, 3> offsets[] = {{1, 2, 3}, {-4, 5, -6}};
  const auto elements = DisplacementElements(offsets);
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[0], (std::array<float, 4>{1, 2, 3, 0}));
  EXPECT_EQ(elements[1], (std::array<float, 4>{}));
  EXPECT_EQ(elements[2], (std::array<float, 4>{-4, 5, -6, 0}));
  EXPECT_EQ(elements[3], (std::array<float, 4>{}));
}

TEST(FlatMaterialTest, StyleBecomesTheMaterialBlock) {
  GpuTexture threePoint(nullptr, nullptr, nullptr, 4, 4, true);
  GpuTexture plain(nullptr, nullptr, nullptr, 4, 4, false);
  FlatStyle style;
  style.texture = &plain;
  style.texture1 = &threePoint;
  style.combineLow = 5;
  style.twoCycle = true;
  style.alphaCutoff = 0.25f;
  style.dithered = true;
  style.prim = {0.1f, 0.2f, 0.3f, 0.4f};
  style.texel1Transform = {2, 3, 0.5f, 0.25f};
  const MaterialBlock m = FlatMaterial(style);
  EXPECT_EQ(std::to_array(m.flags), (std::array<float, 4>{0.25f, 0, 1, 1}));
  EXPECT_EQ(std::to_array(m.lightDirection), (std::array<float, 4>{0, 0, 1, 0}));
  EXPECT_EQ(std::to_array(m.combine), (std::array<uint32_t, 4>{0, 5, 1, kCombineThreePoint1 | kCombineDither}));
  EXPECT_EQ(std::to_array(m.prim), style.prim);
  EXPECT_EQ(std::to_array(m.ambient), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(std::to_array(m.directional), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(std::to_array(m.texel1Transform), style.texel1Transform);
  EXPECT_EQ(m.fogColor[3], 0.0f);

  FlatStyle bare;  // no texture, no combiner: both flags off
  const MaterialBlock n = FlatMaterial(bare);
  EXPECT_EQ(n.flags[2], 0.0f);
  EXPECT_EQ(n.flags[3], 0.0f);
  EXPECT_EQ(n.combine[3], 0u);
}

TEST(ShaderVariantTest, CodePathsComeFromTheBlocksAndOnlyValuesArePushed) {
  // Poses: the count, at most 64; only those poses are pushed.
  TransformBlock t{};
  t.morph[2] = 9;
  t.morph[3] = 70;
  t.poses[63][0] = 5;
  t.poses[64 - 1][2] = 0.5f;
  EXPECT_EQ(VertexVariantOf(t).poseCount, 64);
  TransformPush push{};
  EXPECT_EQ(PackTransform(t, VertexVariantOf(t), push), 176u + 64u * 16u);
  EXPECT_EQ(push.morph[0], 9);
  EXPECT_EQ(push.poses[63][0], 5.0f);
  t.morph[3] = -3;
  EXPECT_EQ(VertexVariantOf(t).poseCount, 0);
  EXPECT_EQ(PackTransform(t, VertexVariantOf(t), push), 176u);

  // Coordinate generation: reflection before decals before the sphere map.
  struct TexGen {
    float sphere, mode, upW;
    uint8_t expected;
  };
  for (const TexGen& g : {TexGen{0, 0, 3, 0}, TexGen{1, 0, 3, 1}, TexGen{1, 1, 0, 2}, TexGen{0, 1, 1, 3},
                          TexGen{0, 1, 2, 4}, TexGen{0, 1, 3, 5}, TexGen{1, 2, 3, 6}}) {
    TransformBlock b{};
    b.blend[1] = g.sphere;
    b.blend[2] = g.mode;
    b.reflectUp[3] = g.upW;
    EXPECT_EQ(VertexVariantOf(b).texGen, g.expected) << g.sphere << " " << g.mode << " " << g.upW;
  }

  MaterialBlock m{};
  m.flags[0] = -1.0f;
  EXPECT_EQ(FragmentVariantOf(m), FragmentVariant{}) << "nothing on: the plain variant";
  // A cutoff of 0 can still discard (colours just below zero after
  // filtering); -1 never can.
  m.flags[0] = 0.0f;
  EXPECT_EQ(FragmentVariantOf(m).alphaMode, 1);
  m.lightDirection[3] = 1.0f;
  EXPECT_EQ(FragmentVariantOf(m).alphaMode, 2);

  // One cycle ignores the second cycle's fields; two cycles read them all.
  MaterialBlock one{};
  one.flags[3] = 1.0f;
  one.combine[0] = 0x00F3FFE7;
  one.combine[1] = 0xFFFDF2F9;
  MaterialBlock otherSecondCycle = one;
  otherSecondCycle.combine[0] ^= 0x000001FF;
  otherSecondCycle.combine[1] ^= 0x0FFC01FF;
  EXPECT_EQ(FragmentVariantOf(one), FragmentVariantOf(otherSecondCycle));
  EXPECT_EQ(FragmentVariantOf(one).combiner, 1);
  one.combine[2] = otherSecondCycle.combine[2] = 1;
  EXPECT_NE(FragmentVariantOf(one), FragmentVariantOf(otherSecondCycle));
  EXPECT_EQ(FragmentVariantOf(one).combiner, 2);

  // Filter bits count only for what is sampled; the dither is a variant.
  MaterialBlock filtered{};
  filtered.combine[3] = kCombineThreePoint0 | kCombineThreePoint1 | kCombineThreePointShadow | kCombineDither;
  EXPECT_EQ(FragmentVariantOf(filtered).filterBits, kCombineThreePoint1);
  EXPECT_EQ(FragmentVariantOf(filtered).dither, 1);
  filtered.flags[2] = 1.0f;
  filtered.shadowForward[2][2] = 1.0f;
  EXPECT_EQ(FragmentVariantOf(filtered).filterBits, kCombineThreePoint0 | kCombineThreePoint1 | kCombineThreePointShadow);

  // Active shadows are pushed in slot order, without the inactive ones.
  MaterialBlock shadows{};
  for (int slot : {3, 1}) {
    shadows.shadowForward[slot][2] = 1.0f;
    shadows.shadowCenter[slot][0] = static_cast<float>(slot);
    shadows.shadowColor[slot][1] = static_cast<float>(slot * 10);
  }
  shadows.fogColor[3] = 20.0f;
  const FragmentVariant variant = FragmentVariantOf(shadows);
  EXPECT_EQ(variant.shadowCount, 2);
  EXPECT_EQ(variant.fog, 1);
  MaterialPush pushed{};
  EXPECT_EQ(PackMaterial(shadows, variant, pushed), 128u + 2u * 48u);
  EXPECT_EQ(pushed.shadows[0][0][0], 1.0f);
  EXPECT_EQ(pushed.shadows[0][2][1], 10.0f);
  EXPECT_EQ(pushed.shadows[1][0][0], 3.0f);
  EXPECT_EQ(pushed.fogColor[3], 20.0f);
}

TEST(EmbeddedShaderTest, SpecialisationConstantsAreSetInBothForms) {
  const EmbeddedShader* fragment = FindEmbeddedShader("scene.frag");
  ASSERT_NE(fragment, nullptr);
  FragmentVariant v;
  v.combiner = 2;
  v.combineHigh = 0xCAFE1234;
  v.shadowCount = 3;
  std::vector<ShaderConstant> values;
  const std::vector<int32_t> constants = ShaderConstants(v);
  for (size_t id = 0; id < constants.size(); ++id) {
    values.push_back({static_cast<uint32_t>(id), constants[id]});
  }
  const auto spirv = SpecialiseSpirv(fragment->spirv, values);
  ASSERT_TRUE(spirv.has_value()) << spirv.error();
  // The words differ from the embedded program exactly where the defaults were.
  std::vector<uint32_t> original(fragment->spirv.size() / 4);
  std::memcpy(original.data(), fragment->spirv.data(), fragment->spirv.size());
  ASSERT_EQ(spirv->size(), original.size());
  std::vector<uint32_t> changed;
  for (size_t i = 0; i < original.size(); ++i) {
    if ((*spirv)[i] != original[i]) {
      changed.push_back((*spirv)[i]);
    }
  }
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<uint32_t>{2, 3, 0xCAFE1234}));

  EXPECT_FALSE(SpecialiseSpirv(fragment->spirv, std::vector<ShaderConstant>{{40, 1}}).has_value()) << "no such constant";
  const unsigned char notSpirv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(SpecialiseSpirv(notSpirv, values).has_value());

  // Metal: the macros come first, every constant is a macro, none is a
  // function constant SDL could not set.
  const std::string msl = SpecialiseMsl(fragment->msl, values);
  EXPECT_NE(msl.find("#define BRACKWIND_CONSTANT_3 int(0xCAFE1234u)\n"), std::string::npos);
  EXPECT_LT(msl.find("#define BRACKWIND_CONSTANT_9 "), msl.find("#include <metal_stdlib>"));
  EXPECT_EQ(fragment->msl.find("function_constant"), std::string::npos);
  for (int id = 0; id < 10; ++id) {
    EXPECT_NE(fragment->msl.find("= BRACKWIND_CONSTANT_" + std::to_string(id) + ";"), std::string::npos) << id;
  }
}

TEST(EmbeddedShaderTest, MetalStorageBuffersFollowTheUniformBuffers) {
  // SDL binds a stage's uniform buffers from [[buffer(0)]] and its storage
  // buffers after them.
  const EmbeddedShader* vertex = FindEmbeddedShader("scene.vert");
  ASSERT_NE(vertex, nullptr);
  const std::string msl(vertex->msl);
  const size_t transform = msl.find("constant Transform& ");
  const size_t targets = msl.find("const device Targets& ");
  ASSERT_NE(transform, std::string::npos);
  ASSERT_NE(targets, std::string::npos);
  EXPECT_EQ(msl.substr(msl.find("[[buffer(", transform), 12), "[[buffer(0)]");
  EXPECT_EQ(msl.substr(msl.find("[[buffer(", targets), 12), "[[buffer(1)]");
}

}  // namespace
}  // namespace brackwind
