#include "engine/race_process.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/engine_math.h"
#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/fatal_error.h"
#include "engine/ghost_record.h"
#include "engine/ground_query.h"
#include "engine/hud_layout.h"
#include "engine/hud_pause_menu.h"
#include "engine/race_console.h"
#include "engine/race_driver.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_snapshot.h"
#include "engine/season.h"
#include "engine/track_features.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_physics.h"
#include "engine/vehicle_sound.h"
#include "engine/world_fog.h"
#include "engine/world_step.h"
#include "engine/world_view.h"
#include "sdl/race_input.h"

namespace brackwind {

RaceClock raceClock;
StepClock stepClock;
RaceStepHooks raceStepHooks;
DemoTimer demoTimers[kDemoTimers + 1];

namespace {

ProcessFunction current = nullptr;
MillisecondSource millisecondSource = nullptr;
std::uint8_t pauseBuffer[64];

VariableEntry pauseVariables[] = {
    {&engineRandomState, 4},
    {&stepClock.accumulated, 8},
    {&stepClock.lastRaw, 4},
    {&stepClock.previousMilliseconds, 4},
    {&stepClock.currentMilliseconds, 4},
    {&race.stepTime, 4},
    {&race.stepMilliseconds, 4},
    {nullptr, 0},
};

VariableEntry lastLapVariables[] = {
    {vehicles, 3 * sizeof(Vehicle)},
    // The drivers and the finishers belong with the vehicles: a replay must
    // start with the same cars lent to the same drivers and the same places
    // already given.
    {drivers, sizeof drivers},
    {&race.raceOrderCounter, 4},
    {&racePhases.finishers, 4},
    {&engineRandomState, 4},
    {&padStates[0].buttons, 4},
    {&padStates[1].buttons, 4},
    {&padStates[2].buttons, 4},
    {&padStates[0].steerByte, 1},
    {&padStates[1].steerByte, 1},
    {&padStates[2].steerByte, 1},
    {&stepClock.accumulated, 8},
    {&stepClock.lastRaw, 4},
    {&stepClock.previousMilliseconds, 4},
    {&stepClock.currentMilliseconds, 4},
    {&race.stepTime, 4},
    {&race.stepMilliseconds, 4},
    {&aeroplane, sizeof aeroplane},
    {&stepParity, 4},
    {nullptr, 0},
};

int DriverCount() { return race.driverCount < kMaxDrivers ? race.driverCount : kMaxDrivers; }

void DriverPass() {
  const int n = DriverCount();
  for (int i = 0; i < n; ++i) UpdateDriver(drivers[i]);
  if (race.replayState != 0) {
    for (int i = 0; i < n; ++i) {
      if (drivers[i].vehicle != nullptr) {
        UpdateVehicleRecording(*drivers[i].vehicle);
        UpdateChaseCamera(*drivers[i].vehicle);
      }
    }
  }
  for (int i = 0; i < n; ++i) UpdateDriverVehicle(drivers[i]);
  if (race.gameMode == kModeSeason) {
    for (int p = 0; p < race.humanPlayers && p < kMaxVehicles; ++p) ShareVehicles(vehicles[p]);
  }
  UpdateRaceOrder();
}

// The per-step scratch words: set during a step by whoever asks, read after
// it, cleared before the next one.
VariableEntry stepBuffers[] = {
    {&race.raceStartDisplay, 4},
    {&race.weatherObjectRequest, 4},
    {nullptr, 0},
};

// A car whose data drive its motion out of the numbers (a mod's car the
// loader could not judge, a damaged ghost) cannot be driven, heard or drawn
// on: the race ends with the engine's error, naming the car's file.
void CheckVehicleMotion() {
  for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) {
    const Vehicle& v = vehicles[i];
    if (VehicleMotionFinite(v)) continue;
    std::int32_t number = v.carNumber;
    for (int slot = 0; slot < kMaxVehicles; ++slot) {
      if (v.car == &carSlots[slot]) number = carSlotNumbers[slot];
    }
    const char* code = CarCode(number);
    char message[160];
    std::snprintf(message, sizeof message, "Car file cars/%s.rca cannot be raced: vehicle %d's motion is no longer a number.",
                  code != nullptr ? code : "?", i + 1);
    FatalError(message);
  }
}

// The steering spring follows player 1's car: it eases while the rear
// slides and lets go while neither rear wheel touches the ground.
void FeedSteeringForce() {
  const Vehicle& v = vehicles[0];
  const std::int32_t engaged =
      v.wheels[kWheelRearRight].contactCount != 0 || v.wheels[kWheelRearLeft].contactCount != 0 ? 1 : 0;
  UpdateSteeringForce(v.chassis.skidFlag, engaged, v.tyreSetting);
}

}  // namespace

