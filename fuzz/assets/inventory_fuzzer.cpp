// Feeds arbitrary inventories to the import check over a complete small
// import. The input is the inventory's body; the header is sealed with the
// body's true digest (and an entry count from its line count) so that the
// parser behind the digest is reached. An input that starts with "Brackwind"
// is written as it is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "assets/import_state.h"
#include "sdl/settings.h"
#include "sdl/sha1.h"
#include "support/fuzz_input.h"
#include "support/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

fs::path DefaultPack() {
  static const fs::path pack = [] {
    const fs::path dir =
        brackwind::test::FuzzScratchDirectory("brackwind-fuzz-inventory") / "assets" / "default";
    Write(dir / "n64" / "base" / "segment.bin", "SEGMENT");
    Write(dir / "n64" / "base" / "cartridge.ini", "[Cartridge]\r\nRegion=usa\r\n");
    Write(dir / "cars" / "car1.gltf", "{}");
    for (const char* output :
         {"HaleRally/pod.json", "RallyIntro1.json", "RallyIntro2.json", "RallyCredits.json", "RallyOutro.json"}) {
      Write(dir / output, "{}");
    }
    brackwind::RecordImportVersion(dir, 0);
    brackwind::RecordImportVersion(dir, 1);
    brackwind::GameConfig ini = brackwind::LoadIni(brackwind::ImportIniPath(dir));
    brackwind::SetIniValue(ini, "Import", "Layout", "1");
    brackwind::SetIniValue(ini, "Import", "BaseRegion", "usa");
    brackwind::SaveIni(ini, brackwind::ImportIniPath(dir));
    return dir;
  }();
  return pack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const brackwind::test::NotedFilesTaken noted;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (input.starts_with("Brackwind")) {
    text = input;
  } else {
    const auto lines = std::count(input.begin(), input.end(), '\n');
    text = "Brackwind-Import-1 " + std::to_string(lines > 0 ? lines - 1 : 0) + " " + brackwind::Sha1Hex(input) +
           "\n" + std::string(input);
  }
  Write(DefaultPack() / brackwind::kImportFilesName, text);
  brackwind::CheckImport(DefaultPack());
  return 0;
}
