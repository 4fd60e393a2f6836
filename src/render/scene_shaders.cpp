/*
 * Turns the blocks a draw describes itself with into a shader variant, the constants that select
 * it and the bytes to push. VertexVariantOf and FragmentVariantOf reduce a block to the code paths
 * it needs, dropping unread bits so that more draws share a variant. ShaderConstants lists a
 * variant for the shader, while PackTransform and PackMaterial copy the plain values. Packing
 * takes its array lengths from the variant, so it needs the one made from the same block.
 */
#include "render/scene_shaders.h"

#include <algorithm>
#include <cstring>

namespace brackwind {

namespace {

// The bits of the combine words that the first cycle reads (the second
// cycle's fields are ignored in one-cycle mode).
constexpr uint32_t kCycle1High = 0x00FFFE00;
constexpr uint32_t kCycle1Low = 0xF003FE00;

}  // namespace

VertexVariant VertexVariantOf(const TransformBlock& t) {
  VertexVariant v;
  // The clamp keeps the count within the block's 64 poses, which PackTransform relies on when it
  // copies that many.
  v.poseCount = static_cast<uint8_t>(std::clamp(t.morph[3], 0, 64));
  // The modes are whole numbers held in floats, so each test sits halfway between two: blend[2] =
  // 1 with reflectUp[3] = 2 gives 4. The sphere map counts only when no coordinate generation is
  // set.
  if (t.blend[2] > 1.5f) {
    v.texGen = 6;
  } else if (t.blend[2] > 0.5f) {
    v.texGen = t.reflectUp[3] > 2.5f ? 5 : t.reflectUp[3] > 1.5f ? 4 : t.reflectUp[3] > 0.5f ? 3 : 2;
  } else if (t.blend[1] > 0.5f) {
    v.texGen = 1;
  }
  return v;
}

FragmentVariant FragmentVariantOf(const MaterialBlock& m) {
  FragmentVariant v;
  v.texture0 = m.flags[2] > 0.5f ? 1 : 0;
  v.lighting = m.flags[1] > 0.5f ? 1 : 0;
  if (m.flags[3] > 0.5f) {
    v.combiner = m.combine[2] == 1 ? 2 : 1;
    v.combineHigh = v.combiner == 2 ? m.combine[0] : m.combine[0] & kCycle1High;
    v.combineLow = v.combiner == 2 ? m.combine[1] : m.combine[1] & kCycle1Low;
  }
  for (const auto& forward : m.shadowForward) {
    if (forward[2] > 0.5f) {
      ++v.shadowCount;
    }
  }
  // A filter bit for a texture that is not sampled would split otherwise equal draws into two
  // variants, so it is cleared.
  uint32_t filters = m.combine[3] & (kCombineThreePoint0 | kCombineThreePoint1 | kCombineThreePointShadow);
  if (v.texture0 == 0) {
    filters &= ~kCombineThreePoint0;
  }
  if (v.shadowCount == 0) {
    filters &= ~kCombineThreePointShadow;
  }
  v.filterBits = static_cast<uint8_t>(filters);
  // Colours never go below zero, so a cutoff at or below -0.5 (the usual -1)
  // can never discard: such draws need no alpha test at all.
  v.alphaMode = m.lightDirection[3] > 0.5f ? 2 : m.flags[0] > -0.5f ? 1 : 0;
  v.fog = m.fogColor[3] > 0.0f ? 1 : 0;
  v.dither = (m.combine[3] & kCombineDither) != 0 ? 1 : 0;
  return v;
}

// The order is the constant_id order of scene.vert and scene.frag.
std::vector<int32_t> ShaderConstants(const VertexVariant& v) { return {v.poseCount, v.texGen}; }

std::vector<int32_t> ShaderConstants(const FragmentVariant& v) {
  return {v.texture0,
          v.lighting,
          v.combiner,
          static_cast<int32_t>(v.combineHigh),
          static_cast<int32_t>(v.combineLow),
          v.filterBits,
          v.alphaMode,
          v.shadowCount,
          v.fog,
          v.dither};
}

size_t PackTransform(const TransformBlock& t, const VertexVariant& variant, TransformPush& out) {
  std::memcpy(out.viewProjection, t.viewProjection, sizeof out.viewProjection);
  std::memcpy(out.model, t.model, sizeof out.model);
  std::memcpy(out.reflectAcross, t.reflectAcross, sizeof out.reflectAcross);
  std::memcpy(out.reflectUp, t.reflectUp, sizeof out.reflectUp);
  out.morph[0] = t.morph[2];
  out.morph[1] = out.morph[2] = out.morph[3] = 0;
  // Later poses in out keep their old contents and lie past the returned size: 3 poses give 176 +
  // 48 = 224 bytes.
  std::memcpy(out.poses, t.poses, sizeof(out.poses[0]) * variant.poseCount);
  return offsetof(TransformPush, poses) + sizeof(out.poses[0]) * variant.poseCount;
}

size_t PackMaterial(const MaterialBlock& m, const FragmentVariant& variant, MaterialPush& out) {
  std::memcpy(out.flags, m.flags, sizeof out.flags);
  std::memcpy(out.lightDirection, m.lightDirection, sizeof out.lightDirection);
  std::memcpy(out.prim, m.prim, sizeof out.prim);
  std::memcpy(out.env, m.env, sizeof out.env);
  std::memcpy(out.ambient, m.ambient, sizeof out.ambient);
  std::memcpy(out.directional, m.directional, sizeof out.directional);
  std::memcpy(out.texel1Transform, m.texel1Transform, sizeof out.texel1Transform);
  std::memcpy(out.fogColor, m.fogColor, sizeof out.fogColor);
  size_t count = 0;
  // Active shadows close up to the front, so slots 0 and 2 land in 0 and 1. The test must match
  // the one in FragmentVariantOf, or the count and the variant disagree.
  for (size_t i = 0; i < 4 && count < variant.shadowCount; ++i) {
    if (m.shadowForward[i][2] > 0.5f) {
      std::memcpy(out.shadows[count][0], m.shadowCenter[i], sizeof(float) * 4);
      std::memcpy(out.shadows[count][1], m.shadowForward[i], sizeof(float) * 4);
      std::memcpy(out.shadows[count][2], m.shadowColor[i], sizeof(float) * 4);
      ++count;
    }
  }
  return offsetof(MaterialPush, shadows) + sizeof(out.shadows[0]) * count;
}

}  // namespace brackwind
