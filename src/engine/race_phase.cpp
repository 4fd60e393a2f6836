/*
 * Runs a race from the start prompt to the closing wipe and counts gates, laps and records on the
 * way. UpdateRacePhase moves racePhases through the rows of kRacePhaseTable; most rows run on a
 * timer, but the race itself lasts until CheckRaceOver reports its end. UpdateGates follows a
 * driver over the checkpoint lines, and OnNewGate raises the kDriverFinished flag that
 * CheckRaceOver looks for. A driver and its vehicle hold the same lap counters, so these are
 * copied in before the gate tests and back out after them. Vehicles keep bare pointers to their
 * message texts, so composed texts are stored in lapRecords or in static buffers.
 */
#include "engine/race_phase.h"

#include <SDL3/SDL_log.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/engine_math.h"
#include "engine/ghost_record.h"
#include "engine/race_init.h"
#include "engine/track.h"
#include "engine/vehicle_pad.h"

#include "engine/engine_runtime.h"
#include "engine/hud_race.h"
#include "engine/hud_race_strings.h"
#include "engine/race_driver.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/world_fog.h"
#include "engine/world_view.h"

namespace brackwind {

RacePhaseState racePhases;
namespace {
void CountdownBeep(bool startBeep) { startBeep ? PlayStartGo() : PlayStartBeep(); }
}  // namespace

// The race's own sounds and result; tests put counters in their place.
RacePhaseHooks racePhaseHooks{CountdownBeep, RecordRaceResult, PlayStartBeep};

// Each row is a phase and its length in seconds. Phases 0, 4 and 7 have no length: 0 waits for the
// started flag, 4 for the end of the race, and 7 is the last.
const RacePhaseRow kRacePhaseTable[kRacePhaseRows] = {
    {0, 0.0f}, {1, 2.2f}, {2, 2.3f}, {3, 2.0f}, {4, 0.0f}, {5, 2.0f}, {6, 2.0f}, {7, 0.0f},
};
// Seconds left in phase 2 when each beep is due, in falling order because the countdown loop walks
// them by index. The phase lasts 2.3 s, so the first beep comes after 0.15 s; the fourth is the
// start signal.
const float kCountdownThresholds[4] = {2.15f, 1.5f, 0.85f, 0.2f};

namespace {

constexpr int kPressToStart = 238;
constexpr int kNewRecord = 239;
constexpr const char* kTimeUp = "%ryTIME UP!";
// These run lengths are compared with the total time of vehicle 0 in CheckRaceOver.
constexpr float kDemoSeconds = 39.6f;
constexpr float kClosingRunSeconds = 140.0f;
constexpr float kSeasonWinnerSeconds = 16.0f;

// A missing flag counts as not started, which keeps NextRow from leaving the present row.
bool RaceStarted() {
  const std::int32_t* flag = GetRaceStartedFlag();
  return flag != nullptr && *flag != 0;
}

// The human players that have a driver in the race, 0..2.
int PlayersWithDrivers() {
  // The smaller count wins: two players with one driver give 1. Callers index vehicles and drivers
  // with the result.
  const int n = race.humanPlayers < race.driverCount ? race.humanPlayers : race.driverCount;
  return n < 0 ? 0 : (n > 2 ? 2 : n);
}

// A time-attack run by player 0 becomes the new ghost when it beat the
// ghost (finished first), when the saved ghost is of another track, or when
// there was no ghost.
void TimeAttackFinish(int p) {
  Vehicle& v = vehicles[p];
  PadState* pad = v.pad;
  // The recording pointer also marks the work as open. It is cleared at the end, so when
  // CheckRaceOver calls again while another player is still racing, nothing is done twice.
  if (pad == nullptr || pad->recording[p] == nullptr) return;
  if (p == 0) {
    auto& saved = ghostReadValues.recordingBlock;
    const std::int32_t length = raceSetup.savedRecordingLength;
    const int savedTrack = saved[0];
    const bool beat = v.raceOrder == 0;
    const bool otherTrack = savedTrack != race.trackNumber;
    // A bare header means no ghost only when no ghost car races: a ghost of
    // frames, or a cartridge ghost the session hands to the ghost's pad,
    // leaves the recorded length at the header's.
    const bool noGhost = length <= 8 && race.vehicleCount <= race.humanPlayers;
    if (beat || otherTrack || noGhost) {
      SDL_Log("%d: %d<%d=%d || %d!=%d=%d || %d<=%d=%d\n", 0, pad->recIndex[p], length,
              pad->recIndex[p] < length ? 1 : 0, savedTrack, race.trackNumber, otherTrack ? 1 : 0, length, 8,
              length < 9 ? 1 : 0);
      // The saved block becomes 16 bytes long: the eight header bytes of this run, then eight
      // zeros.
      raceSetup.savedRecordingLength = 16;
      std::memcpy(saved.data(), pad->recording[p], 8);
      std::memset(saved.data() + 8, 0, 8);
      ghostReadValues.recordingBlockLength = 16;
      v.message = GetRaceString(kNewRecord);
      v.messageTime = 1.0f;
      // Static because the vehicle still points at the text after this function has returned.
      static char timeText[kMaxVehicles][32];
      TimeText(timeText[p], v.totalTime);
      v.message2 = timeText[p];
      v.message2Time = 1.0f;
    }
  }
  pad->recording[p] = nullptr;
}

bool TimedMode() { return race.gameMode == kModeArcade || race.gameMode == kModeAllDriven; }

// The next row, only once the race has been started.
void NextRow() {
  if (!RaceStarted()) return;
  // The last row has no successor, so the race stays there.
  if (racePhases.phaseRow + 1 >= kRacePhaseRows) return;
  racePhases.phaseRow += 1;
  racePhases.racePhase = kRacePhaseTable[racePhases.phaseRow].phase;
  racePhases.phaseTime = kRacePhaseTable[racePhases.phaseRow].seconds;
}

// Runs on each step of phases 0 to 2: it shows the prompt, holds the drivers and sounds the
// countdown.
void BeforeTheStart() {
  const char* prompt = (RaceStarted() || racePhases.skipStartPrompt != 0) ? nullptr : GetRaceString(kPressToStart);
  for (int p = 0; p < PlayersWithDrivers() && p < kMaxVehicles; ++p) {
    vehicles[p].message = prompt;
    vehicles[p].messageTime = 0.01f;
  }
  racePhases.startFlashOn = 1;
  // The start lights stand on their first pose until the countdown begins,
  // then play.
  race.weatherObjectRequest = racePhases.racePhase == 0 ? -1 : 1;
  const int n = race.driverCount < kMaxDrivers ? race.driverCount : kMaxDrivers;
  for (int i = 0; i < n; ++i) {
    Driver& d = drivers[i];
    // Set again on each step; phase 3 clears the flag and so releases the drivers.
    d.flags |= kDriverStopped;
    Vehicle* v = d.vehicle;
    if (v == nullptr || v->vehicleIndex >= race.humanPlayers) continue;
    // The starting time is written anew on each step, so the clock is still full when the drivers
    // are released.
    if (TimedMode()) v->timeLeft = StartingTime(v->chassis.carClass);
    v->messageTime = 1.0f;
  }
  if (racePhases.racePhase == 0) {
    racePhases.startLights = -1;
    racePhases.countdownStep = 0;
  } else if (racePhases.racePhase == 2) {
    racePhases.startLights = 1;
    // A loop, so that one long step passing two thresholds still sounds both beeps: with
    // countdownStep 0 and 1.4 s left, 2.15 and 1.5 are passed and the step becomes 2. The index is
    // tested first to stay inside the table.
    while (racePhases.countdownStep < 4 && kCountdownThresholds[racePhases.countdownStep] > racePhases.phaseTime) {
      if (racePhaseHooks.countdownBeep != nullptr) racePhaseHooks.countdownBeep(racePhases.countdownStep == 3);
      racePhases.countdownStep += 1;
    }
  }
}

}  // namespace

// Returns to the first row only. The number of finishers, endKind and the replay settings are left
// to the caller.
void ResetRacePhases() {
  racePhases.phaseRow = 0;
  racePhases.racePhase = kRacePhaseTable[0].phase;
  racePhases.phaseTime = kRacePhaseTable[0].seconds;
  racePhases.countdownStep = 0;
  racePhases.startLights = 0;
  racePhases.startFlashOn = 0;
  racePhases.startFlashLevel = 0.0f;
}

// Runs one step of the present phase. Phases that break out of the switch share the timer at the
// end, while those that return decide for themselves when to move on. Lights and flash are cleared
// first, so a phase that wants them must set them on each step.
void UpdateRacePhase() {
  racePhases.startLights = 0;
  racePhases.startFlashOn = 0;
  racePhases.startFlashLevel = 0.0f;
  switch (racePhases.racePhase) {
    case 0:
    case 1:
    case 2:
      BeforeTheStart();
      break;
    case 3: {
      racePhases.startLights = 1;
      racePhases.startFlashOn = 1;
      race.weatherObjectRequest = 1;
      const int n = race.driverCount < kMaxDrivers ? race.driverCount : kMaxDrivers;
      for (int i = 0; i < n; ++i) drivers[i].flags &= ~kDriverStopped;
      constexpr float kT = 2.0f;
      // f grows from 0 to 1 over the phase, so kT must equal the length of row 3. With 1 s left f
      // is 0.5 and the flash level 0.5 * 0.5 * 15 = 3.75.
      const float f = (kT - racePhases.phaseTime) / kT;
      racePhases.startFlashLevel = f * f * 15.0f;
      break;
    }
    case 4:
      if (CheckRaceOver() == 1) NextRow();
      return;
    case 5:
      if (race.gameMode != kModePractice && race.gameMode != kModeDemo && race.gameMode != kModeSeasonWinner &&
          racePhases.replayMode == 0 &&
          racePhaseHooks.recordRaceResult != nullptr) {
        racePhaseHooks.recordRaceResult();
      }
      // Moves on in the same step without waiting for the row's 2 s, so the result is not recorded
      // again on the next step while the race counts as started.
      NextRow();
      return;
    case 6:
      break;
    case 7:
      // endKind lets the wipe start only once. CheckRaceOver sets it too when it has started the
      // wipe itself.
      if (racePhases.endKind == 0) {
        // The sound stays up when a replay is to follow.
        if (racePhases.replayAfterRace == 0) FadeAudioLevel(0.0f, 0.2f);
        StartWipe(0.0f, 0.2f);
        racePhases.endKind = 1;
      }
      return;
    default:
      return;
  }
  // A pause holds the timers of the phases that reach this point.
  if (race.pauseWord != 0) return;
  racePhases.phaseTime -= race.stepTime;
  if (racePhases.phaseTime < 0.0f) NextRow();
}

// Returns 1 when the human players' drivers have all finished, or when a lone arcade player has
// run out of time. Recordings of finished players are closed on the way. Demonstration and season
// winner runs that reach their time limit start the closing wipe here and return 0 on that step.
int CheckRaceOver() {
  bool wipeStarted = false;
  float limit = 0.0f;
  if (race.gameMode == kModeDemo) limit = racePhases.closingRun != 0 ? kClosingRunSeconds : kDemoSeconds;
  if (race.gameMode == kModeSeasonWinner) limit = kSeasonWinnerSeconds;
  // While the wipe is closing the test fails, so later steps do not start it over.
  if (limit > 0.0f && vehicles[0].totalTime > limit && !IsWipeClosing()) {
    StartWipe(0.0f, 0.2f);
    racePhases.endKind = 1;
    racePhases.replayMode = 0;
    racePhases.replayAfterRace = 0;
    wipeStarted = true;
  }
  // With no players the loop below would not run, and an empty race must not count as finished.
  bool allFinished = PlayersWithDrivers() > 0;
  for (int p = 0; p < PlayersWithDrivers(); ++p) {
    if ((drivers[p].flags & kDriverFinished) == 0) {
      allFinished = false;
      continue;
    }
    if (race.gameMode == kModeTimeAttack) TimeAttackFinish(p);
    if (TimedMode() && vehicles[p].pad != nullptr) {
      // Lowering each limit to the index reached leaves no room for further input.
      vehicles[p].pad->recLimit[0] = vehicles[p].pad->recIndex[0];
      vehicles[p].pad->recLimit[1] = vehicles[p].pad->recIndex[1];
    }
  }
  if (allFinished && !wipeStarted) return 1;
  if (race.gameMode == kModeArcade && race.humanPlayers == 1 && vehicles[0].timeLeft == 0.0f) {
    // A race lost on time gets no replay, so phase 7 fades the sound too.
    racePhases.replayAfterRace = 0;
    for (int i = 0; i < 2; ++i) {
      vehicles[i].message = kTimeUp;
      vehicles[i].messageTime = 2.0f;
    }
    return 1;
  }
  return 0;
}

}  // namespace brackwind

