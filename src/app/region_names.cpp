/*
 * Turns a region code into log text by exact match, so "USA" itself comes back in quotes.
 */
#include "app/region_names.h"

namespace brackwind {

std::string RegionDisplayName(std::string_view region) {
  if (region == "usa") return "USA";
  if (region == "eur") return "Europe";
  if (region == "jpn") return "Japan";
  if (region.empty()) return "none";
  return "\"" + std::string(region) + "\"";
}

}  // namespace brackwind
