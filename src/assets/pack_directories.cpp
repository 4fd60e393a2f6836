#include "assets/pack_directories.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <set>

#include <SDL3/SDL_log.h>

#include "assets/tree_record.h"
#include "sdl/file_system.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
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
  // A name is one line: the settings, the start mark and the options list
  // each hold it on a line of its own, and a line break would make it read
  // back as another pack's.
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  if (std::ranges::any_of(name, control)) {
    std::string shown(name);
    std::ranges::replace_if(shown, control, '?');
    return "The asset pack name \"" + shown +
           "\" holds a line break or another control character; a pack is named by one line of text.";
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

GameConfig ReadCartridgeIni(const PackEntry& directory) {
  const PackEntry file = directory / "cartridge.ini";
  // Every refusal is logged where it is made and noted once: the first
  // reason is the one the player is told (a later reader of the region
  // would otherwise blame the file for naming none).
  const auto refuse = [&file](std::string_view reason) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s is refused: %.*s.", file.Name().c_str(),
                static_cast<int>(reason.size()), reason.data());
    NoteRefusedEntry(file, reason);
    return GameConfig{};
  };
  // Opened and bounded as a document, but not charged to a load's budget:
  // the record is looked up beside the loads (when the packs are listed,
  // by the paint shop after the menus), and a budget that its few bytes
  // passed would refuse it in place of the file that spent the budget.
  auto opened = OpenPackFile(file, PackFileKind::kDocument, PackHold::Window(0));
  if (!opened) {
    if (opened.error().fault != PackReadFault::kMissing) return refuse(opened.error().reason);
    return {};
  }
  std::string text(static_cast<size_t>(opened->size()), '\0');
  const std::optional<size_t> got = opened->ReadAt(0, text.data(), text.size());
  if (!got) return refuse("it cannot be read");
  text.resize(*got);
  std::optional<GameConfig> ini = TryParseIni(text);
  if (!ini) return refuse("it is not a settings file of sections and keys");
  return std::move(*ini);
}

std::string ReadCartridgeRegion(const fs::path& directory) { return ReadCartridgeRegion(PackTreeRoot(directory)); }

