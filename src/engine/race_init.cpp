/*
 * Resets the engine's shared race state and makes the race step current. Controllers, display
 * buffers, vehicles and pads are reset first, and both player set-ups get defaults before the
 * season block and the legacy configuration are read. The weather and car options held in
 * raceSetup go in last, so they win over the defaults and over the file.
 */
#include "engine/race_init.h"

#include <SDL3/SDL_log.h>

#include "engine/engine_config.h"
#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/hud_display_list.h"
#include "engine/hud_race.h"
#include "engine/race_console.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/race_process.h"
#include "engine/season.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_pad.h"
#include "engine/world_fog.h"
#include "sdl/race_input.h"

namespace brackwind {

RaceSetupGlobals raceSetup;
std::array<PlayerSetup, 2> playerSetups{};
PlayerSetup seasonBlock{};
SeasonRaceSetup seasonRaceSetup = SetSeasonTrack;

void InitPlayerSetup(PlayerSetup& setup, int trackCount) {
  setup.steeringMode = 0;
  setup.transmission = 1;
  setup.tires = 2;
  setup.suspension = 1;
  setup.controllerLayout = 5;
  setup.flags = 0;
  setup.season = 0;
  setup.seasonRace = 0;
  // Both bounds apply: 16 is the size of the record arrays, so a count of 14 clears entries 0 to
  // 13 and leaves 14 and 15 as they were.
  for (int i = 0; i < trackCount && i < 16; ++i) {
    setup.bestLap[static_cast<std::size_t>(i)] = 0.0f;
    setup.bestRace[static_cast<std::size_t>(i)] = 0.0f;
  }
}

void InitRace() {
  raceSetup.startEffectsLevel = race.effectsLevel;
  raceSetup.startMusicLevel = race.musicLevel;
  ResetRaceInput();
  if (std::int32_t* started = GetRaceStartedFlag()) {
    *started = race.gameMode == kModeDemo ? 1 : 0;
  }
  InitControllers();
  InitDisplayBuffers();
  ResetRaceEnd();
  for (int i = 0; i < kMaxVehicles; ++i) {
    InitVehicle(vehicles[i], i);
    ResetPadState(&padStates[i]);
  }
  InitPlayerSetup(playerSetups[0], kEngineTrackCount);
  InitPlayerSetup(playerSetups[1], kEngineTrackCount);
  SetWipeLevel(0.0f);
  race.humanPlayers = 1;
  SetProcess(ProcessIdle);
  race.vehicleCount = 2;
  race.weather = 1;
  race.dataLoaded = 0;
  SetProcess(ProcessRace);
  raceSetup.savedRecordingLength = 8;

  // The season block: player 1 keeps its own car set-up.
  LoadByKind(0, true);

  // The legacy configuration file is read once: a file shorter than its
  // two blocks stays short however often it is read, so the race goes on
  // with what was read.
  if (!LoadByKind(2, true)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The legacy configuration file is incomplete; defaults are kept.");
  }
  if (legacyConfig.blocksRead >= 1) {
    hudSwitches.useMph = legacyConfig.speedUnits != 0;
  }
  // With only one block read, the speed units above are taken and the set-up stays as it was.
  if (legacyConfig.blocksRead >= 2) {
    playerSetups[0].steeringMode = legacyConfig.seasonWords[0];
    playerSetups[0].transmission = legacyConfig.seasonWords[1];
    playerSetups[0].tires = legacyConfig.seasonWords[2];
    playerSetups[0].suspension = legacyConfig.seasonWords[3];
    playerSetups[0].controllerLayout = legacyConfig.seasonWords[4];
  }

  SetSoundLevels();
  if (race.gameMode == kModeSeason && seasonRaceSetup != nullptr) {
    seasonRaceSetup();
  }
  if (race.gameMode == kModeSeason || race.gameMode == kModeTimeAttack) {
    race.humanPlayers = 1;
  }
  race.weather = raceSetup.selectedWeather;
  // These replace four of the five values taken from the legacy file; only controllerLayout is
  // left from it. The order differs too: suspension is option 2 and tires option 3, while
  // seasonWords holds tires at 2 and suspension at 3.
  playerSetups[0].steeringMode = raceSetup.carOptions[0];
  playerSetups[0].transmission = raceSetup.carOptions[1];
  playerSetups[0].suspension = raceSetup.carOptions[2];
  playerSetups[0].tires = raceSetup.carOptions[3];
}

}  // namespace brackwind
