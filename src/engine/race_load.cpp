/*
 * Sets up a race from the game mode, the players' choices and any saved recording. LoadRaceData is
 * the entry point: it drops the old textures, lets SetupRaceMode choose counts, cars and pads,
 * loads the track, prepares the vehicles and then resets phases, records and clocks. SetupRaceMode
 * has to run before the track load and the vehicle loops, because a demonstration takes its track,
 * car and weather from its recording's header. An instant replay passes through the same function
 * but skips the loading steps. The parts work on shared globals, chiefly race, raceLoad,
 * racePhases, vehicles and padStates.
 */
#include "engine/race_load.h"

#include <SDL3/SDL_log.h>

#include <algorithm>
#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/engine_config.h"
#include "engine/engine_math.h"
#include "engine/engine_runtime.h"
#include "engine/ghost_record.h"
#include "engine/ground_query.h"
#include "engine/hud_display_list.h"
#include "engine/model_loader.h"
#include "engine/model_preparation.h"
#include "engine/race_driver.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/race_snapshot.h"
#include "engine/race_view.h"
#include "engine/texture_driver.h"
#include "engine/track.h"
#include "engine/track_features.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_sound.h"
#include "engine/world_ambient_sound.h"
#include "engine/world_fog.h"
#include "engine/world_particles.h"
#include "engine/world_start_lights.h"
#include "engine/world_step.h"

