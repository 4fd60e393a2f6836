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
  std::unique_ptr<FontSet> fonts;
  std::unique_ptr<SceneRenderer> overlayRenderer;
  std::unique_ptr<PerformanceStats> performance;
  bool introMovie = false;

  // The heads-up display's view of the loop (installed for the pass).
  std::unique_ptr<LoopHudSource> hudSource;

  void StartMenuMusic() const;
};

// What shows the player a message over the run's window: a modal box with
// the window as its parent, or nothing in a run that a script drives.
std::function<void(const std::string&)> MessageBoxFor(const RunState& run);

// The cartridge music when false, the PC game's CD music when true.
bool SelectCdMusic(const RunState& run);

// A file of the chosen mod pack cannot be used (`reason`: what its reader
// found wrong, may be empty): the pass ends, and the run goes on without
// the mod (kRestart), telling the player why and how to take it back.
PassEnd LeaveOutMod(PassState& pass, const std::filesystem::path& file, const std::string& reason = {});

// Runs the main loop of the pass until it ends.
PassEnd RunMainLoop(PassState& pass);

}  // namespace brackwind
