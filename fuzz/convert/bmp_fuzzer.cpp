// BMP textures of the disc, decoded and converted to RGB rows.
#include <cstdint>
#include <span>

#include "convert/pc_textures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)brackwind::DecodeBmpToRgb(std::span<const uint8_t>(data, size));
  return 0;
}