namespace brackwind {

RaceLoadState raceLoad;
RaceLoadHooks raceLoadHooks;

namespace {

constexpr std::int32_t kSeasonWinnerTrack = 12;

// Season winner mode overrides race.trackNumber without changing it, so code that needs the track
// being loaded has to ask here.
std::int32_t LoadedTrack() { return race.gameMode == kModeSeasonWinner ? kSeasonWinnerTrack : race.trackNumber; }

std::int32_t PlayerCar() {
  const EngineRuntime* runtime = GetEngineRuntime();
  return runtime != nullptr ? runtime->car : 0;
}

// Only the pointers go; the recorded bytes stay in their buffers.
void ClearPadRecordings(PadState& pad) {
  pad.recording[0] = pad.recording[1] = nullptr;
  pad.playback = nullptr;
}

// Puts one ghost vehicle after the human players: with one player the ghost is vehicle 1 and both
// counts are 2. The ghost stays only when the saved header matches the track and the selected
// weather.
void SetupTimeAttack() {
  SetVehicleCar(vehicles[0], PlayerCar());
  racePhases.replayAfterRace = 0;
  race.driverCount = race.vehicleCount = race.humanPlayers + 1;
  const int ghost = race.humanPlayers;
  PadState& pad = padStates[ghost];
  vehicles[ghost].pad = &pad;
  pad.playback = raceLoad.ghostBuffer.data();
  // The clamp keeps the copy below inside ghostBuffer: a saved length of 70000 becomes 61440, a
  // negative one 0.
  const std::int32_t length = std::clamp<std::int32_t>(raceSetup.savedRecordingLength, 0,
                                                       static_cast<std::int32_t>(kPlayerRecordingBytes));
  SDL_Log("savedRecordingLength = %d\n", length);
  const auto& saved = ghostReadValues.recordingBlock;
  // Clearing first means a short recording is followed by zeros and not by the inputs of an
  // earlier, longer ghost.
  std::memset(raceLoad.ghostBuffer.data(), 0, raceLoad.ghostBuffer.size());
  std::memcpy(raceLoad.ghostBuffer.data(), saved.data(), std::min<std::size_t>(saved.size(), static_cast<std::size_t>(length)));
  SetVehicleCar(vehicles[ghost], static_cast<std::int8_t>(saved[1]));
  ResetGhostPlayback();
  // Byte 0 is the track and byte 7 the weather, in the order the players' headers are written
  // further down. Recorded inputs only make sense under the conditions they were made in.
  if (saved[0] == race.trackNumber && static_cast<std::int8_t>(saved[7]) == raceSetup.selectedWeather) {
    SDL_Log("TRACK=%d\n", race.trackNumber);
    // The first eight bytes are the header, so the inputs begin at index 8.
    pad.playIndex = 8;
    SDL_Log("PLAYLIMIT=%d\n", length);
    pad.playLimit = length;
  } else {
    SDL_Log("WRONG TRACK (%d!=%d)\n", static_cast<int>(saved[0]), race.trackNumber);
    // Without playback LoadRaceData does not apply the ghost's settings, and with a count of 1 its
    // vehicle loop stops before the ghost.
    pad.playback = nullptr;
    race.vehicleCount = race.driverCount = 1;
  }
  for (int i = 0; i < race.humanPlayers && i < 2; ++i) {
    PadState& own = padStates[i];
    vehicles[i].pad = &own;
    std::uint8_t* buffer = raceLoad.playerRecordings[static_cast<std::size_t>(i)].data();
    const PlayerSetup& setup = playerSetups[static_cast<std::size_t>(i)];
    // These eight values are the recording's header. TimeAttackFinish copies them into the saved
    // block, and the ghost and demonstration set-ups read them back by position, so the order must
    // not change.
    const std::int32_t header[8] = {race.trackNumber,  vehicles[i].carNumber, setup.steeringMode,
                                    setup.transmission, setup.tires,          setup.suspension,
                                    setup.controllerLayout, raceSetup.selectedWeather};
    for (int b = 0; b < 8; ++b) buffer[b] = static_cast<std::uint8_t>(header[b]);
    // Player i records through slot i of the pad; TimeAttackFinish looks the buffer up by the same
    // index.
    own.recording[i] = buffer;
    own.recIndex[i] = 8;
    // The limit lies 4516 bytes before the end of the buffer (61440 - 56924).
    own.recLimit[i] = kPlayerRecordingUsed;
  }
}

// Prepares one vehicle driven by a recording. The file is read before the header is used, since
// track, car, settings and weather all come from there; the weather of 1 set first is replaced at
// the end.
void SetupDemonstration() {
  race.weather = 1;
  race.humanPlayers = race.driverCount = race.vehicleCount = 1;
  racePhases.replayAfterRace = 0;
  // A cleared flag makes LoadRaceData set up the car again, this time for the car number in the
  // header.
  raceLoad.carLoaded[0] = 0;
  PadState& pad = padStates[0];
  vehicles[0].pad = &pad;
  pad.playback = GetGhostPlayback().data();
  std::filesystem::path file;
  switch (raceLoad.demoKind) {
    case 0:
      if (raceLoadHooks.attractDemoFile != nullptr) file = raceLoadHooks.attractDemoFile();
      break;
    case 1:
      file = raceLoadHooks.dataDirectory / "RallyCredits.dat";
      break;
    case 2:
      file = raceLoadHooks.dataDirectory / "RallyOutro.dat";
      break;
    default:
      break;
  }
  // With any other kind no file is read, and the header already held in ghostReadValues is used.
  if (raceLoad.demoKind >= 0 && raceLoad.demoKind <= 2) {
    ReadGhostFile(file, false);
    ResetGhostPlayback();
    raceLoad.demoSkipped = 0;
  }
  pad.recording[0] = pad.recording[1] = nullptr;
  SetVehicleColor(vehicles[0], 255, 255, 255);
  const auto& h = ghostReadValues.recordingBlock;
  race.trackNumber = static_cast<std::int8_t>(h[0]);
  SetVehicleCar(vehicles[0], static_cast<std::int8_t>(h[1]));
  vehicles[0].steeringMode = static_cast<std::int8_t>(h[2]);
  vehicles[0].transmissionSetting = static_cast<std::int8_t>(h[3]);
  vehicles[0].tyreSetting = static_cast<std::int8_t>(h[4]);
  vehicles[0].suspensionSetting = static_cast<std::int8_t>(h[5]);
  pad.controllerLayout = h[6];
  raceSetup.selectedWeather = race.weather = static_cast<std::int8_t>(h[7]);
}

// Shared end of the season and arcade set-ups. A replay gets back the state stored for its last
// lap, while a live race starts with no recordings on the human pads. Only a live race asks for a
// replay afterwards, so a replay does not lead to another.
void CommonEnd() {
  if (racePhases.replayMode != 0) {
    // The store the recorded frames start from, whichever player the
    // replay then follows.
    const int v = raceEnd.lastLapStore == 1 ? 1 : 0;
    // The two stores use the top car slots: store 0 is slot 15 and store 1 is slot 14.
    RestoreLastLapState(carSlots[15 - v].bytes);
  } else {
    for (int i = 0; i < race.humanPlayers && i < kMaxVehicles; ++i) ClearPadRecordings(padStates[i]);
  }
  racePhases.replayAfterRace = racePhases.replayMode == 0 ? 1 : 0;
}

}  // namespace

int TrackIsMirrored(std::int32_t track) { return (track >= 6 && track <= 11) || track == 13 ? 1 : 0; }

void ApplyGhostSetup(Vehicle* ghost) {
  // Without a recording there is no header to read, so the vehicle keeps its settings.
  if (ghost == nullptr || ghost->pad == nullptr || ghost->pad->playback == nullptr) return;
  const std::uint8_t* h = ghost->pad->playback;
  ghost->steeringMode = static_cast<std::int8_t>(h[2]);
  ghost->transmissionSetting = static_cast<std::int8_t>(h[3]);
  ghost->tyreSetting = static_cast<std::int8_t>(h[4]);
  ghost->suspensionSetting = static_cast<std::int8_t>(h[5]);
  ghost->pad->controllerLayout = h[6];
}

void SetupRaceMode() {
  switch (race.gameMode) {
    case kModeSeason:
      // Twenty drivers share three vehicles, so a driver may have none and code must test
      // Driver::vehicle before using it.
      race.driverCount = 20;
      race.vehicleCount = 3;
      SetVehicleCar(vehicles[0], PlayerCar());
      CommonEnd();
      return;
    case kModeArcade:
      race.driverCount = 2;
      race.vehicleCount = 2;
      SetVehicleCar(vehicles[0], PlayerCar());
      SetVehicleCar(vehicles[1], PlayerCar());
      vehicles[1].altCarSet = 0;
      CommonEnd();
      return;
    case kModeTimeAttack:
      SetupTimeAttack();
      return;
    case kModeDemo:
      SetupDemonstration();
      return;
    case kModeSeasonWinner:
      race.humanPlayers = 1;
      vehicles[0].activeView = &vehicles[0].cameras[1];
      race.driverCount = race.vehicleCount = 1;
      racePhases.replayMode = 0;
      raceLoad.carLoaded[0] = 0;
      raceLoad.tracksideHold = 0;
      racePhases.replayAfterRace = 0;
      return;
    default:  // practice and the all-driven mode
      SetVehicleCar(vehicles[0], PlayerCar());
      race.driverCount = race.vehicleCount = race.humanPlayers;
      racePhases.replayAfterRace = 0;
      return;
  }
}

void LoadRaceTrack() {
  if (raceLoadHooks.loadTrack != nullptr) {
    raceLoadHooks.loadTrack(LoadedTrack());
  } else {
    LoadTrack(LoadedTrack());
  }
  // The cached ground planes are the last track's: its vertices, its
  // heights. Nothing may ask for the ground before they are gone.
  ResetSectorCache();
  // Also grounds the desert's aeroplane except at night.
  SetUpTrackSpecials();
  FillTrackTimeTable(LoadedTrack());
}

void LoadRaceData() {
  // Taken once at the start, because SetupRaceMode can clear replayMode while the later steps
  // still need one consistent answer.
  const bool replay = racePhases.replayMode != 0;
  if (!replay) {
    // The textures of the last race go; a replay keeps the race's own.
    if (EngineTextureCallbacks* driver = EngineTextureDriver(); driver != nullptr && driver->clearTextures != nullptr) {
      driver->clearTextures();
    }
    ReadTrackHandleTable(LoadedTrack());
    if (GetModelLoader() != nullptr) ResetModelLoader();
  }
  // A fixed seed starts each load from the same random sequence.
  SeedEngineRandom(123);
  racePhases.replayAfterRace = 0;
  if (race.gameMode == kModeSeason || race.gameMode == kModePractice || race.gameMode == kModeDemo ||
      race.gameMode == kModeSeasonWinner) {
    // Modes not listed keep the lap count they were given. OnNewGate keeps course records only for
    // races of three laps.
    race.lapCount = 3;
  }
  stepParity = 0;
  SetupRaceMode();
  // Has to follow SetupRaceMode, which may have replaced the track number with the
  // demonstration's.
  race.trackMirrored = race.gameMode == kModeSeasonWinner ? 0 : TrackIsMirrored(race.trackNumber);
  SetWeatherFlags(race.weather);
  StartRaceAudio();
  if (!replay) LoadRaceTrack();

  // A replay plays the recorded frames, seen through one view.
  race.replayState = replay ? kReplayPlaying : kReplayLive;
  viewCount = replay ? 1 : std::clamp(race.humanPlayers, 1, 2);
  views[0].vehicle = replay ? raceLoad.bestNumber : 0;
  // The second view takes vehicle 1 when the first shows vehicle 0, and vehicle 0 otherwise, so
  // the two differ.
  views[1].vehicle = views[0].vehicle == 0 ? 1 : 0;

  // A demonstration already has its settings from the recording, so the players' set-ups must not
  // overwrite them.
  if (race.gameMode == kModeDemo) {
    raceLoad.tracksideHold = 180;
    vehicles[0].activeView = &vehicles[0].cameras[1];
  } else {
    const std::uint8_t layout = engineConfig.inputDeviceType >= 1 && engineConfig.inputDeviceType <= 3 ? 5 : 2;
    for (int i = 0; i < race.humanPlayers && i < 2; ++i) {
      const PlayerSetup& s = playerSetups[static_cast<std::size_t>(i)];
      vehicles[i].steeringMode = s.steeringMode;
      vehicles[i].transmissionSetting = s.transmission;
      vehicles[i].tyreSetting = s.tires;
      vehicles[i].suspensionSetting = s.suspension;
      if (vehicles[i].pad == nullptr) vehicles[i].pad = &padStates[i];
      vehicles[i].pad->controllerLayout = layout;
    }
    Vehicle& second = vehicles[1];
    if (race.gameMode == kModeTimeAttack && second.pad != nullptr && second.pad->playback != nullptr) {
      ApplyGhostSetup(&second);
    } else {
      for (int i = race.humanPlayers; i < race.vehicleCount && i < kMaxVehicles; ++i) {
        vehicles[i].transmissionSetting = 1;
        vehicles[i].suspensionSetting = 1;
        vehicles[i].tyreSetting = 2;
        vehicles[i].steeringMode = 0;
        if (vehicles[i].pad == nullptr) vehicles[i].pad = &padStates[i];
        vehicles[i].pad->controllerLayout = 0;
      }
    }
  }

  if (!replay) {
    raceLoad.raceResultReady = 0;
    savedResults = ResultsSaveArea{};
    for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) {
      Vehicle& v = vehicles[i];
      lapRecords.finishOpacity[i] = 1.0f;
      raceLoad.ghostFlag[static_cast<std::size_t>(i)] = 0;
      if (i < race.humanPlayers) {
        v.driverRoutine = HumanDriverRoutine;
        v.computer = false;
      } else if (race.gameMode == kModeTimeAttack) {
        v.driverRoutine = HumanDriverRoutine;  // its pad replays the ghost
        v.computer = false;
        raceLoad.ghostFlag[static_cast<std::size_t>(i)] = 2;
        lapRecords.finishOpacity[i] = 0.375f;
      } else {
        // The choice is read before the car set-up below, which works from v.carNumber.
        ReadVehicleCarChoice(v);
        v.driverRoutine = ComputerDriverRoutine;
        v.computer = true;
      }
      // A car stays in its slot between races: the set-up runs only while the flag is 0.
      if (raceLoad.carLoaded[static_cast<std::size_t>(i)] == 0) {
        if (raceLoadHooks.setupCar != nullptr) {
          raceLoadHooks.setupCar(v, i, v.carNumber);
        } else {
          SetupVehicleCar(v, i, v.carNumber);
        }
        raceLoad.carLoaded[static_cast<std::size_t>(i)] = 1;
      }
      ResetVehicle(v);
      v.wrongWayCount = 0;
      v.message = v.message2 = nullptr;
    }
    // The first view still looks at vehicle 0, so it is reset even when no vehicle counts.
    if (race.vehicleCount <= 0) ResetVehicle(vehicles[0]);
    SetupPlayerCarTextures();
    PatchCarDisplayListsForWeather();
    ResetRacePhases();
    // Goes straight to the running race, past the prompt and the countdown. This has to come after
    // ResetRacePhases, which returns to row 0.
    if (race.gameMode == kModeSeasonWinner) {
      racePhases.phaseRow = 4;
      racePhases.racePhase = 4;
    }
  }
  if (replay) {
    // The drivers and the finishers came back with the last-lap store.
    racePhases.phaseRow = 4;
    racePhases.racePhase = 4;
    racePhases.phaseTime = 0.0f;
  }
  if (!replay) {
    racePhases.finishers = 0;
    // The fresh state also wipes the opacities set in the vehicle loop, so the next line sets them
    // again from ghostFlag.
    lapRecords = LapRecordState{};
    for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) lapRecords.finishOpacity[i] = raceLoad.ghostFlag[static_cast<std::size_t>(i)] == 2 ? 0.375f : 1.0f;
    InitDrivers();
  }
  SetWeather(race.weather);
  StartWipe(1.0f, 0.2f);
  FadeAudioLevel(1.0f, 0.2f);
  race.dataLoaded = 1;
  if (!replay) LoadStartLights();
  ResetEffectParticles();
  raceEnd.fixedStep = 1;
  racePhases.endKind = 0;
  if (!replay) {
    stepClock = StepClock{};
    ResetRaceWorld();
  }
  if (replay) {
    ResetGhostPlayback();
  } else {
    ResetGhostRecording();
    if (race.gameMode == kModeDemo) EnableGhostRecording();
    if (raceLoadHooks.startMusic != nullptr) {
      // demoKind may still hold the value of an earlier run, so it counts only in demonstration
      // mode.
      const std::int32_t track = raceLoad.demoKind == 2 && race.gameMode == kModeDemo   ? 12
                                 : raceLoad.demoKind == 1 && race.gameMode == kModeDemo ? 13
                                                                                         : -1;
      raceLoadHooks.startMusic(track);
    }
  }
  ResetRenderSnapshots();
  // A replay starts its ambient voice afresh too: the race's selection and
  // its last effect row would otherwise carry over into the replay's first
  // step.
  ResetAmbientSound();
  ResetSkidRings();
  BeginDisplayList(views);
  ResetRaceClock();
}

}  // namespace brackwind
