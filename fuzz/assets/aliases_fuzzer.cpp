// Reads arbitrary bytes as a pack's asset-aliases.txt, beside a pack and a
// default pack that hold a few files and directories the aliases can name;
// then lets the same pack through the door a mod passes, which uses what
// the aliases name.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "assets/asset_store.h"
#include "assets/mod_door.h"
#include "support/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

fs::path Assets() {
  static const fs::path assets = [] {
    const fs::path dir = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-aliases") / "assets";
    fs::create_directories(dir / "default" / "shared");
    fs::create_directories(dir / "hale" / "dir" / "sub");
    std::ofstream(dir / "default" / "shared" / "0.png", std::ios::binary) << "S";
    std::ofstream(dir / "hale" / "t.png", std::ios::binary) << "T";
    std::ofstream(dir / "hale" / "dir" / "f.bin", std::ios::binary) << "F";
    return dir;
  }();
  return assets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path pack = Assets() / "hale";
  {
    std::ofstream out(pack / brackwind::kAssetAliasesFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto aliases = brackwind::ReadAssetAliases(pack, Assets() / "default");
  if (aliases) {
    for (const auto& alias : *aliases) {
      // Accepted aliases must be safe to join under a pack.
      if (!brackwind::IsSafeRelativePath(alias.alias) || !brackwind::IsSafeRelativePath(alias.target)) {
        __builtin_trap();
      }
    }
  }
  // What the door lets in is a regular file of the mod or of the default
  // pack, whatever the aliases said.
  const auto door = brackwind::CheckModAtDoor(pack, "mod", Assets() / "default", Assets() / "default");
  if (door) {
    if (!aliases) __builtin_trap();
    for (const auto& [place, entry] : door->record) {
      std::error_code ec;
      const fs::path file = (entry.pack == "default" ? Assets() / "default" : pack) / entry.inPack;
      if (!brackwind::IsSafeRelativePath(place) || !fs::is_regular_file(file, ec)) __builtin_trap();
    }
  }
  return 0;
}
