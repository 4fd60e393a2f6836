// The chunked zlib decoder of cartridge assets, and one bare zlib stream.
#include <cstdint>
#include <span>
#include <vector>

#include "convert/rom_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)brackwind::DecodeChunkedAsset(bytes);
  if (size >= 2 && data[0] == 0x78) {
    std::vector<uint8_t> out;
    (void)brackwind::InflateZlibChunk(bytes, out);
  }
  return 0;
}
