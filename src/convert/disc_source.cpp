/*
 * Opens a directory or a disc image as one kind of DiscSource: a list of the wanted files under
 * the spellings the later steps expect. OpenDiscSource chooses the opener by what the path is;
 * both openers filter with IsSpecialDiscEntry, refuse unusable names, respell the paths and insist
 * on the pod archive. An image also supplies its tracks, while a directory's entries carry the
 * path to copy from. CheckDiscSource then looks for the required files in the finished list, so it
 * must run after opening.
 */
#include "convert/disc_source.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "convert/import_files.h"
#include "disc/disc_image.h"
#include "disc/sector_reader.h"
#include "sdl/text.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

// The generic form has forward slashes on every platform, so lowered paths can be compared as
// plain text.
std::string LowerUtf8(const fs::path& path) { return LowerAscii(path.generic_string()); }

std::string FirstComponent(const fs::path& relativePath) {
  // An empty path has no first component, and its begin() must not be dereferenced.
  if (relativePath.empty()) return {};
  return LowerUtf8(*relativePath.begin());
}

// An exact comparison: callers pass lower-cased names, so the tables must be in lower case to
// match.
template <size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

size_t ComponentCount(const fs::path& path) { return static_cast<size_t>(std::distance(path.begin(), path.end())); }

// The spelling a file of the disc is stored under, whether it comes from a
// directory or from an image (whose plain ISO 9660 names are upper case):
// the folder in lower case ("Paint" excepted), the rest as found, known
// top-level names in their canonical form. Every later step opens the
// copies by these spellings, so one rule, as case-blind as the source
// check, serves them all.
fs::path StoredRelativePath(const fs::path& rel) {
  fs::path stored;
  bool first = true;
  for (const fs::path& component : rel) {
    if (first) {
      // A file in the root is its own first component and is lower-cased too, unless the table
      // below gives it another spelling. "CARS/Foo.RCA" becomes "cars/Foo.RCA".
      std::string folder = LowerUtf8(component);
      stored = folder == "paint" ? fs::path("Paint") : fs::path(folder);
      first = false;
    } else {
      stored /= component;
    }
  }
  const std::string lowered = LowerUtf8(stored);
  for (std::string_view canonical : kCanonicalDiscNames) {
    if (LowerAscii(std::string(canonical)) == lowered) return fs::path(canonical);
  }
  return stored;
}

// An image's names below the folders, where they are written in capitals
// only (as a volume without Joliet names records every name), carry no
// letter case: they are stored in lower case, the spelling the game asks
// for. Names with some lower-case letter keep their spelling.
fs::path StoredImagePath(const fs::path& relativePath) {
  const fs::path stored = StoredRelativePath(relativePath);
  fs::path result;
  bool first = true;
  for (const fs::path& component : stored) {
    const std::string name = component.string();
    const bool capitalsOnly = std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    // The first component was settled by StoredRelativePath and stays. "CARS/FOO.RCA" ends as
    // "cars/foo.rca", but "CARS/Foo.RCA" keeps "Foo.RCA".
    result /= first || !capitalsOnly ? component : fs::path(LowerAscii(name));
    first = false;
  }
  return result;
}

// Returns the whole path, not just the offending component, so that the message shows where the
// name lies.
std::optional<std::string> UnsafeName(const fs::path& relativePath) {
  for (const fs::path& component : relativePath) {
    if (!IsSafeDiscName(component.string())) return relativePath.string();
  }
  return std::nullopt;
}

std::string UnsafeNameMessage(std::string_view name) {
  return PrintableText(fmt::format("The disc holds a file name that cannot be imported: {}.", name));
}

