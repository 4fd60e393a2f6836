// The sound-effect level and the speed unit read from the settings, with
// the region and the locale's country deciding when the settings do not.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sdl/audio_speed_settings.h"

namespace brackwind {
namespace {

// An empty optional leaves the key out of the config altogether, while an empty string is stored
// as a present but blank value. The tests need both cases.
GameConfig With(std::string_view key, std::optional<std::string_view> value) {
  GameConfig config;
  if (value) {
    EXPECT_TRUE(SetIniValue(config, "Game", key, *value));
  }
  return config;
}

// The columns are tried from left to right. "MPH" with region "eur" is not the exact word, so the
// region decides and the answer is false. "asia" decides nothing, so the country "VI" gives true.
// An empty country also gives true, but a lower-case "gb" does not count as "GB".
TEST(AudioSpeedSettingsTest, SpeedUnitsFromSettingsRegionThenCountry) {
  struct Row {
    std::optional<std::string_view> units;
    std::string_view region;
    std::string_view country;
    bool mph;
  };
  const Row rows[] = {
      {"mph", "eur", "DE", true},   {"kph", "usa", "US", false},  // the setting wins
      {"MPH", "eur", "", false},    {"miles", "jpn", "GB", false},  // exact words only, else the region
      {std::nullopt, "usa", "DE", true}, {std::nullopt, "eur", "US", false}, {std::nullopt, "jpn", "US", false},
      {std::nullopt, "", "DE", false},   {std::nullopt, "", "GB", true},     {std::nullopt, "", "", true},
      {std::nullopt, "", "gb", false},   {std::nullopt, "asia", "VI", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ReadSpeedUnits(With("Units", row.units), row.region, row.country), row.mph)
        << (row.units ? *row.units : "(unset)") << " " << row.region << " " << row.country;
  }
}

TEST(AudioSpeedSettingsTest, SfxVolumeTakesZeroToTenElseTheSoundSetsDefault) {
  EXPECT_EQ(ReadSfxVolume(With("SfxVolume", "0"), false), 0);
  EXPECT_EQ(ReadSfxVolume(With("SfxVolume", "10"), false), 10);
  EXPECT_EQ(ReadSfxVolume(With("SfxVolume", "7"), true), 7);
  // Each refused value must give the same default as a missing key: 10 when the second argument is
  // true, 4 when it is false.
  for (const std::string_view bad : {"11", "-1", "loud", ""}) {
    EXPECT_EQ(ReadSfxVolume(With("SfxVolume", bad), true), 10) << bad;
    EXPECT_EQ(ReadSfxVolume(With("SfxVolume", bad), false), 4) << bad;
  }
  EXPECT_EQ(ReadSfxVolume(GameConfig{}, true), 10);
  EXPECT_EQ(ReadSfxVolume(GameConfig{}, false), 4);
}

}  // namespace
}  // namespace brackwind
