#include "sdl/portable.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

#include "sdl/controller_pak.h"
#include "sdl/durable_file.h"
#include "sdl/file_system.h"
#include "sdl/settings.h"
#include "sdl/sha1.h"
#include "sdl/text.h"

namespace brackwind {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kControllerPakName = "controller-pak";

std::vector<std::string> Components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    if (!part.empty()) {
      parts.push_back(part.string());
    }
  }
  return parts;
}

struct MigrationPair {
  fs::path source;
  fs::path destination;
};

std::optional<fs::path> ResolvedForOverlap(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec || !canonical.is_absolute() || IsRootDirectory(canonical)) {
    return std::nullopt;
  }
  return canonical;
}

// The record a migration writes in the destination's settings folder
// before it copies anything: each file it will make, by its source and its
// destination, with the digest of the bytes it will hold. A later run takes
// a destination for a copy of its own only when the record names it, for
// the same source, and it still holds those bytes; anything else there is
// the player's. It is removed last.
constexpr std::string_view kMigrationRecordName = ".brackwind-migration";
constexpr std::string_view kMigrationHeader = "brackwind migration 2";

struct MigratedFile {
  fs::path source;
  fs::path destination;
  std::string digest;
  bool operator<(const MigratedFile& other) const {
    return std::tie(destination, source, digest) < std::tie(other.destination, other.source, other.digest);
  }
};

// A path as one word of the record: "%", blanks and line ends escaped.
std::string RecordWord(const fs::path& path) {
  std::string word;
  for (const char c : path.string()) {
    if (c == '%' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      word += '%';
      word += kHex[static_cast<uint8_t>(c) >> 4];
      word += kHex[static_cast<uint8_t>(c) & 0xF];
    } else {
      word += c;
    }
  }
  return word;
}

std::optional<fs::path> PathOfWord(std::string_view word) {
  std::string text;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      text += word[i];
      continue;
    }
    if (i + 2 >= word.size()) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (size_t j = i + 1; j <= i + 2; ++j) {
      const char c = word[j];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) {
        return std::nullopt;
      }
      value = value * 16 + static_cast<unsigned>(digit);
    }
    text += static_cast<char>(value);
    i += 2;
  }
  return fs::path(text);
}

std::string FormatMigrationRecord(const std::set<MigratedFile>& files) {
  std::string text = std::string(kMigrationHeader) + "\n";
  for (const MigratedFile& file : files) {
    text += "file " + file.digest + " " + RecordWord(file.source) + " " + RecordWord(file.destination) + "\n";
  }
  return text;
}

// The files a record names; none for a record of an earlier version (which
// named no digests) or one this program did not write.
std::set<MigratedFile> ParseMigrationRecord(const std::optional<std::vector<uint8_t>>& bytes) {
  std::set<MigratedFile> files;
  if (!bytes) {
    return files;
  }
  std::istringstream text(std::string(bytes->begin(), bytes->end()));
  std::string line;
  if (!std::getline(text, line) || line != kMigrationHeader) {
    return files;
  }
  while (std::getline(text, line)) {
    std::istringstream words(line);
    std::string kind;
    std::string digest;
    std::string source;
    std::string destination;
    if (!(words >> kind >> digest >> source >> destination) || kind != "file" || digest.size() != 40) {
      continue;
    }
    const std::optional<fs::path> from = PathOfWord(source);
    const std::optional<fs::path> to = PathOfWord(destination);
    if (from && to) {
      files.insert({*from, *to, digest});
    }
  }
  return files;
}

// The digest of a regular file's bytes (not followed when it is a link);
// nothing when it cannot be read.
std::optional<std::string> FileDigest(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return Sha1HexStream(in);
}

// Whether two regular files hold the same bytes.
bool SameFileBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) {
    return false;
  }
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::array<char, 65536> x{};
  std::array<char, 65536> y{};
  while (first && second) {
    first.read(x.data(), x.size());
    second.read(y.data(), y.size());
    if (first.gcount() != second.gcount() ||
        !std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) {
      return false;
    }
  }
  return first.eof() && second.eof();
}

