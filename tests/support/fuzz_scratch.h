#pragma once
// Where a fuzz target keeps the files its input becomes.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brackwind::test {

namespace detail {

// The folders a run by hand made under the temporary directory: removed
// when the run ends (a crash leaves them, beside its input).
inline std::vector<std::filesystem::path>& HandRunScratch() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

}  // namespace detail

// The folder `name` inside the one the fuzz run names in
// BRACKWIND_FUZZ_SCRATCH: the same path on every run, so that the paths the
// code under test compares, and with them the search, do not change from
// run to run. Without it (a run by hand), a folder of this process under the
// temporary directory, removed at the process's exit.
inline std::filesystem::path FuzzScratchDirectory(std::string_view name) {
  if (const char* scratch = std::getenv("BRACKWIND_FUZZ_SCRATCH"); scratch != nullptr && *scratch != '\0') {
    return std::filesystem::path(scratch) / name;
  }
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::vector<std::filesystem::path>& folders = detail::HandRunScratch();
  if (folders.empty()) {
    std::atexit([] {
      for (const std::filesystem::path& made : detail::HandRunScratch()) {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
      }
    });
  }
  if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
  return folder;
}

}  // namespace brackwind::test
