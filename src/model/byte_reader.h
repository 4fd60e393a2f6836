#pragma once
// Big-endian reads from console data; callers check the bounds first.
#include <cstdint>
#include <span>

namespace brackwind::model_bytes {

inline uint16_t U16(std::span<const uint8_t> b, uint64_t o) {
  return static_cast<uint16_t>((b[o] << 8) | b[o + 1]);
}
inline int16_t S16(std::span<const uint8_t> b, uint64_t o) { return static_cast<int16_t>(U16(b, o)); }
inline uint32_t U32(std::span<const uint8_t> b, uint64_t o) {
  return (uint32_t{b[o]} << 24) | (uint32_t{b[o + 1]} << 16) | (uint32_t{b[o + 2]} << 8) | b[o + 3];
}
// True when [offset, offset + length) lies inside a block of the given size.
inline bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace brackwind::model_bytes
