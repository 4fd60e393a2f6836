#pragma once
// The running race the main loop holds: it turns a race set-up into the
// engine's start state, steps the engine once per 1/30 s, reports how the
// race ended and gathers the result that goes back to the menus. It owns no
// engine state, only its result, one ghost buffer and a few flags.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brackwind {

struct RacePlayerSetup {
  std::int32_t car = 0;
  std::int32_t steeringMode = 0;
  std::int32_t transmission = 0;
  std::int32_t tires = 0;
  std::int32_t suspension = 0;
  std::optional<std::filesystem::path> paintPath;
  std::array<std::uint8_t, 3> color{};
  bool hasColor = false;
  bool customPaint = false;
  std::int32_t camera = 0;  // 0..3
};

struct RaceSetup {
  std::int32_t mode = 0;
  std::int32_t playerCount = 1;
  std::int32_t track = 2;
  std::int32_t musicTrack = -1;
  std::int32_t weather = 0;
  std::int32_t laps = 3;
  std::array<RacePlayerSetup, 2> players{};
  std::int32_t seasonValue = 0;
  std::uint8_t season = 0;
  std::uint8_t seasonRace = 0;
  std::array<float, 15> bestLapTimes{};
  std::array<float, 15> bestRaceTimes{};
  bool waitForStart = false;
  bool autopilot = false;
  std::int32_t musicLevel = 9;
  std::int32_t effectsLevel = 9;
  bool speedInMph = true;
  std::array<std::uint8_t, 8> ghostSettings{};
  std::vector<std::uint8_t> consoleGhost;
  std::vector<std::uint8_t> ghostFrames;
  // Whether the first player has a gamepad (the input bindings' answer).
  bool firstPlayerHasGamepad = false;
};

struct RaceResultPlayer {
  std::int32_t lap = 0;
  std::int32_t position = 0;
  std::int32_t bestLapNumber = 0;
  float raceTime = 0.0f;
  float bestLapTime = 0.0f;
  std::array<float, 12> lapTimes{};
};

struct RaceResult {
  std::int32_t laps = 0;
  std::array<RaceResultPlayer, 2> players{};
  std::array<float, 15> bestLapTimes{};
  std::array<float, 15> bestRaceTimes{};
  std::vector<std::uint8_t> consoleGhost;
  std::vector<std::uint8_t> ghostFrames;
};

struct RaceCarEntry {
  std::int32_t car = 0;
  std::array<std::uint8_t, 3> color{};
  std::optional<std::filesystem::path> paintPath;
  bool customPaint = false;
};

// The end codes of a tick.
enum RaceTickCode : int {
  kRaceGoesOn = 0,
  kRaceFinished = 1,
  kRaceQuit = 2,
  kRaceSeasonEnded = 3,
  kRaceDemo = 4,
};

// A cartridge ghost is accepted when its length is even and 9..56924.
bool IsValidConsoleGhost(const std::vector<std::uint8_t>& ghost);

class RaceSession {
 public:
  RaceSession() = default;
  ~RaceSession();
  RaceSession(const RaceSession&) = delete;
  RaceSession& operator=(const RaceSession&) = delete;

  void Start(const RaceSetup& setup, const std::filesystem::path& musicDirectory, bool cdMusic);
  int Tick();
  const RaceResult& Result() const { return result; }
  void Abort();

  RaceResult result;
  std::vector<std::uint8_t> consoleGhost;
  std::array<std::int32_t, 2> cameras{-1, -1};
  bool musicOwned = false;
  bool waitForStart = false;
  bool autopilot = false;
  bool musicPending = false;
  std::int32_t lastEffectsLevel = 0;
  bool volumeAdjusted = false;

 private:
  void CollectResult();
  void StopMusicIfOwned();
};

std::vector<RaceCarEntry> CollectRaceCars();
int RaceTrackIndex();
std::uint64_t GetVolumeLevels();

}  // namespace brackwind
