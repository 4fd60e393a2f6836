#pragma once
// The cartridge's messages as string tables: each text's lines are read from
// the image at per-release addresses, decoded from the cartridge's ASCII and
// Japanese glyph codes into UTF-8, and merged into strings/<language>.json.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "convert/cartridge_tables.h"

namespace brackwind {

// Eleven texts of our own, about the save folder that stands where the
// cartridge game had its Controller Pak.
extern const std::array<std::pair<std::string_view, std::string_view>, 12> SaveFolderTexts;

// One line of cartridge text (without its NUL) as UTF-8, or nothing when it
// is not text. "%j" and "%e" switch to Japanese and back to ASCII.
std::optional<std::string> DecodeCartridgeText(std::span<const uint8_t> line);

// The address the asia release reads for an address of the usa list.
uint32_t AsiaTextAddress(uint32_t usaAddress);

// A key that both the disc's string library and the cartridges supply.
bool IsSharedTextKey(std::string_view key);

// Merges the table into the string-table file: keys already there keep
// their places, new keys are appended; a shared key that already has another
// text refuses the whole table. The file is replaced as a whole, so a
// failure leaves the old one as it was.
std::optional<std::string> CompareReleaseTexts(const std::filesystem::path& path, const nlohmann::ordered_json& table);

// Writes the release's texts into destination/strings/<language>.json, and
// for eur and jpn fills the gaps of en-us.json with them.
std::optional<std::string> ConvertCartridgeStrings(std::span<const uint8_t> image, const RomReleaseInfo& release,
                                                   const std::filesystem::path& destination);

}  // namespace brackwind