// Walks the tree without following links and enters only the wanted folders. Files that are not
// wanted are passed over before their names are tested, so an odd name among them does not stop
// the import.
std::expected<DiscSource, std::string> OpenDirectorySource(const fs::path& source,
                                                           std::vector<fs::path>* sourceFiles) {
  if (sourceFiles != nullptr) sourceFiles->push_back(source);
  const auto readError = [&](const std::error_code& error) {
    return std::unexpected(fmt::format("{} cannot be read: {}.", source.string(), error.message()));
  };
  DiscSource result;
  std::error_code error;
  fs::recursive_directory_iterator it(source, fs::directory_options::none, error);
  if (error) return readError(error);
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const fs::path rel = entry.path().lexically_relative(source);
    const bool link = entry.is_symlink(error);
    if (error) return readError(error);
    // Tested before the file type, because is_directory and is_regular_file look through a link at
    // its target.
    if (link) {
      it.disable_recursion_pending();
      continue;
    }
    const bool directory = entry.is_directory(error);
    if (error) return readError(error);
    if (directory) {
      // The made-up child "_" gives the path a second component, so IsSpecialDiscEntry tests
      // "cars" as a folder and not as a file in the root. The depth counts from 0 for entries
      // directly in the source.
      if (it.depth() < kMaxDiscFolderDepth && IsSpecialDiscEntry(rel / "_")) {
        if (auto bad = UnsafeName(rel)) return std::unexpected(UnsafeNameMessage(*bad));
        if (sourceFiles != nullptr) sourceFiles->push_back(entry.path());
      } else {
        it.disable_recursion_pending();
      }
      continue;
    }
    const bool regular = entry.is_regular_file(error);
    if (error) return readError(error);
    if (!regular || !IsSpecialDiscEntry(rel)) continue;
    if (auto bad = UnsafeName(rel)) return std::unexpected(UnsafeNameMessage(*bad));
    // A directory file has no sectors, hence the zeros. Its non-empty source path is what makes
    // ImportDisc copy it through the file system rather than from a data track.
    result.entries.push_back({StoredRelativePath(rel), 0, 0, entry.path()});
    if (sourceFiles != nullptr) sourceFiles->push_back(entry.path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished
  // and the error has to be caught here.
  if (error) return readError(error);
  if (std::none_of(result.entries.begin(), result.entries.end(), NamesPodArchive)) {
    return std::unexpected("The directory is missing HaleRally.pod.");
  }
  // Directory iteration has no fixed order; sorting by the stored path makes the import order
  // repeatable.
  std::sort(result.entries.begin(), result.entries.end(),
            [](const DiscEntry& a, const DiscEntry& b) { return a.relativePath < b.relativePath; });
  return result;
}

std::expected<DiscSource, std::string> OpenImageSource(const fs::path& source, const ImportProgress& progress,
                                                       std::vector<fs::path>* sourceFiles) {
  auto tracks = OpenDiscImage(source, progress, sourceFiles);
  if (!tracks) return std::unexpected(tracks.error());
  // The first track that is not audio is taken as the one holding the file system.
  const auto data = std::find_if(tracks->begin(), tracks->end(), [](const DiscTrack& t) { return !t.audio; });
  if (data == tracks->end()) return std::unexpected("Missing disc data track.");
  DataTrackReader reader(*data);
  auto volume = ReadIsoVolume(reader);
  if (!volume) return std::unexpected(volume.error());
  DiscSource result;
  for (DiscEntry& entry : *volume) {
    if (!IsSpecialDiscEntry(entry.relativePath)) continue;
    // The name is tested as the disc spells it, before StoredImagePath changes its letter case, so
    // the message shows the original.
    if (auto bad = UnsafeName(entry.relativePath)) return std::unexpected(UnsafeNameMessage(*bad));
    entry.relativePath = StoredImagePath(entry.relativePath);
    result.entries.push_back(std::move(entry));
  }
  if (std::none_of(result.entries.begin(), result.entries.end(), NamesPodArchive)) {
    return std::unexpected("The disc is not Hale Vavaz: HaleRally.pod is missing.");
  }
  // Copied before the tracks are moved, while data still points into the list it was found in.
  // ImportDisc builds its own reader from this copy.
  result.dataTrack = *data;
  result.tracks = std::move(*tracks);
  return result;
}

}  // namespace

bool IsSafeDiscName(std::string_view name) {
  // Refuses separators and the colon, which can begin a drive or stream name on Windows. The
  // explicit length of 4 keeps the NUL in the set; without it the literal would end before that
  // character.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) ==
                                                             std::string_view::npos;
}

