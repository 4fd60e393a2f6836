#pragma once
// The hand-over from the program's entry to the game. The entry (command
// line, directories, log, run script) belongs to the shell, which sits below
// every subsystem; the game's start-up and main loop sit above all of them,
// so the program installs them here before it runs the entry.
#include <filesystem>
#include <functional>
#include <memory>

#include "sdl/game_paths.h"
#include "sdl/log.h"
#include "sdl/run_script.h"

namespace brackwind {

class CommandLine;

// What the entry has settled when the game starts.
struct GameRun {
  const CommandLine* commandLine = nullptr;
  GamePaths paths;
  std::filesystem::path settingsFile;
  LoadedScript script;
  bool scriptGiven = false;           // run-script was used
  std::filesystem::path baseDirectory;  // the program's own folder
  // The portable directory the setup wizard may offer; empty when the
  // platform directories are forced or --config or --data-dir was given.
  std::filesystem::path portableCandidate;
  bool dataDirectoryGiven = false;  // --data-dir
  // The log, which the game opens again when the wizard moves the
  // installation into a portable one.
  std::unique_ptr<Logger> logger;
};

// Runs the game and returns the exit status.
using GameDriver = std::function<int(GameRun& run)>;
void SetGameDriver(GameDriver driver);
const GameDriver& GetGameDriver();

}  // namespace brackwind
