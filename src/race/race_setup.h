#pragma once
// What the menus hand to a race and what they get back from it: the race
// set-up, the result of a finished race and the cars that the race scene
// loads. Plain records, so that the menus and the race session can both
// include them without depending on each other.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brackwind {

// What a race step ended with: the race goes on, or how it stopped. The
// menus choose their next screen by how a race stopped.
enum class RaceTickResult : std::int32_t {
  kGoesOn = 0,
  kFinished = 1,     // ran to its end; its result is collected
  kQuit = 2,         // quit before its end
  kSeasonEnded = 3,  // the season was ended from the race
  kDemo = 4,         // a demo race ended
};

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

}  // namespace brackwind
