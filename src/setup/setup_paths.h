#pragma once
// Where a path meets the wizard's texts: UTF-8 text to a path and back, a
// leading "~" for the home folder, lower-case extensions, and the listing
// of one directory for the file browser.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdl/native_path.h"

namespace brackwind {

// On this platform paths are UTF-8 with "/" separators: the conversion is a
// plain copy (PathToNativeUtf8 is the shell's).
std::filesystem::path Utf8ToPath(std::string_view text);

// "~" alone, or "~/" and more, stand for the home folder when it is known.
std::filesystem::path ExpandHomePath(std::string_view text, const std::filesystem::path& home);

// The home folder's "~" form of a path inside it, else the path.
std::filesystem::path HomeRelativePath(const std::filesystem::path& path, const std::filesystem::path& home);

// The file name's extension with its dot, lower-cased; empty without one.
std::string LowerExtension(const std::filesystem::path& path);

// The 19 disc-image extensions, sorted.
extern const std::vector<std::string_view> kDiscImageExtensions;
extern const std::vector<std::string_view> kRomImageExtensions;  // .n64, .v64, .z64
bool IsDiscImageExtension(std::string_view lowerExtension);

enum class BrowserEntryKind : int32_t { kParent = 0, kDrive = 1, kDirectory = 2, kFile = 3 };

struct BrowserEntry {
  BrowserEntryKind kind = BrowserEntryKind::kFile;
  std::filesystem::path path;
  std::string name;
  std::string display;
  bool operator==(const BrowserEntry&) const = default;
};

// By lower-cased name, then by exact name.
bool CompareBrowserEntries(const BrowserEntry& a, const BrowserEntry& b);

// One directory for the browser: ".." unless it is the root, then its
// directories and its files (with one of `extensions`, all when empty; none
// with `directoriesOnly`), hidden names left out. Nothing when the
// directory cannot be listed whole.
std::optional<std::vector<BrowserEntry>> ListBrowserDirectory(const std::filesystem::path& directory,
                                                             std::span<const std::string_view> extensions,
                                                             bool directoriesOnly);

}  // namespace brackwind
