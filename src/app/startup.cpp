#include "app/startup.h"

#include <SDL3/SDL.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/game_pass.h"
#include "app/refusal_words.h"
#include "app/setup_host.h"
#include "assets/import_state.h"
#include "assets/pack_install.h"
#include "audio/music.h"
#include "race/race_services.h"
#include "sdl/command_line.h"
#include "sdl/file_system.h"
#include "sdl/settings_keys.h"

namespace brackwind {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMissingDataMessage = "Missing game data. Use brackwind import --cd DISC --rom ROM.";
constexpr const char* kReimportMessage =
    "Your imported game assets are incomplete or incompatible with this version of Brackwind. Import your game files "
    "again to continue.";

// The wizard's first screen for an imported file that is missing or whose
// size is not the one the import recorded.
std::string ChangedFileMessage(const fs::path& defaultPack) {
  const std::optional<fs::path> changed = FindChangedImportFile(defaultPack);
  if (!changed) return kReimportMessage;
  const std::string shown = PathToGenericUtf8(fs::path("assets") / *changed);
  const fs::path file = defaultPack.parent_path() / *changed;
  // A file this user cannot read (or one below a folder it cannot list) is
  // neither damaged nor missing: the words say what stands in the way.
  if (const std::optional<std::string> why = UnreadableWhy(file, defaultPack.parent_path())) {
    return UnreadableImportedFileMessage(shown, *why);
  }
  std::error_code ec;
  return fs::exists(file, ec) ? ReimportMessage(shown, false) : MissingImportedFileMessage(shown);
}

// Finishes an import that a killed process left halfway, so that the check
// below sees either the previous packs or the new ones.
void RecoverImport(const fs::path& dataDirectory) {
  std::optional<FileLock> lock = AcquireImportLock(dataDirectory);
  if (!lock) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot lock %s to check for an interrupted import.",
                dataDirectory.c_str());
    return;
  }
  if (!RecoverInterruptedImport(dataDirectory)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "An interrupted import in %s could not be put right.",
                dataDirectory.c_str());
  }
}

// Whether the run's script can operate the setup wizard (it presses keys,
// types or moves the pointer).
bool ScriptOperatesWizard(const GameRun& run) {
  const Script& script = run.script.script;
  return !run.scriptGiven || !script.mouseSteps.empty() || !script.keySteps.empty() || !script.textSteps.empty();
}

// Runs the setup wizard when the assets are missing; true when the game may
// start.
bool RunSetupIfNeeded(RunState& state) {
  if (!state.assetsMissing) {
    return true;
  }
  GameRun& run = state.run;
  const fs::path keep = state.settingsMayOverwrite ? fs::path() : state.settingsFile;
  SetupRun setup = RunSetupWizard(*state.window, run.paths, state.settings, run.script.script, run.script.keyScancodes,
                                  state.screenshots, state.scripted, state.setupMessage, run.portableCandidate, keep);
  if (setup.portableSaved) {
    state.settingsFile = run.paths.configDirectory / kSettingsFileName;
    state.settingsMayOverwrite = true;  // a new file, just written
    state.assetsRoot = run.paths.dataDirectory;
    state.screenshots = run.paths.dataDirectory / "screenshots";
    if (run.logger) run.logger->Shutdown();
    run.logger = CreateLogger(run.paths.stateDirectory / "game.log");
  }
  state.frame = setup.frame + 1;
  state.setupUnfinished = !setup.finished;
  state.setupRan = setup.ran;
  return setup.finished;
}

}  // namespace

VideoCommandLine ReadVideoCommandLine(const GameRun& run) {
  VideoCommandLine video;
  const CommandLine& line = *run.commandLine;
  video.preset = line.Text("--preset");
  video.aspectRatio = line.Text("--aspect-ratio");
  video.gpu = line.Text("--gpu");
  video.assetPack = line.Text("--asset-pack");
  video.region = line.Text("--region");
  video.language = line.Text("--language");
  video.antialias = line.Integer("--antialias");
  video.width = line.Integer("--width");
  video.height = line.Integer("--height");
  video.fullscreen = line.Flag("--fullscreen");
  video.windowed = line.Flag("--windowed");
  video.noVsync = line.Flag("--no-vsync");
  video.debugGpu = line.Flag("--debug-gpu");
  return video;
}

void NewImportMade(RunState& state) {
  // Refused again, the file is not mended by another import.
  if (!state.reimportFor.empty()) state.reimportedFor.insert(std::exchange(state.reimportFor, {}));
  state.reimportFile.clear();
}

void SaveSettingsAtEnd(const RunState& state) {
  if (!state.settingsMayOverwrite) {
    return;  // the load said so when it found the file damaged
  }
  if (!SaveIni(state.settings, state.settingsFile)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s.", state.settingsFile.c_str());
  }
}

namespace {

// Where the imported assets are: the data folder's, else a shared folder's.
// Where none pass the start-up check the setup wizard runs first, with the
// words that say which file of the import changed.
void FindAssets(RunState& state, const GameRun& run) {
  const fs::path& data = run.paths.dataDirectory;
  std::vector<fs::path> roots{data};
  if (!run.dataDirectoryGiven && !run.paths.portableData) {
    for (const fs::path& share : ShareDirectories(run.baseDirectory)) roots.push_back(share);
  }
  RecoverImport(data);
  if (std::optional<fs::path> found = FindImportedAssets(data, roots)) {
    state.assetsRoot = *found;
    return;
  }
  state.assetsRoot = data;
  state.assetsMissing = true;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (fs::is_directory(AssetPackDirectory(root), ec)) {
      state.setupMessage = ChangedFileMessage(AssetPackDirectory(root));
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Re-import required.");
      if (state.setupMessage != kReimportMessage) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s", state.setupMessage.c_str());
      }
      break;
    }
  }
}

