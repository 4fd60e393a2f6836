#include "engine/race_end.h"

#include <SDL3/SDL_log.h>

#include <algorithm>

#include "engine/engine_sound.h"
#include "engine/ghost_record.h"
#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/race_snapshot.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_physics.h"
#include "engine/world_fog.h"
#include "engine/world_view.h"

namespace brackwind {

RaceEndState raceEnd;
RaceEndHooks raceEndHooks;

namespace {

constexpr std::int32_t kClosingRun = 2;
constexpr std::int32_t kCreditsRun = 1;


// The last-lap store of vehicle v: a car slot that races never fill.
std::uint8_t* LastLapStore(int v) { return carSlots[15 - v].bytes; }

}  // namespace

// A lap longer than a slot holds leaves the replayed car short of the line
// on its last frame, and the replay would stand there for ever: it ends as
// the pause key ends it. A replay the player holds still is left alone.
void EndReplayWhenFramesRunOut() {
  if (race.replayState != kReplayPlaying || racePhases.endKind != 0 || IsWipeClosing()) return;
  const auto slot = static_cast<std::size_t>(std::clamp(raceLoad.bestNumber, 0, kGhostSlots - 1));
  if (ghostSlots.playPositions[slot] < ghostSlots.frameCounts[slot] - 1) return;
  StartWipe(0.0f, 0.2f);
  FadeAudioLevel(0.0f, 0.2f);
  racePhases.endKind = 1;
  racePhases.replayAfterRace = 0;
}

void SaveLastLap(Vehicle* vehicle) {
  if (vehicle == nullptr || racePhases.replayMode != 0) return;
  if (race.gameMode == kModeTimeAttack || race.gameMode == kModeDemo) return;
  const int v = vehicle->vehicleIndex;
  if (v < 0 || v >= race.humanPlayers || v > 1) return;
  if (IsGhostRecording() != 0) return;
  if (vehicle->lapsDone + 1 != race.lapCount && race.lapCount != 1) return;
  SDL_Log("SAVING LAST LAP INFO\n");
  EnableGhostRecording();
  raceEnd.lastLapStore = v;
  for (int i = 0; i < PlayersInRace(); ++i) {
    PadState& pad = padStates[i];
    pad.recording[v] = LastLapStore(v) + static_cast<std::ptrdiff_t>(i) * kLastLapInputBytes;
    pad.recIndex[v] = 0;
    pad.recLimit[v] = kLastLapInputBytes;
  }
  SaveLastLapState(LastLapStore(v));
}

void RecordRaceResult() {
  if (raceLoad.raceResultReady != 0) return;
  SavePlayerResults();
  raceLoad.raceResultReady = 1;
}

void EndRace() {
  for (PadState& pad : padStates) {
    for (int i = 0; i < PlayersInRace(); ++i) pad.recLimit[i] = pad.recIndex[i];
  }
  if (raceEndHooks.stopSounds != nullptr) raceEndHooks.stopSounds();
  raceEnd.fixedStep = 0;
  if (racePhases.endKind != 0) {
    // Only a race whose last lap was recorded can be replayed.
    const bool recorded = racePhases.replayMode != 0 || (IsGhostRecording() != 0 && raceEnd.lastLapStore >= 0);
    if (racePhases.replayAfterRace == 0 || !recorded) {
      race.trackMirrored = 0;
      ProcessFunction next = ProcessRaceQuit;
      bool leave = true;
      if (race.gameMode == kModeSeasonWinner) {
        if (playerSetups[0].season != 0) {
          race.gameMode = kModeSeason;
          if (raceEndHooks.setupSeasonRace != nullptr) raceEndHooks.setupSeasonRace();
          next = ProcessSeasonEnd;
        } else {
          // The closing run follows at once, still inside the race step.
          race.gameMode = kModeDemo;
          raceLoad.demoKind = kClosingRun;
          leave = false;
        }
      } else if (!(race.gameMode == kModeDemo && raceLoad.demoKind == kClosingRun)) {
        const bool recordingMode = race.gameMode == kModeSeason || race.gameMode == kModeArcade ||
                                   race.gameMode == kModeTimeAttack || race.gameMode == kModeAllDriven;
        if (raceLoad.raceResultReady != 0 && recordingMode) {
          // The vehicles may hold a replay now: the race's own results go back.
          RestorePlayerResults();
          if (raceEndHooks.storeSeasonResult != nullptr) raceEndHooks.storeSeasonResult();
          next = ProcessRaceOver;
        } else if (racePhases.endKind == 2 &&
                   !(race.gameMode == kModeDemo &&
                     (raceLoad.demoKind == kCreditsRun || (raceLoad.demoKind == 0 && raceLoad.demoSkipped == 0)))) {
          // Quitting the game: the host unwinds (and saves changed levels)
          // instead of the process ending here.
          if (raceEndHooks.quitGame != nullptr) raceEndHooks.quitGame();
        }
      }
      if (leave) SetProcess(next);
      racePhases.replayMode = 0;
      race.replayState = kReplayLive;
      race.dataLoaded = 0;
      raceLoad.carLoaded.fill(0);
    } else {
      if (racePhases.replayMode == 0) {
        int best = 0;
        std::int32_t n = padStates[0].recIndex[0];
        for (int k = 1; k < PlayersInRace(); ++k) {
          if (padStates[k].recIndex[k] < n) {
            n = padStates[k].recIndex[k];
            best = k;
          }
        }
        raceLoad.bestNumber = best;
        raceEnd.bestIndex = n;
        for (int i = 0; i < PlayersInRace(); ++i) {
          raceEnd.replayBuffer[i] = padStates[i].recording[best];
          raceEnd.replayLength[i] = padStates[i].recIndex[best];
        }
        for (int i = 0; i < PlayersInRace(); ++i) {
          for (int j = 0; j < PlayersInRace(); ++j) {
            SDL_Log("veh[%d]->recIndex[%d] = %d\n", i, j, padStates[i].recIndex[j]);
            padStates[i].recording[j] = nullptr;
          }
        }
        SDL_Log("bestNumber = %d, bestIndex = %d\n", raceLoad.bestNumber, raceEnd.bestIndex);
      }
      racePhases.replayMode = 1;
      race.dataLoaded = 0;
      raceEnd.replaysRun += 1;
    }
    EndRenderSnapshots();
  }
  for (int i = 0; i < kMaxVehicles; ++i) {
    if (vehicles[i].pad != nullptr) vehicles[i].pad->playback = nullptr;
  }
}

void ResetRaceEnd() { raceEnd = RaceEndState{}; }

}  // namespace brackwind