namespace brackwind {

LapRecordState lapRecords;
float trackTimeTable[kTimeTableFloats];

namespace {

constexpr int kBestLap = 266;
constexpr int kNewLapRecord = 265;
constexpr int kFinalLap = 267;
constexpr int kLapNumber = 268;
// OnNewGate adds a place of 0 to 19, so the texts 269 to 288 belong to the places and 289 is the
// next free one.
constexpr int kFirstPlace = 269;
constexpr int kNewCourseRecord = 289;
constexpr int kCheckPoint = 290;
constexpr int kBehindSuffix = 292;
constexpr int kLapTimeSlots = 12;

bool IsHumanDriver(const Driver* d) { return d->vehicle != nullptr && d->vehicle->vehicleIndex < race.humanPlayers; }

// A row has seven floats: slots 0 to 5 for gate bonuses and slot 6 for the starting time. Three
// weather rows make the 21 floats of a class. Class 1, weather class 2 and slot 6 give 22 + 21 +
// 14 + 6 = 63. Classes outside 0..2 are clamped.
int TableIndex(int timeClass, int slot) {
  const int d = timeClass < 0 ? 0 : (timeClass > 2 ? 2 : timeClass);
  return 22 + 21 * d + 7 * WeatherClass() + slot;
}

int DriverSlot(const Driver* d) {
  const auto i = static_cast<int>(d - drivers);
  return i >= 0 && i < kMaxDrivers ? i : 0;
}

// Null for a track number outside the table, which callers have to test.
float* PlayerBest(std::array<float, 16>& table) {
  const int t = race.trackNumber;
  return t >= 0 && t < 16 ? &table[static_cast<std::size_t>(t)] : nullptr;
}

// Best lap and records of a completed lap; returns the sub-message.
const char* CompleteLap(Driver* d, Vehicle* v, float x, bool firstLap) {
  const char* sub = nullptr;
  float& best = lapRecords.bestLap[DriverSlot(d)];
  // A best of 0 means that no lap has been timed yet.
  if (best == 0.0f || x < best) {
    best = x;
    if (IsHumanDriver(d)) {
      // IsHumanDriver has made sure the driver has a vehicle. lapsDone is not yet raised here, so
      // the first lap is number 0.
      lapRecords.bestLapNumber[v->vehicleIndex] = d->lapsDone;
      float* record = PlayerBest(playerSetups[0].bestLap);
      // A record of 0 is unset and gets replaced below; an equal time leaves the old record
      // standing. The first lap is bound to be the driver's best so far, so it gets no best-lap
      // message.
      if (record != nullptr && *record != 0.0f && *record <= x) {
        if (!firstLap) sub = GetRaceString(kBestLap);
      } else if (record != nullptr) {
        *record = x;
        sub = GetRaceString(kNewLapRecord);
      }
    }
  }
  // Laps past the twelfth are raced but their times are not stored.
  if (v != nullptr && d->lapsDone >= 0 && d->lapsDone < kLapTimeSlots) {
    vehicleLapTimes[v->vehicleIndex][d->lapsDone] = x;
  }
  return sub;
}

// Takes one lap off all the counters together, so that they still agree. With 5 gates, 5
// checkpoints and 1 lap done go back to 0 and 0, and the distance shrinks by one lap length.
void TakeBackLap(Driver* d) {
  const auto gates = static_cast<std::int32_t>(trackHeader.checkpointCount);
  d->lapsDone -= 1;
  d->lap -= 1;
  d->checkpointsDone -= gates;
  d->checkpoint -= gates;
  d->distance -= TrackLapLength();
}

// The lap text comes from the game text in the chosen language: it is not
// used as a format, only its first "%d" is replaced by the number (a
// missing text gives an empty message).
void FormatLapNumber(char* out, std::size_t size, const char* text, int number) {
  const std::string_view t = text != nullptr ? text : "";
  const std::size_t at = t.find("%d");
  if (at == std::string_view::npos) {
    std::snprintf(out, size, "%.*s", static_cast<int>(t.size()), t.data());
  } else {
    // The + 2 steps over the "%d" itself: with "LAP %d" and number 2, at is 4 and the result is
    // "LAP 2".
    std::snprintf(out, size, "%.*s%d%.*s", static_cast<int>(at), t.data(), number,
                  static_cast<int>(t.size() - at - 2), t.data() + at + 2);
  }
}

void ShowLapMessage(Vehicle* v, const char* sub, bool mayBeFinal) {
  if (v == nullptr) return;
  const int i = v->vehicleIndex;
  // lapsDone has already been raised, so lapsDone + 1 is the lap now starting: with 3 laps, 2 done
  // means the last one begins. Callers must run CopyToVehicle first, as the count is read from the
  // vehicle.
  if (mayBeFinal && v->lapsDone + 1 == race.lapCount) {
    v->message = GetRaceString(kFinalLap);
  } else {
    FormatLapNumber(lapRecords.text[i], sizeof lapRecords.text[i], GetRaceString(kLapNumber), v->lapsDone + 1);
    v->message = lapRecords.text[i];
  }
  v->messageTime = 1.0f;
  if (sub != nullptr) {
    v->message2 = sub;
    v->message2Time = 1.0f;
  }
}

// The driver's fields travel with its vehicle while it has one.
void CopyFromVehicle(Driver* d, const Vehicle& v) {
  d->checkpointsDone = v.checkpointsDone;
  d->checkpoint = v.checkpoint;
  d->lapsDone = v.lapsDone;
  d->lap = v.lap;
  d->lapTime = v.lapTime;
  d->distance = v.raceDistance;
}
void CopyToVehicle(const Driver* d, Vehicle& v) {
  v.checkpointsDone = d->checkpointsDone;
  v.checkpoint = d->checkpoint;
  v.lapsDone = d->lapsDone;
  v.lap = d->lap;
  v.lapTime = d->lapTime;
  v.raceDistance = d->distance;
}

}  // namespace

int WeatherClass() {
  if (race.weather == 2) return 1;
  if (race.weather == 3) return 2;
  return 0;
}

void FillTrackTimeTable(int track) {
  // The zeros matter: StartingTime takes 0 as "no entry" and asks TrackTimeAllowance instead.
  std::fill(std::begin(trackTimeTable), std::end(trackTimeTable), 0.0f);
  for (int d = 0; d < 3; ++d) {
    for (int w = 0; w < 3; ++w) trackTimeTable[22 + 21 * d + 7 * w + 6] = TrackTimeAllowanceRow(track, d, w);
  }
}

float StartingTime(int timeClass) {
  const float t = trackTimeTable[TableIndex(timeClass, 6)];
  return t != 0.0f ? t : TrackTimeAllowance(race.trackNumber, timeClass, race.weather);
}

float GateBonus(int timeClass, int gate) {
  // Slot 6 of the row is the starting time, so gate 6 must not reach the table.
  if (gate < 0 || gate > 5) return 0.0f;
  return trackTimeTable[TableIndex(timeClass, gate)];
}

// Tests whether the driver's last move crossed a checkpoint line. checkpoint rises and falls with
// the direction of travel, while checkpointsDone keeps the furthest gate reached, so a gate is new
// only when the first passes the second.
void UpdateGates(Driver* d) {
  const auto gates = static_cast<std::int32_t>(trackHeader.checkpointCount);
  // Also keeps Mod below from dividing by zero.
  if (gates <= 0 || gates > kMaxCheckpointLines) return;
  Vehicle* v = d->vehicle;
  if (v != nullptr) {
    std::memcpy(d->position, VehiclePosition(*v), sizeof d->position);
    std::memcpy(d->previousPosition, v->previousPosition, sizeof d->previousPosition);
    CopyFromVehicle(d, *v);
  }
  // The % operator keeps the sign in C++, so -1 with 5 gates would stay -1; the added gates turn
  // it into 4.
  const auto Mod = [gates](std::int32_t n) { return ((n % gates) + gates) % gates; };
  const std::int32_t g = Mod(d->checkpoint);
  const std::int32_t next = Mod(g + 1);
  const double scaled = static_cast<double>(d->lapTime) * 100.0;
  // Lap times are cut to whole hundredths, 61.239 to 61.23. The range test is needed because
  // converting a double that does not fit an int is undefined.
  const int t = scaled > -2147483648.0 && scaled < 2147483647.0 ? static_cast<int>(scaled) : 0;
  const float x = static_cast<float>(t) / 100.0f;
  const CheckpointLine& back = trackHeader.checkpoints[g];
  const CheckpointLine& ahead = trackHeader.checkpoints[next];
  // Crossing the line of the gate last passed means going backwards, and over gate 0 that costs a
  // lap.
  if (Intersect2D(back.second, back.first, d->previousPosition, d->position) != 0) {
    if (g == 0) d->lap -= 1;
    // Gives back a lap to a driver who has reversed all the way round, so the counters sink no
    // further. With 5 gates, checkpointsDone 0 and checkpoint -5, g is 0: lap loses one and
    // regains it, and checkpoint goes to 0 and then to -1.
    if (g == Mod(d->checkpointsDone) && d->checkpoint < 0) {
      d->lap += 1;
      d->checkpoint += gates;
      d->distance += TrackLapLength();
    }
    d->checkpoint -= 1;
  } else if (Intersect2D(ahead.second, ahead.first, d->previousPosition, d->position) != 0) {
    d->checkpoint += 1;
    if (d->checkpoint > d->checkpointsDone) {
      OnNewGate(d, v, next, x);
    } else {
      OnGateAgain(d, v, next, x);
    }
  }
  if (v != nullptr) CopyToVehicle(d, *v);
}

// Handles a gate reached for the first time. Gate 0 closes a lap, and the last lap finishes the
// driver; in the timed modes a human who has not just finished goes on to the checkpoint bonus.
void OnNewGate(Driver* d, Vehicle* v, int gate, float x) {
  d->checkpointsDone = d->checkpoint;
  if (gate == 0 && d->lapsDone < race.lapCount) {
    const bool firstLap = d->lapsDone == 0;
    const char* sub = CompleteLap(d, v, x, firstLap);
    d->lapsDone += 1;
    d->lap = d->lapsDone;
    // Subtracting instead of zeroing carries the cut-off fraction into the next lap: 61.239 -
    // 61.23 leaves 0.009.
    d->lapTime -= x;
    // Practice takes the lap back at once, so the next one is again the first and the run does not
    // reach lapCount.
    if (race.gameMode == kModePractice && firstLap) {
      TakeBackLap(d);
    } else if (v != nullptr) {
      CopyToVehicle(d, *v);
      ShowLapMessage(v, sub, true);
    }
    if (d->lapsDone == race.lapCount) {
      d->flags |= kDriverFinished;
      // The race order leaves finishers where they finished, so a driver
      // racing along the path takes its place too, or two drivers would
      // share a place.
      d->racePosition = racePhases.finishers;
      if (v != nullptr) {
        const int i = v->vehicleIndex;
        // The fraction past the timed lap comes off the total as well.
        v->totalTime -= d->lapTime;
        d->lapTime = 0.0f;
        lapRecords.finishOpacity[i] = 0.9f;
        v->raceOrder = racePhases.finishers;
        const int place = racePhases.finishers < 20 ? racePhases.finishers : 19;
        v->message = race.gameMode == kModeAllDriven ? "" : GetRaceString(kFirstPlace + place);
        v->messageTime = 5.0f;
        if (IsHumanDriver(d) && race.lapCount == 3) {
          float* record = PlayerBest(playerSetups[0].bestRace);
          if (record != nullptr && (*record == 0.0f || *record > v->totalTime)) {
            *record = v->totalTime;
            v->message2 = GetRaceString(kNewCourseRecord);
            v->message2Time = 3.5f;
            v->messageTime = 1.5f;
          }
        }
      }
      // Raised only after it has served as the place, so the first finisher gets 0, the value
      // TimeAttackFinish takes as a win.
      racePhases.finishers += 1;
      return;
    }
  }
  if (TimedMode() && IsHumanDriver(d)) ArcadeCheckpoint(d, gate, x);
}

// Handles a gate passed before, which happens after reversing. Gate 0 gives back the lap lost by
// crossing it backwards, and a new lap is completed only when lap then exceeds lapsDone.
void OnGateAgain(Driver* d, Vehicle* v, int gate, float x) {
  if (gate != 0) return;
  d->lap += 1;
  if (d->lap > d->lapsDone) {
    const char* sub = CompleteLap(d, v, x, d->lapsDone == 0);
    d->lapsDone = d->lap;
    d->lapTime -= x;
    if (race.gameMode == kModePractice && d->lapsDone == 1) {
      TakeBackLap(d);
    } else if (v != nullptr) {
      CopyToVehicle(d, *v);
      // A lap closed by crossing the line again always shows its number.
      ShowLapMessage(v, sub, false);
    }
  }
}

// Adds the gate's bonus to the clock of each human player with a driver, whichever of them reached
// the gate, and composes their messages.
void ArcadeCheckpoint(Driver* d, int gate, float) {
  if (racePhases.replayMode == 0 && racePhaseHooks.checkpointBeep != nullptr) racePhaseHooks.checkpointBeep();
  float a = 0.0f;
  if (race.gameMode == kModeArcade) {
    a = vehicles[0].raceDistance - vehicles[1].raceDistance;
  } else {
    int lead = -1;
    // Finds the best placed vehicle other than vehicle 0, to measure the distance against it.
    for (int i = 1; i < race.vehicleCount && i < kMaxVehicles; ++i) {
      if (lead < 0 || vehicles[i].raceOrder < vehicles[lead].raceOrder) lead = i;
    }
    if (lead > 0) a = vehicles[0].raceDistance - vehicles[lead].raceDistance;
  }
  const float speed = d->vehicle != nullptr ? d->vehicle->speedMph * 0.44642857f : 0.0f;
  // Time needed to cover the distance at the driver's speed. The floor of 25 keeps a crawling car
  // from showing a huge gap: a distance of 100 at speed 10 gives 4. A standing car gets 1000.
  const float gap = speed == 0.0f ? 1000.0f : std::fabs(a) / std::max(speed, 25.0f);
  const float bonus = GateBonus(vehicles[0].chassis.carClass, gate);
  for (int p = 0; p < PlayersWithDrivers(); ++p) {
    Vehicle& v = vehicles[p];
    const int i = v.vehicleIndex;
    // Compares pointers, not texts: the message still shows the lap text in the buffer that is
    // about to be overwritten with the time. The text moves to subText first, so both can be
    // shown.
    if (v.message == lapRecords.text[i]) {
      std::memcpy(lapRecords.subText[i], lapRecords.text[i], sizeof lapRecords.text[i]);
      v.message = lapRecords.subText[i];
    } else {
      v.message = GetRaceString(kCheckPoint);
      v.messageTime = 0.4f;
    }
    v.timeLeft += bonus;
    char time[32];
    if (race.humanPlayers == 1) {
      TimeText(time, v.timeLeft);
      // The doubled percent sign leaves a plain "%ry" in the text, the same prefix as in kTimeUp.
      std::snprintf(lapRecords.text[i], sizeof lapRecords.text[i], "%%ry%s Left", time);
      v.message2 = lapRecords.text[i];
      v.message2Time = 0.9f;
    } else if (v.totalTime != 0.0f && race.vehicleCount > 1) {
      TimeText(time, gap);
      // The leader, with race order 0, sees the bare gap; the others get the suffix.
      const char* behind = v.raceOrder != 0 ? GetRaceString(kBehindSuffix) : nullptr;
      std::snprintf(lapRecords.text[i], sizeof lapRecords.text[i], "%%ry%s%s", time, behind != nullptr ? behind : "");
      v.message2 = lapRecords.text[i];
      v.message2Time = 0.9f;
    }
  }
  if (d->vehicle != nullptr) d->vehicle->checkpointsDone = d->checkpointsDone;
}

}  // namespace brackwind
