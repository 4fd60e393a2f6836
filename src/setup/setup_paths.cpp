/*
 * Converts between the paths the wizard stores, the text its fields show and the rows of its file
 * browser. The home-folder functions work on the text of a path and do not ask the file system, so
 * links are not followed there. Extensions go through LowerExtension before they are looked up,
 * since the tables hold lower-case entries only. ListBrowserDirectory is the one function here
 * that reads the disk.
 */
#include "setup/setup_paths.h"

#include <algorithm>
#include <system_error>

#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;

const std::vector<std::string_view> kDiscImageExtensions = {".b5i", ".b5t", ".b6i", ".b6t", ".bin", ".bwi", ".bws",
                                                            ".bwt", ".ccd", ".cdi", ".cue", ".img", ".iso", ".isz",
                                                            ".mdf", ".mds", ".nrg", ".pdi", ".sub"};
const std::vector<std::string_view> kRomImageExtensions = {".n64", ".v64", ".z64"};

fs::path Utf8ToPath(std::string_view text) { return fs::path(std::string(text)); }

fs::path ExpandHomePath(std::string_view text, const fs::path& home) {
  if (!home.empty()) {
    if (text == "~") {
      return home;
    }
    if (text.starts_with("~/")) {
      // Both characters are cut: with only the '~' removed, "/roms" would be absolute, and
      // operator/ would then discard home. "~name" is not expanded.
      return home / Utf8ToPath(text.substr(2));
    }
  }
  return Utf8ToPath(text);
}

fs::path HomeRelativePath(const fs::path& path, const fs::path& home) {
  if (path.empty() || home.empty()) {
    return path;
  }
  // With home /home/u, /home/u/roms/a.z64 becomes ~/roms/a.z64. A result that climbs out with ".."
  // keeps the full path.
  const fs::path relative = path.lexically_normal().lexically_relative(home.lexically_normal());
  if (relative.empty() || relative.string().starts_with("..")) {
    return path;
  }
  // Home itself: joining would give "~/.".
  if (relative == ".") {
    return "~";
  }
  return fs::path("~") / relative;
}

// A name such as ".cue" has no extension by the library's rules and yields an empty string.
std::string LowerExtension(const fs::path& path) { return LowerAscii(path.filename().extension().string()); }

bool IsDiscImageExtension(std::string_view lowerExtension) {
  return std::find(kDiscImageExtensions.begin(), kDiscImageExtensions.end(), lowerExtension) !=
         kDiscImageExtensions.end();
}

bool CompareBrowserEntries(const BrowserEntry& a, const BrowserEntry& b) {
  const std::string la = LowerAscii(a.name);
  const std::string lb = LowerAscii(b.name);
  if (la != lb) {
    return la < lb;
  }
  // Names that differ only in case still get a fixed order.
  return a.name < b.name;
}

std::optional<std::vector<BrowserEntry>> ListBrowserDirectory(const fs::path& directory,
                                                             std::span<const std::string_view> extensions,
                                                             bool directoriesOnly) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) {
    return std::nullopt;
  }
  std::vector<BrowserEntry> directories;
  std::vector<BrowserEntry> files;
  for (const fs::directory_iterator end; it != end;) {
    // Copied, and the iterator advanced at once, so that each `continue` below moves on to the
    // next entry.
    const fs::directory_entry entry = *it;
    it.increment(error);
    if (error) {
      return std::nullopt;
    }
    const std::string name = PathToNativeUtf8(entry.path().filename());
    if (name.empty() || name.front() == '.') {
      continue;
    }
    std::error_code statusError;
    // status() follows links, so a link to a folder is listed as a folder, and a dangling one is
    // left out.
    const fs::file_status status = fs::status(entry.path(), statusError);
    if (!statusError && fs::is_directory(status)) {
      directories.push_back({BrowserEntryKind::kDirectory, entry.path(), name, "[" + name + "]"});
      continue;
    }
    if (directoriesOnly || statusError || !fs::is_regular_file(status)) {
      continue;
    }
    const std::string extension = LowerExtension(entry.path());
    if (extensions.empty() || std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
      files.push_back({BrowserEntryKind::kFile, entry.path(), name, name});
    }
  }
  std::sort(directories.begin(), directories.end(), CompareBrowserEntries);
  std::sort(files.begin(), files.end(), CompareBrowserEntries);

  std::vector<BrowserEntry> result;
  fs::path normal = directory.lexically_normal();
  // "/home/u/" has an empty file name, and its parent_path() is "/home/u"; without this step ".."
  // would lead to the same folder.
  if (normal.filename().empty() && normal.has_relative_path()) {
    normal = normal.parent_path();
  }
  if (normal.has_relative_path()) {
    result.push_back({BrowserEntryKind::kParent, normal.parent_path(), "..", ".."});
  }
  // This platform has one root and no drive letters.
  result.insert(result.end(), directories.begin(), directories.end());
  result.insert(result.end(), files.begin(), files.end());
  return result;
}

}  // namespace brackwind
