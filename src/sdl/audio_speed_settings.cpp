/*
 * Turns stored settings into a volume level and a speed unit, falling back on the sound source,
 * the region or the country.
 */
#include "sdl/audio_speed_settings.h"

#include <algorithm>
#include <array>

namespace brackwind {

int32_t ReadSfxVolume(const GameConfig& settings, bool cartridgeSounds) {
  // 11 is the number of levels, 0 to 10.
  return GetIniIndex(settings, "Game", "SfxVolume", 11, cartridgeSounds ? 10 : 4);
}

bool ReadSpeedUnits(const GameConfig& settings, std::string_view region, std::string_view country) {
  if (const auto units = GetIniString(settings, "Game", "Units")) {
    // Only these exact spellings decide; "MPH" falls through to the region.
    if (*units == "mph") return true;
    if (*units == "kph") return false;
  }
  if (region == "usa") return true;
  if (region == "eur" || region == "jpn") return false;
  if (country.empty()) return true;
  static constexpr std::array<std::string_view, 29> kMileCountries = {
      "AG", "AI", "AS", "BS", "BZ", "DM", "FK", "FM", "GB", "GD", "GG", "GU", "IM", "IO", "JE",
      "KN", "KY", "LC", "MH", "MP", "MS", "PR", "PW", "SH", "TC", "US", "VC", "VG", "VI"};
  // The comparison is case-sensitive, so "gb" would give kilometres.
  return std::find(kMileCountries.begin(), kMileCountries.end(), country) != kMileCountries.end();
}

}  // namespace brackwind
