#include "assets/mod_door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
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
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);  // not a pack read: a check
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// 200000 as "200,000".
std::string Grouped(size_t number) {
  std::string digits = std::to_string(number);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// A folder of the mod still to list: its place in the tree and where it
// really lies (a link inside the mod leads there).
struct Folder {
  fs::path place;
  fs::path real;
};

// Where the walk first reached a folder, and the link it came through
// (empty when it was reached as a plain folder).
struct FirstReach {
  fs::path place;
  fs::path link;
};

// 64-bit FNV-1a over every piece it is fed, in order.
class StampHash {
 public:
  void Add(std::string_view text) {
    for (const char c : text) {
      hash_ ^= static_cast<uint8_t>(c);
      hash_ *= 0x100000001b3ull;
    }
  }
  void Add(const struct stat& info) {
    const int64_t nanoseconds = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    Add(fmt::format("\t{}\t{}\t{}:{}\t{}\t{}:{}", nanoseconds, info.st_size, info.st_dev, info.st_ino, info.st_mode,
                    info.st_uid, info.st_gid));
  }
  std::string Text() const { return std::to_string(hash_); }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

class Door {
 public:
  Door(const fs::path& mod, std::string_view packName, const fs::path& baseTree, const fs::path& defaultPack,
       const DoorBounds& bounds)
      : mod_(mod),
        packName_(packName),
        baseTree_(baseTree),
        defaultPack_(defaultPack),
        bounds_(bounds),
        deadline_(std::chrono::steady_clock::now() + bounds.time) {}

  std::expected<CheckedMod, AssetTreeRefusal> Check() {
    std::optional<AssetTreeRefusal> refusal = Walk();
    if (!refusal) refusal = CheckDescription();
    if (!refusal) refusal = CheckAliases();
    if (refusal) return std::unexpected(std::move(*refusal));
    return CheckedMod{std::move(record_), std::move(folders_), std::move(realMod_), stamp_.Text()};
  }

 private:
  AssetTreeRefusal Refuse(const fs::path& place, std::string reason, RefusedEntry entry) const {
    if (place.empty()) return RefuseMod(std::move(reason));
    return AssetTreeRefusal{packName_, mod_ / place, PathToGenericUtf8(place), std::move(reason), entry};
  }
  // The mod as a whole, known by its place in the data folder.
  AssetTreeRefusal RefuseMod(std::string reason) const {
    return AssetTreeRefusal{packName_, mod_, "assets/" + packName_, std::move(reason), RefusedEntry::kPack};
  }

  // One entry more: none past the bounds.
  std::optional<AssetTreeRefusal> Count() {
    if (++visited_ > bounds_.entries) {
      return RefuseMod(fmt::format("it holds more than {} entries, its links and aliases counted",
                                   Grouped(bounds_.entries)));
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
      return RefuseMod(fmt::format("the game could not check it within {} seconds",
                                   std::chrono::duration_cast<std::chrono::seconds>(bounds_.time).count()));
    }
    return std::nullopt;
  }

  // Every entry of the mod, depth first in name order, so that the same
  // mod is always refused for the same entry. Each folder is listed once:
  // the walk ends, and its memory is bounded, however the mod's links run.
  std::optional<AssetTreeRefusal> Walk() {
    std::error_code ec;
    realMod_ = fs::canonical(mod_, ec);
    struct stat info {};
    if (ec || ::stat(realMod_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return RefuseMod("it is a folder the game cannot open");
    }
    stamp_.Add(info);
    reached_.emplace(FolderId(info), FirstReach{});
    std::vector<Folder> stack{{fs::path(), realMod_}};
    while (!stack.empty()) {
      const Folder folder = std::move(stack.back());
      stack.pop_back();
      folders_.insert(folder.place);
      std::vector<fs::path> names;
      fs::directory_iterator list(folder.real, ec);
      for (; !ec && list != fs::directory_iterator(); list.increment(ec)) names.push_back(list->path().filename());
      if (ec) return Refuse(folder.place, "it is a folder the game cannot list", RefusedEntry::kFolder);
      std::ranges::sort(names);
      std::vector<Folder> below;
      for (const fs::path& name : names) {
        // The tree's own bookkeeping files are never taken from a pack: no
        // reader opens them.
        if (folder.place.empty() && (name == kLayerStampFileName || name == kTreeRecordFileName)) continue;
        if (std::optional<AssetTreeRefusal> refusal = Count()) return refusal;
        if (std::optional<AssetTreeRefusal> refusal = CheckEntry(folder, name, below)) return refusal;
      }
      stack.insert(stack.end(), std::make_move_iterator(below.rbegin()), std::make_move_iterator(below.rend()));
    }
    return std::nullopt;
  }

  static std::pair<dev_t, ino_t> FolderId(const struct stat& info) { return {info.st_dev, info.st_ino}; }

  // How a link whose end cannot be found is told: a loop, or nowhere.
  AssetTreeRefusal RefuseUnresolved(const fs::path& place, const fs::path& link, const std::error_code& ec) const {
    if (ec == std::errc::too_many_symbolic_link_levels) {
      std::error_code readEc;
      const fs::path target = fs::read_symlink(link, readEc);
      if (!readEc && (link.parent_path() / target).lexically_normal() == link.lexically_normal()) {
        return Refuse(place, "it is a link that loops back to itself", RefusedEntry::kLink);
      }
      return Refuse(place, "it is a link that loops back through links without reaching a file", RefusedEntry::kLink);
    }
    return Refuse(place, "it is a link that leads nowhere", RefusedEntry::kLink);
  }

  // A folder met a second time: the link that closed the loop is named,
  // this one or the one that reached the folder first.
  AssetTreeRefusal RefuseSecondReach(const Folder& folder, const fs::path& place, const fs::path& real, bool link,
                                     const FirstReach& first) const {
    const std::string firstPlace = first.place.empty() ? std::string("the mod's own folder")
                                                       : PathToGenericUtf8(first.place);
    if (link) {
      if (Within(folder.real, real)) {
        return Refuse(place, fmt::format("it is a link that loops back to {}", firstPlace), RefusedEntry::kLink);
      }
      return Refuse(place, fmt::format("it is a link to the folder {}, which the game already reads", firstPlace),
                    RefusedEntry::kLink);
    }
    if (!first.link.empty()) {
      return Refuse(first.link,
                    fmt::format("it is a link to the folder {}, which the game already reads", PathToGenericUtf8(place)),
                    RefusedEntry::kLink);
    }
    // The same folder at two places without a link (a mount inside the mod).
    return Refuse(place, fmt::format("it is the folder {} again", firstPlace), RefusedEntry::kFolder);
  }

  std::optional<AssetTreeRefusal> CheckEntry(const Folder& folder, const fs::path& name, std::vector<Folder>& below) {
    const fs::path place = folder.place / name;
    fs::path real = folder.real / name;
    struct stat info {};
    if (::lstat(real.c_str(), &info) != 0) {
      return Refuse(folder.place, "it is a folder the game cannot open", RefusedEntry::kFolder);
    }
    stamp_.Add(PathToGenericUtf8(place));
    stamp_.Add(info);
    const bool link = S_ISLNK(info.st_mode);
    if (link) {
      // Followed, through any chain of links, only while it ends inside
      // the mod.
      std::error_code ec;
      const fs::path target = fs::canonical(real, ec);
      if (ec) return RefuseUnresolved(place, real, ec);
      if (::stat(target.c_str(), &info) != 0) return Refuse(place, "it is a link that leads nowhere", RefusedEntry::kLink);
      if (!Within(target, realMod_)) return Refuse(place, "it is a link that leads out of the mod", RefusedEntry::kLink);
      stamp_.Add(info);
      real = target;
    }
    std::error_code ec;
    const fs::file_type base = fs::status(baseTree_ / place, ec).type();
    switch (info.st_mode & S_IFMT) {
      case S_IFREG:
        if (base == fs::file_type::directory) {
          return Refuse(place, "it is a file where the game reads a folder", RefusedEntry::kFile);
        }
        if (!Readable(real)) return Refuse(place, "the game cannot read it", RefusedEntry::kFile);
        record_[place] = TreeEntry{packName_, real.lexically_relative(realMod_)};
        return std::nullopt;
      case S_IFDIR: {
        if (base == fs::file_type::regular) {
          return Refuse(place, "it is a folder where the game reads a file", RefusedEntry::kFolder);
        }
        const auto [reached, first] = reached_.try_emplace(FolderId(info), FirstReach{place, link ? place : fs::path()});
        if (!first) return RefuseSecondReach(folder, place, real, link, reached->second);
        below.push_back({place, real});
        return std::nullopt;
      }
      case S_IFIFO: return Refuse(place, "it is a named pipe, not a file", RefusedEntry::kFile);
      case S_IFSOCK: return Refuse(place, "it is a socket, not a file", RefusedEntry::kFile);
      case S_IFCHR:
      case S_IFBLK: return Refuse(place, "it is a device, not a file", RefusedEntry::kFile);
      default: return Refuse(place, "it is not a regular file", RefusedEntry::kFile);
    }
  }

  // pack.json, read as the game reads it, with its nesting bounded.
  std::optional<AssetTreeRefusal> CheckDescription() const {
    const auto description = record_.find("pack.json");
    if (description == record_.end()) return std::nullopt;
    const std::expected<std::string, std::string> text = ReadFileText(realMod_ / description->second.inPack);
    if (!text) return Refuse("pack.json", "the game cannot read it", RefusedEntry::kFile);
    if (std::optional<std::string> fault = PackJsonFault(*text)) {
      return Refuse("pack.json", std::move(*fault), RefusedEntry::kFile);
    }
    return std::nullopt;
  }

  // Each alias leads to a file that passed the door (or to the default
  // pack's), and stands where the imported packs have a file or nothing.
  // The list is read no further than the entries the bound leaves.
  std::optional<AssetTreeRefusal> CheckAliases() {
    std::error_code ec;
    if (fs::symlink_status(mod_ / kAssetAliasesFileName, ec).type() == fs::file_type::not_found) return std::nullopt;
    bool overBound = false;
    const size_t room = bounds_.entries - std::min(visited_, bounds_.entries);
    const auto aliases = ReadAssetAliases(mod_, defaultPack_, room, &overBound);
    if (overBound) {
      visited_ = bounds_.entries;
      return Count();
    }
    if (!aliases) {
      return Refuse(kAssetAliasesFileName, "it is not a list of aliases the game can read", RefusedEntry::kFile);
    }
    for (const AssetAlias& alias : *aliases) {
      if (std::optional<AssetTreeRefusal> refusal = Count()) return refusal;
      const std::string shown = PathToGenericUtf8(alias.alias);
      const auto refuse = [&](std::string reason) {
        return Refuse(kAssetAliasesFileName, std::move(reason), RefusedEntry::kFile);
      };
      TreeEntry entry{"default", alias.target};
      if (!alias.targetInDefault) {
        const auto target = record_.find(alias.target);
        if (target == record_.end()) {
          return refuse(fmt::format("its alias {} leads to {}, which is no file of the mod", shown,
                                    PathToGenericUtf8(alias.target)));
        }
        entry = target->second;
      } else if (!Readable(defaultPack_ / alias.target)) {
        return refuse(fmt::format("its alias {} leads to a file the game cannot read", shown));
      }
      if (IsDirectory(baseTree_ / alias.alias)) {
        return refuse(fmt::format("its alias {} is a file where the game reads a folder", shown));
      }
      for (fs::path parent = alias.alias.parent_path(); !parent.empty(); parent = parent.parent_path()) {
        if (IsRegularFile(baseTree_ / parent) || record_.contains(parent)) {
          return refuse(fmt::format("its alias {} needs a folder where {} is a file", shown, PathToGenericUtf8(parent)));
        }
        folders_.insert(parent);
      }
      stamp_.Add(fmt::format("\nalias {} {} {}", shown, entry.pack, PathToGenericUtf8(entry.inPack)));
      record_[alias.alias] = std::move(entry);
    }
    return std::nullopt;
  }

  fs::path mod_;
  std::string packName_;
  fs::path baseTree_;
  fs::path defaultPack_;
  DoorBounds bounds_;
  std::chrono::steady_clock::time_point deadline_;
  size_t visited_ = 0;
  fs::path realMod_;
  std::map<std::pair<dev_t, ino_t>, FirstReach> reached_;
  std::set<fs::path> folders_;
  TreeRecord record_;
  StampHash stamp_;
};

}  // namespace

std::expected<CheckedMod, AssetTreeRefusal> CheckModAtDoor(const fs::path& modDirectory, std::string_view packName,
                                                           const fs::path& baseTree, const fs::path& defaultPack,
                                                           const DoorBounds& bounds) {
  return Door(modDirectory, packName, baseTree, defaultPack, bounds).Check();
}

}  // namespace brackwind
