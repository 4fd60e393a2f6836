#include "assets/mod_door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/asset_store.h"
#include "assets/pack_metadata.h"
#include "sdl/file_system.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// `path` is `root` or lies inside it (both canonical).
bool Within(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// Whether this process may open the regular file for reading: what a
// reader will do, with the permissions in force for it.
bool Readable(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A folder of the mod still to list: its place in the tree and where it
// really lies (a link inside the mod leads there).
struct Folder {
  fs::path place;
  fs::path real;
};

class Door {
 public:
  Door(const fs::path& mod, std::string_view packName, const fs::path& baseTree, const fs::path& defaultPack)
      : mod_(mod), packName_(packName), baseTree_(baseTree), defaultPack_(defaultPack) {}

  std::expected<TreeRecord, AssetTreeRefusal> Check() {
    std::optional<AssetTreeRefusal> refusal = Walk();
    if (!refusal) refusal = CheckDescription();
    if (!refusal) refusal = CheckAliases();
    if (refusal) return std::unexpected(std::move(*refusal));
    return std::move(record_);
  }

 private:
  AssetTreeRefusal Refuse(const fs::path& place, std::string reason) const {
    // The mod's own folder is known by its place in the data folder.
    const std::string shown = place.empty() ? "assets/" + packName_ : PathToGenericUtf8(place);
    return AssetTreeRefusal{packName_, mod_ / place, shown, std::move(reason)};
  }

  // Every entry of the mod, depth first in name order, so that the same
  // mod is always refused for the same entry.
  std::optional<AssetTreeRefusal> Walk() {
    std::error_code ec;
    realMod_ = fs::canonical(mod_, ec);
    if (ec) return Refuse({}, "it is a folder the game cannot open");
    std::vector<Folder> stack{{fs::path(), realMod_}};
    size_t visited = 0;
    while (!stack.empty()) {
      const Folder folder = std::move(stack.back());
      stack.pop_back();
      std::vector<fs::path> names;
      fs::directory_iterator list(folder.real, ec);
      for (; !ec && list != fs::directory_iterator(); list.increment(ec)) names.push_back(list->path().filename());
      if (ec) return Refuse(folder.place, "it is a folder the game cannot list");
      std::ranges::sort(names);
      std::vector<Folder> below;
      for (const fs::path& name : names) {
        // The cache's own files are never taken from a pack.
        if (folder.place.empty() && (name == kLayerStampFileName || name == kTreeRecordFileName)) continue;
        if (++visited > kModEntryLimit) {
          return Refuse(folder.place / name,
                        fmt::format("the mod names more than {} entries, counting those its links lead to again",
                                    kModEntryLimit));
        }
        if (std::optional<AssetTreeRefusal> refusal = CheckEntry(folder, name, below)) return refusal;
      }
      stack.insert(stack.end(), std::make_move_iterator(below.rbegin()), std::make_move_iterator(below.rend()));
    }
    return std::nullopt;
  }

  std::optional<AssetTreeRefusal> CheckEntry(const Folder& folder, const fs::path& name, std::vector<Folder>& below) {
    const fs::path place = folder.place / name;
    fs::path real = folder.real / name;
    struct stat info {};
    if (::lstat(real.c_str(), &info) != 0) return Refuse(folder.place, "it is a folder the game cannot open");
    if (S_ISLNK(info.st_mode)) {
      // Followed only while it stays inside the mod.
      std::error_code ec;
      const fs::path target = fs::canonical(real, ec);
      if (ec || ::stat(target.c_str(), &info) != 0) return Refuse(place, "it is a link that leads nowhere");
      if (!Within(target, realMod_)) return Refuse(place, "it is a link that leads out of the mod");
      if (S_ISDIR(info.st_mode) && Within(folder.real, target)) {
        return Refuse(place, "it is a link to a folder that holds it");
      }
      real = target;
    }
    std::error_code ec;
    const fs::file_type base = fs::status(baseTree_ / place, ec).type();
    switch (info.st_mode & S_IFMT) {
      case S_IFREG:
        if (base == fs::file_type::directory) return Refuse(place, "it is a file where the game reads a folder");
        if (!Readable(real)) return Refuse(place, "the game cannot read it");
        record_[place] = TreeEntry{packName_, real.lexically_relative(realMod_)};
        return std::nullopt;
      case S_IFDIR:
        if (base == fs::file_type::regular) return Refuse(place, "it is a folder where the game reads a file");
        below.push_back({place, real});
        return std::nullopt;
      case S_IFIFO: return Refuse(place, "it is a named pipe, not a file");
      case S_IFSOCK: return Refuse(place, "it is a socket, not a file");
      case S_IFCHR:
      case S_IFBLK: return Refuse(place, "it is a device, not a file");
      default: return Refuse(place, "it is not a regular file");
    }
  }

  // pack.json, read as the game reads it, with its nesting bounded.
  std::optional<AssetTreeRefusal> CheckDescription() const {
    if (!record_.contains("pack.json")) return std::nullopt;
    const std::expected<std::string, std::string> text = ReadFileText(mod_ / "pack.json");
    if (!text) return Refuse("pack.json", "the game cannot read it");
    if (std::optional<std::string> fault = PackJsonFault(*text)) return Refuse("pack.json", std::move(*fault));
    return std::nullopt;
  }

  // Each alias leads to a file that passed the door (or to the default
  // pack's), and stands where the imported packs have a file or nothing.
  std::optional<AssetTreeRefusal> CheckAliases() {
    std::error_code ec;
    if (fs::symlink_status(mod_ / kAssetAliasesFileName, ec).type() == fs::file_type::not_found) return std::nullopt;
    const auto aliases = ReadAssetAliases(mod_, defaultPack_);
    if (!aliases) return Refuse(kAssetAliasesFileName, "it is not a list of aliases the game can read");
    for (const AssetAlias& alias : *aliases) {
      const std::string shown = PathToGenericUtf8(alias.alias);
      TreeEntry entry{"default", alias.target};
      if (!alias.targetInDefault) {
        const auto target = record_.find(alias.target);
        if (target == record_.end()) {
          return Refuse(kAssetAliasesFileName, fmt::format("its alias {} leads to {}, which is no file of the mod",
                                                           shown, PathToGenericUtf8(alias.target)));
        }
        entry = target->second;
      } else if (!Readable(defaultPack_ / alias.target)) {
        return Refuse(kAssetAliasesFileName, fmt::format("its alias {} leads to a file the game cannot read", shown));
      }
      if (IsDirectory(baseTree_ / alias.alias)) {
        return Refuse(kAssetAliasesFileName, fmt::format("its alias {} is a file where the game reads a folder", shown));
      }
      for (fs::path parent = alias.alias.parent_path(); !parent.empty(); parent = parent.parent_path()) {
        if (IsRegularFile(baseTree_ / parent) || record_.contains(parent)) {
          return Refuse(kAssetAliasesFileName, fmt::format("its alias {} needs a folder where {} is a file", shown,
                                                           PathToGenericUtf8(parent)));
        }
      }
      record_[alias.alias] = std::move(entry);
    }
    return std::nullopt;
  }

  fs::path mod_;
  std::string packName_;
  fs::path baseTree_;
  fs::path defaultPack_;
  fs::path realMod_;
  TreeRecord record_;
};

}  // namespace

std::expected<TreeRecord, AssetTreeRefusal> CheckModAtDoor(const fs::path& modDirectory, std::string_view packName,
                                                           const fs::path& baseTree, const fs::path& defaultPack) {
  return Door(modDirectory, packName, baseTree, defaultPack).Check();
}

}  // namespace brackwind
