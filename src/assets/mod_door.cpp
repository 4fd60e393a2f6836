#include "assets/mod_door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/asset_store.h"
#include "assets/pack_metadata.h"
#include "sdl/decode_budget.h"
#include "sdl/file_system.h"
#include "sdl/pack_file.h"
#include "sdl/refusal_text.h"
#include "sdl/text.h"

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

// 50000 as "50,000".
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
  fs::path inMod;  // `real` relative to the mod's real folder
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
  // The fields as numbers, each fed as its eight bytes: no text is made
  // for each of a large mod's entries.
  void Add(const struct stat& info) {
    const int64_t nanoseconds = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    for (const uint64_t field : {static_cast<uint64_t>(nanoseconds), static_cast<uint64_t>(info.st_size),
                                 static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                                 static_cast<uint64_t>(info.st_mode), static_cast<uint64_t>(info.st_uid),
                                 static_cast<uint64_t>(info.st_gid)}) {
      for (int byte = 0; byte < 8; ++byte) {
        hash_ ^= (field >> (8 * byte)) & 0xff;
        hash_ *= 0x100000001b3ull;
      }
    }
  }
  std::string Text() const { return std::to_string(hash_); }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

using FolderKey = std::pair<dev_t, ino_t>;

// What the walk learns of one entry from the file system: its own status
// (a link not followed) and, for a regular file, whether it can be opened.
struct Probe {
  bool found = false;
  struct stat info {};
  bool readable = false;
};

// A folder for the walk to list, or (`leave`) the end of one listed, which
// takes it off the folders that hold the walk's place.
struct Step {
  Folder folder;
  FolderKey id;
  bool leave = false;
};

class Door {
 public:
  Door(const fs::path& mod, std::string_view packName, const fs::path& baseTree, const fs::path& defaultPack,
       const DoorBounds& bounds, const TreeRecord* baseRecord)
      : mod_(mod),
        packName_(packName),
        baseTree_(baseTree),
        defaultPack_(defaultPack),
        bounds_(bounds),
        baseRecord_(baseRecord) {
    // The base tree's folders, from its record: every folder that holds a
    // file of it.
    if (baseRecord_ != nullptr) {
      for (const auto& [place, entry] : *baseRecord_) {
        for (fs::path parent = place.parent_path(); !parent.empty(); parent = parent.parent_path()) {
          if (!baseFolders_.insert(parent).second) break;
        }
      }
    }
  }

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

  AssetTreeRefusal OverEntries() const {
    return RefuseMod(
        fmt::format("it holds more than {} entries, its links and aliases counted", Grouped(bounds_.entries)));
  }
  // One entry more: none past the bound. The door decides by what the mod
  // holds, never by the clock: the same mod is taken or refused on every
  // machine, and its bounds (entries, sizes) are what keep its time short.
  std::optional<AssetTreeRefusal> Count() {
    if (++visited_ > bounds_.entries) return OverEntries();
    return std::nullopt;
  }

