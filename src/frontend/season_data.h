#pragma once
// One player's season: the in-memory form of the season note together with
// the player's car options. The menus hold one per player; only the first
// player's takes part in the championship.
#include <array>
#include <cstdint>

namespace brackwind {

inline constexpr int32_t kSeasonCount = 6;
inline constexpr int32_t kSeasonRaceSlots = 4;
// The points of a race's winner, the most a championship race gives.
inline constexpr int32_t kWinnerPoints = 9;
inline constexpr int32_t kMenuTrackCount = 15;

struct SeasonData {
  // Indices into the car select's four option lists.
  std::array<int32_t, 4> carOptions{0, 1, 2, 1};
  // How often every season was completed; odd runs the mirrored tracks.
  int32_t completionCount = 0;
  uint8_t season = 0;  // 0 .. 5
  uint8_t race = 0;    // the next race of the season, 0 .. 3
  std::array<uint16_t, kSeasonCount> points{};
  std::array<std::array<uint8_t, kSeasonRaceSlots>, kSeasonCount> places{};
  std::array<std::array<float, kSeasonRaceSlots>, kSeasonCount> times{};
  // Best lap and race times per menu track; 0 means none.
  std::array<float, kMenuTrackCount> lapRecords{};
  std::array<float, kMenuTrackCount> raceRecords{};
  // Bit i: entry i of the car list may be chosen in the championship
  // (bit 15 also allows the mirror finish).
  uint16_t carUnlockMask = 0x0102;
  uint16_t trackUnlockMask = 0x0004;    // bit t: menu track t
  uint16_t weatherUnlockMask = 0x0001;  // bit w: weather w
  int32_t controllerLayout = 0;         // 0 .. 4
};

}  // namespace brackwind