// Whether what is at `destination` is no conflict for a copy of `source`:
// nothing there, a file of the same bytes, a link of the same target, or a
// folder whose every entry is one of these (a copy killed half-way).
bool SameOrMissing(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  const fs::file_status to = fs::symlink_status(destination, ec);
  if (to.type() == fs::file_type::not_found) {
    return true;
  }
  const fs::file_status from = fs::symlink_status(source, ec);
  if (ec || from.type() != to.type()) {
    return false;
  }
  if (fs::is_symlink(from)) {
    return fs::read_symlink(source, ec) == fs::read_symlink(destination, ec) && !ec;
  }
  if (fs::is_regular_file(from)) {
    return SameFileBytes(source, destination);
  }
  if (!fs::is_directory(from)) {
    return false;
  }
  for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A temporary a killed copy left is the copy's own.
    if (name.starts_with(".brackwind-save-")) {
      continue;
    }
    if (!SameOrMissing(source / it->path().filename(), it->path())) {
      return false;
    }
  }
  return !ec;
}

// Whether the file at `destination` is a copy of `source` that a killed
// run made, as its record proves.
using OwnedCopy = std::function<bool(const fs::path& source, const fs::path& destination)>;

// Whether a copy of `source` may go to `destination`: nothing there, the
// same (a file of the same bytes, a link of the same target), a file that
// a killed run copied there and that still holds what it copied, or a
// folder whose every entry is one of these. Every regular file the copy
// makes is added to `files` with the digest its bytes have now; false also
// when a source file cannot be read.
bool FitsOver(const fs::path& source, const fs::path& destination, const OwnedCopy& owned,
              std::set<MigratedFile>& files) {
  std::error_code ec;
  const fs::file_status from = fs::symlink_status(source, ec);
  if (ec) {
    return false;
  }
  const fs::file_status to = fs::symlink_status(destination, ec);
  const bool there = to.type() != fs::file_type::not_found;
  if (fs::is_regular_file(from)) {
    const std::optional<std::string> digest = FileDigest(source);
    if (!digest) {
      return false;
    }
    files.insert({source, destination, *digest});
    return !there || SameOrMissing(source, destination) || owned(source, destination);
  }
  if (!fs::is_directory(from)) {
    return !there || SameOrMissing(source, destination);
  }
  if (!there) {
    // Nothing there: every file under the folder is the copy's to make.
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
      if (!FitsOver(it->path(), destination / it->path().filename(), owned, files)) {
        return false;
      }
    }
    return !ec;
  }
  if (!fs::is_directory(to)) {
    return false;
  }
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    if (!FitsOver(it->path(), destination / it->path().filename(), owned, files)) {
      return false;
    }
  }
  // What the folder there holds that the source does not is another's.
  for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sourceEc;
    if (!name.starts_with(".brackwind-save-") &&
        fs::symlink_status(source / it->path().filename(), sourceEc).type() == fs::file_type::not_found) {
      return false;
    }
  }
  return !ec;
}

// Copies `source` to `destination`: each file through a flushed temporary
// file renamed into place, so that a kill leaves a whole file or none, and
// a folder entry by entry. What is there and the same is kept; a file a
// killed run copied there, unchanged since, is copied again; anything else
// there stops the copy.
std::error_code CopyTreeDurably(const fs::path& source, const fs::path& destination, const OwnedCopy& owned) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(source, ec);
  if (ec) {
    return ec;
  }
  const fs::file_status there = fs::symlink_status(destination, ec);
  ec.clear();
  if (fs::is_symlink(status)) {
    if (there.type() != fs::file_type::not_found) {
      return SameOrMissing(source, destination) ? std::error_code() : std::make_error_code(std::errc::file_exists);
    }
    fs::copy_symlink(source, destination, ec);
    return ec;
  }
  if (fs::is_directory(status)) {
    if (there.type() == fs::file_type::not_found && !fs::create_directory(destination, ec)) {
      return ec ? ec : std::make_error_code(std::errc::file_exists);
    }
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
      if (std::error_code inner = CopyTreeDurably(it->path(), destination / it->path().filename(), owned)) {
        return inner;
      }
    }
    if (ec) {
      return ec;
    }
    SyncFolder(destination);
    constexpr fs::perms kAnyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & kAnyWrite) == fs::perms::none) {
      fs::permissions(destination, kAnyWrite, fs::perm_options::remove, ec);
    }
    return ec;
  }
  if (there.type() != fs::file_type::not_found) {
    if (SameOrMissing(source, destination)) {
      return {};
    }
    if (!owned(source, destination) || !RemoveSaveFile(destination)) {
      return std::make_error_code(std::errc::file_exists);
    }
  }
  if (!CopyFileToNewName(source, destination)) {
    return std::error_code(errno, std::generic_category());
  }
  SyncFolder(destination.parent_path());
  return {};
}

