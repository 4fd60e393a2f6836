#pragma once
// Byte-order and unaligned word helpers for the engine's big-endian data
// (tracks, cars, models): one home so that every reader swaps alike.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brackwind {

constexpr std::uint32_t SwapWord(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr std::uint16_t SwapHalfword(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

// A host-order word at any alignment.
inline std::uint32_t LoadWord(const void* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
inline void StoreWord(void* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
inline std::uint16_t LoadHalfword(const void* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
inline void StoreHalfword(void* at, std::uint16_t v) { std::memcpy(at, &v, 2); }

// Big-endian values at any alignment.
inline std::uint32_t LoadBigWord(const void* at) { return SwapWord(LoadWord(at)); }
inline std::uint16_t LoadBigHalfword(const void* at) { return SwapHalfword(LoadHalfword(at)); }

// In-place swaps of runs of big-endian values.
void SwapWordsInPlace(void* words, std::size_t count);
void SwapWords3(void* words);
void SwapWords10(void* words);
void SwapWords3Array(void* records, std::size_t count);
void SwapHalfwords(void* values, std::size_t count);
void SwapHalfwords4(void* values);
void SwapHalfwordQuads(void* records, std::size_t count);

}  // namespace brackwind
