#pragma once
// Result rules of the floating-point unit shared by the decoder's fast path
// and the full unit.
#include <cmath>
#include <cstdint>

namespace brackwind::mips_fpu {

constexpr std::uint32_t kConditionBit = 1u << 23;
constexpr std::uint32_t kFlushBit = 1u << 24;

// With FS set, a denormal result becomes a zero of the same sign.
inline float Flush(float value, bool flush) {
  if (flush && std::fpclassify(value) == FP_SUBNORMAL) [[unlikely]] {
    return std::copysign(0.0f, value);
  }
  return value;
}

inline double Flush(double value, bool flush) {
  if (flush && std::fpclassify(value) == FP_SUBNORMAL) [[unlikely]] {
    return std::copysign(0.0, value);
  }
  return value;
}

}  // namespace brackwind::mips_fpu
