#pragma once
// Synthetic cartridge images for the import's tests, fuzz seeds and
// benchmarks: a header, a main segment, then assets (zlib-chunked or raw,
// each optionally followed by zero padding) described by a manifest, in
// any of the three byte orders of the console's image files.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind::test {

enum class N64ByteOrder {
  BigEndian,      // .z64, the console's own order
  Swapped16,      // .v64, bytes of every 16-bit pair swapped
  LittleEndian32  // .n64, every 32-bit word reversed
};

inline constexpr N64ByteOrder kAllByteOrders[] = {N64ByteOrder::BigEndian, N64ByteOrder::Swapped16,
                                                  N64ByteOrder::LittleEndian32};

std::string_view ByteOrderExtension(N64ByteOrder order);

// A big-endian image in another byte order (the size must be a multiple of 4).
std::vector<uint8_t> ToByteOrder(std::span<const uint8_t> bigEndian, N64ByteOrder order);

struct SyntheticAsset {
  std::string name;
  std::vector<uint8_t> content;
  bool zlib = false;
  size_t chunkSize = 4096;  // content bytes per zlib chunk
  int level = 6;            // zlib compression level of the chunks
  uint32_t paddingAfter = 0;  // zero bytes after the asset, as a padding line
};

struct SyntheticCartridge {
  std::vector<uint8_t> image;  // big-endian
  std::string manifest;
  uint64_t segmentLength = 0;
};

// The chunked form of a zlib asset: stored length, unpacked length, then
// chunks (length word, zlib stream, a pad byte after an odd stream).
std::vector<uint8_t> BuildChunkedAsset(std::span<const uint8_t> content, size_t chunkSize, int level = 6);

// Lays out the image: a 0x1000-byte header beginning with 0x80371240, the
// segment, the assets in order with their padding, and a final padding line
// up to `imageSize` (or to the next multiple of 4 when it is 0).
SyntheticCartridge BuildSyntheticCartridge(std::span<const uint8_t> segment, std::span<const SyntheticAsset> assets,
                                           uint64_t imageSize = 0);

// Deterministic bytes that compress moderately (runs and noise).
std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed);

void PutBigEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void PutBigEndian16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);

}  // namespace brackwind::test
