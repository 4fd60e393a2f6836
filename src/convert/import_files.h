#pragma once
// Small helpers that the cartridge and disc converters share: checked
// writes, the manifest's asset list, the record search and
// byte-level conversions.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sdl/byte_order.h"

namespace brackwind {

// Creates or truncates the file and writes every byte; true only when the
// writes and the close all succeeded, so that a full disk never passes as a
// finished file.
bool WriteFileChecked(const std::filesystem::path& path, std::span<const uint8_t> bytes);
bool WriteFileChecked(const std::filesystem::path& path, std::string_view text);

// Replaces the file as a whole: the bytes go to a temporary file beside it,
// which is then renamed over it, so that a failed write never leaves a
// truncated file in place of the old one.
bool ReplaceFileChecked(const std::filesystem::path& path, std::string_view bytes);

// An ordered JSON document as a file: dumped with the given indentation,
// non-ASCII characters kept as UTF-8 (bytes that are no UTF-8 as U+FFFD), a
// final line feed. Nothing on success,
// otherwise "{path} cannot be written.".
std::optional<std::string> WriteJsonFile(const std::filesystem::path& path, const nlohmann::ordered_json& document,
                                         int indent);

// One parsed manifest line: OFFSET (hexadecimal), SIZE (decimal), KIND, NAME.
struct ManifestLine {
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string kind;
  std::string name;
};

// Parses "OFFSET SIZE KIND NAME" (anything after the fourth field is
// ignored); nothing when the line does not have that shape.
std::optional<ManifestLine> ParseManifestLine(std::string_view line);

// Calls `visit` with every line of the text (a final line without its line
// feed included) until it returns false.
template <typename Visit>
void ForEachManifestLine(std::string_view manifest, Visit&& visit) {
  while (!manifest.empty()) {
    const size_t end = manifest.find('\n');
    const std::string_view line = manifest.substr(0, end);
    if (!visit(line)) {
      return;
    }
    if (end == std::string_view::npos) {
      return;
    }
    manifest.remove_prefix(end + 1);
  }
}

// One asset of a manifest; `end` runs to the next asset, so it covers the
// padding after it (the last asset ends at its own end).
struct ManifestEntry {
  uint32_t offset = 0;
  uint32_t end = 0;
  std::string name;
  bool operator==(const ManifestEntry&) const = default;
};

// The non-padding lines that parse, in manifest order.
std::vector<ManifestEntry> ReadManifestEntries(std::string_view manifest);

// Offsets i (multiples of 4) of records of `recordLength` bytes whose words
// at i + patternOffset and i + patternOffset + 4 read big-endian as w0, w1.
// The caller guarantees patternOffset + 8 <= recordLength.
std::vector<size_t> FindBigEndianPattern(std::span<const uint8_t> bytes, uint32_t w0, uint32_t w1,
                                         size_t patternOffset, size_t recordLength);

// Widens a channel of `bits` bits (1 to 8) to 8 bits by repeating its bit
// pattern: 5 bits give v * 8 + v / 4, 4 bits v * 17, 1 bit 0 or 255.
int ExpandChannelTo8(int value, int bits);

}  // namespace brackwind
