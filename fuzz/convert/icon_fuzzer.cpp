// The icon file's directory and every bitmap image it lists.
#include <cstdint>
#include <span>

#include "convert/pc_textures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (const brackwind::IconImage& image : brackwind::ReadIcoDirectory(bytes)) {
    (void)brackwind::DecodeIconBitmap(image.data);
  }
  // Bitmaps on their own, so that the decoder is reached without a valid
  // directory in front of it.
  (void)brackwind::DecodeIconBitmap(bytes);
  return 0;
}