std::optional<fs::path> DiscTargetPath(const fs::path& destination, const fs::path& relativePath) {
  // Appending a path with a root would replace the destination instead of extending it.
  if (relativePath.empty() || relativePath.has_root_path()) return std::nullopt;
  fs::path target = destination;
  for (const fs::path& component : relativePath) {
    if (!IsSafeDiscName(component.string())) return std::nullopt;
    target /= component;
  }
  // Every component is a plain name, so this only guards against a later
  // change to the rules above.
  const fs::path inside = target.lexically_normal().lexically_relative(destination.lexically_normal());
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return target;
}

bool IsSpecialDiscEntry(const fs::path& relativePath) {
  const std::string first = FirstComponent(relativePath);
  // A lone name must be one of the wanted root files. For anything deeper only the first folder
  // decides, so "cars/a/b" is wanted whenever "cars" is.
  if (ComponentCount(relativePath) == 1) return Contains(kDiscTopLevelNames, first);
  return Contains(kDiscFolderNames, first);
}

// Looks at the file name alone, whatever the folder.
bool NamesPodArchive(const DiscEntry& entry) { return LowerUtf8(entry.relativePath.filename()) == "halerally.pod"; }

// Only the entry's side is lower-cased, so folder must be passed in lower case.
bool IsUnderFolder(const DiscEntry& entry, std::string_view folder) {
  return FirstComponent(entry.relativePath) == folder;
}

// As in IsUnderFolder, wanted must already be in lower case; the whole path has to match, not just
// its end.
bool MatchesDiscPath(const DiscEntry& entry, std::string_view wanted) {
  return LowerUtf8(entry.relativePath) == fs::path(wanted).generic_string();
}

std::expected<DiscSource, std::string> OpenDiscSource(const fs::path& source, const ImportProgress& progress,
                                                      std::vector<fs::path>* sourceFiles) {
  std::error_code error;
  const fs::file_status status = fs::status(source, error);
  // A path that leads nowhere is named as such, not taken for an image of
  // a format nobody knows.
  if (error || !fs::exists(status)) {
    // fs::status can report a missing path without setting an error, so one is filled in to give
    // the message a reason.
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(
        PrintableText(fmt::format("{} cannot be read: {}.", source.string(), error.message())));
  }
  // fs::status follows links, so a link to a directory is opened as a directory. Only images use
  // the progress callback.
  if (fs::is_directory(status)) return OpenDirectorySource(source, sourceFiles);
  return OpenImageSource(source, progress, sourceFiles);
}

// Reports the first thing missing, going through single files, cars, tracks and then folders.
// Letter case in the source does not matter, because MatchesDiscPath lowers the entry's side.
std::optional<std::string> CheckDiscSource(const DiscSource& source) {
  const auto has = [&](const std::string& wanted) {
    return std::any_of(source.entries.begin(), source.entries.end(),
                       [&](const DiscEntry& e) { return MatchesDiscPath(e, wanted); });
  };
  const auto missing = [](std::string_view what) {
    return fmt::format("Incomplete Hale Vavaz disc source. Missing {}.", what);
  };
  for (std::string_view name : kRequiredDiscFiles) {
    if (!has(std::string(name))) return missing(name);
  }
  for (std::string_view code : kRequiredDiscCars) {
    // A code of "abc" is looked up as "cars/abc.rca".
    const fs::path wanted = fs::path("cars") / (std::string(code) + ".rca");
    if (!has(wanted.generic_string())) return missing(wanted.string());
  }
  for (std::string_view name : kRequiredDiscTracks) {
    const fs::path wanted = fs::path("tracks") / (std::string(name) + ".trk");
    if (!has(wanted.generic_string())) return missing(wanted.string());
  }
  // For these folders the exact files are not fixed: one entry below the folder is enough, and a
  // folder without entries counts as missing.
  for (std::string_view folder : kRequiredDiscFolders) {
    if (std::none_of(source.entries.begin(), source.entries.end(),
                     [&](const DiscEntry& e) { return IsUnderFolder(e, folder); })) {
      return fmt::format("Incomplete Hale Vavaz disc source. Missing {} files.", folder);
    }
  }
  return std::nullopt;
}

// Opens and checks without keeping the result, so a caller can test a path before importing it; no
// value means that both succeeded.
std::optional<std::string> CheckDiscSourceAt(const fs::path& path) {
  auto source = OpenDiscSource(path);
  if (!source) return source.error();
  return CheckDiscSource(*source);
}

}  // namespace brackwind
