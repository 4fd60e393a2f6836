/*
 * Supplies the numeric groundwork of the engine: a random sequence, an approximate angle, vector
 * and matrix arithmetic, 2-D line tests, a sort and a pool of scratch matrices. Most routines are
 * pure functions on caller-owned arrays; state between calls exists just in the random generator
 * and in the scratch pool. Whether a step is done in f32 or in double is part of each result, so
 * similar-looking routines are not interchangeable and their expressions should not be regrouped.
 * The matrix products and the inverse build their result in a local array and store it last, which
 * lets the destination be one of the inputs.
 */
#include "engine/engine_math.h"

#include <cmath>
#include <cstring>

namespace brackwind {

// A draw keeps the lowest bit of the state, because the multiplier is odd: seeding with 1 gives
// 16807 and then 14039793, both odd.
std::uint32_t engineRandomState = 0;

std::uint32_t EngineRandom() {
  // Only the low 27 bits survive, so the wrapping 32-bit product is exact.
  engineRandomState = (engineRandomState * 16807u) & 0x7FFFFFFu;
  return engineRandomState;
}

void SeedEngineRandom(std::uint32_t value) { engineRandomState = value; }

// Turns the vector into the first quadrant while base collects the turns, then searches for the
// angle from the nearer axis, which lies between 0 and pi/4. The search stops once the sine is
// within 0.005, so results on an axis are slightly off: (0, 1) halves down to about 0.0031 and
// returns about 1.5677 instead of 1.5708.
float Atan2Approx(float x, float y) {
  float base = 0.0f;
  if (!(y >= 0.0f)) {
    x = -x;
    y = -y;
    base = 3.1415927f;
  }
  // A quarter turn back, (x, y) to (y, -x), paid for by adding pi/2 to base. The half turn above
  // has already made y non-negative, so both coordinates are non-negative afterwards.
  if (!(x >= 0.0f)) {
    base = base + 1.5707964f;
    const float t = x;
    x = y;
    y = -t;
  }
  const float big = (y <= x) ? x : y;
  const float small = (y <= x) ? y : x;
  const float sum = static_cast<float>(static_cast<double>(big) * big + static_cast<double>(small) * small);
  const float r = static_cast<float>(std::sqrt(static_cast<double>(sum)));
  // Guards the division below. The result is plain 0 without base, also for a vector so short that
  // its squared length underflows in f32.
  if (r == 0.0f) return 0.0f;
  const float s = small / r;
  // The search starts at pi/8, the middle of the range, with a first step of pi/16 that halves
  // each round.
  float angle = 0.3926991f;
  float step = 0.19634955f;
  for (int i = 0; i < 16; ++i) {
    const float h = std::sin(angle);
    if (h >= s) {
      if (h - s < 0.005f || h == s) break;
      angle = angle - step;
    } else {
      if (s - h < 0.005f) break;
      angle = angle + step;
    }
    step = step * 0.5f;
  }
  // With y the larger coordinate the angle was measured from the y axis, so it is mirrored about
  // pi/4, which amounts to pi/2 - angle.
  if (y <= x) return base + angle;
  return base + 0.7853982f - (angle - 0.7853982f);
}

void VecAdd(float dst[3], const float a[3], const float b[3]) {
  for (int i = 0; i < 3; ++i) dst[i] = a[i] + b[i];
}
void VecAddTo(float v[3], const float w[3]) {
  for (int i = 0; i < 3; ++i) v[i] = v[i] + w[i];
}
void VecSub(float dst[3], const float a[3], const float b[3]) {
  for (int i = 0; i < 3; ++i) dst[i] = a[i] - b[i];
}
void VecSubFrom(float v[3], const float w[3]) {
  for (int i = 0; i < 3; ++i) v[i] = v[i] - w[i];
}
void VecZero(float v[3]) { v[0] = v[1] = v[2] = 0.0f; }
void VecNegate(float dst[3], const float a[3]) {
  for (int i = 0; i < 3; ++i) dst[i] = -a[i];
}
void VecScale(float v[3], float s) {
  for (int i = 0; i < 3; ++i) v[i] = v[i] * s;
}
void VecScaleTo(float dst[3], const float a[3], float s) {
  for (int i = 0; i < 3; ++i) dst[i] = a[i] * s;
}
// The reciprocal stays in double here but is rounded to f32 in VecDivideTo, so the two can differ
// in the last bit for the same input.
void VecDivide(float v[3], float s) {
  const double inv = 1.0 / static_cast<double>(s);
  for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(v[i] * inv);
}
void VecDivideTo(float dst[3], const float a[3], float s) {
  const float inv = 1.0f / s;
  for (int i = 0; i < 3; ++i) dst[i] = a[i] * inv;
}
void VecAddScaled(float dst[3], const float a[3], const float d[3], float s) {
  for (int i = 0; i < 3; ++i) dst[i] = static_cast<float>(a[i] + static_cast<double>(d[i]) * s);
}
void VecAddScaledTo(float v[3], const float d[3], float s) {
  for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(v[i] + static_cast<double>(d[i]) * s);
}
void VecLerp(float dst[3], const float a[3], const float b[3], float t) {
  for (int i = 0; i < 3; ++i) {
    dst[i] = static_cast<float>((static_cast<double>(a[i]) - b[i]) * t + b[i]);
  }
}
void VecMidpoint(float dst[3], const float a[3], const float b[3]) {
  for (int i = 0; i < 3; ++i) dst[i] = static_cast<float>((static_cast<double>(a[i]) + b[i]) * 0.5);
}
double VecDot(const float a[3], const float b[3]) {
  return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
}
// All three components are computed before the first store, so dst may be a or b. VecCrossSingle
// stores as it goes and does not allow that.
void VecCross(float dst[3], const float a[3], const float b[3]) {
  const double x = static_cast<double>(a[1]) * b[2] - static_cast<double>(a[2]) * b[1];
  const double y = static_cast<double>(a[2]) * b[0] - static_cast<double>(a[0]) * b[2];
  const double z = static_cast<double>(a[0]) * b[1] - static_cast<double>(a[1]) * b[0];
  dst[0] = static_cast<float>(x);
  dst[1] = static_cast<float>(y);
  dst[2] = static_cast<float>(z);
}
float VecLength(const float v[3]) {
  // The sum is rounded to f32 before the root is taken. VecDistance keeps it in double, so it may
  // differ slightly from the VecLength of a VecSub result.
  const float sum = static_cast<float>(VecDot(v, v));
  return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}
namespace {
double DistanceSquaredInDouble(const float a[3], const float b[3]) {
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  return sum;
}
}  // namespace
float VecDistance(const float a[3], const float b[3]) {
  return static_cast<float>(std::sqrt(DistanceSquaredInDouble(a, b)));
}
float VecDistanceSquared(const float a[3], const float b[3]) {
  return static_cast<float>(DistanceSquaredInDouble(a, b));
}
void VecNormalize(float v[3]) {
  const float len = VecLength(v);
  // The fallback gives callers a unit vector even for a zero input; VecNormalizePrecise leaves
  // such an input as it is, so its callers cannot count on unit length.
  if (len == 0.0f || std::isnan(len)) {
    v[0] = 0.0f;
    v[1] = 0.0f;
    v[2] = 1.0f;
    return;
  }
  for (int i = 0; i < 3; ++i) v[i] = v[i] / len;
}
void VecNormalizePrecise(float v[3]) {
  const double len = std::sqrt(VecDot(v, v));
  if (len == 0.0 || std::isnan(len)) return;
  for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(v[i] / len);
}
void VecDirection(float dst[3], const float from[3], const float to[3]) {
  // VecSub works component by component, so dst may be either of the two points.
  VecSub(dst, to, from);
  VecNormalize(dst);
}
float Distance2D(const float a[2], const float b[2]) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  return std::sqrt(dx * dx + dy * dy);
}

