#pragma once
// The race engine's configuration record: the four control sets that map
// the race controls to keys, wheel and joystick axes and buttons or the
// mouse, the active input device, a few switches and the volume levels. It
// is defaulted at program start and whenever the engine is prepared for
// races, and saved as an "RCfg" file. LoadByKind loads a season, a ghost or
// the legacy configuration file by a kind number.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace brackwind {

inline constexpr int kControlSlots = 28;
inline constexpr int kControlSets = 4;
inline constexpr std::size_t kConfigFileBytes = 2168;

// 28 slots of three control codes.
struct ControlSet {
  std::array<std::array<std::uint16_t, 3>, kControlSlots> slots{};
};

struct EngineConfig {
  std::array<ControlSet, kControlSets> controlSets{};  // keyboard, wheel, joystick, mouse
  std::int32_t inputDeviceType = 0;
  ControlSet* currentControlSet = nullptr;  // the set of inputDeviceType; not saved
  std::int32_t textureSwitch = 1;
  std::int32_t shadowSwitch = 1;
  std::int32_t forceFeedback = 1;
  std::array<std::uint8_t, 260> pathText{};
  std::array<std::uint8_t, 1024> extraBlock{};
  std::array<std::int32_t, 4> screen{};  // width, height, colour depth, one more word
  std::array<std::uint8_t, 16> item10{};
  std::int32_t effectsLevel = 9;  // 0..9
  std::int32_t musicLevel = 9;
  std::array<std::int32_t, 12> words{};
  std::array<std::uint8_t, 96> tailBytes{};  // the 32 and the 64 bytes
  std::int32_t skidMarks = 1;
};
extern EngineConfig engineConfig;

void SetDefaultConfig(EngineConfig& config);
// That set (0..3; any other number means 0) back to its default.
void ResetPlayerControls(EngineConfig& config, int set);
// Points currentControlSet at the set of inputDeviceType (0 when out of range).
void SelectControlSet(EngineConfig& config);

// The "RCfg" file's bytes, and the record from them (false, record
// unchanged, unless the magic, version 2 and the whole length are there).
std::vector<std::uint8_t> SerializeConfig(const EngineConfig& config);
bool ParseConfig(EngineConfig& config, std::span<const std::uint8_t> bytes);
// Writes the file (truncating); true only when the file opened and every
// block was written and the file closed cleanly. An empty path writes nothing
// and gives false.
bool SaveConfig(const EngineConfig& config, const std::filesystem::path& path);
// Reads the file; false (record unchanged) when it is missing or refused.
bool LoadConfig(EngineConfig& config, const std::filesystem::path& path);

// What the legacy configuration file gives.
struct LegacyConfigValues {
  std::array<std::int32_t, 2> unusedWords{};
  std::int32_t speedUnits = 0;                // the heads-up display's speed-units switch
  std::array<std::int32_t, 5> seasonWords{};  // words 62..66 of the selected season record
  std::array<std::uint8_t, 256> loadBuffer{};
  std::int32_t blocksRead = 0;  // 128-byte blocks the last load of kind 2 read
};
extern LegacyConfigValues legacyConfig;

// Where the legacy configuration file lives; empty (the default) means it
// is absent, as it is on this platform.
extern std::filesystem::path legacyConfigPath;
// The season loader (kinds 0 and 4): the season code's by default; set to
// null, those kinds load nothing and give the flag.
using SeasonLoader = bool (*)(int kind, bool flag);
extern SeasonLoader seasonLoader;

// Kinds 0 and 4 a season, 1 the runtime's ghost, 2 and 3 the legacy file
// (a missing file gives flag). Kinds above 4 load nothing and give false.
bool LoadByKind(int kind, bool flag);

}  // namespace brackwind