// The settings with the setup wizard's paths that are stored relative to
// the portable folder made absolute, so that they keep naming the same
// files from the new settings folder.
GameConfig MigratedSettings(const fs::path& settingsFile, const fs::path& portableFolder) {
  GameConfig config = LoadIni(settingsFile);
  for (std::string_view key : {"LastDirectory", "DiscImage", "RomImage1", "RomImage2", "RomImage3", "SearchDirectory"}) {
    std::optional<std::string> value = GetIniString(config, "SetupWizard", key);
    if (!value || value->empty()) {
      continue;
    }
    const fs::path stored(*value);
    if (!stored.is_relative() || *stored.begin() == "~") {
      continue;
    }
    SetIniValue(config, "SetupWizard", key, (portableFolder / stored).lexically_normal().string());
  }
  return config;
}

// A record left by a move that was killed after its last source went:
// every source it names is gone and every copy is in place. The move is
// done; only the record is left to remove.
bool FinishedMoveRecord(const fs::path& record) {
  const std::set<MigratedFile> files = ParseMigrationRecord(ReadStoreRecord(record, 16 << 20));
  if (files.empty()) {
    return false;
  }
  for (const MigratedFile& file : files) {
    std::error_code ec;
    if (fs::symlink_status(file.source, ec).type() != fs::file_type::not_found ||
        fs::symlink_status(file.destination, ec).type() == fs::file_type::not_found) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool PortableModeSupported() { return true; }

fs::path FindPortableDataDirectory(const fs::path& base, const fs::path& executable) {
  if (executable.is_absolute()) {
    return executable.parent_path() / kPortableDataName;
  }
  const fs::path normal = PlainDirectory(base);
  for (fs::path level = normal; !level.empty(); level = level.parent_path()) {
    if (level.filename() == "Contents" && level.parent_path().extension() == ".app") {
      return level.parent_path().parent_path() / kPortableDataName;
    }
    if (level.parent_path() == level) {
      break;
    }
  }
  if (normal.filename() == "bin") {
    return normal.parent_path();
  }
  return normal;
}

std::error_code CopyTree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(source, ec);
  if (ec) {
    return ec;
  }
  if (fs::is_symlink(status)) {
    fs::copy_symlink(source, destination, ec);
    return ec;
  }
  if (fs::is_directory(status)) {
    if (!fs::create_directory(destination, ec)) {
      return ec ? ec : std::make_error_code(std::errc::file_exists);
    }
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
      if (std::error_code inner = CopyTree(it->path(), destination / it->path().filename())) {
        return inner;
      }
    }
    if (ec) {
      return ec;
    }
    constexpr fs::perms kAnyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & kAnyWrite) == fs::perms::none) {
      fs::permissions(destination, kAnyWrite, fs::perm_options::remove, ec);
    }
    return ec;
  }
  fs::copy_file(source, destination, fs::copy_options::none, ec);
  return ec;
}

void RemoveTrees(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    (void)RemoveTree(path);
  }
}

bool IsPathWithin(const fs::path& path, const fs::path& base) {
  const std::vector<std::string> p = Components(path);
  const std::vector<std::string> b = Components(base);
  if (p.size() < b.size()) {
    return false;
  }
  for (size_t i = 0; i < b.size(); ++i) {
    if (!EqualsIgnoringAsciiCase(p[i], b[i])) {
      return false;
    }
  }
  return true;
}