void CopyMatrix(const float src[16], float dst[16]) {
  if (src != dst) std::memmove(dst, src, sizeof(float) * 16);
}

// With row vectors the product applies a first and b second, so a local transform goes on the left
// and its parent on the right.
void MatrixMultiply(float dst[16], const float a[16], const float b[16]) {
  float out[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      out[r * 4 + c] = a[r * 4 + 0] * b[0 + c] + a[r * 4 + 1] * b[4 + c] + a[r * 4 + 2] * b[8 + c] +
                       a[r * 4 + 3] * b[12 + c];
    }
  }
  std::memcpy(dst, out, sizeof out);
}

void VecRotate(float dst[3], const float v[3], const float m[16]) {
  float out[3];
  for (int c = 0; c < 3; ++c) out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c];
  std::memcpy(dst, out, sizeof out);
}

void TransformPoint4(float dst[4], const float v[3], const float m[16]) {
  float out[4];
  for (int c = 0; c < 4; ++c) out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + m[12 + c];
  std::memcpy(dst, out, sizeof out);
}

// For a matrix whose fourth column is (0, 0, 0, 1) the divisor is 1 and the result equals the
// plain affine transform. The division needs a nonzero fourth component.
void TransformPointProjected(float dst[3], const float v[3], const float m[16]) {
  float p[4];
  TransformPoint4(p, v, m);
  dst[0] = p[0] / p[3];
  dst[1] = p[1] / p[3];
  dst[2] = p[2] / p[3];
}

