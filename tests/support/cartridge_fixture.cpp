/*
 * Builds cartridge images in memory together with the manifest text that describes them.
 * BuildSyntheticCartridge grows one byte vector from the header through the segment and the assets
 * to the final padding, and writes each manifest line just before the bytes it describes, while
 * the image's size is still their offset. Assets marked zlib pass through BuildChunkedAsset first,
 * so the manifest gives their stored size and not their unpacked one. The image is built in
 * big-endian order; ToByteOrder makes a converted copy afterwards. Input that does not fit is
 * refused with an exception.
 */
#include "support/cartridge_fixture.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <zlib.h>

namespace brackwind::test {

std::string_view ByteOrderExtension(N64ByteOrder order) {
  switch (order) {
    case N64ByteOrder::BigEndian: return ".z64";
    case N64ByteOrder::Swapped16: return ".v64";
    case N64ByteOrder::LittleEndian32: return ".n64";
  }
  return "";
}

// The size is checked first because the loop touches four bytes at a time. The word 80 37 12 40
// becomes 37 80 40 12 as Swapped16 and 40 12 37 80 as LittleEndian32; BigEndian is copied
// unchanged.
std::vector<uint8_t> ToByteOrder(std::span<const uint8_t> bigEndian, N64ByteOrder order) {
  std::vector<uint8_t> out(bigEndian.begin(), bigEndian.end());
  if (out.size() % 4 != 0) {
    throw std::invalid_argument("an image is a whole number of words");
  }
  for (size_t i = 0; i < out.size(); i += 4) {
    if (order == N64ByteOrder::Swapped16) {
      std::swap(out[i], out[i + 1]);
      std::swap(out[i + 2], out[i + 3]);
    } else if (order == N64ByteOrder::LittleEndian32) {
      std::reverse(out.begin() + static_cast<ptrdiff_t>(i), out.begin() + static_cast<ptrdiff_t>(i + 4));
    }
  }
  return out;
}

void PutBigEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (size_t k = 0; k < 4; ++k) {
    bytes.at(offset + k) = static_cast<uint8_t>(value >> (24 - 8 * k));
  }
}

void PutBigEndian16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value >> 8);
  bytes.at(offset + 1) = static_cast<uint8_t>(value);
}

std::vector<uint8_t> BuildChunkedAsset(std::span<const uint8_t> content, size_t chunkSize, int level) {
  std::vector<uint8_t> asset(8, 0);
  // A chunk size of 0 would keep the loop below from advancing.
  chunkSize = std::max<size_t>(chunkSize, 1);
  size_t at = 0;
  // Runs once even for empty content, which gives one chunk with an empty stream. Content of
  // 10,000 bytes in chunks of 4,096 splits into 4,096, 4,096 and 1,808.
  do {
    const size_t n = std::min(chunkSize, content.size() - at);
    uLongf packedSize = compressBound(static_cast<uLong>(n));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, content.data() + at, static_cast<uLong>(n), level) != Z_OK) {
      throw std::runtime_error("zlib cannot compress a chunk");
    }
    const size_t start = asset.size();
    asset.resize(start + 4);
    // The length word leaves out the pad byte, so a reader has to round an odd length up to reach
    // the next chunk.
    PutBigEndian32(asset, start, static_cast<uint32_t>(packedSize));
    asset.insert(asset.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packedSize));
    if (packedSize % 2 != 0) {
      asset.push_back(0);
    }
    at += n;
  } while (at < content.size());
  // The first eight bytes were reserved at the start because both totals are known only now; the
  // stored length includes them.
  PutBigEndian32(asset, 0, static_cast<uint32_t>(asset.size()));
  PutBigEndian32(asset, 4, static_cast<uint32_t>(content.size()));
  return asset;
}

namespace {

void AppendLine(std::string& manifest, size_t offset, size_t size, std::string_view kind, std::string_view name) {
  char head[64];
  std::snprintf(head, sizeof head, "%06zX %zu ", offset, size);
  manifest += head;
  manifest += kind;
  manifest += ' ';
  manifest += name;
  manifest += '\n';
}

}  // namespace

SyntheticCartridge BuildSyntheticCartridge(std::span<const uint8_t> segment, std::span<const SyntheticAsset> assets,
                                           uint64_t imageSize) {
  SyntheticCartridge cartridge;
  cartridge.segmentLength = segment.size();
  std::vector<uint8_t>& image = cartridge.image;
  image.assign(0x1000, 0);
  PutBigEndian32(image, 0, 0x80371240u);
  for (size_t i = 4; i < 0x40; ++i) {
    image[i] = static_cast<uint8_t>(i * 7 + 1);  // a header that is not all zero
  }
  image.insert(image.end(), segment.begin(), segment.end());
  for (const SyntheticAsset& asset : assets) {
    const std::vector<uint8_t> stored = asset.zlib ? BuildChunkedAsset(asset.content, asset.chunkSize, asset.level)
                                                   : asset.content;
    AppendLine(cartridge.manifest, image.size(), stored.size(), asset.zlib ? "zlib" : "raw", asset.name);
    image.insert(image.end(), stored.begin(), stored.end());
    if (asset.paddingAfter > 0) {
      AppendLine(cartridge.manifest, image.size(), asset.paddingAfter, "raw", "padding");
      image.resize(image.size() + asset.paddingAfter, 0);
    }
  }
  // With no size given, the end is rounded up to a whole word: 0x1005 becomes 0x1008. A given size
  // is taken as it stands and refused if the content is already longer.
  uint64_t end = imageSize != 0 ? imageSize : (image.size() + 3) / 4 * 4;
  if (end < image.size()) {
    throw std::invalid_argument("the assets do not fit the image size");
  }
  if (end > image.size()) {
    AppendLine(cartridge.manifest, image.size(), static_cast<size_t>(end - image.size()), "raw", "padding");
    image.resize(static_cast<size_t>(end), 0);
  }
  return cartridge;
}

std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  size_t i = 0;
  while (i < count) {
    state = state * 1664525u + 1013904223u;
    // The top four bits give a run of 1 to 16 bytes. A repeating run holds the state still, while
    // a noise run advances it for every byte.
    const size_t run = 1 + (state >> 28);
    const auto value = static_cast<uint8_t>(state >> 16);
    const bool repeat = (state & 0x100) != 0;
    for (size_t k = 0; k < run && i < count; ++k, ++i) {
      state = repeat ? state : state * 1664525u + 1013904223u;
      bytes[i] = repeat ? value : static_cast<uint8_t>(state >> 24);
    }
  }
  return bytes;
}

}  // namespace brackwind::test
