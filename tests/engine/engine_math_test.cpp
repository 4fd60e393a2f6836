#include <gtest/gtest.h>

#include "engine/engine_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/display_ratio.h"
#include "engine/ghost_record.h"
#include "engine/vehicle.h"
#include "engine/vehicle_sound.h"

namespace brackwind {
namespace {

TEST(EngineRandom, SequenceFromSeed) {
  SeedEngineRandom(123);
  EXPECT_EQ(EngineRandom(), 2067261u);
  EXPECT_EQ(EngineRandom(), (2067261u * 16807u) & 0x7FFFFFFu);
  SeedEngineRandom(0);
  EXPECT_EQ(EngineRandom(), 0u);
  EXPECT_EQ(EngineRandom(), 0u);
}

TEST(Atan2Approx, QuadrantsAndOrigin) {
  struct Case {
    float x, y, expected;
  };
  const float pi = std::numbers::pi_v<float>;
  const Case cases[] = {
      {1, 0, 0},          {0, 1, pi / 2},      {-1, 0, pi},          {0, -1, 3 * pi / 2}, {1, 1, pi / 4},
      {-1, 1, 3 * pi / 4}, {-1, -1, 5 * pi / 4}, {1, -1, 7 * pi / 4}, {3, 1, std::atan2(1.0f, 3.0f)},
      {1, 3, std::atan2(3.0f, 1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    // The bisection stops within 0.005 of the sine, which is about 0.01 rad.
    EXPECT_NEAR(Atan2Approx(c.x, c.y), c.expected, 0.01f);
    EXPECT_GE(Atan2Approx(c.x, c.y), 0.0f);
  }
  EXPECT_EQ(Atan2Approx(0, 0), 0.0f);
}

// In range the cast's own truncation toward zero, to the last float below
// 2^31; NaN, the infinities and anything past the int32 range give the
// fallback instead of an undefined result.
TEST(TruncateToInt32, TruncatesInRangeAndFallsBackOutside) {
  struct Case {
    double value;
    std::int32_t expected;
  } cases[] = {
      {0.0, 0}, {-0.9, 0}, {2.99, 2}, {-2.99, -2}, {63.999f, 63}, {64.0, 64},
      {2147483520.0f, 2147483520}, {-2147483648.0f, -2147483647 - 1}, {-2147483648.9, -2147483647 - 1},
      {2147483647.9, 2147483647}, {2147483648.0f, -7}, {-2147483904.0f, -7}, {1e30f, -7},
      {std::nan(""), -7}, {INFINITY, -7}, {-INFINITY, -7},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncateToInt32(c.value, -7), c.expected) << c.value;
  EXPECT_EQ(TruncateToInt32(std::nanf("")), 0);
}

// The engine's own conversions of floats that a recording or a car out of
// the numbers can carry. Each value here is outside the integers, so a plain
// cast in its place stops the sanitizer build.
TEST(TruncateToInt32, TheEnginesConversionsTakeValuesOutsideTheIntegers) {
  // A sound source at no place at all is not heard.
  ViewCamera listener{};
  listener.matrix[0] = listener.matrix[5] = listener.matrix[10] = listener.matrix[15] = 1.0f;
  const float nowhere[3] = {std::nanf(""), 0.0f, 0.0f};
  EXPECT_EQ(PositionalVolume(nowhere, listener, false).volume, 0);
  const float near[3] = {10.0f, 0.0f, 0.0f};
  EXPECT_EQ(PositionalVolume(near, listener, false).volume, 32);  // 1024 / 32

  // A ghost state whose wheel contact counts no integer holds.
  struct Case {
    float contact;
    std::int32_t expected;
  } cases[] = {{1e30f, 0}, {-1e30f, 0}, {std::nanf(""), 0}, {INFINITY, 0}, {2.9f, 2}};
  for (const Case& c : cases) {
    GhostState state{};
    state[0] = 1.0f;  // an identity rotation
    for (std::size_t w = 0; w < 4; ++w) state[19 + w] = c.contact;
    auto vehicle = std::make_unique<Vehicle>();
    ApplyGhostState(*vehicle, state);
    for (std::size_t w = 0; w < 4; ++w) EXPECT_EQ(vehicle->wheels[w].contactCount, c.expected) << c.contact;
  }
}

TEST(EngineVectors, NormalizeAndDirectionFallBackToUp) {
  float v[3] = {0, 0, 0};
  VecNormalize(v);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 1.0f);
  float n[3] = {NAN, 1, 1};
  VecNormalize(n);
  EXPECT_EQ(n[2], 1.0f);
  float p[3] = {0, 0, 0};
  VecNormalizePrecise(p);  // unchanged
  EXPECT_EQ(p[2], 0.0f);
  const float a[3] = {1, 2, 3};
  float d[3];
  VecDirection(d, a, a);
  EXPECT_EQ(d[2], 1.0f);
  const float b[3] = {4, 6, 3};
  VecDirection(d, a, b);
  EXPECT_FLOAT_EQ(d[0], 0.6f);
  EXPECT_FLOAT_EQ(d[1], 0.8f);
  EXPECT_EQ(d[2], 0.0f);
}

TEST(EngineVectors, DoublePrecisionRoutinesRoundOnce) {
  // 16777216 + 1 is not representable in f32, but (a - b) x t + b in double
  // with t = 0.5 lands on a representable value.
  const float a[3] = {16777218.0f, 1, 0};
  const float b[3] = {16777216.0f, 3, 0};
  float out[3];
  VecLerp(out, a, b, 0.5f);
  EXPECT_EQ(out[0], 16777216.0f);  // 16777217 rounds to even
  EXPECT_EQ(out[1], 2.0f);
  VecLerp(out, a, b, 1.0f);
  EXPECT_EQ(out[0], a[0]);
  VecLerp(out, a, b, 0.0f);
  EXPECT_EQ(out[0], b[0]);
  // The dot product is returned in double: no rounding of 2^24 + 1.
  const float u[3] = {16777216.0f, 1.0f, 0};
  const float w[3] = {1.0f, 1.0f, 0};
  EXPECT_EQ(VecDot(u, w), 16777217.0);
  const float x[3] = {1, 0, 0};
  const float y[3] = {0, 1, 0};
  VecCross(out, x, y);
  EXPECT_EQ(out[2], 1.0f);
  const float q[3] = {3, 4, 12};
  EXPECT_EQ(VecLength(q), 13.0f);
  EXPECT_EQ(VecDistance(q, x), std::sqrt(4.0f + 16 + 144));
  const float p2a[2] = {0, 0};
  const float p2b[2] = {3, 4};
  EXPECT_EQ(Distance2D(p2a, p2b), 5.0f);
}

TEST(EngineMatrices, InvertAffineAndSingular) {
  // Rotation by 90 degrees about z, scale 2, translation (1, 2, 3).
  const float m[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  float inv[16];
  InvertMatrix(inv, m);
  float product[16];
  MatrixMultiply(product, m, inv);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;
  const float point[3] = {5, -1, 2};
  float moved[3];
  float back[3];
  TransformPointProjected(moved, point, m);
  TransformPointProjected(back, moved, inv);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], point[i], 1e-5f);

  const float zeroRow[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1};
  InvertMatrix(inv, zeroRow);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inv[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
}

TEST(EngineMatrices, MultiplyMayAliasAndProjectionDivides) {
  float a[16] = {1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  const float b[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 1, 1};
  float expected[16];
  MatrixMultiply(expected, a, b);
  MatrixMultiply(a, a, b);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], expected[i]);
  const float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0};
  const float v[3] = {4, 6, 1};
  float four[4];
  TransformPoint4(four, v, proj);
  EXPECT_EQ(four[3], 2.0f);
  float projected[3];
  TransformPointProjected(projected, v, proj);
  EXPECT_EQ(projected[0], 2.0f);
  TransformDirectionProjected(projected, v, proj);
  EXPECT_EQ(projected[1], 3.0f);
  float rotated[3];
  VecRotate(rotated, v, b);
  EXPECT_EQ(rotated[2], 4.0f);  // no translation
}

TEST(Engine2D, SideAndIntersectionTests) {
  struct Case {
    float a1[2], a2[2], b1[2], b2[2];
    int intersect;
  };
  const Case cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, 1},   // crossing
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}, 0},   // parallel, apart
      {{0, 0}, {2, 0}, {3, -1}, {3, 1}, 0},  // x ranges do not overlap
      {{0, 0}, {2, 0}, {1, 0}, {1, 1}, 1},   // touching at an end point
      {{0, 0}, {4, 0}, {1, 0}, {3, 0}, 2},   // collinear: equal orientation values
      {{0, 0}, {2, 2}, {0, 1}, {0.9f, 2}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Intersect2D(c.a1, c.a2, c.b1, c.b2), c.intersect);

  const float p0[2] = {0, 0};
  const float p1[2] = {1, 0};
  const float above[2] = {0, 1};
  const float above2[2] = {5, 2};
  const float below[2] = {0, -1};
  const float on[2] = {3, 0};
  EXPECT_EQ(SideTest2D(p0, p1, above, above2), 0);
  EXPECT_EQ(SideTest2D(p0, p1, above, below), 1);
  EXPECT_EQ(SideTest2D(p0, p1, on, on), 2);
  EXPECT_EQ(SideTest2D(p0, p1, on, above), 1);
}