void SetProcess(ProcessFunction routine) { current = routine; }
bool IsProcess(ProcessFunction routine) { return current == routine; }
void CallProcess() {
  if (current != nullptr) current();
}
void ProcessIdle() {}

void SetMillisecondSource(MillisecondSource source) { millisecondSource = source; }
std::uint32_t StepMilliseconds() {
  if (millisecondSource != nullptr) return millisecondSource();
  return static_cast<std::uint32_t>(MillisecondClock());
}

void SaveVariableTable(const VariableEntry* table, void* buffer, std::size_t capacity) {
  std::size_t used = 0;
  for (const VariableEntry* e = table; e->address != nullptr; ++e) used += e->size;
  if (used > capacity) {
    char message[96];
    std::snprintf(message, sizeof message, "VAR SAVE OVERFLOW (%d avail, %d used)", static_cast<int>(capacity),
                  static_cast<int>(used));
    FatalError(message);
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (const VariableEntry* e = table; e->address != nullptr; ++e) {
    std::memcpy(out, e->address, e->size);
    out += e->size;
  }
}

void RestoreVariableTable(const VariableEntry* table, const void* buffer) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  for (const VariableEntry* e = table; e->address != nullptr; ++e) {
    std::memcpy(e->address, in, e->size);
    in += e->size;
  }
}

void SaveVariables() { SaveVariableTable(pauseVariables, pauseBuffer, sizeof pauseBuffer); }
void RestoreVariables() { RestoreVariableTable(pauseVariables, pauseBuffer); }
void SaveLastLapState(std::uint8_t* block) {
  SaveVariableTable(lastLapVariables, block + kLastLapOffset, kLastLapBlockSize - kLastLapOffset);
}
void RestoreLastLapState(const std::uint8_t* block) { RestoreVariableTable(lastLapVariables, block + kLastLapOffset); }

void TickDemoTimers() {
  for (DemoTimer* t = demoTimers; t->counter != nullptr; ++t) --*t->counter;
}

void ClearStepBuffers() {
  for (const VariableEntry* e = stepBuffers; e->address != nullptr; ++e) std::memset(e->address, 0, e->size);
}

void UpdateStepClock() {
  // During a race every step is exactly one 1/30 s step of the engine clock,
  // whatever the frame rate; outside one the engine clock's own advance is
  // measured.
  constexpr double kTicksPerSecond = 46875000.0;
  const auto now = static_cast<std::uint32_t>(GetEngineTime());
  if (raceEnd.fixedStep != 0) {
    stepClock.accumulated += static_cast<double>(kEngineTicksPerStep - 1) / kTicksPerSecond;
  } else if (stepClock.accumulated == 0.0) {
    stepClock.accumulated = static_cast<double>(now) / kTicksPerSecond;
  } else {
    stepClock.accumulated += static_cast<double>(now - stepClock.lastRaw) / kTicksPerSecond;
  }
  stepClock.lastRaw = now;
  stepClock.previousMilliseconds = stepClock.currentMilliseconds;
  stepClock.currentMilliseconds = static_cast<std::int32_t>(stepClock.accumulated * 1000.0);
  // The physics and every rate of the engine take the step as 1/30 s.
  race.stepTime = kPhysicsStep;
  race.stepMilliseconds = stepClock.currentMilliseconds - stepClock.previousMilliseconds;
  PollControllers();
}

