#pragma once
// What one restart pass holds, in the order it is created, for the pass's
// start and end and for the main loop.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/front_end.h"
#include "app/loop_rules.h"
#include "app/startup.h"
#include "audio/music.h"
#include "audio/n64_mixer.h"
#include "audio/sound_effects.h"
#include "engine/engine_runtime.h"
#include "engine/model_loader.h"
#include "race/engine_textures.h"
#include "race/race_session.h"
#include "render/fonts.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "sdl/discord_presence.h"
#include "sdl/input_bindings.h"
#include "sdl/performance_overlay.h"

#include "sdl/pack_file.h"

namespace brackwind {

struct PassState {
  explicit PassState(RunState& run) : run(run) {}
  RunState& run;

  VideoOptions videoOptions;
  std::string packName;
  std::string importedRegion;
  std::string region;
  std::string regionOverlay;
  std::filesystem::path assetDirectory;
  // The tree as every reader of the pass is handed it (the read path's
  // entry of assetDirectory).
  PackEntry assets;
  std::unique_ptr<GameText> gameText;
  nlohmann::json packMetadata;
  float xmGain = 1.5f;

  // The services, in their order of creation.
  N64MixerOwner mixer;
  SoundEffectSetOwner soundEffects;
  std::unique_ptr<EngineRuntime> engineRuntime;
  std::unique_ptr<InputBindings> inputBindings;
  ModelLoader* modelLoader = nullptr;
  std::unique_ptr<EngineTextures> engineTextures;
  std::unique_ptr<N64MixerDevice> mixerDevice;
  RaceMusicOwner raceMusic;
  std::unique_ptr<MenuMusic> menuMusic;

  bool playMusic = true;
  bool playEffects = true;
  bool musicActive = false;
  bool pauseOnFocusLoss = true;
  uint64_t frameIntervalLimit = 0;

  DiscordPresence presence;
  std::unique_ptr<RaceSession> raceSession;
  bool raceSoundStarted = false;
  std::unique_ptr<SceneRenderer> scene;
  std::unique_ptr<TopLevelStates> states;  // the intro and everything after it
  std::shared_ptr<const FontSet> fonts;  // shared with the screens that draw text
  std::unique_ptr<SceneRenderer> overlayRenderer;
  std::unique_ptr<PerformanceStats> performance;
  bool introMovie = false;
  bool menusReached = false;  // the pass's menus were on screen

  // The heads-up display's view of the loop (installed for the pass).
  std::unique_ptr<LoopHudSource> hudSource;

  void StartMenuMusic() const;
};

// What shows the player a message over the run's window: a modal box with
// the window as its parent, or nothing in a run that a script drives.
std::function<void(const std::string&)> MessageBoxFor(const RunState& run);

// The cartridge music when false, the PC game's CD music when true.
bool SelectCdMusic(const RunState& run);

// The one place that acts on a refused file, as its way says: a mod's file
// leaves the mod out (kRestart), telling the player which file, why and how
// to take the mod back; an imported pack's file asks for a new import
// (kReimport), unless a new import this run left it refused already, when
// the player is told which file and what to do and the run ends (kFailed);
// the player's own file is told (kFailed: the pass had nothing to run).
PassEnd TakeTheWay(PassState& pass, const FrontEndRefusal& refusal);

// A refusal that a screen met while the pass runs: the way's end, or
// nothing when the pass goes on (an imported file that another import would
// not mend, which the player is told over the menus once in the run).
std::optional<PassEnd> TakeRefusalInPass(PassState& pass, const FrontEndRefusal& refusal);

// The message for an imported file refused again after the new import
// asked for it this run; nothing for any other refusal.
std::optional<std::string> UnmendedByImport(const RunState& run, const FrontEndRefusal& refusal);

// Tells the player `message`: a box over the window unless a script drives
// the run; the log holds it either way.
void TellPlayer(const RunState& run, const std::string& message);

// The pass's menus are on screen: the start finished, and the mark it left
// while it loaded a mod goes; an imported pack that got there is the one a
// mod left out later in the run gives its setting back to.
void PassReachedMenus(PassState& pass);

// Runs the main loop of the pass until it ends.
PassEnd RunMainLoop(PassState& pass);

}  // namespace brackwind
