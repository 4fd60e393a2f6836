#pragma once
// The interface of the two scene shaders (scene.vert, scene.frag): the
// vertex format and the uniform blocks exactly as the GPU reads them.
#include <cstdint>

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

// Fills a matrix with the identity.
inline void SetIdentity(float (&m)[16]) {
  for (int i = 0; i < 16; ++i) {
    m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
}

}  // namespace brackwind
