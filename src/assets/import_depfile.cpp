#include "assets/import_depfile.h"

#include <set>
#include <string_view>
#include <system_error>

#include "sdl/durable_file.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// Bytes that end a name in ninja's dependency-file reader (with no escape
// that keeps them) or that make reads as syntax: a recipe (";"), an
// order-only list ("|"), a variable assignment ("="), or a wildcard.
bool IsUnrepresentable(unsigned char c) {
  if (c < 0x20 || c == 0x7F) {
    return true;
  }
  switch (c) {
    case ';': case '*': case '?': case '[': case '"': case '\'': case '&': case '|':
    case '<': case '>': case '^': case '`': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> EscapeDependencyPath(const fs::path& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    return std::nullopt;
  }
  // A backslash is an ordinary character of a Linux file name: it is kept,
  // never read as a separator.
  const std::string text = absolute.lexically_normal().string();
  // make reads "name(member)" as a member of an archive.
  if (!text.empty() && text.back() == ')' && text.find('(') != std::string::npos) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      // A run of backslashes is literal in both readers unless a space, "#"
      // or ":" follows it, or it ends the name. Before a space both halve a
      // doubled run and take an odd last one as the space's escape; before
      // the other two (and at the end) they disagree, so such names are
      // refused.
      size_t end = i;
      while (end < text.size() && text[end] == '\\') {
        ++end;
      }
      const size_t run = end - i;
      if (end == text.size() || text[end] == '#' || text[end] == ':') {
        return std::nullopt;
      }
      if (text[end] == ' ') {
        out.append(2 * run + 1, '\\');
        out += ' ';
        i = end + 1;
      } else {
        out.append(run, '\\');
        i = end;
      }
      continue;
    }
    if (IsUnrepresentable(c)) {
      return std::nullopt;
    }
    if (c == ' ' || c == '#' || c == ':') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '$') {
      out += "$$";
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

std::optional<std::string> WriteImportDepfile(const fs::path& dependencyFile, const fs::path& target,
                                              std::span<const fs::path> sources) {
  const std::optional<std::string> escapedTarget = EscapeDependencyPath(target);
  // A "%" in a target turns the rule into a pattern rule for make.
  if (!escapedTarget || escapedTarget->find('%') != std::string::npos) {
    return "Cannot represent the import target in a dependency file.";
  }
  std::set<std::string> escapedSources;
  for (const fs::path& source : sources) {
    std::optional<std::string> escaped = EscapeDependencyPath(source);
    if (!escaped) {
      return "Cannot represent an import source in a dependency file.";
    }
    escapedSources.insert(std::move(*escaped));
  }
  std::string line = *escapedTarget + ":";
  for (const std::string& source : escapedSources) {
    line += ' ';
    line += source;
  }
  line += '\n';
  // The folder is the user's: it is never created here, and the lock file
  // that orders two writers of the file goes when the write is done.
  std::error_code ec;
  const fs::path folder = dependencyFile.parent_path();
  if (!dependencyFile.has_filename() || !fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) {
    return "Cannot write the import dependency file.";
  }
  std::optional<FileLock> lock = FileLock::Acquire(dependencyFile);
  if (!lock) {
    return "Cannot write the import dependency file.";
  }
  lock->RemoveLockFileOnRelease();
  if (!ReplaceFileDurably(*lock, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()))) {
    return "Cannot write the import dependency file.";
  }
  return std::nullopt;
}

}  // namespace brackwind
