#pragma once
// The interface of the two scene shaders (scene.vert, scene.frag): the
// vertex format, the blocks that draws describe themselves with, and how a
// draw's blocks become a compiled shader variant plus the small uniform
// blocks that the GPU reads.
//
// Draws fill TransformBlock and MaterialBlock. Everything in them that
// chooses a code path (poses, coordinate generation, the combiner and its
// input codes, filters, alpha mode, shadows, fog, dither) selects a variant
// of the shaders, compiled once per variant; only values are pushed. A
// software rasteriser that specialises shaders on uniform values read by
// branches would otherwise recompile them for every draw.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brackwind {

// The vertex of every scene draw, models and flat draws alike.
struct SceneVertex {
  float position[3];
  float texCoord[2];
  float normal[3];
  uint8_t colour[4];  // R, G, B, A
};
static_assert(sizeof(SceneVertex) == 36);

// Vertex uniform block `Transform` (std140).
struct TransformBlock {
  float viewProjection[16];  // column-major
  float model[16];
  int32_t morph[4];  // z: vertices per target, w: active poses
  float blend[4];    // y: sphere map, z: coordinate generation (1 decal, 2 reflection)
  float reflectAcross[4];
  float reflectUp[4];
  float poses[64][4];  // first target, second target, weight, 0
};
static_assert(sizeof(TransformBlock) == 1216);

// Fragment uniform block `Material` (std140).
struct MaterialBlock {
  float flags[4];           // alpha cutoff, lighting, texture 0 used, combiner on
  float lightDirection[4];  // towards the light; w: alpha to coverage
  uint32_t combine[4];      // high word, low word, two-cycle, kCombine* bits
  float prim[4];
  float env[4];
  float ambient[4];
  float directional[4];
  float texel1Transform[4];  // scale xy, offset zw
  float shadowCenter[4][4];
  float shadowForward[4][4];
  float shadowColor[4][4];
  float fogColor[4];  // rgb, w scale (0: no fog)
};
static_assert(sizeof(MaterialBlock) == 336);

// Bits of MaterialBlock::combine[3].
inline constexpr uint32_t kCombineThreePoint0 = 1;
inline constexpr uint32_t kCombineThreePoint1 = 2;
inline constexpr uint32_t kCombineThreePointShadow = 4;
inline constexpr uint32_t kCombineDither = 8;

// The code paths of the vertex shader (its specialisation constants).
struct VertexVariant {
  uint8_t poseCount = 0;  // 0 to 64
  uint8_t texGen = 0;     // 0 none, 1 sphere map, 2 to 5 decal modes 0 to 3, 6 reflection overlay
  auto operator<=>(const VertexVariant&) const = default;
};

// The code paths of the fragment shader (its specialisation constants).
struct FragmentVariant {
  uint8_t texture0 = 0;   // texture 0 sampled, else white
  uint8_t lighting = 0;
  uint8_t combiner = 0;   // 0 off, 1 one cycle, 2 two cycles
  uint32_t combineHigh = 0;  // input codes of the cycles in use (0 when off)
  uint32_t combineLow = 0;
  uint8_t filterBits = 0;  // kCombineThreePoint* bits that matter
  uint8_t alphaMode = 0;   // 0 keep all, 1 alpha compare, 2 alpha to coverage
  uint8_t shadowCount = 0;  // active shadows, 0 to 4
  uint8_t fog = 0;
  uint8_t dither = 0;
  auto operator<=>(const FragmentVariant&) const = default;
};

VertexVariant VertexVariantOf(const TransformBlock& transform);
FragmentVariant FragmentVariantOf(const MaterialBlock& material);

// Values of the specialisation constants of a variant, for the shader.
std::vector<int32_t> ShaderConstants(const VertexVariant& variant);
std::vector<int32_t> ShaderConstants(const FragmentVariant& variant);

// The vertex uniform block as scene.vert declares it; only the first
// poseCount poses are pushed.
struct TransformPush {
  float viewProjection[16];
  float model[16];
  float reflectAcross[4];
  float reflectUp[4];
  int32_t morph[4];  // x: vertices per target
  float poses[64][4];
};
static_assert(sizeof(TransformPush) == 1200);

// The fragment uniform block as scene.frag declares it; only the active
// shadows are pushed, in their order.
struct MaterialPush {
  float flags[4];  // x: alpha cutoff
  float lightDirection[4];
  float prim[4];
  float env[4];
  float ambient[4];
  float directional[4];
  float texel1Transform[4];
  float fogColor[4];
  float shadows[4][3][4];  // centre, forward axis, colour
};
static_assert(sizeof(MaterialPush) == 320);

// Fills the block to push for `variant` and returns its byte count.
size_t PackTransform(const TransformBlock& transform, const VertexVariant& variant, TransformPush& out);
size_t PackMaterial(const MaterialBlock& material, const FragmentVariant& variant, MaterialPush& out);

// Fills a matrix with the identity.
inline void SetIdentity(float (&m)[16]) {
  for (int i = 0; i < 16; ++i) {
    m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
}

}  // namespace brackwind
