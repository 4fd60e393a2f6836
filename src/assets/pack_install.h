#pragma once
// Installation of the packs an import generated: the current generated
// packs are moved aside into the import's staging directory, the staged
// ones moved in, and the set checked and finalised; any failure puts the
// previous packs back. A journal in the staging directory lets the next
// start finish an installation that a killed process left halfway, so that
// the user sees either the old packs or the new ones.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "sdl/durable_file.h"

namespace brackwind {

// The staging directory of one import, removed when the owner goes away
// unless `keep` was set because the previous packs could not be put back.
class ImportStaging {
 public:
  ImportStaging() = default;
  explicit ImportStaging(std::filesystem::path path) : path_(std::move(path)) {}
  ~ImportStaging();
  ImportStaging(ImportStaging&& other) noexcept;
  ImportStaging& operator=(ImportStaging&& other) noexcept;
  ImportStaging(const ImportStaging&) = delete;
  ImportStaging& operator=(const ImportStaging&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool keep() const { return keep_; }
  void set_keep(bool keep) { keep_ = keep; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// The name prefix of staging directories inside a data root.
inline constexpr std::string_view kImportStagingPrefix = ".brackwind-import-";

// A hook that tests use to make one step of the installation fail: called
// before each step with its name ("inspect", "prepare", "backup",
// "install", "check", "finalize", "commit") and the pack concerned (empty
// for the steps that concern the set); an error code makes the step fail
// with it.
using InstallFault = std::function<std::error_code(std::string_view step, std::string_view pack)>;

// Replaces the generated packs of destination/assets with the staged ones
// (staging/assets/<name>). Nothing on success; otherwise the sentence of
// the failure, after the previous packs were restored (or, when that failed
// too, with where they are, and the staging directory kept).
std::optional<std::string> InstallGeneratedPacks(ImportStaging& staging, const std::filesystem::path& destination,
                                                 const InstallFault& fault = {});

// The data root's import lock (".brackwind-import.lock"): held for the
// whole of an import and while an interrupted one is recovered, so that two
// programs never work on one data root's packs at once. Waits for it.
std::optional<FileLock> AcquireImportLock(const std::filesystem::path& dataRoot);

// Finishes what an interrupted import left in the data root: an
// installation cut short is rolled back to the previous packs, a finished
// one kept, and leftover staging directories removed. The caller holds the
// import lock. False when something could not be put right (the staging
// directory concerned is then left for the next attempt).
bool RecoverInterruptedImport(const std::filesystem::path& dataRoot);

}  // namespace brackwind