namespace {

// The sources a move takes before the notes, each with its place in the
// destination: the settings, the data's folders, the ghost's frames with
// every file of theirs, and the state.
std::vector<MigrationPair> PortablePairs(const GamePaths& source, const GamePaths& destination) {
  std::vector<MigrationPair> pairs;
  if (source.portableConfig) {
    pairs.push_back({source.configDirectory / kSettingsFileName, destination.configDirectory / kSettingsFileName});
  }
  if (source.portableData) {
    for (std::string_view name : {kAssetsDirectoryName, std::string_view("screenshots"), kGhostFramesFileName}) {
      pairs.push_back({source.dataDirectory / name, destination.dataDirectory / name});
    }
    // The ghost's frames go with every file of theirs: the staged frames of
    // a save killed before their rename, and the copies kept with copies of
    // the ghost's note.
    for (const fs::path& beside : SaveFilesBeside(source.dataDirectory / kGhostFramesFileName)) {
      pairs.push_back({beside, destination.dataDirectory / beside.filename()});
    }
  }
  pairs.push_back({source.stateDirectory, destination.stateDirectory});
  return pairs;
}

// The notes' folders of the portable installation, on whichever side it
// kept them.
std::set<fs::path> PakSources(const GamePaths& source) {
  std::set<fs::path> pakSources;
  if (source.portableConfig) {
    pakSources.insert(source.configDirectory / kControllerPakName);
  }
  if (source.portableData) {
    pakSources.insert(source.dataDirectory / kControllerPakName);
  }
  return pakSources;
}

// Adds a pair for each note in the notes' folders, in name order, leaving
// out their locks. The options note belongs with the settings, every other
// note with the data.
std::optional<std::string> AddNotePairs(const std::set<fs::path>& pakSources, const GamePaths& destination,
                                        std::vector<MigrationPair>& pairs) {
  for (const fs::path& pakDir : pakSources) {
    std::error_code ec;
    fs::directory_iterator it(pakDir, ec);
    if (ec == std::errc::no_such_file_or_directory) {
      continue;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) {
      return "Cannot inspect Controller Pak data. " + ec.message();
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      if (entry.extension() == ".lock") {
        continue;
      }
      const fs::path& side =
          entry.filename() == kOptionsNoteName ? destination.configDirectory : destination.dataDirectory;
      pairs.push_back({entry, side / kControllerPakName / entry.filename()});
    }
  }
  return std::nullopt;
}

// Refuses a move where a folder it takes from lies within a folder it
// copies to, or holds one.
std::optional<std::string> CheckNoOverlap(const GamePaths& source, const GamePaths& destination) {
  std::vector<const fs::path*> sourceDirs{&source.stateDirectory, &source.cacheDirectory};
  if (source.portableConfig) {
    sourceDirs.push_back(&source.configDirectory);
  }
  if (source.portableData) {
    sourceDirs.push_back(&source.dataDirectory);
  }
  for (const fs::path* sourceDir : sourceDirs) {
    for (const fs::path* destDir : {&destination.configDirectory, &destination.dataDirectory,
                                    &destination.stateDirectory, &destination.cacheDirectory}) {
      std::optional<fs::path> s = ResolvedForOverlap(*sourceDir);
      if (!s) {
        return "Cannot resolve portable migration source.";
      }
      std::optional<fs::path> d = ResolvedForOverlap(*destDir);
      if (!d || IsPathWithin(*s, *d) || IsPathWithin(*d, *s)) {
        return "Portable and platform directories must not overlap.";
      }
    }
  }
  return std::nullopt;
}

// What an earlier run, killed, copied: a destination is its copy only while
// it holds the bytes that run recorded copying there from the same source.
std::set<MigratedFile> StillCopied(const std::optional<std::vector<uint8_t>>& recorded) {
  std::set<MigratedFile> earlier = ParseMigrationRecord(recorded);
  std::erase_if(earlier, [](const MigratedFile& file) { return FileDigest(file.destination) != file.digest; });
  return earlier;
}

struct CopyPlan {
  std::vector<MigrationPair> copies;
  // Destinations nothing was under before this run.
  std::set<fs::path> fresh;
};

// Takes each pair whose source is there into the plan, refusing two sources
// for one destination and a destination that is not this move's to cover;
// `files` gains each file the copies will make.
std::optional<std::string> PlanCopies(const std::vector<MigrationPair>& pairs, const OwnedCopy& owned,
                                      std::set<MigratedFile>& files, CopyPlan& plan) {
  std::set<fs::path> usedDestinations;
  for (const MigrationPair& pair : pairs) {
    std::error_code ec;
    const fs::file_status sourceStatus = fs::symlink_status(pair.source, ec);
    if (sourceStatus.type() == fs::file_type::not_found) {
      continue;
    }
    if (ec) {
      return "Cannot inspect portable data. " + ec.message();
    }
    if (!usedDestinations.insert(pair.destination).second) {
      return "Multiple source files have the same destination. " + pair.destination.string();
    }
    const fs::file_status destStatus = fs::symlink_status(pair.destination, ec);
    if (destStatus.type() != fs::file_type::not_found && ec) {
      return "Cannot inspect migration destination. " + ec.message();
    }
    if (destStatus.type() == fs::file_type::not_found) {
      plan.fresh.insert(pair.destination);
    }
    if (!FitsOver(pair.source, pair.destination, owned, files)) {
      return "Migration destination " + pair.destination.string() + " already exists.";
    }
    plan.copies.push_back(pair);
  }
  return std::nullopt;
}

// The settings as this move rewrites them, when it takes a settings file;
// they are a file it makes too, so `files` gains them.
std::optional<GameConfig> PlanMigratedSettings(const GamePaths& source, const fs::path& settingsSource,
                                               const fs::path& settingsFile, std::set<MigratedFile>& files) {
  std::optional<GameConfig> settings;
  std::error_code settingsEc;
  if (source.portableConfig && fs::is_regular_file(settingsSource, settingsEc)) {
    settings = MigratedSettings(settingsSource, source.configDirectory);
    files.insert({settingsSource, settingsFile, Sha1Hex(SerializeIni(*settings))});
  }
  return settings;
}

// Copies each planned pair in order; `created` gains each destination
// nothing was under before, for the caller to take back on a failure.
std::error_code CopyPlanned(const CopyPlan& plan, const OwnedCopy& owned, std::vector<fs::path>& created) {
  for (const MigrationPair& pair : plan.copies) {
    std::error_code ec;
    fs::create_directories(pair.destination.parent_path(), ec);
    if (!ec) {
      if (plan.fresh.contains(pair.destination)) {
        created.push_back(pair.destination);
      }
      ec = CopyTreeDurably(pair.source, pair.destination, owned);
    }
    if (ec) {
      return ec;
    }
  }
  return {};
}

// Every copy is on the disk before any source goes; the settings file,
// which marks the portable installation, goes last, so that a kill here
// leaves one the next run finds and finishes.
std::optional<std::string> RemoveSources(const GamePaths& source, const CopyPlan& plan,
                                         const std::set<fs::path>& pakSources, const fs::path& settingsSource) {
  const auto marksInstallation = [&](const MigrationPair& pair) {
    return source.portableConfig && pair.source == settingsSource;
  };
  for (auto pair = plan.copies.rbegin(); pair != plan.copies.rend(); ++pair) {
    if (marksInstallation(*pair)) {
      continue;
    }
    if (std::error_code ec = RemoveTree(pair->source)) {
      return "Data copied, but cannot remove portable source. " + ec.message();
    }
  }
  for (const fs::path& pakDir : pakSources) {
    if (std::error_code ec = RemoveTree(pakDir)) {
      return "Data copied, but cannot remove Controller Pak source. " + ec.message();
    }
  }
  if (std::error_code ec = RemoveTree(source.cacheDirectory)) {
    return "Data copied, but cannot remove portable cache. " + ec.message();
  }
  for (const MigrationPair& pair : plan.copies) {
    if (!marksInstallation(pair)) {
      continue;
    }
    if (std::error_code ec = RemoveTree(pair.source)) {
      return "Data copied, but cannot remove portable source. " + ec.message();
    }
  }
  return std::nullopt;
}

// A move ends by taking its record away, flushed.
void DropMigrationRecord(const fs::path& record) {
  (void)RemoveSaveFile(record);
  SyncFolder(record.parent_path());
}

}  // namespace