  // Every entry of the mod, depth first in name order, so that the same
  // mod is always refused for the same entry. A folder reached at two
  // places (two links to one folder) is walked at each, its entries counted
  // each time: the entry bound ends the walk however the links fan out.
  std::optional<AssetTreeRefusal> Walk() {
    std::error_code ec;
    realMod_ = fs::canonical(mod_, ec);
    struct stat info {};
    if (ec || ::stat(realMod_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return RefuseMod("it is a folder the game cannot open");
    }
    stamp_.Add(info);
    std::vector<Step> stack{{Folder{fs::path(), realMod_, fs::path()}, FolderId(info)}};
    while (!stack.empty()) {
      Step step = std::move(stack.back());
      stack.pop_back();
      if (step.leave) {
        holding_.erase(step.id);
        continue;
      }
      const Folder& folder = step.folder;
      holding_.emplace(step.id, folder.place);
      stack.push_back(Step{{}, step.id, true});
      folders_.insert(folder.place);
      std::vector<fs::path> names;
      if (std::optional<AssetTreeRefusal> refusal = List(folder, names)) return refusal;
      const std::vector<Probe> probes = ProbeAll(folder, names);
      std::vector<Step> below;
      for (size_t i = 0; i < names.size(); ++i) {
        const fs::path& name = names[i];
        // The tree's own bookkeeping files are never taken from a pack: no
        // reader opens them.
        if (folder.place.empty() && (name == kLayerStampFileName || name == kTreeRecordFileName)) continue;
        if (std::optional<AssetTreeRefusal> refusal = Count()) return refusal;
        std::optional<Step> into;
        if (std::optional<AssetTreeRefusal> refusal = CheckEntry(folder, name, probes[i], into)) return refusal;
        if (into) below.push_back(std::move(*into));
      }
      stack.insert(stack.end(), std::make_move_iterator(below.rbegin()), std::make_move_iterator(below.rend()));
    }
    return std::nullopt;
  }

  // The names of a folder, sorted. A folder of more names than the entry
  // bound leaves is refused as it is listed: no listing without end is
  // waited for.
  std::optional<AssetTreeRefusal> List(const Folder& folder, std::vector<fs::path>& names) {
    std::error_code ec;
    fs::directory_iterator list(folder.real, ec);
    for (; !ec && list != fs::directory_iterator(); list.increment(ec)) {
      names.push_back(list->path().filename());
      if (names.size() > bounds_.entries - std::min(visited_, bounds_.entries) + 2) return OverEntries();
    }
    if (ec) return Refuse(folder.place, "it is a folder the game cannot list", RefusedEntry::kFolder);
    // Names of one element: the text order is the path order, without
    // splitting each name at every comparison.
    std::ranges::sort(names, PlaceLess{});
    return std::nullopt;
  }

  static FolderKey FolderId(const struct stat& info) { return {info.st_dev, info.st_ino}; }

  // How a link whose end cannot be found is told: a loop, a chain longer
  // than the system follows, or nowhere.
  AssetTreeRefusal RefuseUnresolved(const fs::path& place, const fs::path& link, const std::error_code& ec) const {
    if (ec != std::errc::too_many_symbolic_link_levels) {
      return Refuse(place, "it is a link that leads nowhere", RefusedEntry::kLink);
    }
    // Followed link by link, as far as the system would and a little more:
    // a link met again is a loop, else the chain is only too long.
    std::set<fs::path> met;
    fs::path at = link.lexically_normal();
    for (int step = 0; step < 2 * kLinksFollowed; ++step) {
      std::error_code readEc;
      const fs::path target = fs::read_symlink(at, readEc);
      if (readEc) break;
      if (!met.insert(at).second) {
        if (at == link.lexically_normal() && met.size() == 1) {
          return Refuse(place, "it is a link that loops back to itself", RefusedEntry::kLink);
        }
        return Refuse(place, "it is a link that loops back through links without reaching a file",
                      RefusedEntry::kLink);
      }
      at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
    }
    return Refuse(place,
                  fmt::format("it is a link through more than {} links, more than the game follows", kLinksFollowed),
                  RefusedEntry::kLink);
  }

  // A folder reached again below itself: the link that closed the loop is
  // named, with the folder it leads back to.
  AssetTreeRefusal RefuseLoop(const fs::path& place, bool link, const fs::path& holder) const {
    const std::string held = holder.empty() ? std::string("the mod's own folder") : PathToGenericUtf8(holder);
    if (link) return Refuse(place, fmt::format("it is a link that loops back to {}", held), RefusedEntry::kLink);
    // The same folder below itself without a link (a mount inside the mod).
    return Refuse(place, fmt::format("it is the folder {} again", held), RefusedEntry::kFolder);
  }

  // The most bytes a file may hold at its place in the tree: what the
  // reader of that place takes, as the packs lay their files out (the
  // pack's description, the cartridge's main segment, the music), then by
  // its extension wherever it lies. Compared without regard to case, as the
  // sounds are looked up. A name no one kind has may still be the intro's
  // video (pack.json names it, by any name): it gets the movie's bound.
  static const PackFileLimit& LimitOf(const fs::path& place) {
    const std::string text = LowerAscii(PathToGenericUtf8(place));
    const fs::path lowered(text);
    const std::string extension = lowered.extension().string();
    const fs::path folder = lowered.parent_path();
    const std::string top = lowered.begin() == lowered.end() ? std::string() : lowered.begin()->string();
    const auto oneOf = [&extension](std::initializer_list<std::string_view> extensions) {
      return std::ranges::find(extensions, extension) != extensions.end();
    };
    PackFileKind kind = PackFileKind::kMovie;
    if (lowered == "pack.json") {
      kind = PackFileKind::kPackDescription;
    } else if (top == "fonts" && lowered.filename() == "fonts.json") {
      kind = PackFileKind::kFontLayout;
    } else if (lowered.filename() == "segment.bin" && folder.parent_path() == "n64") {
      kind = PackFileKind::kCartridgeSegment;
    } else if (top == "music" && folder != "") {
      kind = PackFileKind::kMusic;  // a module, a streamed track or wave
    } else if (extension == ".wav") {
      kind = PackFileKind::kSound;  // a race's, a menu's or the cartridge's sound
    } else if (oneOf({".json", ".txt", ".ini"})) {
      kind = PackFileKind::kDocument;
    } else if (oneOf({".gltf", ".glb"})) {
      kind = PackFileKind::kModel;
    } else if (extension == ".bin") {
      kind = PackFileKind::kBuffer;  // the most of a model's buffer and a cartridge picture's
    } else if (extension == ".png") {
      kind = PackFileKind::kPicture;
    } else if (oneOf({".trk", ".hnd", ".rca", ".dat"})) {
      kind = PackFileKind::kEngineData;
    } else if (oneOf({".xm", ".ogg", ".flac"})) {
      kind = PackFileKind::kMusic;
    }
    return PackFileLimitOf(kind);
  }

  // A file's size against its kind's limit and the mod's total, by its
  // size alone: nothing of it is read.
  std::optional<AssetTreeRefusal> CheckSize(const fs::path& place, uint64_t size) {
    const PackFileLimit& limit = LimitOf(place);
    if (size > limit.bytes) {
      return Refuse(place,
                    fmt::format("it holds {}, more than {} may hold ({})", SizeText(size), limit.what,
                                SizeText(limit.bytes)),
                    RefusedEntry::kFile);
    }
    totalBytes_ += size;
    if (totalBytes_ > kModBytesLimit) {
      return RefuseMod(fmt::format("its files hold more than {} in all", SizeText(kModBytesLimit)));
    }
    return std::nullopt;
  }

  // What the file system says of each entry of a folder, asked of all its
  // entries at once over a few threads (a mod at its entry bound asks
  // 400,000 times); the walk then decides on them one by one, in name
  // order, as if it had asked itself.
  static std::vector<Probe> ProbeAll(const Folder& folder, const std::vector<fs::path>& names) {
    std::vector<Probe> probes(names.size());
    const auto probe = [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        const fs::path real = folder.real / names[i];
        Probe& p = probes[i];
        p.found = ::lstat(real.c_str(), &p.info) == 0;
        if (p.found && S_ISREG(p.info.st_mode)) p.readable = Readable(real);
      }
    };
    constexpr size_t kProbesPerThread = 512;
    const size_t threads = std::clamp<size_t>(names.size() / kProbesPerThread, 1,
                                              std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    std::vector<std::thread> workers;
    for (size_t part = 1; part < threads; ++part) {
      const size_t begin = names.size() * part / threads, end = names.size() * (part + 1) / threads;
      // A machine out of threads still gets its answers, on this one.
      try {
        workers.emplace_back(probe, begin, end);
      } catch (const std::system_error&) {
        probe(begin, end);
      }
    }
    probe(0, names.size() / threads);
    for (std::thread& worker : workers) worker.join();
    return probes;
  }

  std::optional<AssetTreeRefusal> CheckEntry(const Folder& folder, const fs::path& name, const Probe& probe,
                                             std::optional<Step>& into) {
    const fs::path place = folder.place / name;
    fs::path real = folder.real / name;
    struct stat info = probe.info;
    if (!probe.found) {
      return Refuse(folder.place, "it is a folder the game cannot open", RefusedEntry::kFolder);
    }
    stamp_.Add(PathToGenericUtf8(place));
    stamp_.Add(info);
    const bool link = S_ISLNK(info.st_mode);
    // Where the entry lies in the mod: below its folder unless a link
    // leads elsewhere.
    fs::path inMod = folder.inMod / name;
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
      inMod = real.lexically_relative(realMod_);
    }
    const fs::file_type base = BaseType(place);
    switch (info.st_mode & S_IFMT) {
      case S_IFREG:
        if (base == fs::file_type::directory) {
          return Refuse(place, "it is a file where the game reads a folder", RefusedEntry::kFile);
        }
        if (std::optional<AssetTreeRefusal> refusal = CheckSize(place, static_cast<uint64_t>(info.st_size))) {
          return refusal;
        }
        if (!(link ? Readable(real) : probe.readable)) {
          return Refuse(place, "the game cannot read it", RefusedEntry::kFile);
        }
        record_.insert_or_assign(place, TreeEntry{packName_, std::move(inMod)});
        return std::nullopt;
      case S_IFDIR: {
        if (base == fs::file_type::regular) {
          return Refuse(place, "it is a folder where the game reads a file", RefusedEntry::kFolder);
        }
        // Only a folder that holds the place it is reached at is a loop; a
        // folder shared by two links is walked at both.
        if (const auto holder = holding_.find(FolderId(info)); holder != holding_.end()) {
          return RefuseLoop(place, link, holder->second);
        }
        into = Step{{place, real, std::move(inMod)}, FolderId(info)};
        return std::nullopt;
      }
      case S_IFIFO: return Refuse(place, "it is a named pipe, not a file", RefusedEntry::kFile);
      case S_IFSOCK: return Refuse(place, "it is a socket, not a file", RefusedEntry::kFile);
      case S_IFCHR:
      case S_IFBLK: return Refuse(place, "it is a device, not a file", RefusedEntry::kFile);
      default: return Refuse(place, "it is not a regular file", RefusedEntry::kFile);
    }
  }

