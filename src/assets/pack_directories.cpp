#include "assets/pack_directories.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "sdl/file_system.h"
#include "sdl/settings.h"

namespace brackwind {

namespace fs = std::filesystem;

bool IsCartridgeRegion(std::string_view region) {
  return std::ranges::find(kCartridgeRegions, region) != kCartridgeRegions.end();
}

std::optional<std::string> CheckPackName(std::string_view name) {
  if (name.empty()) {
    return "The asset pack name is empty.";
  }
  const bool plain = name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) {
    return "The asset pack name \"" + std::string(name.substr(0, name.find('\0'))) +
           "\" is not a plain directory name; a pack is named by a single directory under assets.";
  }
  return std::nullopt;
}

fs::path DefaultPackDirectory(const fs::path& dataRoot) { return dataRoot / "assets" / "default"; }

fs::path ResolvePackDirectory(const fs::path& dataRoot, std::string_view pack, const fs::path& overlayRoot) {
  fs::path direct = dataRoot / "assets" / PathFromUtf8(pack);
  if (overlayRoot.empty() || IsDirectory(direct)) {
    return direct;
  }
  return overlayRoot / "assets" / PathFromUtf8(pack);
}

fs::path BaseDirectory(const fs::path& packDirectory) { return packDirectory / "n64" / "base"; }

std::string ReadCartridgeRegion(const fs::path& directory) {
  const GameConfig ini = LoadIni(directory / "cartridge.ini");
  std::optional<std::string> region = GetIniString(ini, "Cartridge", "Region");
  if (region && IsCartridgeRegion(*region)) {
    return *region;
  }
  return {};
}

std::vector<std::string> ListImportedRegions(std::span<const fs::path> roots) {
  static constexpr std::array<std::string_view, 4> kScannedPacks = {"default", "usa", "eur", "jpn"};
  std::set<std::string> regions;
  for (const fs::path& root : roots) {
    for (std::string_view pack : kScannedPacks) {
      std::string region = ReadCartridgeRegion(BaseDirectory(root / "assets" / PathFromUtf8(pack)));
      if (!region.empty() && (pack == "default" || region == pack)) {
        regions.insert(std::move(region));
      }
    }
  }
  return {regions.begin(), regions.end()};
}

fs::path FontsDirectory(const fs::path& packDirectory, std::string_view language) {
  std::string_view region = "usa";
  if (language == "ja") {
    region = "jpn";
  } else if (language == "en-gb") {
    region = "eur";
  }
  fs::path regional = packDirectory / "fonts" / PathFromUtf8(region);
  if (IsRegularFile(regional / "fonts.json")) {
    return regional;
  }
  return packDirectory / "fonts" / "base";
}

std::optional<fs::path> HiddenModFontLayout(const fs::path& modDirectory, const fs::path& fontsDirectory) {
  const fs::path region = fontsDirectory.filename();
  if (region == "base") return std::nullopt;
  fs::path layout = modDirectory / "fonts" / "base" / "fonts.json";
  if (!IsRegularFile(layout) || IsRegularFile(modDirectory / "fonts" / region / "fonts.json")) return std::nullopt;
  return layout;
}

std::optional<std::string> ChooseTitleScreenRegion(std::string_view choice, std::string_view currentRegion,
                                                   std::span<const std::string> importedRegions) {
  auto imported = [&](std::string_view region) {
    return std::ranges::find(importedRegions, region) != importedRegions.end();
  };
  if (choice == "regional") {
    return std::string(currentRegion);
  }
  if (choice == "japanese") {
    if (currentRegion == "jpn" || imported("jpn")) {
      return "jpn";
    }
    return std::nullopt;
  }
  if (choice == "international") {
    if (currentRegion == "usa" || currentRegion == "eur") {
      return std::string(currentRegion);
    }
    if (imported("usa")) {
      return "usa";
    }
    if (imported("eur")) {
      return "eur";
    }
  }
  return std::nullopt;
}

}  // namespace brackwind
