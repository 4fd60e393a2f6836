// Normalises the input as a cartridge image and extracts it. An input that
// starts with "MF" and a 16-bit big-endian length carries its own manifest
// first; otherwise the manifest of the seed layout below is used.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "convert/rom_image.h"
#include "support/fuzz_scratch.h"

namespace {

std::filesystem::path WorkDirectory() {
  static const std::filesystem::path path = brackwind::test::FuzzScratchDirectory("brackwind-extract-fuzz");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string manifest = "001100 64 raw data/a\n001140 64 zlib sounds/b\n001180 128 raw padding\n";
  if (size >= 4 && data[0] == 'M' && data[1] == 'F') {
    const size_t length = static_cast<size_t>(data[2]) << 8 | data[3];
    if (length > size - 4) {
      return 0;
    }
    manifest.assign(reinterpret_cast<const char*>(data + 4), length);
    data += 4 + length;
    size -= 4 + length;
  }
  std::vector<uint8_t> image(data, data + size);
  if (!brackwind::NormalizeN64ByteOrder(image)) {
    return 0;
  }
  (void)brackwind::IdentifyRomRelease(image);
  const uint64_t segmentLength = image.size() > 0x1100 ? 0x100 : 0;
  (void)brackwind::ExtractRomImage(image, manifest, segmentLength, WorkDirectory() / "r", {});
  std::error_code ignored;
  std::filesystem::remove_all(WorkDirectory(), ignored);
  return 0;
}
