#pragma once
// The phases of a race: the start prompt, the countdown, the race itself,
// the result and the fade-out. The race step advances them once a step;
// the race is over for the phases once every player has finished, when a
// single arcade player runs out of time, or (through the wipe) when a
// demonstration run has lasted its time.
#include <cstdint>

namespace brackwind {

inline constexpr int kMaxDriversForLaps = 20;
inline constexpr int kMaxVehiclesForLaps = 16;

struct RacePhaseState {
  std::int32_t phaseRow = 0;
  std::int32_t racePhase = 0;
  float phaseTime = 0.0f;        // seconds left in the phase
  std::int32_t countdownStep = 0;  // 0..4
  std::int32_t startLights = 0;    // -1, 0 or 1; cleared every step
  std::int32_t startFlashOn = 0;   // cleared every step
  float startFlashLevel = 0.0f;    // cleared every step
  std::int32_t skipStartPrompt = 0;
  std::int32_t finishers = 0;
  std::int32_t endKind = 0;  // 1 once the fade-out has begun
  std::int32_t replayMode = 0;
  std::int32_t replayAfterRace = 0;
  std::int32_t closingRun = 0;  // the closing demonstration (a longer run)
};
extern RacePhaseState racePhases;

struct RacePhaseRow {
  std::int32_t phase;
  float seconds;
};
inline constexpr int kRacePhaseRows = 8;
extern const RacePhaseRow kRacePhaseTable[kRacePhaseRows];
// Seconds left in the countdown phase at which the four beeps sound.
extern const float kCountdownThresholds[4];

// What the phases call: the countdown and checkpoint beeps and the race
// result; any may be null.
struct RacePhaseHooks {
  void (*countdownBeep)(bool startBeep) = nullptr;
  void (*recordRaceResult)() = nullptr;
  void (*checkpointBeep)() = nullptr;
};
extern RacePhaseHooks racePhaseHooks;

// Back to the first row of the phase table (the countdown and lights too).
void ResetRacePhases();

// Per-vehicle values the lap rules keep beside the vehicle record: the best
// lap, the number of that lap, the opacity a finished car fades to and the
// two message text buffers.
struct LapRecordState {
  float bestLap[kMaxDriversForLaps] = {};
  std::int32_t bestLapNumber[kMaxVehiclesForLaps] = {};
  float finishOpacity[kMaxVehiclesForLaps] = {};
  char text[kMaxVehiclesForLaps][64] = {};
  char subText[kMaxVehiclesForLaps][64] = {};
};
extern LapRecordState lapRecords;

// The track's time table: for time class d and weather class w, seven
// floats at 22 + 21d + 7w: the bonus seconds of gates 0..5, then the
// starting time. All zero (no table): the starting time comes from the
// built-in allowance and gates give no bonus.
inline constexpr int kTimeTableFloats = 22 + 21 * 3;
extern float trackTimeTable[kTimeTableFloats];
// Fills the table of a track at race load: the starting times of every
// class and weather; the gate bonuses are 0 (no track has any).
void FillTrackTimeTable(int track);
// 1 rain, 2 snow, 0 every other weather.
int WeatherClass();
float StartingTime(int timeClass);
float GateBonus(int timeClass, int gate);

struct Driver;
struct Vehicle;
// Counts the gates and laps of a driver from the move it made this step.
void UpdateGates(Driver* driver);
void OnNewGate(Driver* driver, Vehicle* vehicle, int gate, float lapTime);
void OnGateAgain(Driver* driver, Vehicle* vehicle, int gate, float lapTime);
void ArcadeCheckpoint(Driver* driver, int gate, float lapTime);
void UpdateRacePhase();
// 1 when the race phase may leave the race itself.
int CheckRaceOver();

}  // namespace brackwind
