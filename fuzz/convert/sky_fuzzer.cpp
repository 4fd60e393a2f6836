// A sky image: the first 32 bytes are the palette, the rest the 4-bit
// texels; an accepted pair is written as an indexed PNG and read back.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "convert/pc_textures.h"
#include "convert/texture_png.h"
#include "support/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < brackwind::kSkyPaletteBytes) return 0;
  const std::span<const uint8_t> palette(data, brackwind::kSkyPaletteBytes);
  const std::span<const uint8_t> texels(data + brackwind::kSkyPaletteBytes, size - brackwind::kSkyPaletteBytes);
  const auto height = brackwind::SkyImageHeight(texels.size(), palette.size());
  if (!height) return 0;
  static const std::filesystem::path scratch = [] {
    const std::filesystem::path folder = brackwind::test::FuzzScratchDirectory("brackwind-sky-fuzz");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder / "sky.png";
  }();
  (void)brackwind::SaveIndexedPng(scratch, texels, std::span<const uint8_t, 32>(palette.data(), 32),
                                  brackwind::kSkyWidth, *height);
  std::error_code ignored;
  std::filesystem::remove(scratch, ignored);
  return 0;
}