// The divisor is the one a point at v would get, M15 included, while the translation row is left
// out of the numerator.
void TransformDirectionProjected(float dst[3], const float v[3], const float m[16]) {
  const double w = static_cast<double>(v[0]) * m[3] + static_cast<double>(v[1]) * m[7] +
                   static_cast<double>(v[2]) * m[11] + m[15];
  double out[3];
  for (int c = 0; c < 3; ++c) {
    out[c] = static_cast<double>(v[0]) * m[c] + static_cast<double>(v[1]) * m[4 + c] + static_cast<double>(v[2]) * m[8 + c];
  }
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<float>(out[c] / w);
}

// Inverts the upper 3x3 through its cofactors and derives the translation from that. The fourth
// column of m is not read and comes out as (0, 0, 0, 1). A uniform scale of 2 with translation (4,
// 0, 0) gives a scale of 0.5 and translation (-2, 0, 0).
void InvertMatrix(float dst[16], const float m[16]) {
  auto at = [m](int r, int c) { return static_cast<double>(m[r * 4 + c]); };
  // Positive and negative terms of the determinant are kept apart so that
  // their cancellation can be judged relative to their size.
  double pos = 0.0;
  double neg = 0.0;
  auto accumulate = [&](double t) {
    if (t >= 0.0) pos += t; else neg += t;
  };
  accumulate(at(0, 0) * at(1, 1) * at(2, 2));
  accumulate(at(0, 1) * at(1, 2) * at(2, 0));
  accumulate(at(0, 2) * at(1, 0) * at(2, 1));
  accumulate(-at(0, 2) * at(1, 1) * at(2, 0));
  accumulate(-at(0, 1) * at(1, 0) * at(2, 2));
  accumulate(-at(0, 0) * at(1, 2) * at(2, 1));
  const double det = pos + neg;
  float out[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Since neg is at most zero, pos - neg is the sum of the terms' magnitudes. Testing det against
  // 0 first also avoids 0 / 0 when every term is zero.
  if (det == 0.0 || std::fabs(det / (pos - neg)) < 1e-15) {
    std::memcpy(dst, out, sizeof out);
    return;
  }
  const double inv = 1.0 / det;
  double r[3][3];
  r[0][0] = (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) * inv;
  r[1][0] = -(at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) * inv;
  r[2][0] = (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0)) * inv;
  r[0][1] = -(at(0, 1) * at(2, 2) - at(0, 2) * at(2, 1)) * inv;
  r[1][1] = (at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0)) * inv;
  r[2][1] = -(at(0, 0) * at(2, 1) - at(0, 1) * at(2, 0)) * inv;
  r[0][2] = (at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1)) * inv;
  r[1][2] = -(at(0, 0) * at(1, 2) - at(0, 2) * at(1, 0)) * inv;
  r[2][2] = (at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0)) * inv;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i * 4 + j] = static_cast<float>(r[i][j]);
  }
  // The inverse has to undo the translation after the rotation, so the old translation is negated
  // and taken through the inverted 3x3.
  for (int j = 0; j < 3; ++j) {
    out[12 + j] = static_cast<float>(-(at(3, 0) * r[0][j] + at(3, 1) * r[1][j] + at(3, 2) * r[2][j]));
  }
  std::memcpy(dst, out, sizeof out);
}

