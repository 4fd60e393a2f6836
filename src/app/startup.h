#pragma once
// The game from the end of the entry to the end of the run: imported assets
// found (or the setup wizard in the game window), settings with their
// defaults, SDL, the window, the restart passes and the shutdown.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "render/gpu_window.h"
#include "sdl/game_driver.h"
#include "sdl/settings.h"
#include "sdl/video_options.h"

namespace brackwind {

// What lives for the whole run.
struct RunState {
  explicit RunState(GameRun& run) : run(run) {}
  GameRun& run;
  VideoCommandLine video;  // the command line's video and run options
  GameConfig settings;
  std::filesystem::path settingsFile;
  // False when a damaged settings file could not be kept aside: nothing may
  // then write over it this run.
  bool settingsMayOverwrite = true;
  std::filesystem::path assetsRoot;
  bool assetsMissing = false;
  std::string setupMessage;
  bool scripted = false;  // the script takes screenshots
  std::filesystem::path screenshots;
  int32_t frame = 1;  // the next frame's number, across the wizard and every pass
  bool setupUnfinished = false;
  bool setupRan = false;
  std::unique_ptr<GpuWindow> window;
  bool restartLatch = false;
  // Mod packs refused this run (a file of theirs could not be used): a pass
  // that would choose one uses the default pack.
  std::set<std::string> leftOutPacks;
  // Messages for the player that the next pass shows over its menus.
  std::vector<std::string> notices;
  // The imported file whose refusal asks for the new import now under way,
  // and how the player knows it (its place in the data folder), or the
  // screen the imported packs could not build.
  std::string reimportFor;
  bool reimportForScreen = false;
  // That file on the disk (empty for a screen), to tell one the player
  // cannot read from a damaged one.
  std::filesystem::path reimportFile;
  // The imported pack that last reached its menus this run: a mod left out
  // gives the setting back to it.
  std::string packBeforeMod;
  // Imported files for which a new import was made this run: refused again,
  // they are not mended by another one, and the player is told so.
  std::set<std::string> reimportedFor;
  // Those of them the player was told of over the menus.
  std::set<std::string> toldUnmended;
};

// How a pass ended.
// kReimport: the pack's front end is damaged; the player is asked to import
// again (the setup wizard) before another pass.
enum class PassEnd { kQuit, kRestart, kFailed, kAssetsUnusable, kReimport };

// The game driver: runs the start-up, the passes and the shutdown and
// returns the exit status.
int RunGame(GameRun& run);

// The command line's options as the video options and the passes read them.
VideoCommandLine ReadVideoCommandLine(const GameRun& run);

// The new import asked for a refused file is made: that file, refused again
// this run, is not mended by another one.
void NewImportMade(RunState& state);

// Saves the settings at the end of the run unless a damaged settings file
// that could not be kept would be overwritten; "Cannot write %s." when the
// save fails.
void SaveSettingsAtEnd(const RunState& state);

}  // namespace brackwind