struct Tagged {
  float key;
  int tag;
};

std::vector<int> SortedTags(std::vector<Tagged> items) {
  QuickSort(items.data(), items.size(), sizeof(Tagged), CompareFloats);
  std::vector<int> tags;
  for (const Tagged& t : items) tags.push_back(t.tag);
  return tags;
}

TEST(QuickSort, TieOrderOfSelectionSortAndPartition) {
  // Three equal keys (selection sort): the first maximum moves to the end.
  EXPECT_EQ(SortedTags({{0, 0}, {0, 1}, {0, 2}}), (std::vector<int>{1, 2, 0}));
  // Nine equal keys: the middle element becomes the pivot and changes place
  // with the first.
  std::vector<Tagged> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({0, i});
  EXPECT_EQ(SortedTags(nine), (std::vector<int>{4, 1, 2, 3, 0, 5, 6, 7, 8}));
  // Twelve mixed keys with ties.
  const float keys[12] = {3, 1, 2, 1, 3, 2, 1, 3, 2, 1, 2, 3};
  std::vector<Tagged> mixed;
  for (int i = 0; i < 12; ++i) mixed.push_back({keys[i], i});
  EXPECT_EQ(SortedTags(mixed), (std::vector<int>{6, 1, 3, 9, 5, 8, 2, 10, 0, 4, 7, 11}));
}

