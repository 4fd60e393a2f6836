// A settings file of any bytes loaded as start-up loads it, and what the
// load leaves on disk: a file that parses stays as it was; one that does not
// is kept aside whole by copy, next to an older kept copy that stays
// untouched, while every line that reads alone is written back under its
// name and the others are named; the settings may then be saved over it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <SDL3/SDL_log.h>

#include "sdl/settings.h"
#include "support/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path& ConfigDirectory() {
  static const fs::path directory = [] {
    SDL_SetLogOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    fs::path dir = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-settings-file");
    static const fs::path owned = dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(owned, ec);
    });
    return dir;
  }();
  return directory;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = ConfigDirectory();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fs::path file = dir / "HaleRally.ini";
  const fs::path older = dir / "HaleRally.ini.bad";
  const std::string olderCopy = "an older damaged copy\x01";
  WriteAll(file, input);
  WriteAll(older, olderCopy);

  const brackwind::LoadedSettings loaded = brackwind::LoadSettingsFile(file);
  const bool parses = brackwind::TryParseIni(input).has_value();
  if (parses == loaded.damaged || ReadAll(older) != olderCopy) {
    __builtin_trap();
  }
  if (!loaded.damaged) {
    if (ReadAll(file) != input || loaded.keptAs || !loaded.mayOverwrite) {
      __builtin_trap();
    }
    return 0;
  }
  // The file as it was is kept beside it by copy, and the lines that read
  // are written back under its name at once: one file holds them all.
  const fs::path kept = dir / "HaleRally.ini.2.bad";
  if (loaded.keptAs != fs::weakly_canonical(kept) || !loaded.mayOverwrite || ReadAll(kept) != input ||
      ReadAll(file) != brackwind::SerializeIni(loaded.config) || brackwind::LoadSettingsFile(file).damaged ||
      fs::exists(dir / "HaleRally.ini.2.bad.lock")) {
    __builtin_trap();
  }
  // The lines read alone are kept; those that are not are named, each once,
  // in order, within the file; a file with no line named kept nothing.
  const size_t lines = static_cast<size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
  for (size_t i = 0; i < loaded.unreadLines.size(); ++i) {
    if (loaded.unreadLines[i] == 0 || loaded.unreadLines[i] > lines ||
        (i > 0 && loaded.unreadLines[i] <= loaded.unreadLines[i - 1])) {
      __builtin_trap();
    }
  }
  if (loaded.unreadLines.empty() && !loaded.config.sections.empty()) {
    __builtin_trap();
  }
  // The run's save over the original name, and the next start: nothing of
  // either kept copy changes.
  brackwind::GameConfig config;
  brackwind::SetIniValue(config, "Video", "Width", "640");
  if (!brackwind::SaveIni(config, file) || brackwind::LoadSettingsFile(file).damaged || ReadAll(kept) != input ||
      ReadAll(older) != olderCopy) {
    __builtin_trap();
  }
  return 0;
}