std::optional<std::string> MigratePortable(const GamePaths& source, const GamePaths& destination, bool copy,
                                           const MigrationFinish& finish) {
  const fs::path record = destination.configDirectory / kMigrationRecordName;
  if (!source.portableConfig && !source.portableData) {
    if (FinishedMoveRecord(record)) {
      DropMigrationRecord(record);
      return std::nullopt;
    }
    return "No portable installation found.";
  }

  std::vector<MigrationPair> pairs = PortablePairs(source, destination);
  const std::set<fs::path> pakSources = PakSources(source);
  if (std::optional<std::string> error = AddNotePairs(pakSources, destination, pairs)) {
    return error;
  }
  if (std::optional<std::string> error = CheckNoOverlap(source, destination)) {
    return error;
  }

  // What still is so of a killed run's copies stays in the record this run
  // writes.
  const std::optional<std::vector<uint8_t>> recorded = ReadStoreRecord(record, 16 << 20);
  const bool resuming = recorded.has_value();
  std::set<MigratedFile> earlier = StillCopied(recorded);
  const OwnedCopy owned = [&](const fs::path& from, const fs::path& to) {
    const std::optional<std::string> digest = FileDigest(to);
    return digest && earlier.contains({from, to, *digest});
  };
  std::set<MigratedFile> files;
  CopyPlan plan;
  if (std::optional<std::string> error = PlanCopies(pairs, owned, files, plan)) {
    return error;
  }
  const fs::path settingsSource = source.configDirectory / kSettingsFileName;
  const fs::path settingsFile = destination.configDirectory / kSettingsFileName;
  const std::optional<GameConfig> settings = PlanMigratedSettings(source, settingsSource, settingsFile, files);

  // The record goes first, flushed: a kill at any later step leaves it, and
  // the next run finishes this migration.
  files.insert(earlier.begin(), earlier.end());
  std::error_code recordEc;
  fs::create_directories(record.parent_path(), recordEc);
  if (!WriteStoreRecord(record, FormatMigrationRecord(files))) {
    return "Cannot copy portable data. Cannot write " + record.string() + ".";
  }
  earlier = files;
  std::vector<fs::path> created;
  if (std::error_code ec = CopyPlanned(plan, owned, created)) {
    RemoveTrees(created);
    if (!resuming) {
      (void)RemoveSaveFile(record);
    }
    return "Cannot copy portable data. " + ec.message();
  }

  std::error_code settingsEc;
  if (settings && fs::is_regular_file(settingsFile, settingsEc)) {
    if (!SaveIni(*settings, settingsFile)) {
      RemoveTrees(created);
      (void)RemoveSaveFile(record);
      return "Cannot save migrated settings.";
    }
  }

  if (finish) {
    if (std::optional<std::string> error = finish()) {
      RemoveTrees(created);
      (void)RemoveSaveFile(record);
      return error;
    }
  }
  if (!copy) {
    if (std::optional<std::string> error = RemoveSources(source, plan, pakSources, settingsSource)) {
      return error;
    }
  }
  DropMigrationRecord(record);
  return std::nullopt;
}