// A pass asked for a new import: the same way as a pack that fails the
// start-up check, the setup wizard in this window with the reason. True
// when the import was made and a new pass may start.
bool TakeNewImport(RunState& state, const GameRun& run) {
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Re-import required.");
  // The wizard's first screen names the damaged file as the player finds
  // it in the data folder (or the screen that could not be built); the log
  // says it too.
  state.setupMessage = state.reimportFor.empty() ? std::string(kReimportMessage)
                                                 : ReimportMessage(state.reimportFor, state.reimportForScreen);
  if (!state.reimportFile.empty()) {
    if (const std::optional<std::string> why = UnreadableWhy(state.reimportFile, state.assetsRoot / "assets")) {
      state.setupMessage = UnreadableImportedFileMessage(state.reimportFor, *why);
    }
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s", state.setupMessage.c_str());
  state.assetsMissing = true;
  state.assetsRoot = run.paths.dataDirectory;
  if (!ScriptOperatesWizard(run)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", kMissingDataMessage);
    return false;
  }
  if (!RunSetupIfNeeded(state)) return false;
  state.assetsMissing = false;
  NewImportMade(state);
  return true;
}

// How the run's passes ended: the run's status, and whether the imported
// assets cannot be used at all.
struct PassesEnd {
  int status = 0;
  bool assetsUnusable = false;
};

// The passes, one after another, until one ends the run.
PassesEnd RunPasses(RunState& state, const GameRun& run) {
  for (;;) {
    const PassEnd end = RunPass(state);
    if (end == PassEnd::kRestart) continue;
    if (end == PassEnd::kReimport) {
      if (TakeNewImport(state, run)) continue;
      return {1, false};
    }
    if (end == PassEnd::kAssetsUnusable) return {1, true};
    return {end == PassEnd::kQuit ? 0 : 1, false};
  }
}

}  // namespace

int RunGame(GameRun& run) {
  RunState state(run);
  state.video = ReadVideoCommandLine(run);
  state.settingsFile = run.settingsFile;
  const fs::path& data = run.paths.dataDirectory;

  FindAssets(state, run);
  const Script& script = run.script.script;
  if (state.assetsMissing && !ScriptOperatesWizard(run)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", kMissingDataMessage);
    return 1;
  }
  state.scripted = script.TakesScreenshots();
  state.screenshots = data / "screenshots";
  if (state.scripted) {
    std::error_code ec;
    fs::create_directories(state.screenshots, ec);
  }
  // A damaged file's readable lines are in the file again once this
  // returns, so a run that ends before its save (the assets unusable
  // below, a crash, a kill) loses none of them.
  LoadedSettings loaded = LoadSettingsFile(state.settingsFile);
  state.settings = std::move(loaded.config);
  state.settingsMayOverwrite = loaded.mayOverwrite;
  if (!loaded.unreadLines.empty()) {
    // The player's settings: told over the menus which line was not read,
    // and where the file as it was is kept.
    state.notices.push_back(
        "Line " + UnreadLinesText(loaded.unreadLines) + " of " + state.settingsFile.filename().string() +
        " cannot be read (a character that is not UTF-8, or no setting), so it is left out; every other setting is "
        "kept." +
        (loaded.keptAs ? " The file as it was is kept as " + loaded.keptAs->filename().string() + "." : std::string()));
  }
  ApplySettingDefaults(state.settings);
  state.frame = 1;
  LeaveOutUnfinishedMod(state);

  // The audio reads the engine's fade level, track and music switch.
  LinkAudioToEngine();

  int status = 0;
  // Game mode is a request to the desktop that this platform does not
  // offer: nothing is asked for.
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    SDL_LogCritical(SDL_LOG_CATEGORY_APPLICATION, "Cannot start SDL: %s", SDL_GetError());
    status = 1;
  } else {
    SDL_HideCursor();
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot start audio: %s", SDL_GetError());
    }
    const VideoOptions options =
        BuildVideoOptions(state.settings, state.video, state.scripted, state.assetsMissing, state.settingsFile);
    state.window = GpuWindow::Create("Brackwind", options);
    if (!state.window || !RunSetupIfNeeded(state)) {
      status = 1;
    } else {
      const PassesEnd passes = RunPasses(state, run);
      if (passes.assetsUnusable) {
        // The imported assets cannot be used at all: the run ends without
        // touching the settings (what a damaged file held was written back
        // at load).
        StopRaceSounds();
        state.window.reset();
        ResetRaceMusic();
        SDL_Quit();
        return 1;
      }
      status = passes.status;
    }
  }

  // Every audio device thread stops before the run's state goes: a pass
  // ended on any path has closed the race sound engine, and this closes
  // whatever a failed pass left open.
  StopRaceSounds();
  state.window.reset();
  ResetRaceMusic();
  SDL_Quit();
  if (state.setupUnfinished) {
    status = state.setupRan ? 1 : 0;
  }
  SaveSettingsAtEnd(state);
  return status;
}

}  // namespace brackwind