// The sign of the side value tells which side of the line a point is on, and 0 means on it. For p0
// (0, 0), p1 (2, 0), c (1, 1) and d (1, -1) the values are -2 and 2, so the result is 1; with c
// and d both on the line it is 2.
int SideTest2D(const float p0[2], const float p1[2], const float c[2], const float d[2]) {
  auto side = [&](const float q[2]) { return (q[0] - p0[0]) * (p1[1] - p0[1]) - (q[1] - p0[1]) * (p1[0] - p0[0]); };
  const float sc = side(c);
  const float sd = side(d);
  if (sc != 0.0f && sd != 0.0f && sc * sd > 0.0f) return 0;
  return (sc - sd != 0.0f) ? 1 : 2;
}

// Rejects on bounding boxes first, then requires each segment to reach or cross the other's line.
// Touching counts as meeting. The box test is what separates collinear segments, whose side values
// are all zero: (0, 0)-(4, 0) and (2, 0)-(6, 0) overlap and give 2.
int Intersect2D(const float a1[2], const float a2[2], const float b1[2], const float b2[2]) {
  const float aMinX = a1[0] < a2[0] ? a1[0] : a2[0];
  const float aMaxX = a1[0] < a2[0] ? a2[0] : a1[0];
  const float aMinY = a1[1] < a2[1] ? a1[1] : a2[1];
  const float aMaxY = a1[1] < a2[1] ? a2[1] : a1[1];
  const float bMinX = b1[0] < b2[0] ? b1[0] : b2[0];
  const float bMaxX = b1[0] < b2[0] ? b2[0] : b1[0];
  const float bMinY = b1[1] < b2[1] ? b1[1] : b2[1];
  const float bMaxY = b1[1] < b2[1] ? b2[1] : b1[1];
  // Written as a negated conjunction so that a NaN bound fails a comparison and counts as not
  // meeting.
  if (!(aMaxX >= bMinX && bMaxX >= aMinX && aMaxY >= bMinY && bMaxY >= aMinY)) return 0;
  const float dax = a2[0] - a1[0];
  const float day = a2[1] - a1[1];
  const float sb1 = (b1[0] - a1[0]) * day - (b1[1] - a1[1]) * dax;
  const float sb2 = (b2[0] - a1[0]) * day - (b2[1] - a1[1]) * dax;
  if (sb1 != 0.0f && sb2 != 0.0f && sb1 * sb2 > 0.0f) return 0;
  const float dbx = b2[0] - b1[0];
  const float dby = b2[1] - b1[1];
  const float sa1 = (a1[0] - b1[0]) * dby - (a1[1] - b1[1]) * dbx;
  const float sa2 = (a2[0] - b1[0]) * dby - (a2[1] - b1[1]) * dbx;
  if (sa1 == 0.0f || sa2 == 0.0f || !(sa1 * sa2 > 0.0f)) return (sb1 == sb2) ? 2 : 1;
  return 0;
}

