/*
 * Ends a race in three widening steps. ShutDownRaceSession saves changed volume levels, frees the
 * samples and releases the gamepad; EndRaceSession also stops the sound layer; RequestGameQuit
 * then posts SDL's quit event. The save uses the path that SetRaceConfigPath stored in the engine
 * runtime, so the runtime must be published before the path is set.
 */
#include "race/race_shutdown.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_timer.h>

#include <cstring>
#include <string>

#include "audio/music.h"
#include "engine/engine_config.h"
#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_load.h"
#include "sdl/race_input.h"

namespace brackwind {

void SetRaceConfigPath(const std::filesystem::path& path) {
  EngineRuntime* runtime = GetEngineRuntime();
  if (runtime == nullptr) {
    return;
  }
  const std::string text = path.string();
  // Clearing first keeps the text zero-terminated and turns a path that is too long into an empty
  // one.
  std::memset(runtime->configPath, 0, sizeof runtime->configPath);
  if (text.size() < sizeof runtime->configPath) {
    std::memcpy(runtime->configPath, text.data(), text.size());
  } else {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The configuration path is too long; volume changes are not saved.");
  }
}

bool ShutDownRaceSession() {
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Shutting down the race session.");
  bool saved = true;
  if (race.effectsLevel != raceSetup.startEffectsLevel || race.musicLevel != raceSetup.startMusicLevel) {
    engineConfig.effectsLevel = race.effectsLevel;
    engineConfig.musicLevel = race.musicLevel;
    const EngineRuntime* runtime = GetEngineRuntime();
    const std::filesystem::path path =
        runtime != nullptr ? std::string(runtime->configPath, strnlen(runtime->configPath, sizeof runtime->configPath))
                           : std::string();
    saved = SaveConfig(engineConfig, path);
    if (!saved) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The volume levels could not be saved to \"%s\".",
                  path.string().c_str());
    } else {
      // Moving the baseline makes a repeated shutdown skip the write; after a failed save it
      // stays, so the next call tries again.
      raceSetup.startEffectsLevel = race.effectsLevel;
      raceSetup.startMusicLevel = race.musicLevel;
    }
  }
  FreeSounds();
  ReleaseRaceGamepad();
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Shut down the race session.");
  return saved;
}

bool EndRaceSession() {
  const bool saved = ShutDownRaceSession();
  while (SoundLayerRunning()) {
    ShutdownSound();
  }
  return saved;
}

bool RequestGameQuit() {
  EndRaceSession();
  SDL_Event event{};
  event.type = SDL_EVENT_QUIT;
  event.quit.timestamp = SDL_GetTicksNS();
  // The result tells only whether the event was queued, not whether the volume levels were saved.
  return SDL_PushEvent(&event);
}

}  // namespace brackwind
