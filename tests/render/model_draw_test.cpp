// Model draw choices that need no GPU: texture animation frames, the light
// block of a node, and the pipeline key of a primitive.
#include <gtest/gtest.h>

#include "render/model_draw.h"

namespace brackwind {
namespace {

// The frame times are read against the loop time t, which is the time modulo the last time minus
// the first. In this table t stays below 200, so the last entry only sets the loop's length and
// its image 12 is not drawn.
TEST(ModelDraw, AnimationFrames) {
  const std::vector<AnimationFrame> frames = {{0, 10}, {100, 11}, {200, 12}};
  // t = time mod (200 - 0): 250 -> 50 (frame 0), 330 -> 130 (frame 1).
  EXPECT_EQ(AnimationFrameImage(frames, 250), 10u);
  EXPECT_EQ(AnimationFrameImage(frames, 330), 11u);
  // The two sides of the wrap: t = 199 is still in frame 1, while 200 mod 200 = 0 starts again at
  // frame 0.
  EXPECT_EQ(AnimationFrameImage(frames, 199), 11u);
  EXPECT_EQ(AnimationFrameImage(frames, 200), 10u);
  // Times starting above zero: t = 130 mod 100 = 30 lies before frame 1's 100.
  EXPECT_EQ(AnimationFrameImage({{50, 1}, {100, 2}, {150, 3}}, 130), 1u);
  // A single frame spans 0, which cannot serve as a modulus, so its image must come back whatever
  // the time.
  EXPECT_EQ(AnimationFrameImage({{0, 4}}, 999), 4u);
}

TEST(ModelDraw, NodeLights) {
  LightBlock lights = DefaultLightBlock();
  lights.ambient = {0.5f, 0.5f, 0.5f};
  lights.directional = {0.25f, 0.25f, 0.25f};
  lights.alternativeDirectional = {0.75f, 0.0f, 0.0f};
  EXPECT_EQ(SelectLightBlock(lights, 0x103).ambient, lights.ambient);  // no 0x400: unchanged
  // With 0x400 set, the low bits pick the alternative ambient (2 here, 3 in 0x503). Without 0x100
  // the directional light is black, not the block's own 0.25.
  const LightBlock second = SelectLightBlock(lights, 0x402);
  EXPECT_EQ(second.ambient, lights.alternativeAmbient[2]);
  EXPECT_EQ(second.directional, (std::array<float, 3>{0, 0, 0}));
  const LightBlock withDirectional = SelectLightBlock(lights, 0x503);
  EXPECT_EQ(withDirectional.ambient, (std::array<float, 3>{1.0f, 1.0f, 204.0f / 255.0f}));
  EXPECT_EQ(withDirectional.directional, lights.alternativeDirectional);
  EXPECT_FLOAT_EQ(DefaultLightBlock().alternativeAmbient[0][0], 0.24705882f);
  EXPECT_EQ(DefaultLightBlock().direction, (std::array<float, 3>{0, 0, 1}));
}

TEST(ModelDraw, PrimitiveKeys) {
  RenderPrimitive opaque;
  RenderPrimitive blended;
  blended.blend = true;
  blended.doubleSided = true;
  RenderPrimitive masked;
  masked.alphaCutoff = 0.5f;
  CapturedDrawState state;
  state.mirrored = true;

  const PipelineKey a = ModelPrimitiveKey(opaque, state, true, true);
  EXPECT_EQ(a.blend, 0);
  EXPECT_EQ(a.depthMode, 2);
  EXPECT_EQ(a.frontFaceClockwise, 1);
  EXPECT_EQ(a.alphaToCoverage, 0);  // no cut-off
  const PipelineKey b = ModelPrimitiveKey(blended, state, true, true);
  EXPECT_EQ(b.blend, 1);
  EXPECT_EQ(b.doubleSided, 1);
  EXPECT_EQ(b.depthMode, 1);
  // Only the third argument differs from key b: a blended primitive's depth mode drops from 1 to
  // 0.
  EXPECT_EQ(ModelPrimitiveKey(blended, state, false, true).depthMode, 0);
  const PipelineKey m = ModelPrimitiveKey(masked, state, true, true);
  EXPECT_EQ(m.alphaToCoverage, 1);
  EXPECT_EQ(m.blend, 0);
  EXPECT_EQ(ModelPrimitiveKey(masked, state, true, false).alphaToCoverage, 0);
  // Set last because every key above shares this state. An additive draw overrides the masked
  // primitive's own choice: it blends, takes depth mode 1 and loses coverage despite its 0.5
  // cut-off.
  state.additiveDraw = true;
  const PipelineKey additive = ModelPrimitiveKey(masked, state, true, true);
  EXPECT_EQ(additive.blend, 1);
  EXPECT_EQ(additive.additiveColour, 1);
  EXPECT_EQ(additive.alphaToCoverage, 0);
  EXPECT_EQ(additive.depthMode, 1);
}

}  // namespace
}  // namespace brackwind
