#pragma once
// Result rules of the floating-point unit shared by the decoder's fast path
// and the full unit.
#include <bit>
#include <cmath>
#include <cstdint>

namespace brackwind::mips_fpu {

constexpr std::uint32_t kConditionBit = 1u << 23;
constexpr std::uint32_t kFlushBit = 1u << 24;

// With FS set, a denormal result becomes a zero of the same sign. Tested on
// the bits: a zero exponent with a fraction is a denormal.
inline float Flush(float value, bool flush) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if (flush && (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0) [[unlikely]] {
    return std::bit_cast<float>(bits & 0x80000000u);
  }
  return value;
}

inline double Flush(double value, bool flush) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if (flush && (bits & 0x7FF0000000000000u) == 0 && (bits & 0x000FFFFFFFFFFFFFu) != 0) [[unlikely]] {
    return std::bit_cast<double>(bits & 0x8000000000000000u);
  }
  return value;
}

// C.cond: bit 0 of the function asks for unordered, bit 1 for equal and
// bit 2 for less; the signalling variants (bit 3) behave the same.
template <typename F>
inline bool Compare(F a, F b, std::uint32_t function) {
  const bool unordered = std::isnan(a) || std::isnan(b);
  return ((function & 1) != 0 && unordered) || ((function & 2) != 0 && a == b) || ((function & 4) != 0 && a < b);
}

inline std::uint32_t WithCondition(std::uint32_t fcr31, bool condition) {
  return condition ? (fcr31 | kConditionBit) : (fcr31 & ~kConditionBit);
}

}  // namespace brackwind::mips_fpu
