#pragma once
// Texts of the results screens and the season overview.
#include <cstdint>
#include <string>

namespace brackwind {

// "1st", "2nd", "3rd", "4th" ... "20th" for places 0 to 19; places past
// either end give the nearest.
std::string PlaceName(int32_t place);
// Minutes, an apostrophe, two-digit seconds, a double quote and two-digit
// hundredths: 83.456 s is 1'23"45.
std::string FormatRaceTime(float seconds);

}  // namespace brackwind