  // What the base tree has at a place: from its record when there is one
  // (no file-system call an entry), else from the tree itself.
  fs::file_type BaseType(const fs::path& place) const {
    if (baseRecord_ == nullptr) {
      std::error_code ec;
      return fs::status(baseTree_ / place, ec).type();
    }
    if (baseRecord_->contains(place)) return fs::file_type::regular;
    if (baseFolders_.contains(place)) return fs::file_type::directory;
    return fs::file_type::not_found;
  }

  // A file of the default pack an alias names, looked at once however many
  // aliases name it: whether it is a regular file and one the game can read.
  struct DefaultFile {
    bool regular = false;
    bool readable = false;
  };
  const DefaultFile& DefaultFileAt(const fs::path& target) {
    const auto [at, fresh] = defaultFiles_.try_emplace(target);
    if (!fresh) return at->second;
    const fs::path file = defaultPack_ / target;
    struct stat info {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);  // not a pack read: a check
    if (fd >= 0) {
      at->second.regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
      at->second.readable = true;
      ::close(fd);
    } else {
      at->second.regular = ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    return at->second;
  }

  // pack.json, read as the game reads it: held to a description's bound
  // (the walk refused a larger one by its size), its nesting bounded, and
  // parsed once.
  std::optional<AssetTreeRefusal> CheckDescription() const {
    const auto description = record_.find("pack.json");
    if (description == record_.end()) return std::nullopt;
    const auto document =
        ReadPackJson(PackFileAt(realMod_ / description->second.inPack), PackFileKind::kPackDescription);
    if (!document) {
      if (document.error().fault != PackReadFault::kJson) {
        return Refuse("pack.json", "the game cannot read it", RefusedEntry::kFile);
      }
      return Refuse("pack.json", PlainRefusalReason(document.error().reason), RefusedEntry::kFile);
    }
    if (!document->is_object()) return Refuse("pack.json", "it is not a JSON object", RefusedEntry::kFile);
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
    // The walk met every entry of the mod: what stands at a place of it is
    // known without asking the disk again.
    const KnownAliasFiles known{
        [this](const fs::path& place) {
          return record_.contains(place) || folders_.contains(place) ||
                 (place == kTreeRecordFileName || place == kLayerStampFileName);
        },
        [this](const fs::path& target, bool inDefault) {
          return inDefault ? DefaultFileAt(target).regular : record_.contains(target);
        }};
    const auto aliases = ReadAssetAliases(mod_, defaultPack_, room, &overBound, &known);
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
      } else if (!DefaultFileAt(alias.target).readable) {
        return refuse(fmt::format("its alias {} leads to a file the game cannot read", shown));
      }
      if (BaseType(alias.alias) == fs::file_type::directory) {
        return refuse(fmt::format("its alias {} is a file where the game reads a folder", shown));
      }
      for (fs::path parent = alias.alias.parent_path(); !parent.empty(); parent = parent.parent_path()) {
        if (BaseType(parent) == fs::file_type::regular || record_.contains(parent)) {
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
  size_t visited_ = 0;
  fs::path realMod_;
  // The folders that hold the walk's place, by identity, each with its
  // place: a folder among them reached again is a loop.
  std::map<FolderKey, fs::path> holding_;
  uint64_t totalBytes_ = 0;
  TreePlaces folders_;
  TreeRecord record_;
  StampHash stamp_;
  const TreeRecord* baseRecord_;
  TreePlaces baseFolders_;
  std::map<fs::path, DefaultFile, PlaceLess> defaultFiles_;
};

}  // namespace

std::expected<CheckedMod, AssetTreeRefusal> CheckModAtDoor(const fs::path& modDirectory, std::string_view packName,
                                                           const fs::path& baseTree, const fs::path& defaultPack,
                                                           const DoorBounds& bounds, const TreeRecord* baseRecord) {
  return Door(modDirectory, packName, baseTree, defaultPack, bounds, baseRecord).Check();
}

}  // namespace brackwind
