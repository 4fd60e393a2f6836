#pragma once
// The import as a whole: the user's disc source and cartridge images become
// the generated asset packs of a data root. Everything is built and checked
// in a staging directory first; the packs the user had are replaced only at
// the end, and put back when anything fails.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/pack_install.h"
#include "convert/cartridge_tables.h"
#include "convert/import_progress.h"

namespace brackwind {

// The converters an import runs, so that the import can be driven with
// stand-ins where a part is missing from a build, and made to fail at any
// stage by a test.
struct ImportConverters {
  std::function<std::expected<RomRelease, std::string>(const std::filesystem::path& image)> probeRom;
  std::function<std::expected<uint64_t, std::string>(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination,
                                                     const ImportProgress& progress,
                                                     std::vector<std::filesystem::path>* sourceFiles)>
      importDisc;
  std::function<std::expected<RomRelease, std::string>(const std::filesystem::path& image,
                                                       const std::filesystem::path& destination,
                                                       const ImportProgress& progress)>
      importRom;
  // The machine's thread count for the job runner (0: ask the machine).
  unsigned hardwareThreads = 0;
  // Called before each stage of the assembly ("staged", "disc", "jobs",
  // "metadata", "regions", "versions", "layout", "dedup", "inventory",
  // "install"); an error text fails the import there. Tests only.
  std::function<std::optional<std::string>(std::string_view stage)> stageFault;
  InstallFault installFault;
};

// The converters of this build.
ImportConverters BuiltInImportConverters();

// Imports the disc and the cartridge images (at most one per release) into
// destination/assets. Nothing on success; `dependencies`, when given,
// then receives the files that were read.
std::optional<std::string> ImportAssetImages(const std::filesystem::path& destination,
                                             const std::filesystem::path& disc,
                                             const std::vector<std::filesystem::path>& roms,
                                             const ImportProgress& progress,
                                             std::vector<std::filesystem::path>* dependencies);
std::optional<std::string> ImportAssetImages(const std::filesystem::path& destination,
                                             const std::filesystem::path& disc,
                                             const std::vector<std::filesystem::path>& roms,
                                             const ImportProgress& progress,
                                             std::vector<std::filesystem::path>* dependencies,
                                             const ImportConverters& converters);

// Moves the release's converted region in a job's pack to n64/base with its
// cartridge.ini, and its fonts to fonts/<region> (asia as usa). Raises
// file-system errors.
void WriteCartridgeRegion(const std::filesystem::path& pack, RomRelease release, const std::filesystem::path& fonts);

}  // namespace brackwind
