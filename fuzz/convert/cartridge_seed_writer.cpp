// Writes the seeds of the cartridge fuzz targets from the fixture
// generator: small images in every byte order (with and without their own
// manifest) and chunked assets.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cartridge_fixture.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cartridge_seed_writer DIRECTORY\n");
    return 2;
  }
  using namespace brackwind::test;
  const std::filesystem::path root = argv[1];
  // The layout the extraction fuzzer assumes when an input has no manifest:
  // a 0x100-byte segment, a raw and a zlib asset of 64 bytes each, padding.
  std::vector<uint8_t> image(0x1200, 0);
  PutBigEndian32(image, 0, 0x80371240u);
  const std::vector<uint8_t> raw = PatternBytes(64, 1);
  std::copy(raw.begin(), raw.end(), image.begin() + 0x1100);
  std::vector<uint8_t> packed = BuildChunkedAsset(PatternBytes(120, 2), 50, 9);
  packed.resize(64, 0);  // room the fuzzer may fill
  std::copy(packed.begin(), packed.end(), image.begin() + 0x1140);
  for (N64ByteOrder order : kAllByteOrders) {
    Write(root / "extract" / ("fixed" + std::string(ByteOrderExtension(order))), ToByteOrder(image, order));
  }
  const SyntheticAsset assets[] = {{"segments/ghostRecording", PatternBytes(300, 3), true, 100, 6, 2},
                                   {"cars/x/dashboard", PatternBytes(33, 4), false, 0, 0, 3}};
  const SyntheticCartridge cartridge = BuildSyntheticCartridge(PatternBytes(0x100, 5), assets);
  for (N64ByteOrder order : kAllByteOrders) {
    std::vector<uint8_t> seed = {'M', 'F', static_cast<uint8_t>(cartridge.manifest.size() >> 8),
                                 static_cast<uint8_t>(cartridge.manifest.size())};
    seed.insert(seed.end(), cartridge.manifest.begin(), cartridge.manifest.end());
    const std::vector<uint8_t> ordered = ToByteOrder(cartridge.image, order);
    seed.insert(seed.end(), ordered.begin(), ordered.end());
    Write(root / "extract" / ("manifest" + std::string(ByteOrderExtension(order))), seed);
  }
  Write(root / "zlib" / "one-chunk", BuildChunkedAsset(PatternBytes(500, 6), 4096, 6));
  Write(root / "zlib" / "odd-chunks", BuildChunkedAsset(PatternBytes(900, 7), 101, 1));
  Write(root / "zlib" / "many-chunks", BuildChunkedAsset(PatternBytes(3000, 8), 256, 9));
  return 0;
}
