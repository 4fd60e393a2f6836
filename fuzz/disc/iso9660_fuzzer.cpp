// Reads arbitrary bytes as an ISO 9660 volume whose descriptors start at the
// first input byte (the 16 system sectors in front are zero), then reads the
// data of every file it lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <fstream>
#include <string>
#include <unistd.h>

#include "disc/iso9660.h"
#include "support/fuzz_scratch.h"

namespace {

std::filesystem::path ImagePath() {
  static const std::filesystem::path path = [] {
    auto dir = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-iso");
    std::filesystem::create_directories(dir);
    static const std::filesystem::path owned = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(owned, ec);
    });
    return dir / "volume.iso";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t sectors = 16 + (size + 2047) / 2048;
  {
    std::string image(sectors * 2048, '\0');
    std::copy(data, data + size, image.begin() + 16 * 2048);
    std::ofstream out(ImagePath(), std::ios::binary | std::ios::trunc);
    out << image;
  }
  brackwind::DiscTrack track;
  track.number = 1;
  track.sectorSize = 2048;
  track.path = ImagePath();
  track.sectorCount = static_cast<std::int64_t>(sectors);
  brackwind::DataTrackReader reader(track);
  const auto entries = brackwind::ReadIsoVolume(reader);
  if (!entries) return 0;
  std::vector<std::uint8_t> bytes;
  for (const auto& entry : *entries) {
    const std::uint32_t count = entry.size / 2048 + (entry.size % 2048 != 0 ? 1 : 0);
    reader.ReadUserData(entry.firstSector, count, bytes);
  }
  return 0;
}
