#pragma once
// The game's string library (a Windows module of string resources) turned
// into the English string table.
#include <filesystem>
#include <optional>
#include <string>

namespace brackwind {

// Reads the string resources of the copied library, merges them into
// destination/strings/en-us.json under their string-table keys, then
// removes the library. On failure the library stays.
std::optional<std::string> ConvertStringLibrary(const std::filesystem::path& library,
                                                const std::filesystem::path& destination);

}  // namespace brackwind
