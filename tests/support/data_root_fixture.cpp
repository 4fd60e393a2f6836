/*
 * Writes a small data root to disk and then seals it as a finished import. The content files come
 * first, then the version records, the layout and the inventory, and CheckImport runs last to
 * prove that the tree is accepted. A failure in any of these closing steps is returned as text,
 * and the steps after it are not run.
 */
#include "support/data_root_fixture.h"
#include <nlohmann/json.hpp>

#include "assets/import_assembly.h"
#include "assets/import_state.h"
#include "assets/pack_directories.h"
#include "convert/cartridge_tables.h"
#include "support/temp_dir.h"

namespace brackwind::test {
namespace fs = std::filesystem;

std::optional<std::string> WriteFixtureDataRoot(const fs::path& root, const DataRootOptions& options) {
  const fs::path pack = DefaultPackDirectory(root);
  // The gain is pasted in unquoted, so it must be valid JSON by itself: "0.5" ends up as the
  // number 0.5.
  std::string metadata = "{\"mainMenuAttractDemo\": false";
  if (!options.xmMusicGain.empty()) metadata += ", \"xmMusicGain\": " + options.xmMusicGain;
  WriteFile(pack / "pack.json", metadata + "}");
  // A main segment of the release's length, as the import writes it: one
  // that ends short is refused as cut. Its bytes are zeros, so the paint
  // shop finds no pictures named in it.
  const std::optional<RomRelease> release = RomReleaseFromName(options.baseRegion);
  // An unknown region name leaves row null, and the segment then stays at its seven starting
  // bytes.
  const RomReleaseInfo* row = release ? FindRomReleaseInfo(*release) : nullptr;
  std::string segment = "SEGMENT";
  if (row != nullptr && row->segmentLength > segment.size()) segment.resize(row->segmentLength, '\0');
  WriteFile(pack / "n64" / "base" / "segment.bin", segment);
  WriteFile(pack / "n64" / "base" / "cartridge.ini", "[Cartridge]\r\nRegion=" + options.baseRegion + "\r\n");
  WriteFile(pack / "cars" / "ce.gltf", "{}");
  for (const char* output :
       {"HaleRally/pod.json", "RallyIntro1.json", "RallyIntro2.json", "RallyCredits.json", "RallyOutro.json"}) {
    WriteFile(pack / output, std::string("{\"name\":\"") + output + "\"}");
  }
  WriteFile(pack / "strings" / "en-us.json", R"({"pc.menu.yes": "Yes", "pc.menu.no": "No"})");
  WriteFile(root / "assets" / "hale" / "pack.json", "{}");
  if (options.europeanPack) {
    WriteFile(root / "assets" / "eur" / "n64" / "base" / "cartridge.ini", "[Cartridge]\r\nRegion=eur\r\n");
    WriteFile(root / "assets" / "eur" / "pack.json", "{}");
  }
  // Any region other than jpn or eur counts as item 1. Item 0 is recorded in every case, and item
  // 3 also when the European pack is written.
  const int32_t baseItem = options.baseRegion == "jpn" ? 2 : options.baseRegion == "eur" ? 3 : 1;
  if (!RecordImportVersion(pack, 0) || !RecordImportVersion(pack, baseItem) ||
      (options.europeanPack && !RecordImportVersion(pack, 3))) {
    return "Cannot record the import versions.";
  }
  if (std::optional<std::string> error = WriteImportLayout(pack, options.baseRegion)) {
    return error;
  }
  if (!WriteImportFiles(pack)) {
    return "Cannot seal the import inventory.";
  }
  if (!CheckImport(pack)) {
    return "The fixture data root does not pass the import check.";
  }
  return std::nullopt;
}

}  // namespace brackwind::test
