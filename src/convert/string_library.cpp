/*
 * Turns the library's string resources into a JSON table and hands it to CompareReleaseTexts
 * together with the path of en-us.json. The library is deleted last, so a failure in any earlier
 * step leaves it in place.
 */
#include "convert/string_library.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/cartridge_texts.h"
#include "convert/import_files.h"
#include "convert/string_library_keys.h"
#include "render/pe_strings.h"
#include "sdl/file_system.h"

namespace brackwind {
namespace fs = std::filesystem;

std::optional<std::string> ConvertStringLibrary(const fs::path& library, const fs::path& destination) {
  const auto bytes = LoadFileBytes(library);
  if (!bytes) return fmt::format("{} cannot be read.", library.string());
  const StringIdMap strings = ReadPeStringTable(*bytes);
  if (strings.empty()) return fmt::format("Missing strings in {}.", library.string());
  nlohmann::ordered_json table = nlohmann::ordered_json::object();
  for (const auto& [id, text] : strings) {
    // Ids count from 1: id 1 takes key 0, and the highest id allowed equals the number of keys.
    // Rejecting 0 also keeps id - 1 inside the table.
    if (id == 0 || id > StringLibraryKeys.size()) {
      return fmt::format("{} has a string {} past the strings it is known to have.", library.string(), id);
    }
    table[std::string(StringLibraryKeys[id - 1])] = text;
  }
  if (auto failure = CompareReleaseTexts(destination / "strings" / "en-us.json", table)) return failure;
  std::error_code error;
  fs::remove(library, error);
  if (error) return fmt::format("Cannot remove converted string library {}: {}.", library.string(), error.message());
  return std::nullopt;
}

}  // namespace brackwind
