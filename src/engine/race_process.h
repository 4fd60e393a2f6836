#pragma once
// The race engine's state machine: exactly one process routine is current,
// and the host calls it once per 1/30 s step. During a race the current
// routine is ProcessRace, one complete simulation step in a fixed order; the
// race end makes one of the exit routines current, which the host
// recognises by identity.
//
// Variable tables copy lists of engine variables out to a buffer and back
// as one block: one freezes the random seed and the step clock across a
// pause, the other captures the state of a last lap.
#include <cstddef>
#include <cstdint>

namespace brackwind {

using ProcessFunction = void (*)();

void SetProcess(ProcessFunction routine);
bool IsProcess(ProcessFunction routine);
// Calls the current routine; nothing before one has been set.
void CallProcess();
void ProcessIdle();
void ProcessRace();
void ProcessRaceOver();
void ProcessRaceQuit();
void ProcessSeasonEnd();

// Engine-wide step records. The frame-rate read-out of the heads-up display
// takes the main loop's ring of frame durations (SetHudLoopSource), not the
// steps'.
struct RaceClock {
  std::uint32_t previousReading = 0;  // the millisecond clock at the last step
  std::int32_t stepCounter = -1;  // -1 asks for a reset
  std::int32_t raceTime = 0;      // milliseconds
};
extern RaceClock raceClock;

// The step clock: in fixed-step mode every step is exactly 1/30 s.
struct StepClock {
  double accumulated = 0.0;
  std::uint32_t lastRaw = 0;
  std::int32_t previousMilliseconds = 0;
  std::int32_t currentMilliseconds = 0;
};
extern StepClock stepClock;

// The millisecond clock the step reads (the race input's clock unless a
// host or a test sets its own).
using MillisecondSource = std::uint32_t (*)();
void SetMillisecondSource(MillisecondSource source);
std::uint32_t StepMilliseconds();

// What a race step reaches outside the engine: the session's shut-down
// that the exit routines run. The race's data is loaded by LoadRaceData
// unless a test counts the loads with a routine of its own.
struct RaceStepHooks {
  void (*loadRaceData)() = nullptr;
  void (*shutDownRaceSession)() = nullptr;
};
extern RaceStepHooks raceStepHooks;

struct VariableEntry {
  void* address;
  std::uint32_t size;
};
// Copies the variables of a table ended by a null address into the buffer,
// back to back; a table larger than the capacity is a fatal error.
void SaveVariableTable(const VariableEntry* table, void* buffer, std::size_t capacity);
void RestoreVariableTable(const VariableEntry* table, const void* buffer);
void SaveVariables();
void RestoreVariables();
inline constexpr std::size_t kLastLapBlockSize = 89992;
inline constexpr std::size_t kLastLapOffset = 28800;
void SaveLastLapState(std::uint8_t* block);
void RestoreLastLapState(const std::uint8_t* block);

void UpdateStepClock();
// Zeroes the per-step scratch words (the start display and the weather
// object's request) before the start sequence may raise them again.
void ClearStepBuffers();

// The demo's timers: counters that the attract demo's outro registers and
// that every demo step counts down while the outro runs (race.demoOutroState
// 2). The table ends at the first entry without a counter.
inline constexpr int kDemoTimers = 8;
struct DemoTimer {
  std::int32_t* counter = nullptr;
};
extern DemoTimer demoTimers[kDemoTimers + 1];
void TickDemoTimers();

}  // namespace brackwind
