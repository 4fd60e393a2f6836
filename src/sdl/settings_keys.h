#pragma once
// The vocabulary of the settings file: sections, the defaults that start-up
// fills in, the ranges checked on every load and the aspect-ratio grammar.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "sdl/settings.h"

namespace brackwind {

namespace ini {
inline constexpr std::string_view kVideo = "Video";
inline constexpr std::string_view kGame = "Game";
inline constexpr std::string_view kControls = "Controls";
inline constexpr std::string_view kPlayer1 = "Player1";
inline constexpr std::string_view kPlayer2 = "Player2";
inline constexpr std::string_view kRecords = "Records";
inline constexpr std::string_view kSetupWizard = "SetupWizard";
}  // namespace ini

struct SettingDefault {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

// The keys that start-up fills in when they are missing, in their order.
extern const std::array<SettingDefault, 40> kSettingDefaults;

// Stores every default whose key is missing; present keys stay as they are.
// Returns how many keys were added.
int ApplySettingDefaults(GameConfig& config);

// The per-action binding keys of [Controls], in their order.
extern const std::array<std::string_view, 33> kControlActionKeys;

// The [Records] key of a track's best lap or race time ("Track3Lap").
std::string RecordKey(int track, bool lap);

// Removes [Video] and [Game] values outside their accepted ranges (the
// readers then use their defaults). Called on every loaded document.
void ValidateVideoSettings(GameConfig& config);

// 0 for automatic ("auto" or empty), a positive width-to-height ratio ("16:9"
// or one number), or nothing for an unreadable text.
std::optional<float> ParseAspectRatio(std::string_view text);

}  // namespace brackwind