namespace {

void SwapBytes(unsigned char* a, unsigned char* b, std::size_t width) {
  if (a == b) return;
  for (std::size_t i = 0; i < width; ++i) {
    const unsigned char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

}  // namespace

// Works iteratively on inclusive ranges lo..hi, addressed in bytes. Ranges of up to 8 elements are
// finished by selection sort; longer ones are split around their middle element, with the pending
// part kept on the two local stacks. Changing the cutoff, the pivot or a comparison's strictness
// changes where equal keys end up.
void QuickSort(void* basePointer, std::size_t count, std::size_t width, CompareFunction compare) {
  if (count < 2 || width == 0) return;
  constexpr int kStackSize = 30;
  unsigned char* loStack[kStackSize];
  unsigned char* hiStack[kStackSize];
  int depth = 0;
  auto* base = static_cast<unsigned char*>(basePointer);
  unsigned char* lo = base;
  unsigned char* hi = base + width * (count - 1);

  for (;;) {
    const std::size_t size = static_cast<std::size_t>(hi - lo) / width + 1;
    bool haveRange = false;
    if (size <= 8) {
      // Selection sort: the first of equal maxima moves to the end.
      while (hi > lo) {
        unsigned char* max = lo;
        for (unsigned char* p = lo + width; p <= hi; p += width) {
          if (compare(p, max) > 0) max = p;
        }
        SwapBytes(max, hi, width);
        hi -= width;
      }
    } else {
      unsigned char* mid = lo + (size / 2) * width;
      // The pivot is parked at lo, where the scans compare against it without moving it; it goes
      // to its final place at higuy after they cross.
      SwapBytes(mid, lo, width);
      unsigned char* loguy = lo;
      unsigned char* higuy = hi + width;
      for (;;) {
        // Both scans step over elements equal to the pivot and stop at the range's ends, so
        // compare is not called on an element outside it.
        do {
          loguy += width;
        } while (loguy <= hi && compare(loguy, lo) <= 0);
        do {
          higuy -= width;
        } while (higuy > lo && compare(higuy, lo) >= 0);
        if (higuy < loguy) break;
        SwapBytes(loguy, higuy, width);
      }
      SwapBytes(lo, higuy, width);
      // Sort the smaller part first so that the stack stays within 30.
      if ((higuy - lo) - 1 >= hi - loguy) {
        if (lo + width < higuy) {
          loStack[depth] = lo;
          hiStack[depth] = higuy - width;
          ++depth;
        }
        if (loguy < hi) {
          lo = loguy;
          haveRange = true;
        }
      } else {
        if (loguy < hi) {
          loStack[depth] = loguy;
          hiStack[depth] = hi;
          ++depth;
        }
        if (lo + width < higuy) {
          hi = higuy - width;
          haveRange = true;
        }
      }
    }
    // Without a next range, either a short range has just been finished or neither side of the
    // split needs more work, so the latest pending range is popped; an empty stack ends the sort.
    if (haveRange) continue;
    if (depth == 0) return;
    --depth;
    lo = loStack[depth];
    hi = hiStack[depth];
  }
}

int CompareFloats(const void* p, const void* q) {
  float a;
  float b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, q, sizeof b);
  if (a > b) return 1;
  if (a == b) return 0;
  // Reached for a < b and also when either key is NaN, so keys must be real numbers for the order
  // to be consistent.
  return -1;
}

namespace {
// The extra matrix at the end of each buffer is the overflow one. Callers past the limit share it
// and overwrite each other's values, but stay inside the array.
float scratchMatrices[2][kScratchMatricesPerBuffer + 1][16];
// One count serves both buffers, so changing scratchPoolBuffer without ResetScratchPools continues
// at the same index in the other buffer.
int scratchMatrixCount = 0;
}  // namespace

std::int32_t scratchPoolBuffer = 0;

float* NextScratchMatrix() {
  // The mask keeps the index at 0 or 1 whatever value the display list code has stored.
  const int buffer = scratchPoolBuffer & 1;
  if (scratchMatrixCount >= kScratchMatricesPerBuffer) return scratchMatrices[buffer][kScratchMatricesPerBuffer];
  return scratchMatrices[buffer][scratchMatrixCount++];
}

// Just the count goes back; the matrices keep their old contents, so a caller must fill the one it
// receives.
void ResetScratchPools() { scratchMatrixCount = 0; }

}  // namespace brackwind