void ProcessRace() {
  // The step's measured duration.
  const std::uint32_t now = StepMilliseconds();
  const auto d = static_cast<std::int32_t>(now - raceClock.previousReading);
  raceClock.previousReading = now;

  // Race time.
  if (raceClock.stepCounter++ == -1) {
    raceClock.raceTime = 0;
  } else {
    raceClock.raceTime += d;
  }

  // The first step loads the race.
  if (race.dataLoaded == 0) {
    if (raceStepHooks.loadRaceData != nullptr) {
      raceStepHooks.loadRaceData();
    } else {
      LoadRaceData();
    }
  }
  // The last lap's start state is kept for its replay.
  if (racePhases.racePhase == 4) {
    for (int p = 0; p < PlayersInRace() && p < race.vehicleCount; ++p) SaveLastLap(&vehicles[p]);
  }
  // 5.-7.
  if (race.gameMode != kModeDemo && race.pauseWord == 0) stepParity ^= 1;
  UpdateStepClock();
  const std::int32_t wasPaused = race.pauseWord;

  // 8.-9. The start (and finish) sequence runs before anyone drives, so a
  // driver held at the start stays held in the step that shows the lights.
  ClearStepBuffers();
  ResetCameraModes();
  UpdateRacePhase();

  // 10.-15.
  for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) ClearVehicleEventWord(vehicles[i]);
  DriverPass();
  CheckVehicleMotion();

  // 16.-20. The world, the sounds and the world's effects.
  if (race.pauseWord == 0 && race.replayState != 2) {
    StepWorldWeather();
    RunTrackSpecials();
  }
  for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) UpdateVehicleSounds(vehicles[i]);
  SelectAmbientSource();
  UpdateAmbientSound();
  StepAmbientEffects();

  // The snapshot the race view draws from.
  SaveSnapshot(NextSnapshotSlot());

  // The pause word is the pause menu's page: the pause key opens the
  // menu, and the menu's rows close it again.
  const std::int32_t newPaused = wasPaused != 0 ? UpdatePauseMenu(wasPaused) : CheckPauseRequest(wasPaused);
  // 23.
  if (race.gameMode == kModeDemo && race.demoOutroState == 2) TickDemoTimers();
  // The race ends once the closing wipe is done.
  if (IsProcess(ProcessRace) && IsWipeClosing() && IsWipeDone()) EndRace();
  // Random numbers and time spent in the menu must leave no trace: the
  // state is saved when the race stops, not again when the menu turns to
  // its quit page, and restored when the race goes on.
  if (newPaused != race.pauseWord) {
    if (race.pauseWord == 0) {
      SaveVariables();
      PauseMenuPausesMusic();
      SilenceVoices();
      SilenceHorns();
    } else if (newPaused == 0) {
      RestoreVariables();
      PauseMenuResumesMusic();
    }
    race.pauseWord = newPaused;
  }
  // 26.-27.
  FeedSteeringForce();
  if (race.pauseWord == 0 && SoundLayerRunning()) UpdateVoices();
  // The recorded frames of this step are kept; a replay moves by its
  // controls instead.
  if (race.replayState != kReplayLive) {
    StepReplayControls(raceInputFlags);
    EndReplayWhenFramesRunOut();
  } else {
    StepGhostCounters();
  }
  // 29.-30.
  TickHudMessage(race.stepTime);
  AdvanceRaceClock();
  if (const std::int32_t* started = GetRaceStartedFlag(); started == nullptr || *started == 0) SyncRaceClock();
}

void ProcessRaceOver() {
  if (race.gameMode == kModeSeason) {
    race.humanPlayers = 1;
    AdvanceSeason();
    if (vehicles[0].season != nullptr) seasonBlock = *vehicles[0].season;
    SetSeasonTrack();
  }
  if (raceStepHooks.shutDownRaceSession != nullptr) raceStepHooks.shutDownRaceSession();
}
void ProcessRaceQuit() {
  if (raceStepHooks.shutDownRaceSession != nullptr) raceStepHooks.shutDownRaceSession();
}
void ProcessSeasonEnd() {
  if (raceStepHooks.shutDownRaceSession != nullptr) raceStepHooks.shutDownRaceSession();
}

}  // namespace brackwind
