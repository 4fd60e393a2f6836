/*
 * Replaces byte-identical files in the generated packs with aliases, reads those alias lists back,
 * and finally takes write permission off the packs. DeduplicateAssets lists the packs, keeps one
 * copy of each content and writes an alias file into each pack that lost files. ReadAssetAliases
 * parses that same format and refuses the whole list on its first fault. FinalizeGeneratedAssets
 * goes last, because deduplication still has to move, delete and create files in folders that it
 * makes read-only. Failures come back as text for the caller rather than being thrown on purpose.
 */
#include "assets/asset_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <fstream>
#include <sstream>
#include <utility>

#include "assets/pack_directories.h"
#include "assets/tree_record.h"
#include "sdl/file_system.h"
#include "sdl/pack_file.h"
#include "sdl/game_paths.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSymlinkMessage = "Generated assets must not include symbolic links.";

// Files that stay in their pack as they are: each pack has its own copy, and
// readers expect the real file at its place.
bool IsUntouchedFile(const fs::path& relative) {
  // Compared with the whole path relative to the pack, so only a `pack.json` at the pack's top is
  // left alone; one in a subfolder is deduplicated like other files.
  static const std::array<fs::path, 4> kUntouched = {"pack.json", "import.ini", "import-files.txt",
                                                     fs::path("n64") / "base" / "cartridge.ini"};
  return std::ranges::find(kUntouched, relative) != kUntouched.end();
}

// One kept file. Shared by every alias that names it, so that moving it into
// the shared store redirects all of them.
struct StoredFile {
  // The pack that holds the file now. It changes together with `path` when the file moves into the
  // shared store; the alias writer subtracts one from the other.
  fs::path pack;
  fs::path path;
};

struct RecordedAlias {
  fs::path alias;  // relative to the owning pack
  std::shared_ptr<StoredFile> target;
};

// Taken off with perm_options::remove, so the read and execute bits stay as they were and folders
// can still be entered.
const fs::perms kWriteBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

std::string FsErrorText(std::string_view operation, const fs::path& path, std::error_code ec) {
  return fs::filesystem_error(std::string(operation), path, ec).what();
}

}  // namespace

// Escapes quotes and backslashes with a backslash, which is the form ReadQuotedText undoes: `a"b`
// is written as `"a\"b"`. The surrounding quotes let a path with spaces be read back as one value.
std::string QuotePathText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
  return out;
}

bool ReadQuotedText(std::istream& in, std::string& text) {
  text.clear();
  return static_cast<bool>(in >> std::quoted(text, '"', '\\'));
}

// Judges the path by its text alone, without asking the file system. `a/b.png` passes; `/a`,
// `a/../b` and `a/` do not, the last because a trailing slash gives an empty final element.
bool IsSafeRelativePath(const fs::path& path) {
  if (path.empty() || path.has_root_name() || path.has_root_directory()) {
    return false;
  }
  const std::string& native = path.native();
  // System calls that take C strings would end the name at the NUL, and so reach another file than
  // the one checked.
  if (native.find('\0') != std::string::npos) {
    return false;
  }
  for (const fs::path& element : path) {
    if (element.empty() || element == "." || element == "..") {
      return false;
    }
  }
  const fs::path normal = path.lexically_normal();
  return std::ranges::equal(path.begin(), path.end(), normal.begin(), normal.end());
}

// Roots the entry at the file's own folder, so a caller needs only a full path and not the pack it
// belongs to.
PackEntry PackFileAt(const fs::path& file) {
  return PackTreeRoot(file.parent_path()) / PathToGenericUtf8(file.filename());
}

