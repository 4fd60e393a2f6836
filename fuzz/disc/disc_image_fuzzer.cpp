// Reads arbitrary bytes as one disc image format (BRACKWIND_FUZZ_FORMAT, the
// extension) through the dispatch, beside the data files of a small disc
// written in every format, then reads the first and last sector of every
// track it gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "disc/disc_image.h"
#include "disc/sector_reader.h"
#include "fuzz_disc_images.h"
#include "support/fuzz_scratch.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    auto d = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-" BRACKWIND_FUZZ_FORMAT);
    brackwind::fuzz::WriteFuzzImages(d);
    // A compressed image is decoded into a folder under the system's
    // temporary folder; this run's is inside its scratch, so that an input
    // that ends the run leaves the decoded disc there, not in the machine's.
    std::filesystem::create_directories(d / "tmp");
    ::setenv("TMPDIR", (d / "tmp").c_str(), 1);
    static const std::filesystem::path owned = d;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(owned, ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view format = BRACKWIND_FUZZ_FORMAT;
  // A compressed image may claim gigabytes of zeros; the decoder would
  // write them all. Keep the outputs to a few times the seeds' (a few
  // hundred kilobytes), so that one input costs milliseconds, not seconds.
  if (format == "isz" && size >= 16) {
    std::uint64_t sectorSize = 0;
    std::uint64_t sectors = 0;
    for (int i = 1; i >= 0; --i) sectorSize = (sectorSize << 8) | data[10 + i];
    for (int i = 3; i >= 0; --i) sectors = (sectors << 8) | data[12 + i];
    if (sectorSize * sectors > (std::uint64_t{2} << 20)) return 0;
  }
  const std::filesystem::path path = Folder() / ("disc." + std::string(format));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto tracks = brackwind::OpenDiscImage(path);
  if (!tracks) return 0;
  for (const brackwind::DiscTrack& track : *tracks) {
    brackwind::DiscSectorReader reader(track);
    if (!reader.valid()) continue;
    std::vector<std::uint8_t> sector(track.sectorSize);
    reader.ReadSectors(0, 1, sector);
    reader.ReadSectors(static_cast<std::uint64_t>(reader.sectorCount() - 1), 1, sector);
  }
  return 0;
}
