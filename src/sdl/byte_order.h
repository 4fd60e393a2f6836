/*
 * Builds and splits integers one byte at a time with shifts, so the result depends neither on the
 * host's byte order nor on alignment. The pointer forms do the work and can run at compile time;
 * the span forms only add an offset and call them.
 */
#pragma once
// Little- and big-endian loads and stores of 16- and 32-bit values at any
// alignment, for the readers of files and messages in every layer. The
// caller checks that the bytes are there.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brackwind {

constexpr uint16_t LoadLittleEndian16(const uint8_t* at) {
  // The bytes 34 12 give 0x1234.
  return static_cast<uint16_t>(static_cast<uint16_t>(at[0]) | static_cast<uint16_t>(at[1]) << 8);
}
constexpr uint32_t LoadLittleEndian32(const uint8_t* at) {
  // Each byte is widened to unsigned first; as a signed int, a top byte of 0x80 or more would not
  // fit after the shift by 24.
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
constexpr uint16_t LoadBigEndian16(const uint8_t* at) {
  return static_cast<uint16_t>(static_cast<uint16_t>(at[0]) << 8 | static_cast<uint16_t>(at[1]));
}
constexpr uint32_t LoadBigEndian32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
         static_cast<uint32_t>(at[3]);
}

constexpr void StoreLittleEndian32(uint8_t* at, uint32_t value) {
  // The casts keep the low eight bits: 0x12345678 is stored as 78 56 34 12.
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}
constexpr void StoreBigEndian16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
constexpr void StoreBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// The same at a byte offset into a buffer.
inline uint16_t LoadBigEndian16(std::span<const uint8_t> bytes, size_t offset) {
  // The span's size is not consulted: offset + 2 must not exceed it, and offset + 4 for the 32-bit
  // forms.
  return LoadBigEndian16(bytes.data() + offset);
}
inline uint32_t LoadLittleEndian32(std::span<const uint8_t> bytes, size_t offset) {
  return LoadLittleEndian32(bytes.data() + offset);
}
inline uint32_t LoadBigEndian32(std::span<const uint8_t> bytes, size_t offset) {
  return LoadBigEndian32(bytes.data() + offset);
}
inline void StoreLittleEndian32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  StoreLittleEndian32(bytes.data() + offset, value);
}

inline void StoreBigEndian16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
  StoreBigEndian16(bytes.data() + offset, value);
}

// Appends the value's four bytes, lowest first.
inline void AppendLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  // Growing may move the vector's storage, so pointers and spans into it do not survive the call.
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace brackwind
