#pragma once
// The import subcommand: a thin layer between the parsed command line and
// the import driver, which lives in layers above the shell and is handed in
// by the program's entry.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace argparse {
class ArgumentParser;
}

namespace brackwind {

struct ImportCommandDriver {
  // The import itself: destination data root, disc source, cartridge
  // images, a progress callback (label, fraction 0..1; false cancels) and,
  // when wanted, the list that receives the files it read.
  std::function<std::optional<std::string>(const std::filesystem::path& destination,
                                           const std::filesystem::path& disc,
                                           const std::vector<std::filesystem::path>& roms,
                                           const std::function<bool(std::string_view, double)>& progress,
                                           std::vector<std::filesystem::path>* dependencies)>
      importAssets;
  // Writes the make-style dependency file.
  std::function<std::optional<std::string>(const std::filesystem::path& dependencyFile,
                                           const std::filesystem::path& target,
                                           std::span<const std::filesystem::path> sources)>
      writeDepfile;
};

// Installs the driver the import subcommand runs (the program's entry does,
// before ProgramMain).
void SetImportCommandDriver(ImportCommandDriver driver);

// Runs the import subcommand into `dataDirectory`; the exit status, 0 or 1.
// Progress is logged as "[ 42%] label", a failure as one error line.
int ImportFromCommandLine(const argparse::ArgumentParser& arguments, const std::filesystem::path& dataDirectory);

}  // namespace brackwind
