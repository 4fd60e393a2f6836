#pragma once
// The race engine's small maths library: its random numbers, an angle
// function, f32 vector and 4x4 matrix helpers, 2-D line tests, the sort that
// decides every order the engine keeps, and the per-frame pool of scratch
// matrices for display lists.
//
// Conventions: vectors are float[3]; matrices are float[16], row-major, used
// with row vectors (p' = p x M, translation in the fourth row). Where a
// routine computes in double precision it says so; results are stored as f32.
// The exact roundings are part of the engine's behaviour: the build uses
// -ffp-contract=off so that no product is fused into a sum.
#include <cstddef>
#include <cstdint>

namespace brackwind {

// ---- Random numbers -------------------------------------------------------

// The generator's state; 0 at program start (and 0 stays 0).
extern std::uint32_t engineRandomState;
// state = (state x 16807) AND 0x7FFFFFF; the new state is the result.
std::uint32_t EngineRandom();
void SeedEngineRandom(std::uint32_t value);

// ---- Angle ----------------------------------------------------------------

// Angle of (x, y) counter-clockwise from the x axis in [0, 2pi), found by a
// bisection on sine to within about 0.005.
float Atan2Approx(float x, float y);

// ---- Float to integer -----------------------------------------------------

// The value truncated toward zero, as a cast truncates it, where it fits an
// int32; a value that is not a number or lies outside the range gives
// `otherwise`. A float that a car, track or ghost file can drive (a position,
// an angle, a speed) becomes an index, a cell or a level through this, never
// through a bare cast, whose result for such a value is undefined. A float
// converts to double exactly, so the result in range is the cast's.
inline std::int32_t TruncateToInt32(double value, std::int32_t otherwise = 0) {
  return value > -2147483649.0 && value < 2147483648.0 ? static_cast<std::int32_t>(value) : otherwise;
}

// ---- Vectors --------------------------------------------------------------

void VecAdd(float dst[3], const float a[3], const float b[3]);
void VecAddTo(float v[3], const float w[3]);
void VecSub(float dst[3], const float a[3], const float b[3]);
void VecSubFrom(float v[3], const float w[3]);
void VecZero(float v[3]);
void VecNegate(float dst[3], const float a[3]);
void VecScale(float v[3], float s);
void VecScaleTo(float dst[3], const float a[3], float s);
void VecDivide(float v[3], float s);                           // v x (1/s), double
void VecDivideTo(float dst[3], const float a[3], float s);     // a x (1/s)
void VecAddScaled(float dst[3], const float a[3], const float d[3], float s);  // double
void VecAddScaledTo(float v[3], const float d[3], float s);    // double
// (a - b) x t + b in double: t = 0 gives b, t = 1 gives a.
void VecLerp(float dst[3], const float a[3], const float b[3], float t);
void VecMidpoint(float dst[3], const float a[3], const float b[3]);
double VecDot(const float a[3], const float b[3]);
void VecCross(float dst[3], const float a[3], const float b[3]);
// The cross product with single-precision terms (the rigid-body code's own
// rounding; VecCross forms its terms in double).
inline void VecCrossSingle(float dst[3], const float a[3], const float b[3]) {
  dst[0] = a[1] * b[2] - a[2] * b[1];
  dst[1] = a[2] * b[0] - a[0] * b[2];
  dst[2] = a[0] * b[1] - a[1] * b[0];
}
// -1, 0 or 1.
inline int SignOf(float v) { return v > 0.0f ? 1 : (v < 0.0f ? -1 : 0); }
float VecLength(const float v[3]);
float VecDistance(const float a[3], const float b[3]);
float VecDistanceSquared(const float a[3], const float b[3]);
// v / |v|; (0, 0, 1) when the length is 0 or NaN.
void VecNormalize(float v[3]);
// v / |v| with every step in double; unchanged when the length is 0 or NaN.
void VecNormalizePrecise(float v[3]);
// unit(to - from); (0, 0, 1) when the points coincide or the length is NaN.
void VecDirection(float dst[3], const float from[3], const float to[3]);
float Distance2D(const float a[2], const float b[2]);

// ---- 4x4 matrices ---------------------------------------------------------

void CopyMatrix(const float src[16], float dst[16]);
// dst = a x b; dst may be a or b.
void MatrixMultiply(float dst[16], const float a[16], const float b[16]);
// v x upper 3x3 of M (no translation).
void VecRotate(float dst[3], const float v[3], const float m[16]);
// (v, 1) x M, four components, no division.
void TransformPoint4(float dst[4], const float v[3], const float m[16]);
// (v, 1) x M divided by its fourth component.
void TransformPointProjected(float dst[3], const float v[3], const float m[16]);
// (v x upper 3x3 of M) / (v . (M3, M7, M11) + M15), in double.
void TransformDirectionProjected(float dst[3], const float v[3], const float m[16]);
// Inverse of an affine matrix; the identity when the upper 3x3 is singular
// (or nearly so relative to the size of its terms).
void InvertMatrix(float dst[16], const float m[16]);

// ---- 2-D tests ------------------------------------------------------------

// 0 when c and d lie strictly on the same side of the line p0-p1; otherwise
// 1 when their side values differ, else 2.
int SideTest2D(const float p0[2], const float p1[2], const float c[2], const float d[2]);
// 0 when the segments a1-a2 and b1-b2 do not meet; else 1, or 2 when b1 and
// b2 have equal orientation values against segment a.
int Intersect2D(const float a1[2], const float a2[2], const float b1[2], const float b2[2]);

// ---- Sort -----------------------------------------------------------------

using CompareFunction = int (*)(const void* p, const void* q);
// The engine's quicksort: a fixed, deterministic algorithm (the order of equal
// keys is repeatable but not their input order). No heap memory.
void QuickSort(void* base, std::size_t count, std::size_t width, CompareFunction compare);
// Compares the f32 at the start of each element: 1, 0 or -1.
int CompareFloats(const void* p, const void* q);

// ---- Scratch matrices -----------------------------------------------------

inline constexpr int kScratchMatricesPerBuffer = 256;
// Which of the two display-list buffers the pool serves (0 or 1); the display
// list code switches it with its buffers.
extern std::int32_t scratchPoolBuffer;
// The next free matrix of the current buffer; after 256 in a frame, always
// that buffer's overflow matrix. The matrices are static storage, so display
// lists may refer to them by anchor offset.
float* NextScratchMatrix();
// Starts a new frame of scratch matrices (called when a display list starts).
void ResetScratchPools();

}  // namespace brackwind