// Returns the bytes unchanged, so binary files can be compared through it too. A missing file gets
// a message without a reason; other refusals add the reader's own.
std::expected<std::string, std::string> ReadFileText(const PackEntry& entry, PackFileKind kind) {
  auto bytes = ReadPackFile(entry, kind);
  if (!bytes) {
    const PackReadRefusal& refusal = bytes.error();
    if (refusal.fault == PackReadFault::kMissing) return std::unexpected("Cannot read " + entry.Name() + ".");
    const char* start = refusal.fault == PackReadFault::kRead ? "Cannot finish reading " : "Cannot read ";
    return std::unexpected(start + entry.Name() + ": " + refusal.reason + ".");
  }
  return std::string(bytes->begin(), bytes->end());
}

// Works in three passes: list all packs, match and remove, then write the alias files. The
// refusals for links and for an earlier run come in the first pass, before a file has been
// touched.
std::expected<DedupStats, std::string> DeduplicateAssets(const fs::path& defaultPackIn) {
  const fs::path defaultPack = PlainDirectory(defaultPackIn);
  const fs::path assets = defaultPack.parent_path();

  // Inventory: every regular file of each present pack, sorted per pack.
  std::vector<std::pair<fs::path, std::vector<fs::path>>> packs;
  for (std::string_view name : kGeneratedPacks) {
    const fs::path pack = assets / name;
    std::error_code ec;
    if (!fs::is_directory(pack, ec)) {
      continue;
    }
    // The alias files are opened with trunc further down, so a second run could overwrite the
    // record of files that the first one removed.
    if (fs::exists(pack / kAssetAliasesFileName, ec)) {
      return std::unexpected("Asset files have already been deduplicated.");
    }
    std::vector<fs::path> files;
    fs::recursive_directory_iterator walk(pack, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      const fs::directory_entry& entry = *walk;
      std::error_code typeEc;
      if (entry.is_symlink(typeEc)) {
        return std::unexpected(std::string(kSymlinkMessage));
      }
      if (entry.is_regular_file(typeEc) && !IsUntouchedFile(entry.path().lexically_relative(pack))) {
        files.push_back(entry.path());
      }
    }
    if (ec) {
      return std::unexpected("Cannot list generated assets. " + ec.message());
    }
    // Directory order is unspecified. Sorting makes the choice of which copy is kept the same from
    // run to run.
    std::ranges::sort(files);
    packs.emplace_back(pack, std::move(files));
  }

  // Matching: a key of size and hash narrows the candidates; bytes decide.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::shared_ptr<StoredFile>>> kept;
  // Keyed by the pack that lost the file, which is where the alias has to be written, not by the
  // pack that holds the target.
  std::map<fs::path, std::vector<RecordedAlias>> aliases;
  DedupStats stats;
  uint64_t counter = 0;
  for (const auto& [pack, files] : packs) {
    for (const fs::path& file : files) {
      auto content = ReadFileText(PackFileAt(file), PackFileKind::kMovie);
      if (!content) {
        return std::unexpected(content.error());
      }
      const std::pair<uint64_t, uint64_t> key{content->size(), Fnv1a64(*content)};
      auto& candidates = kept[key];
      std::shared_ptr<StoredFile> match;
      for (const auto& candidate : candidates) {
        // Only paths are kept in memory, so the candidate is read again, from wherever it lies by
        // now: an earlier match may have moved it to the shared store.
        auto other = ReadFileText(PackFileAt(candidate->path), PackFileKind::kMovie);
        if (!other) {
          return std::unexpected(other.error());
        }
        if (*other == *content) {
          match = candidate;
          break;
        }
      }
      if (!match) {
        // First file with this content: it stays in place and becomes the copy that later ones are
        // compared with.
        candidates.push_back(std::make_shared<StoredFile>(StoredFile{pack, file}));
        continue;
      }
      // An alias can point only into its own pack or the default one. If packs B and C both hold
      // `x.png` and the default pack does not, B's copy is moved to the store as, say, `0.png`,
      // and both B and C get an alias to it. A match in the same pack or in the default pack needs
      // no move.
      if (match->pack != pack && match->pack != defaultPack) {
        const fs::path store = defaultPack / kSharedStoreName;
        std::error_code ec;
        fs::create_directories(store, ec);
        if (ec) {
          return std::unexpected("Cannot create shared asset storage. " + ec.message());
        }
        const fs::path extension = match->path.filename().extension();
        fs::path shared;
        for (;;) {
          // The number alone makes the name unique, and names already taken are skipped. The
          // extension is carried over from the kept file.
          shared = store / (std::to_string(counter++) + extension.string());
          std::error_code existsEc;
          if (!fs::exists(shared, existsEc) || existsEc) {
            break;
          }
        }
        fs::rename(match->path, shared, ec);
        if (ec) {
          return std::unexpected("Cannot share an asset file. " + ec.message());
        }
        // Must come before the two assignments below: the alias is the file's old place in its old
        // pack, and both are about to be overwritten.
        aliases[match->pack].push_back({match->path.lexically_relative(match->pack), match});
        match->path = shared;
        match->pack = defaultPack;
      }
      aliases[pack].push_back({file.lexically_relative(pack), match});
      std::error_code ec;
      // remove() returns false without an error when there was nothing to delete, hence the second
      // message text.
      if (!fs::remove(file, ec) || ec) {
        return std::unexpected("Cannot remove a duplicate asset. " +
                               (ec ? ec.message() : std::string("The file has disappeared.")));
      }
      // Counts deleted duplicates only; a file moved to the shared store still takes its space.
      stats.filesRemoved += 1;
      stats.bytesRemoved += content->size();
    }
  }

  // Alias files, one per pack that lost files; targets as they stand now.
  for (const auto& [pack, list] : aliases) {
    std::string text = "brackwind-asset-aliases 1\n";
    for (const RecordedAlias& entry : list) {
      const bool self = entry.target->pack == pack;
      text += self ? "self " : "default ";
      text += QuotePathText(PathToGenericUtf8(entry.alias));
      text += ' ';
      text += QuotePathText(PathToGenericUtf8(entry.target->path.lexically_relative(entry.target->pack)));
      text += '\n';
    }
    // Closes the list, so that a reader can tell a complete file from one cut short.
    text += "end\n";
    std::ofstream out(pack / kAssetAliasesFileName, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing first flushes the buffer, so a write that fails only then still shows in the
    // stream's state.
    out.close();
    if (!out) {
      return std::unexpected("Cannot record asset aliases.");
    }
  }
  return stats;
}

namespace {

// Whether the alias lines after the header, read without checking them, are
// more than `mostAliases`. The stream is left where it was.
bool MoreAliasesThan(std::istream& in, size_t mostAliases) {
  const std::istream::pos_type start = in.tellg();
  size_t count = 0;
  std::string word;
  std::string alias;
  std::string target;
  bool over = false;
  while (!over && in >> word && (word == "self" || word == "default") && ReadQuotedText(in, alias) &&
         ReadQuotedText(in, target)) {
    // Stops at the first alias past the bound: with a bound of 2, the third line ends the count.
    over = ++count > mostAliases;
  }
  // The count may have run into the end or a malformed line, and seekg fails while the fail bit is
  // set.
  in.clear();
  in.seekg(start);
  return over;
}

// The rest of an alias line whose first word (`self` or `default`) is read:
// two quoted places, safe relative ones, the alias neither one of the
// pack's own records nor a place given before. Nothing when it is not.
std::optional<AssetAlias> ReadAliasLine(std::istream& in, std::string_view word, const TreePlaces& seen) {
  std::string aliasText;
  std::string targetText;
  if (!ReadQuotedText(in, aliasText) || !ReadQuotedText(in, targetText)) return std::nullopt;
  AssetAlias entry{PathFromUtf8(aliasText), PathFromUtf8(targetText), word == "default"};
  // Only the alias has to be new. Targets may repeat, since several aliases can share one kept
  // file.
  if (!IsSafeRelativePath(entry.alias) || !IsSafeRelativePath(entry.target) ||
      entry.alias == kAssetAliasesFileName || entry.alias == kLayerStampFileName || seen.contains(entry.alias)) {
    return std::nullopt;
  }
  return entry;
}

// Whether the alias's place is free and its target a file. Anything at the
// alias's place, even a dangling link, would collide with the materialised
// alias.
bool AliasFitsTree(const AssetAlias& entry, const fs::path& pack, const fs::path& defaultPack,
                   const KnownAliasFiles* known) {
  // With `known` given, both questions are answered by its callbacks and the disk is not asked.
  if (known != nullptr) return !known->packHolds(entry.alias) && known->isFile(entry.target, entry.targetInDefault);
  std::error_code ec;
  // The answer is taken from `ec`, not from the status. Only "no such file" counts as free;
  // another error, such as a plain file standing where a folder is needed, refuses the alias.
  static_cast<void>(fs::symlink_status(pack / entry.alias, ec));
  if (ec != std::errc::no_such_file_or_directory) return false;
  return fs::is_regular_file((entry.targetInDefault ? defaultPack : pack) / entry.target, ec);
}

// Whether a folder above the alias is itself an alias.
bool UnderAnAlias(const fs::path& alias, const TreePlaces& aliases) {
  // For `a/b/c.png` this looks up `a/b` and then `a`. The path must be relative, or the parent
  // would never become empty; ReadAliasLine has checked that before the callers get here.
  for (fs::path parent = alias.parent_path(); !parent.empty(); parent = parent.parent_path()) {
    if (aliases.contains(parent)) return true;
  }
  return false;
}

}  // namespace

std::expected<std::vector<AssetAlias>, std::string> ReadAssetAliases(const fs::path& pack, const fs::path& defaultPack,
                                                                     size_t mostAliases, bool* overBound,
                                                                     const KnownAliasFiles* known) {
  const fs::path file = pack / kAssetAliasesFileName;
  const auto reject = [&]() {
    return std::unexpected(PathToGenericUtf8(file) + " is not a valid list of asset aliases.");
  };
  std::error_code ec;
  const fs::file_status fileStatus = fs::symlink_status(file, ec);
  // Tested before `ec`, which is set for a missing file as well. A pack without the file simply
  // has no aliases.
  if (fileStatus.type() == fs::file_type::not_found) {
    return std::vector<AssetAlias>{};
  }
  if (ec) {
    return reject();
  }
  // A file that is there but cannot be read is told as such, not as a list
  // that is wrong.
  auto bytes = ReadPackFile(PackFileAt(file), PackFileKind::kDocument);
  if (!bytes) return std::unexpected(PathToGenericUtf8(file) + " cannot be read (" + bytes.error().reason + ").");
  std::istringstream in(std::string(bytes->begin(), bytes->end()));
  std::string word;
  int version = 0;
  if (!(in >> word >> version) || word != "brackwind-asset-aliases" || version != 1) {
    return reject();
  }
  const auto tooMany = [&]() {
    // Only ever set to true here, so the caller has to start it at false.
    if (overBound != nullptr) *overBound = true;
    return std::unexpected(PathToGenericUtf8(file) + " holds more than " + std::to_string(mostAliases) + " aliases.");
  };
  // A list past the bound is refused on its count alone, before any of its
  // aliases is checked against the folders (the costly part).
  if (mostAliases != std::numeric_limits<size_t>::max() && MoreAliasesThan(in, mostAliases)) {
    return tooMany();
  }

  std::vector<AssetAlias> entries;
  TreePlaces seen;
  for (;;) {
    if (!(in >> word)) {
      return reject();
    }
    if (word == "end") {
      break;
    }
    if (word != "self" && word != "default") {
      return reject();
    }
    // Still needed after the count above, which stops at a line it cannot read. With a bound of 2
    // and a malformed third `self` line, the count finds 2 and this check refuses the list.
    if (entries.size() >= mostAliases) {
      return tooMany();
    }
    std::optional<AssetAlias> entry = ReadAliasLine(in, word, seen);
    if (!entry || !AliasFitsTree(*entry, pack, defaultPack, known) || UnderAnAlias(entry->alias, seen)) {
      return reject();
    }
    seen.insert(entry->alias);
    entries.push_back(std::move(*entry));
  }
  in >> std::ws;
  // An alias may come before an alias that names one of its directories.
  if (std::ranges::any_of(entries, [&seen](const AssetAlias& entry) { return UnderAnAlias(entry.alias, seen); })) {
    return reject();
  }
  // Nothing but white space may follow `end`.
  if (in.peek() != std::char_traits<char>::eof() || in.bad()) {
    return reject();
  }
  return entries;
}

// Returns nothing on success and the error text otherwise. The argument serves only to find the
// folder that holds all the packs; those that are absent are skipped.
std::optional<std::string> FinalizeGeneratedAssets(const fs::path& defaultPackIn) {
  const fs::path assets = PlainDirectory(defaultPackIn).parent_path();
  for (std::string_view name : kGeneratedPacks) {
    const fs::path pack = assets / name;
    std::error_code ec;
    const fs::file_status packStatus = fs::symlink_status(pack, ec);
    if (packStatus.type() == fs::file_type::not_found) {
      continue;
    }
    if (ec) {
      return "Cannot finalize generated assets. " + FsErrorText("status", pack, ec);
    }
    // The walk below reports what is inside the pack, so a pack that is itself a link has to be
    // caught here.
    if (fs::is_symlink(packStatus)) {
      return std::string(kSymlinkMessage);
    }

    std::vector<fs::path> directories{pack};
    fs::recursive_directory_iterator walk(pack, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      const fs::directory_entry& entry = *walk;
      std::error_code entryEc;
      const fs::file_status status = entry.symlink_status(entryEc);
      if (entryEc) {
        return "Cannot finalize generated assets. " + FsErrorText("status", entry.path(), entryEc);
      }
      if (fs::is_symlink(status)) {
        return std::string(kSymlinkMessage);
      }
      if (fs::is_directory(status)) {
        directories.push_back(entry.path());
        continue;
      }
      // Applies to everything that is not a folder, including the files that deduplication left
      // untouched and the alias lists. Folders wait until the walk is over.
      fs::permissions(entry.path(), kWriteBits, fs::perm_options::remove, entryEc);
      if (entryEc) {
        return "Cannot finalize generated assets. " + FsErrorText("permissions", entry.path(), entryEc);
      }
    }
    if (ec) {
      return "Cannot finalize generated assets. " + FsErrorText("directory iterator", pack, ec);
    }

    // Children come after their parents in the walk, so going backwards
    // empties a directory before its parent is looked at.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
      // The pack's own folder is kept even when it is empty; it only loses its write bits.
      const bool top = it == std::prev(directories.rend());
      if (!top) {
        const bool empty = fs::is_empty(*it, ec);
        if (ec) {
          return "Cannot finalize generated assets. " + FsErrorText("is_empty", *it, ec);
        }
        if (empty) {
          // Deleting an entry needs write permission on its parent, which the parent still has
          // because it comes later in this order. With `a/b` empty and nothing else in `a`, `b`
          // goes first, then `a` is found empty and goes too.
          fs::remove(*it, ec);
          if (ec) {
            return "Cannot finalize generated assets. " + FsErrorText("remove", *it, ec);
          }
          continue;
        }
      }
      fs::permissions(*it, kWriteBits, fs::perm_options::remove, ec);
      if (ec) {
        return "Cannot finalize generated assets. " + FsErrorText("permissions", *it, ec);
      }
    }
  }
  return std::nullopt;
}

}  // namespace brackwind