TEST(QuickSort, SortsLargeAndAdversarialInputs) {
  SeedEngineRandom(99);
  for (std::size_t n : {0u, 1u, 2u, 8u, 9u, 10u, 100u, 5000u}) {
    std::vector<float> values(n);
    for (float& v : values) v = static_cast<float>(EngineRandom() % 50);
    std::vector<float> expected = values;
    std::sort(expected.begin(), expected.end());
    QuickSort(values.data(), values.size(), sizeof(float), CompareFloats);
    EXPECT_EQ(values, expected) << n;
  }
  // Already sorted, reversed and all-equal inputs keep the stack within
  // its 30 entries.
  std::vector<float> sorted(200000);
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = static_cast<float>(i);
  std::vector<float> reversed(sorted.rbegin(), sorted.rend());
  QuickSort(reversed.data(), reversed.size(), sizeof(float), CompareFloats);
  EXPECT_EQ(reversed, sorted);
  std::vector<float> equal(200000, 1.0f);
  QuickSort(equal.data(), equal.size(), sizeof(float), CompareFloats);
  EXPECT_TRUE(std::all_of(equal.begin(), equal.end(), [](float v) { return v == 1.0f; }));
}

TEST(ScratchMatrices, OverflowMatrixAfter256) {
  ResetScratchPools();
  std::vector<float*> handed;
  for (int i = 0; i < 256; ++i) handed.push_back(NextScratchMatrix());
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(std::adjacent_find(handed.begin(), handed.end()), handed.end());
  float* overflow = NextScratchMatrix();
  EXPECT_EQ(NextScratchMatrix(), overflow);
  EXPECT_EQ(NextScratchMatrix(), overflow);
  EXPECT_FALSE(std::binary_search(handed.begin(), handed.end(), overflow));
  ResetScratchPools();
  float* first = NextScratchMatrix();
  EXPECT_NE(first, overflow);
  scratchPoolBuffer = 1;
  ResetScratchPools();
  EXPECT_NE(NextScratchMatrix(), first);  // the other buffer's pool
  scratchPoolBuffer = 0;
  ResetScratchPools();
}

TEST(DisplayAspect, VirtualFrameSizes) {
  struct Case {
    int w, h, vw, vh;
  };
  const Case cases[] = {
      {640, 480, 640, 480}, {1920, 1080, 853, 480}, {1280, 1024, 640, 512}, {3840, 1080, 1707, 480},
      {7680, 1080, 2000, 281}, {1000, 1000, 640, 640}, {320, 240, 320, 240}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int vw = -1;
    int vh = -1;
    ComputeVirtualFrameSize(c.w, c.h, &vw, &vh);
    EXPECT_EQ(vw, c.vw) << c.w << "x" << c.h;
    EXPECT_EQ(vh, c.vh) << c.w << "x" << c.h;
  }
}

TEST(DisplayAspect, FieldOfViewWidensOnlyBelowFourThirds) {
  EXPECT_EQ(AdjustFovForAspect(1.0f, 640, 480), 1.0f);   // exactly 4:3
  EXPECT_EQ(AdjustFovForAspect(1.0f, 1920, 1080), 1.0f);
  EXPECT_NEAR(AdjustFovForAspect(1.0f, 1000, 1000), 1.2591f, 1e-4f);
}

}  // namespace
}  // namespace brackwind