std::optional<std::string> MakePortableDistribution(const GamePaths& platform, const fs::path& base,
                                                    const fs::path& destination, bool copy) {
  {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(destination, ec);
    if (!destination.is_absolute() || IsRootDirectory(destination) || status.type() != fs::file_type::not_found) {
      return "Portable distribution destination must be a new absolute directory.";
    }
  }
  {
    std::error_code ec;
    if (!fs::is_regular_file(platform.configDirectory / kSettingsFileName, ec) ||
        !fs::is_directory(platform.dataDirectory / kAssetsDirectoryName, ec)) {
      return "No non-portable installation found.";
    }
  }

  const fs::path normalBase = PlainDirectory(base);
  std::vector<fs::path> programItems;
  bool bundle = false;
  for (fs::path level = normalBase; !level.empty(); level = level.parent_path()) {
    if (level.extension() == ".app") {
      programItems.push_back(level);
      bundle = true;
      break;
    }
    if (level.parent_path() == level) {
      break;
    }
  }
  if (!bundle) {
    const fs::path root = FindPortableDataDirectory(base);
    std::error_code ec;
    if (!fs::is_directory(root / "bin", ec)) {
      return "Cannot locate the installed bin directory.";
    }
    for (std::string_view name : {"bin", "lib", "libexec", "share", "Brackwind.lnk", "LICENSE", "LICENSE.txt", "README.md"}) {
      const fs::file_status status = fs::symlink_status(root / name, ec);
      if (status.type() == fs::file_type::not_found) {
        continue;
      }
      if (ec) {
        return "Cannot inspect installed program files. " + ec.message();
      }
      programItems.push_back(root / name);
    }
  }

  for (const fs::path& item : programItems) {
    for (fs::path level = destination;; level = level.parent_path()) {
      std::error_code ec;
      if (fs::equivalent(level, item, ec)) {
        return "Portable distribution destination must be outside installed program files.";
      }
      if (level.parent_path() == level || level.empty()) {
        break;
      }
    }
  }

  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) {
    return "Cannot create portable distribution parent. " + ec.message();
  }
  const fs::path staging = destination.parent_path() / (".brackwind-portable-" + SteadyClockName());
  if (!fs::create_directory(staging, ec)) {
    if (!ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    return "Cannot create portable distribution staging directory. " + ec.message();
  }

  for (const fs::path& item : programItems) {
    if (std::error_code copyEc = CopyTree(item, staging / item.filename())) {
      (void)RemoveTree(staging);
      return "Cannot copy installed program files. " + copyEc.message();
    }
  }

  const fs::path dataRoot = bundle ? staging / kPortableDataName : staging;
  GamePaths source = platform;
  source.portableConfig = true;
  source.portableData = true;
  const GamePaths target{dataRoot, dataRoot, dataRoot / "state", dataRoot / "cache", true, true};
  std::optional<std::string> result = MigratePortable(source, target, copy, [&]() -> std::optional<std::string> {
    std::error_code publishEc;
    const fs::file_status status = fs::symlink_status(destination, publishEc);
    if (status.type() != fs::file_type::not_found) {
      return "Portable distribution destination already exists.";
    }
    fs::rename(staging, destination, publishEc);
    if (publishEc) {
      return "Cannot publish portable distribution. " + publishEc.message();
    }
    return std::nullopt;
  });
  if (fs::exists(fs::symlink_status(staging, ec))) {
    (void)RemoveTree(staging);
  }
  return result;
}

