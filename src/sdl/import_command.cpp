#include "sdl/import_command.h"

#include <SDL3/SDL_log.h>

#include <argparse/argparse.hpp>

#include <fmt/format.h>

#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

ImportCommandDriver& Driver() {
  static ImportCommandDriver driver;
  return driver;
}

}  // namespace

void SetImportCommandDriver(ImportCommandDriver driver) { Driver() = std::move(driver); }

int ImportFromCommandLine(const argparse::ArgumentParser& arguments, const fs::path& dataDirectory) {
  const ImportCommandDriver& driver = Driver();
  if (!driver.importAssets || !driver.writeDepfile) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", "This program was built without the importer.");
    return 1;
  }
  std::vector<fs::path> roms;
  for (const std::string& rom : arguments.get<std::vector<std::string>>("--rom")) {
    roms.push_back(fs::path(rom));
  }
  const fs::path disc(arguments.get<std::string>("--cd"));
  const std::optional<std::string> depfile = arguments.present<std::string>("--depfile");
  const std::optional<std::string> depfileTarget = arguments.present<std::string>("--depfile-target");

  // The dependency file goes into a folder the user already has: a typing
  // mistake must not create folders, nor cost a whole import first.
  if (depfile) {
    const fs::path folder = fs::path(*depfile).parent_path();
    std::error_code error;
    if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, error)) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s",
                   PrintableText(fmt::format("The folder of the dependency file {} does not exist.", *depfile)).c_str());
      return 1;
    }
  }

  std::vector<fs::path> dependencies;
  // The steps report far more often than their whole percent moves: a line
  // is written only when the step or its percent changes, so that a log
  // (or a redirected standard error) holds each line once.
  std::string lastLabel;
  int lastPercent = -1;
  const auto progress = [&lastLabel, &lastPercent](std::string_view label, double fraction) {
    const int percent = static_cast<int>(fraction * 100.0);
    if (percent == lastPercent && label == lastLabel) {
      return true;
    }
    lastLabel = label;
    lastPercent = percent;
    // Labels name the disc's own files, whose names may hold any byte.
    const std::string text = PrintableText(label);
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "[%3d%%] %s", percent, text.c_str());
    return true;
  };
  if (const std::optional<std::string> error =
          driver.importAssets(dataDirectory, disc, roms, progress, depfile ? &dependencies : nullptr)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", PrintableText(*error).c_str());
    return 1;
  }
  if (depfile) {
    if (const std::optional<std::string> error =
            driver.writeDepfile(fs::path(*depfile), fs::path(depfileTarget.value_or("")), dependencies)) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", PrintableText(*error).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace brackwind
