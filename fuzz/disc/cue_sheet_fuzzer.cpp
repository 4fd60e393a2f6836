// Feeds arbitrary CUE sheets to the reader, beside two small data files that
// FILE lines can name, and reads a sector of every track it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <fstream>
#include <string>
#include <unistd.h>

#include "disc/plain_images.h"
#include "disc/sector_reader.h"
#include "support/fuzz_scratch.h"

namespace {

// The folder and its two data files are made on the first call and reused by later inputs, which
// rewrite only the sheet.
std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto dir = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-cue");
    std::filesystem::create_directories(dir);
    // std::atexit takes a plain function pointer, so the handler cannot capture dir and needs a
    // static. Constructed before the handler is registered, it is destroyed only after the handler
    // has run.
    static const std::filesystem::path owned = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(owned, ec);
    });
    std::ofstream(dir / "a.bin", std::ios::binary) << std::string(2352 * 40, '\x11');
    // Seven 2048-byte sectors and 5 bytes over, 14341 in all, so the size is no whole number of
    // sectors.
    std::ofstream(dir / "B.BIN", std::ios::binary) << std::string(2048 * 7 + 5, '\x22');
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sheet = Folder() / "sheet.cue";
  {
    // Leaving this block closes the stream, so the whole sheet is written out before ReadCueSheet
    // opens it by path.
    std::ofstream out(sheet, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto tracks = brackwind::ReadCueSheet(sheet);
  if (!tracks) return 0;
  for (const auto& track : *tracks) {
    brackwind::DiscSectorReader reader(track);
    std::vector<std::uint8_t> sector(track.sectorSize);
    if (reader.valid()) reader.ReadSectors(static_cast<std::uint64_t>(reader.sectorCount() - 1), 1, sector);
  }
  return 0;
}
