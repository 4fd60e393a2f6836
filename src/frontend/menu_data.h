#pragma once
// The track, car and season data of the menus, read from the converted menu
// table data/menus.json: the track menu's rows with their models, which
// tracks exist, the weather names, the car list and the seasons; then the
// tracks and cars that only the PC game has. Everything that later indexes
// an array with a value of the table is checked here, once, when the menus
// are built.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sdl/pack_file.h"

namespace brackwind {

// The file or folder a pack's table names under `key` of `entry`, as the
// table gives it. A name that is absolute or climbs out with ".." (or holds
// "." steps) throws, naming `what` and the name: every file a table names
// lies inside the pack the door checked, never elsewhere on the disk.
std::string TablePathAt(const nlohmann::json& entry, const char* key, const std::string& what);

class MenuContext;
class SceneRenderer;

// The car select draws a car's acceleration and top speed as bars that
// these fill. A figure past its scale fills past the bar's box, as the
// cartridge's own figures may; the menu table refuses only a figure that no
// bar shows: below 0, or filling past the menu's right edge.
inline constexpr float kAccelerationScale = 500.0f;
inline constexpr float kMaxSpeedScale = 10.0f;
// The bars: 80 units wide (the fill starts 3 in), the right-most at x 250 of
// the 640-unit menu.
inline constexpr int32_t kStatBarWidth = 80;
inline constexpr int32_t kStatBarRightmostX = 250;
inline constexpr int32_t kMenuWidth = 640;

// Whether a bar shows `figure` of `scale` as the car select draws it: a
// number a float holds, not below 0, whose fill ends within the menu.
bool StatBarShows(double figure, float scale);

struct MenuCar {
  std::string name;
  std::string directory;  // relative to the menu asset directory, or absolute for a borrowed model
  std::filesystem::path modelPath;
  // The car's folder and model as the read path reads them.
  PackEntry folder;
  PackEntry model;
  int32_t carNumber = 0;  // 0 .. 15
  bool exists = false;
  int32_t driveType = 0;
  int32_t engineLayout = 0;
  float acceleration = 0.0f;  // of kAccelerationScale, as StatBarShows takes
  float maxSpeed = 0.0f;      // of kMaxSpeedScale, likewise
  int32_t gearCount = 0;
  float shadowLength = 0.0f;
  float shadowHalfWidth = 0.0f;
  bool championshipCar = false;  // may be chosen in the championship
};

struct SeasonRace {
  int32_t track = 0;    // menu track row
  int32_t weather = 0;  // weather row
};

struct SeasonDef {
  std::string name;
  std::string subtitle;
  int32_t raceCount = 0;  // 1 .. 4
  int32_t pointsNeeded = 0;
  uint32_t unlocks = 0;  // car-list entries that passing the season unlocks (low 16 bits)
  std::array<int32_t, 2> cars{};  // car numbers of players 1 and 2
  std::array<SeasonRace, 4> races{};
};

// The sixteen car ids in car-number order, and the PC game's model codes in
// the same order.
inline constexpr std::array<std::string_view, 16> kCarIds = {
    "type-ce", "type-es", "type-ns",    "type-rs", "type-sp",    "type-ps", "type-m3", "type-ip",
    "type-ld", "helmet",  "milk-truck", "cupra",   "beach-ball", "type-pj", "type-tr", "type-mn"};
inline constexpr std::array<std::string_view, 16> kPcCarCodes = {"ce", "es", "ns", "rs", "sp", "ps", "m3", "ip",
                                                                 "ld", "hm", "mt", "cu", "bb", "pj", "tr", "mn"};

// An extra track row of the PC game: its menu name, file id, whether it is
// mirrored, the race engine's track and whether the main menu's unlock is
// needed.
struct ExtraTrack {
  std::string_view name;
  std::string_view id;
  bool mirrored;
  int32_t engineTrack;
  bool needsUnlock;
};
inline constexpr std::array<ExtraTrack, 5> kExtraTracks = {{
    {"Race Track", "race", false, 5, false},
    {"Mirror Race Track", "race", true, 11, false},
    {"Bonus Track", "bonus", false, 14, false},
    {"Mirror Bonus Track", "bonus", true, 13, false},
    {"Gamewin", "gamewin", false, 12, true},
}};

// One row of the table's "tracks": its model is a path relative to the
// menu asset directory.
struct MenuTableTrack {
  std::string name;
  uint32_t flags = 0;
  bool exists = false;
  std::string model;
};

// The table as read and checked, before any model is loaded.
struct MenuTable {
  int32_t numTracks = 0;
  std::vector<MenuTableTrack> tracks;
  std::vector<std::string> weathers;
  std::vector<MenuCar> cars;
  std::vector<SeasonDef> seasons;
};

// Reads the text of data/menus.json (car model paths are made under the
// menu asset directory, or its tree's "cars" in the PC game's pack) and
// checks every value that later indexes a list; the reason when the text is
// malformed or a value is out of range.
std::expected<MenuTable, std::string> ReadMenuTable(std::string_view text,
                                                   const std::filesystem::path& menuAssetDirectory, bool pcPack);

// Reads the table into the menus: 19 track rows, the weathers, the cars and
// the six seasons. False (having logged why) when the table is unreadable,
// incomplete or holds a value that would index past a list.
bool BuildTrackMenu(MenuContext& menus, SceneRenderer& renderer, const PackEntry& menuAssetDirectory,
                    bool pcPack);

// Adds the three PC-only cars (13, 14, 15) that the car list lacks, with a
// model borrowed from an imported Japanese cartridge when one has it.
void AddPcOnlyCars(MenuContext& menus, const std::filesystem::path& searchRoot,
                   std::span<const std::filesystem::path> dataRoots, std::string_view packName);

// A regular file at `path`, or at `path` with the extension ".glb".
bool ModelFileExists(const std::filesystem::path& path);
bool ModelFileExists(const PackEntry& entry);

// The filled length of a statistics bar `width` wide showing `fraction` of
// its scale (a car's acceleration or top speed from the menu table, which a
// pack may set to any number).
int32_t CarStatBarFill(int32_t width, float fraction);

}  // namespace brackwind
