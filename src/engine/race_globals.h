#pragma once
// The race-wide values of the running race that the engine's routines read:
// the game mode, the track, the weather, the players, the pause and replay
// states and the step time. The race set-up of the session writes them
// before a race; the race step changes some of them while it runs.
#include <cstdint>

namespace brackwind {

// The game modes of a race.
enum RaceMode : std::int32_t {
  kModeSeason = 0,
  kModeArcade = 1,
  kModeTimeAttack = 2,
  kModePractice = 3,
  kModeDemo = 4,
  kModeSeasonWinner = 5,
  kModeAllDriven = 6,  // every driver owns a vehicle
};

inline constexpr int kMaxVehicles = 16;
inline constexpr float kPhysicsStep = 0.033333335f;

struct RaceGlobals {
  std::int32_t gameMode = kModeSeason;
  std::int32_t trackNumber = 0;  // the race's track (12 in the season-winner mode)
  std::int32_t weather = 0;      // 0 sunny, 1 fog, 2 rain, 3 snow, 4 night
  std::int32_t lapCount = 3;
  std::int32_t humanPlayers = 1;  // 1 or 2
  std::int32_t vehicleCount = 0;  // vehicles taking part
  std::int32_t driverCount = 0;
  std::int32_t pauseWord = 0;     // non-zero while paused
  std::int32_t replayState = 0;   // 0 live; 2 a paused replay
  std::int32_t dataLoaded = 0;    // the race's track and cars are loaded
  std::int32_t startState = 0;    // the start sequence's state
  std::int32_t skidMarks = 1;     // the skid-marks option
  std::int32_t trackMirrored = 0;
  std::int32_t raceOrderCounter = 0;
  // The weather words: the first picks a drawing variant directly, the
  // second or fourth on means fog.
  std::int32_t weatherWords[4] = {0, 0, 0, 0};
  float stepTime = kPhysicsStep;      // the step's length in seconds
  std::int32_t stepMilliseconds = 33;
  std::int32_t effectsLevel = 9;  // sound-effect and music levels, 0..9
  std::int32_t musicLevel = 9;
  // Raised by the race-start display during a step (the step clears it at
  // its start); the landing sound keeps quiet meanwhile.
  std::int32_t raceStartDisplay = 0;
  // Raised by the start sequence during a step (cleared at its start): the
  // start-lights object is animated this step; -1 holds it on its pose.
  std::int32_t weatherObjectRequest = 0;
  // The attract demo's outro: 2 while it runs, and the demo's timers count.
  std::int32_t demoOutroState = 0;
};
extern RaceGlobals race;

// Process-wide values that the audio reads: the engine's audio fade level
// times 255 (0 silences the music voices; the menu scene writes it too),
// and the music switch, 2 while music is on and 0 when off (set once a pass
// from the settings). The current track is race.trackNumber.
extern std::uint8_t audioFadeLevel;
extern std::int32_t musicSwitch;

// The human players of the race, 0..2.
inline int PlayersInRace() { return race.humanPlayers < 0 ? 0 : (race.humanPlayers > 2 ? 2 : race.humanPlayers); }

// Weather row of the grip tables: the weather number minus one for fog,
// rain and snow, else 0.
inline int WeatherRow() { return race.weather >= 1 && race.weather <= 3 ? race.weather - 1 : 0; }

}  // namespace brackwind
