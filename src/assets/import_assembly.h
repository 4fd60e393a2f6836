#pragma once
// The parts of an import that work on the staged packs alone: the staging
// directory, the one progress channel, the regional packs stripped of what
// the default pack already holds, and the record of the regional layout.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assets/pack_install.h"

namespace brackwind {

// Creates destination and, inside it, a fresh directory
// ".brackwind-import-<clock>-<attempt>" owned by the result.
std::expected<ImportStaging, std::string> CreateImportStaging(const std::filesystem::path& destination);

// The single progress channel of an import: fractions clamped to 0..1 and
// never below one already reported.
class ImportProgressReporter {
 public:
  // The caller's callback: a label and a fraction, false to cancel; empty
  // reports nothing and never cancels.
  using Callback = std::function<bool(std::string_view label, double fraction)>;

  explicit ImportProgressReporter(Callback callback) : callback_(std::move(callback)) {}
  // False when the caller wants to cancel.
  bool Report(std::string_view label, double fraction);
  double best() const { return best_; }

 private:
  double best_ = 0.0;
  Callback callback_;
};

// Removes every regular file of `pack` (but its pack.json) that `base` holds
// with the same bytes at the same relative path. Raises file-system errors.
void CleanPackTree(const std::filesystem::path& pack, const std::filesystem::path& base);

bool FilesHaveSameContents(const std::filesystem::path& first, const std::filesystem::path& second);

// Records the layout and the base region ("usa" for the asia release,
// given here by its region name) in the default pack's import.ini and
// pack.json, and makes sure the PC game's pack has a pack.json.
std::optional<std::string> WriteImportLayout(const std::filesystem::path& defaultPack, std::string_view baseRegion);

}  // namespace brackwind
