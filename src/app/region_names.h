#pragma once
// The names under which the log shows cartridge regions.
#include <string>
#include <string_view>

namespace brackwind {

// "USA", "Europe", "Japan" for "usa", "eur", "jpn"; "none" for an empty
// region (no cartridge imported); any other text as it is, in quotes.
std::string RegionDisplayName(std::string_view region);

}  // namespace brackwind
