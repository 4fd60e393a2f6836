#pragma once
// Where a fuzz target keeps the files its input becomes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace brackwind::test {

// The folder `name` inside the one the fuzz run names in
// BRACKWIND_FUZZ_SCRATCH: the same path on every run, so that the paths the
// code under test compares, and with them the search, do not change from
// run to run. Without it (a run by hand), a folder of this process under the
// temporary directory.
inline std::filesystem::path FuzzScratchDirectory(std::string_view name) {
  if (const char* scratch = std::getenv("BRACKWIND_FUZZ_SCRATCH"); scratch != nullptr && *scratch != '\0') {
    return std::filesystem::path(scratch) / name;
  }
  return std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
}

}  // namespace brackwind::test