namespace {

// The entries of `directory` whose names begin with `prefix`.
std::vector<fs::path> EntriesStartingWith(const fs::path& directory, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A directory that a reset has emptied of the program's entries goes too;
// one that still holds anything stays.
void RemoveIfEmpty(const fs::path& directory) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(directory, ec)) && fs::is_empty(directory, ec) && !ec) {
    fs::remove(directory, ec);
  }
}

constexpr std::array<std::string_view, 4> kGeneratedPackNames = {"default", "hale", "eur", "jpn"};

}  // namespace

std::optional<std::string> FactoryReset(const GamePaths& paths, const ResetOptions& options) {
  for (const fs::path* dir : {&paths.configDirectory, &paths.dataDirectory, &paths.stateDirectory, &paths.cacheDirectory}) {
    const fs::path normal = dir->lexically_normal();
    if (!normal.is_absolute() || IsRootDirectory(normal)) {
      return "Cannot reset an empty, relative, or root directory.";
    }
  }
  // The platform's folders are the program's own and go whole. A portable
  // installation or a data directory named by the user may be a folder that
  // holds the user's files too (a folder that merely has an "assets"
  // directory is adopted as portable): there only the entries the program
  // creates are deleted, and their directories when nothing else is left.
  const bool sharedFolders = paths.portableConfig || paths.portableData || options.dataDirectoryNamed;
  std::vector<fs::path> targets;
  std::vector<fs::path> emptied;
  const fs::path assets = paths.dataDirectory / kAssetsDirectoryName;
  auto generatedPacks = [&] {
    for (std::string_view pack : kGeneratedPackNames) {
      // Every pack an import installs has its pack.json; in a folder that
      // may be the user's, a "default" without one is not the program's.
      if (!sharedFolders || IsRegularFile(assets / pack / "pack.json")) {
        targets.push_back(assets / pack);
      }
    }
  };
  auto cacheTrees = [&] {
    for (std::string_view name : {"assets", "asset-sources", "asset-search", "asset-trees.lock"}) {
      targets.push_back(paths.cacheDirectory / name);
    }
  };
  auto settingsFiles = [&](const fs::path& directory) {
    for (std::string_view suffix : {"", ".lock", ".bad", ".bad.lock"}) {
      targets.push_back(directory / (std::string(kSettingsFileName) + std::string(suffix)));
    }
    // Later damaged settings files, each kept under a name of its own.
    for (const fs::path& kept : EntriesStartingWith(directory, std::string(kSettingsFileName) + ".")) {
      if (IsKeptAsideName(kept.filename().string()) && kept.filename() != std::string(kSettingsFileName) + ".bad") {
        targets.push_back(kept);
      }
    }
    targets.push_back(directory / kControllerPakName);
    // Temporary files of writers that were killed before their rename.
    for (const fs::path& temporary : EntriesStartingWith(directory, ".brackwind-save-")) {
      targets.push_back(temporary);
    }
  };
  if (!options.factory) {
    generatedPacks();
    cacheTrees();
  } else {
    if (paths.portableConfig) {
      settingsFiles(paths.configDirectory);
    } else {
      targets.push_back(paths.configDirectory);
    }
    if (paths.portableData || options.dataDirectoryNamed) {
      generatedPacks();
      emptied.push_back(assets);
      const fs::path frames = paths.dataDirectory / kGhostFramesFileName;
      targets.push_back(paths.dataDirectory / "controller-pak");
      targets.push_back(paths.dataDirectory / "screenshots");
      targets.push_back(frames);
      // Every file of the ghost's frames, staged and kept ones too, with the
      // lock files beside them.
      std::vector<fs::path> files = SaveFilesBeside(frames);
      files.push_back(frames);
      for (const fs::path& file : files) {
        if (file != frames) {
          targets.push_back(file);
        }
        fs::path lock = file;
        lock += ".lock";
        targets.push_back(lock);
      }
      for (std::string_view prefix : {".brackwind-import-", ".brackwind-save-"}) {
        for (const fs::path& entry : EntriesStartingWith(paths.dataDirectory, prefix)) {
          targets.push_back(entry);
        }
      }
    } else {
      targets.push_back(paths.dataDirectory);
    }
    if (sharedFolders) {
      targets.push_back(paths.stateDirectory / "game.log");
      emptied.push_back(paths.stateDirectory);
      cacheTrees();
      for (std::string_view name : {"paint-shop", "decals"}) {
        targets.push_back(paths.cacheDirectory / name);
      }
      emptied.push_back(paths.cacheDirectory);
    } else {
      targets.push_back(paths.stateDirectory);
      targets.push_back(paths.cacheDirectory);
    }
  }
  for (const fs::path& target : targets) {
    // The entry that stopped the removal is named, with why and what the
    // player can do: a folder of another user's, left by a run as another
    // user, can only be removed by that user.
    if (const std::optional<FolderFault> fault = RemoveTreeTold(target)) {
      const std::string where = fault->folder == target ? std::string() : fault->folder.string() + ": ";
      return "Cannot delete " + target.string() + ": " + where + FolderFaultCause(*fault) + " (" +
             fault->error.message() + "). " + FolderFaultAdvice(*fault) + ", then reset again.";
    }
  }
  for (const fs::path& directory : emptied) {
    RemoveIfEmpty(directory);
  }
  return std::nullopt;
}

std::optional<std::string> DeleteNamedSettingsFile(const fs::path& file) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (status.type() == fs::file_type::not_found) {
    return std::nullopt;
  }
  if (!ec && fs::is_directory(status)) {
    ec = std::make_error_code(std::errc::is_a_directory);
  }
  if (!ec) {
    fs::remove(file, ec);
  }
  if (!ec) {
    fs::path lock = file;
    lock += ".lock";
    fs::remove(lock, ec);
  }
  if (ec) {
    return "Cannot delete " + file.string() + ". " + ec.message();
  }
  return std::nullopt;
}

}  // namespace brackwind
