// The program's entry up to the point where the game itself starts.
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_log.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "sdl/command_line.h"
#include "sdl/durable_file.h"
#include "sdl/game_driver.h"
#include "sdl/game_paths.h"
#include "sdl/import_command.h"
#include "sdl/log.h"
#include "sdl/pak_command.h"
#include "sdl/portable.h"
#include "sdl/run_script.h"
#include "sdl/text.h"
#include "sdl/version.h"

#ifndef BRACKWIND_PROJECT_URL
// Used in the startup log line; a build that defines the macro beforehand keeps its own value.
#define BRACKWIND_PROJECT_URL "https://brackwind.example"
#endif
#ifndef BRACKWIND_APP_IDENTIFIER
#define BRACKWIND_APP_IDENTIFIER "example.brackwind.Brackwind"
#endif

namespace brackwind {
namespace fs = std::filesystem;

namespace {

// Writes the text exactly as given, so callers supply the newline, and returns the exit status 1
// so that a caller can end with "return Fail(...)". It goes straight to standard error because
// most callers run before the logger exists.
int Fail(std::string_view message) {
  std::cerr << message;
  std::cerr.flush();
  return 1;
}

// What the environment says about storage. kUnset leaves the choice to directory detection,
// kPlatformForced skips that detection, and kInvalid stops the program instead of guessing.
enum class PortableChoice { kUnset, kRequested, kPlatformForced, kInvalid };

// An unset variable and an empty one count the same. Any text outside the two word lists, such as
// "2", gives kInvalid.
PortableChoice ReadPortableVariable() {
  const char* value = std::getenv("BRACKWIND_PORTABLE");
  if (value == nullptr || *value == '\0') {
    return PortableChoice::kUnset;
  }
  // Letter case does not matter, so "Yes" and "ON" both request portable mode.
  for (const char* yes : {"1", "true", "yes", "on"}) {
    if (EqualsIgnoringAsciiCase(value, yes)) {
      return PortableChoice::kRequested;
    }
  }
  for (const char* no : {"0", "false", "no", "off"}) {
    if (EqualsIgnoringAsciiCase(value, no)) {
      return PortableChoice::kPlatformForced;
    }
  }
  return PortableChoice::kInvalid;
}

// Resolves against the current directory and does not require the path to exist. Nothing is
// returned when resolution fails, and each caller turns that into its own message.
std::optional<fs::path> Absolute(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::absolute(path, ec);
  if (ec) {
    return std::nullopt;
  }
  return result.make_preferred();
}

// SDL gives null when it cannot find the program's directory; the path is then empty, because
// building a path from a null pointer is undefined.
fs::path ProgramBaseDirectory() {
  const char* base = SDL_GetBasePath();
  return base != nullptr ? fs::path(base) : fs::path();
}

// Asks until the answer is yes or no; end of input counts as no.
bool ConfirmReset(bool factory, const GamePaths& paths, bool namedConfig, const fs::path& settingsFile) {
  if (factory) {
    std::cout << "Factory reset deletes all Brackwind configuration, imported assets, mods, saved games, decals, "
                 "state, and cache in the following locations:\n";
    // These are the directories after portable mode and --data-dir have been applied, so the user
    // confirms the places that are really in use.
    for (const fs::path* dir : {&paths.configDirectory, &paths.dataDirectory, &paths.stateDirectory, &paths.cacheDirectory}) {
      std::cout << "  " << dir->string() << "\n";
    }
    // A file named with --config may lie outside the four directories above, so it is listed
    // separately.
    if (namedConfig) {
      std::cout << "  " << settingsFile.string() << " (INI file)\n";
    }
  } else {
    std::cout << "Reset removes generated asset packs and asset caches from the following directories:\n";
    std::cout << "  " << (paths.dataDirectory / kAssetsDirectoryName).string() << "\n";
    std::cout << "  " << paths.cacheDirectory.string() << "\n";
    std::cout << "Saves, decals, settings, and custom asset packs are preserved.\n";
  }
  const char* prompt = factory ? "Delete all game data and start Brackwind? [y/n] "
                               : "Reset imported assets and start Brackwind? [y/n] ";
  // Only a single y or n in either case ends the loop; "yes" or an empty line asks again.
  for (;;) {
    std::cout << prompt;
    std::cout.flush();
    std::string answer;
    if (!std::getline(std::cin, answer)) {
      return false;
    }
    if (answer == "y" || answer == "Y") {
      return true;
    }
    if (answer == "n" || answer == "N") {
      return false;
    }
  }
}

// Runs the stages in a fixed order: import into a named directory, the two portable subcommands,
// storage selection, overrides, reset, directory creation, logging, the remaining subcommands, and
// last the game driver. The early stages return before the log is opened or the normal directories
// are created. Keep new steps on the right side of the reset, since whatever is created in these
// directories before it may be deleted.
int RunWithCommandLine(CommandLine& commandLine) {
  const bool importGiven = commandLine.main.is_subcommand_used(commandLine.import);
  const bool reset = commandLine.Flag("--reset");
  const bool factoryReset = commandLine.Flag("--factory-reset");
  const std::optional<std::string> dataDirOption = commandLine.Text("--data-dir");
  const std::optional<std::string> configOption = commandLine.Text("--config");

  if (importGiven) {
    const auto& import = commandLine.import;
    const bool hasCd = import.present<std::string>("--cd").has_value();
    const bool hasRom = !import.get<std::vector<std::string>>("--rom").empty();
    const bool hasDepfile = import.present<std::string>("--depfile").has_value();
    const bool hasDepTarget = import.present<std::string>("--depfile-target").has_value();
    // Checked by hand before any directory is touched; the import help follows the message.
    if (!hasCd || !hasRom) {
      std::cerr << "import requires --cd and at least one --rom.\n" << import;
      return 1;
    }
    // Both options or neither: the test fails exactly when one of the two is present without the
    // other.
    if (hasDepfile != hasDepTarget) {
      std::cerr << "import requires --depfile and --depfile-target together.\n" << import;
      return 1;
    }
    // With a reset the import takes the long way instead, because the reset needs all the storage
    // paths resolved first.
    if (dataDirOption && !reset && !factoryReset) {
      // An import into a named directory touches nothing of the installation.
      std::optional<fs::path> target = Absolute(*dataDirOption);
      std::error_code ec;
      // The missing target is tested first, so the dereference is valid. The comma expression runs
      // create_directories and then yields its error code. A directory that already exists is no
      // error, and the last test rejects anything that is not a directory.
      if (!target || (fs::create_directories(*target, ec), ec) || !fs::is_directory(*target, ec)) {
        return Fail("The import data directory cannot be created.\n");
      }
      SDL_SetMainReady();
      return ImportFromCommandLine(import, *target);
    }
  }

  // A failed lookup leaves the paths empty here without a message; the check for empty directories
  // comes further down, once the portable choice is settled.
  const GamePaths platform = PlatformDirectories(kApplicationName).value_or(GamePaths{});
  SDL_SetMainReady();
  const fs::path base = ProgramBaseDirectory();
  const fs::path candidate = FindPortableDataDirectory(base);

  if (commandLine.main.is_subcommand_used(commandLine.makePortable)) {
    // The export works on the platform directories, so options that redirect the settings or the
    // data are refused rather than ignored.
    if (configOption || dataDirOption) {
      return Fail("Portable export requires default platform paths.\n");
    }
    const bool copy = commandLine.makePortable.get<bool>("--copy");
    std::string directory = commandLine.makePortable.get<std::string>("directory");
    // Without an argument the destination is "BrackwindPortable" under the current directory:
    // started in /tmp, it becomes /tmp/BrackwindPortable.
    std::optional<fs::path> destination = Absolute(directory.empty() ? "BrackwindPortable" : directory);
    if (!destination) {
      return Fail("Cannot resolve portable export directory.\n");
    }
    if (std::optional<std::string> error = MakePortableDistribution(platform, base, *destination, copy)) {
      return Fail(*error + "\n");
    }
    std::cout << (copy ? "Copied" : "Moved") << " platform data to " << destination->string() << ".\n";
    return 0;
  }

  if (commandLine.main.is_subcommand_used(commandLine.migratePortable)) {
    // Unlike the export above, migration also needs a build with portable support.
    if (!PortableModeSupported() || configOption || dataDirOption) {
      return Fail("Migration requires portable support and default platform paths.\n");
    }
    const bool copy = commandLine.migratePortable.get<bool>("--copy");
    const std::string directory = commandLine.migratePortable.get<std::string>("directory");
    // A named directory is resolved against the current directory; without one, the candidate
    // found from the program's base directory is the source.
    std::optional<fs::path> source = directory.empty() ? std::optional<fs::path>(candidate) : Absolute(directory);
    if (!source) {
      return Fail("Cannot resolve portable migration directory.\n");
    }
    std::error_code ec;
    // The user may name either the portable data directory itself or the directory that holds it;
    // in the second case the path steps down one level.
    if (fs::is_directory(*source / kPortableDataName, ec)) {
      *source /= kPortableDataName;
    }
    fs::path launch;
    // The current directory matters only when no source was named. An empty launch path stands for
    // "none", also when the current directory cannot be read.
    if (directory.empty()) {
      launch = fs::current_path(ec);
      if (ec) {
        launch.clear();
      } else if (fs::is_directory(launch / kPortableDataName, ec)) {
        launch /= kPortableDataName;
      }
    }
    std::expected<GamePaths, std::string> portable = ResolveGamePaths(platform, *source, launch);
    if (!portable) {
      return Fail(portable.error() + "\n");
    }
    if (std::optional<std::string> error = MigratePortable(*portable, platform, copy)) {
      return Fail(*error + "\n");
    }
    std::cout << (copy ? "Copied" : "Moved") << " portable data to platform directories.\n"
              << "Use BRACKWIND_PORTABLE=0 to select platform storage on the next launch.\n";
    return 0;
  }

  // The flag wins over the environment: when it takes effect the variable is not read at all, so
  // even an invalid value there does no harm.
  bool portableRequested = PortableModeSupported() && commandLine.Flag("--portable");
  bool platformForced = false;
  if (!portableRequested) {
    switch (ReadPortableVariable()) {
      case PortableChoice::kRequested: portableRequested = true; break;
      case PortableChoice::kPlatformForced: platformForced = true; break;
      case PortableChoice::kInvalid: return Fail("Invalid BRACKWIND_PORTABLE value. Use 1 or 0.\n");
      case PortableChoice::kUnset: break;
    }
  }
  if (portableRequested) {
    // Only the variable can lead here in a build without portable support, because the flag was
    // already combined with that test.
    if (!PortableModeSupported()) {
      return Fail("Portable mode is unavailable in this build.\n");
    }
    if (!candidate.is_absolute()) {
      return Fail("Cannot resolve portable directory.\n");
    }
    std::error_code ec;
    // This also creates the candidate directory itself, which must exist before the settings file
    // is locked and written inside it below.
    fs::create_directories(candidate / kAssetsDirectoryName, ec);
    if (ec) {
      return Fail("Cannot create portable assets directory. " + ec.message() + "\n");
    }
  }

  GamePaths paths = platform;
  // With the platform forced, the paths stay as the platform gave them and no portable directory
  // is looked for.
  if (!platformForced) {
    std::error_code ec;
    fs::path launch = fs::current_path(ec);
    // An explicit portable request points at the candidate, so the current directory is left out
    // of the resolution.
    if (ec || portableRequested) {
      launch.clear();
    }
    std::expected<GamePaths, std::string> resolved = ResolveGamePaths(platform, candidate, launch);
    if (!resolved) {
      return Fail(resolved.error() + "\n");
    }
    paths = *resolved;
  }
  if (portableRequested) {
    // The request puts the settings in the candidate directory whatever the resolution chose for
    // them.
    paths.configDirectory = candidate;
    paths.portableConfig = true;
    const fs::path settings = candidate / kSettingsFileName;
    // The lock is taken before the file is examined and is held to the end of this block, so the
    // test for a missing file and its creation happen under one lock.
    std::optional<FileLock> lock = FileLock::Acquire(settings);
    bool prepared = lock.has_value();
    if (prepared) {
      std::error_code ec;
      const fs::file_status status = fs::status(settings, ec);
      // The type is tested before the error code, because status can also set the code for a file
      // that is merely missing. A missing file is created empty; an existing one is left untouched
      // but must be a regular file.
      if (status.type() == fs::file_type::not_found) {
        prepared = ReplaceFileDurably(*lock, {});
      } else {
        prepared = !ec && fs::is_regular_file(status);
      }
    }
    if (!prepared) {
      return Fail("Cannot initialize portable settings.\n");
    }
  }

  // One empty directory is enough to stop, since later steps build paths below these and would
  // otherwise end up relative to the current directory.
  if (paths.configDirectory.empty() || paths.dataDirectory.empty() || paths.stateDirectory.empty() ||
      paths.cacheDirectory.empty()) {
    return Fail("The home directory is not known, and the game cannot find its files.\n");
  }
  // Replaces the data directory alone; settings, state and cache stay where they were, and the
  // data no longer counts as portable.
  if (dataDirOption) {
    std::optional<fs::path> data = Absolute(*dataDirOption);
    if (!data) {
      return Fail("The data directory cannot be resolved.\n");
    }
    paths.dataDirectory = *data;
    paths.portableData = false;
  }
  // --config changes the file but not paths.configDirectory, which is why a factory reset has to
  // handle a named file separately.
  fs::path settingsFile = paths.configDirectory / kSettingsFileName;
  if (configOption) {
    std::optional<fs::path> file = Absolute(*configOption);
    if (!file) {
      return Fail("The configuration file path cannot be resolved.\n");
    }
    settingsFile = *file;
  }

  if (reset || factoryReset) {
    // --yes-really skips the question through short-circuit evaluation. A refusal ends the program
    // with status 0 and does not start the game. With both reset flags given, the factory texts
    // and the factory reset apply.
    const bool confirmed =
        commandLine.Flag("--yes-really") || ConfirmReset(factoryReset, paths, configOption.has_value(), settingsFile);
    if (!confirmed) {
      std::cout << "Reset cancelled.\n";
      return 0;
    }
    // A directory named as the settings file is the user's: refuse before
    // anything is deleted rather than halfway through.
    if (factoryReset && configOption) {
      std::error_code ec;
      // symlink_status does not follow links, so a link that points to a directory is not refused
      // here.
      if (fs::is_directory(fs::symlink_status(settingsFile, ec))) {
        return Fail("Cannot delete " + settingsFile.string() + ". " +
                    std::make_error_code(std::errc::is_a_directory).message() + "\n");
      }
    }
    if (std::optional<std::string> error =
            FactoryReset(paths, ResetOptions{factoryReset, dataDirOption.has_value()})) {
      return Fail(*error + "\n");
    }
    if (factoryReset && configOption) {
      if (std::optional<std::string> error = DeleteNamedSettingsFile(settingsFile)) {
        return Fail(*error + "\n");
      }
    }
  }

  // Comes after the reset, which may have removed these directories, and before the log file is
  // opened in one of them.
  if (!CreateGamePathDirectories(paths)) {
    return Fail("The directories of the game cannot be created.\n");
  }
  {
    std::error_code ec;
    const fs::path parent = settingsFile.parent_path();
    // With --config /x/y/my.ini this makes /x/y. The result of the creation is not examined; the
    // directory test after it decides.
    fs::create_directories(parent, ec);
    if (!fs::is_directory(parent, ec)) {
      return Fail("The configuration directory cannot be created.\n");
    }
  }

  SDL_SetMainReady();
  const std::string version(ProgramVersion());
  SDL_SetAppMetadata("Brackwind", version.c_str(), BRACKWIND_APP_IDENTIFIER);
  // --debug overrides the SDL logging hint. If the hint is set, the priorities are left to it;
  // otherwise warnings and above are shown, plus information from the application category. The
  // call for all categories must come first, as it would overwrite the single one.
  if (commandLine.Flag("--debug")) {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_DEBUG);
  } else if (SDL_GetHint(SDL_HINT_LOGGING) == nullptr) {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_WARN);
    SDL_SetLogPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO);
  }
  std::unique_ptr<Logger> logger = CreateLogger(paths.stateDirectory / "game.log");
  // A log file that cannot be opened costs only a warning; the run goes on.
  if (!logger->IsOpen()) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot open log file.");
  }

  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Brackwind %s (%s), built %s.", BannerVersion().c_str(),
              BRACKWIND_PROJECT_URL, BuildTimeText().c_str());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using configuration directory %s.", paths.configDirectory.c_str());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Reading settings from %s.", settingsFile.c_str());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using data directory %s.", paths.dataDirectory.c_str());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using state directory %s.", paths.stateDirectory.c_str());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using cache directory %s.", paths.cacheDirectory.c_str());

  // Reached by an import without --data-dir or with a reset, and now uses the resolved data
  // directory.
  if (importGiven) {
    return ImportFromCommandLine(commandLine.import, paths.dataDirectory);
  }
  if (commandLine.main.is_subcommand_used(commandLine.importPak)) {
    return RunPakCommand(commandLine.importPak, false, paths);
  }
  if (commandLine.main.is_subcommand_used(commandLine.exportPak)) {
    return RunPakCommand(commandLine.exportPak, true, paths);
  }
  LoadedScript script;
  if (commandLine.main.is_subcommand_used(commandLine.runScript)) {
    // The script is read before the driver is looked up, so an unreadable one ends the run without
    // starting the game.
    std::optional<LoadedScript> loaded = ReadRunScript(commandLine.runScript.get<std::string>("script"));
    if (!loaded) {
      return 1;
    }
    script = std::move(*loaded);
  }
  const GameDriver& driver = GetGameDriver();
  if (!driver) {
    // A program built without the game (a tool that links only the shell).
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The game is not part of this program.");
    return 1;
  }
  GameRun run;
  // A pointer, not a copy: the object belongs to ProgramMain, which stays on the stack until the
  // driver has returned.
  run.commandLine = &commandLine;
  run.paths = paths;
  run.settingsFile = settingsFile;
  run.script = std::move(script);
  run.scriptGiven = commandLine.main.is_subcommand_used(commandLine.runScript);
  run.baseDirectory = base;
  // The candidate is passed on only when nothing overrode the storage choice: neither the
  // environment nor --config nor --data-dir.
  if (!platformForced && !configOption && !dataDirOption) {
    run.portableCandidate = candidate;
  }
  run.dataDirectoryGiven = dataDirOption.has_value();
  // Hands over ownership; the local logger is null from here on.
  run.logger = std::move(logger);
  return driver(run);
}

// The static is built on the first call, so a driver can be set even from another file's static
// initializer, whatever the initialization order.
GameDriver& GameDriverSlot() {
  static GameDriver driver;
  return driver;
}

}  // namespace

// Must be called before RunWithCommandLine reaches its last stage, which reads the slot and fails
// if it is empty.
void SetGameDriver(GameDriver driver) { GameDriverSlot() = std::move(driver); }
const GameDriver& GetGameDriver() { return GameDriverSlot(); }

int ProgramMain(int argc, char** argv) {
  // On Linux the program inherits the launching terminal's streams: there is
  // no console to attach.
  CommandLine commandLine;
  // Copies all argc entries including the program name, so element 0 is not an argument of the
  // user.
  std::vector<std::string> arguments(argv, argv + argc);
  if (!commandLine.Parse(arguments, std::cerr)) {
    return 1;
  }
  return RunWithCommandLine(commandLine);
}

}  // namespace brackwind