std::string ReadCartridgeRegion(const PackEntry& directory) {
  const GameConfig ini = ReadCartridgeIni(directory);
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

namespace {

// The region whose font set a language reads.
std::string_view FontRegion(std::string_view language) {
  if (language == "ja") return "jpn";
  if (language == "en-gb") return "eur";
  return "usa";
}

}  // namespace

fs::path FontsDirectory(const fs::path& packDirectory, std::string_view language) {
  const std::string_view region = FontRegion(language);
  fs::path regional = packDirectory / "fonts" / PathFromUtf8(region);
  if (IsRegularFile(regional / "fonts.json")) {
    return regional;
  }
  return packDirectory / "fonts" / "base";
}

PackEntry FontsDirectory(const PackEntry& packDirectory, std::string_view language) {
  const PackEntry own = packDirectory / ("fonts/" + std::string(FontRegion(language)));
  return (own / "fonts.json").IsFile() ? own : packDirectory / "fonts/base";
}

std::optional<fs::path> HiddenModFontLayout(const fs::path& modDirectory, const fs::path& fontsDirectory) {
  const fs::path region = fontsDirectory.filename();
  if (region == "base") return std::nullopt;
  fs::path layout = modDirectory / "fonts" / "base" / "fonts.json";
  if (!IsRegularFile(layout) || IsRegularFile(modDirectory / "fonts" / region / "fonts.json")) return std::nullopt;
  return layout;
}

bool IsGeneratedPack(std::string_view pack) {
  return std::ranges::find(kGeneratedPacks, pack) != kGeneratedPacks.end();
}

namespace {

// `path` relative to `root` when it lies inside it (lexically), else nothing.
std::optional<fs::path> Inside(const fs::path& path, const fs::path& root) {
  if (root.empty()) return std::nullopt;
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return relative;
}

// A file that lies in a pack of a data root's assets folder: that pack's.
std::optional<PackFileSource> InPackFolder(const fs::path& file, const fs::path& dataRoot) {
  const std::optional<fs::path> inAssets = Inside(file, dataRoot / "assets");
  if (!inAssets || std::distance(inAssets->begin(), inAssets->end()) < 2) return std::nullopt;
  PackFileSource source;
  source.pack = PathToGenericUtf8(*inAssets->begin());
  source.file = file;
  if (IsGeneratedPack(source.pack)) {
    source.shown = PathToGenericUtf8(fs::path("assets") / *inAssets);
  } else {
    source.shown = PathToGenericUtf8(inAssets->lexically_relative(*inAssets->begin()));
  }
  return source;
}

// The pack that gives every recorded file of the nearest folder above
// `place` that holds any, or nothing when packs share that folder.
std::optional<std::string> FolderOwner(const TreeRecord& record, const fs::path& place) {
  for (fs::path folder = place.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    std::optional<std::string> owner;
    for (auto it = record.lower_bound(folder); it != record.end(); ++it) {
      if (!Inside(it->first, folder)) break;
      if (owner && *owner != it->second.pack) return std::nullopt;
      owner = it->second.pack;
    }
    if (owner) return owner;
  }
  return std::nullopt;
}

}  // namespace

PackFileSource LocatePackFile(const PackTreeOrigin& origin, const fs::path& file) {
  const std::optional<fs::path> relative = Inside(file, origin.assetDirectory);
  const std::shared_ptr<const TreeRecord> record = relative ? CachedTreeRecord(origin.assetDirectory) : nullptr;
  if (!record) {
    // Outside the tree, or in a pack's own folder used as the tree.
    for (const fs::path& root : {origin.assetsRoot, origin.dataDirectory}) {
      if (root.empty()) continue;
      if (std::optional<PackFileSource> source = InPackFolder(file, root)) return *source;
    }
    if (!relative) return {std::string(), file, PathToGenericUtf8(file)};
  }
  // The tree's build recorded which pack gives the file, and from which of
  // its files (an alias's target, the end of a link inside a mod).
  TreeEntry entry{"default", *relative};
  const auto found = record ? record->find(*relative) : TreeRecord::const_iterator();
  if (record && found != record->end()) {
    entry = found->second;
  } else if (std::optional<std::string> owner = record ? FolderOwner(*record, *relative) : std::nullopt) {
    // A place it does not record (a file a reader looked for and did not
    // find) in a folder that one pack gives whole is that pack's.
    entry.pack = std::move(*owner);
  } else if (!origin.regionOverlay.empty() &&
             IsRegularFile(ResolvePackDirectory(origin.assetsRoot, origin.regionOverlay, origin.dataDirectory) /
                           *relative)) {
    // Else the imported packs': the region's overlay where it has the
    // file, else the default pack.
    entry.pack = origin.regionOverlay;
  }
  const fs::path packDirectory = ResolvePackDirectory(origin.assetsRoot, entry.pack, origin.dataDirectory);
  const std::string shown = IsGeneratedPack(entry.pack)
                                ? PathToGenericUtf8(fs::path("assets") / PathFromUtf8(entry.pack) / entry.inPack)
                                : PathToGenericUtf8(entry.inPack);
  return {entry.pack, packDirectory / entry.inPack, shown};
}

std::string ShowPackPaths(const PackTreeOrigin& origin, std::string text) {
  // Each place a path of the tree or of a pack folder begins; the path runs
  // to the first character that no file name of a pack holds here (a
  // blank, a quote, a bracket, a colon or comma) and loses a sentence's
  // closing full stop.
  std::vector<std::string> prefixes;
  for (const fs::path& root : {origin.assetDirectory, origin.assetsRoot / "assets", origin.dataDirectory / "assets"}) {
    if (root.empty() || root == "assets") continue;
    std::string prefix = root.lexically_normal().string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (std::ranges::find(prefixes, prefix) == prefixes.end()) prefixes.push_back(prefix + "/");
  }
  // Longest first: the tree may lie inside a root.
  std::ranges::sort(prefixes, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t found = std::string::npos;
    for (const std::string& prefix : prefixes) {
      const size_t hit = text.find(prefix, at);
      if (hit != std::string::npos && (found == std::string::npos || hit < found)) found = hit;
    }
    if (found == std::string::npos) break;
    size_t end = found;
    while (end < text.size() && std::string_view(" \t\n\"'()[]{}<>:,;").find(text[end]) == std::string_view::npos) ++end;
    while (end > found && text[end - 1] == '.') --end;
    out.append(text, at, found - at);
    out += LocatePackFile(origin, fs::path(text.substr(found, end - found))).shown;
    at = end;
  }
  out.append(text, at, std::string::npos);
  return out;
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
