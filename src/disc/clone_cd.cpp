/*
 * Builds the track list from a text descriptor and the size of the raw image beside it. The lines
 * are first gathered into a map from track number to its keys and values, and only then turned
 * into tracks, because where a track ends depends on the section of the next one. The map keeps
 * the sections in number order, whatever their order in the text.
 */
#include "disc/clone_cd.h"

#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "sdl/text.h"

namespace brackwind {
namespace {


// Skips blanks and one plus sign, then reads digits and ignores what follows, so " +12 x" gives
// 12. Text without a number, or a number too large for 64 bits, gives nothing.
std::optional<std::int64_t> LeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (ec != std::errc() || ptr == text.data() + i) return std::nullopt;
  return value;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::expected<DiscTrackList, std::string> ReadCloneCd(const std::filesystem::path& ccdPath) {
  std::ifstream in(ccdPath);
  if (!in) return std::unexpected(fmt::format("Cannot read CloneCD metadata {}.", NarrowPath(ccdPath)));

  std::filesystem::path imageName = ccdPath;
  imageName.replace_extension(".img");
  const std::filesystem::path image = FindCompanionFile(imageName);
  std::error_code ec;
  const std::uintmax_t imageSize = std::filesystem::file_size(image, ec);
  // The division into sectors further down relies on the image holding whole raw sectors.
  if (ec || imageSize % kRawSector != 0) return std::unexpected("Missing or truncated CloneCD image.");

  std::map<std::int64_t, std::map<std::string, std::int64_t>> sections;
  std::int64_t current = 0;
  std::string line;
  while (std::getline(in, line)) {
    // Lines ending in CR LF may keep their CR, depending on the platform.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Section names and keys are looked up in lower case below.
    line = LowerAscii(line);
    if (line.starts_with("[")) {
      // Zero means outside a track section, and keys found there are passed over.
      current = 0;
      if (line.size() > 6 && line.starts_with("[track ")) {
        const std::size_t close = line.find(']');
        if (close == std::string::npos) return std::unexpected("Invalid CloneCD track section.");
        // The seven characters of the prefix hold no bracket, so close is at least 7 and the
        // length cannot wrap. In "[track 12]" it is 9, which leaves two characters.
        const auto number = LeadingInteger(std::string_view(line).substr(7, close - 7));
        if (!number || *number < 1 || *number > 99) return std::unexpected("Invalid CloneCD track number.");
        current = *number;
        // Creates the entry even if no keys follow, so an empty section is refused below as
        // incomplete and not overlooked.
        sections[current];
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (current == 0 || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && IsSpace(key.back())) key.pop_back();
    const auto value = LeadingInteger(std::string_view(line).substr(equals + 1));
    if (!value) return std::unexpected("Invalid CloneCD track value.");
    // A key given twice keeps its last value.
    sections[current][key] = *value;
  }

  const auto total = static_cast<std::int64_t>(imageSize / kRawSector);
  DiscTrackList tracks;
  for (auto it = sections.begin(); it != sections.end(); ++it) {
    const auto& [number, keys] = *it;
    const auto mode = keys.find("mode");
    const auto start = keys.find("index 1");
    // The map runs in ascending order, so this demands tracks 1, 2, 3 without a gap.
    if (number != static_cast<std::int64_t>(tracks.size()) + 1 || mode == keys.end() || start == keys.end() ||
        start->second < 0 || (mode->second != 0 && mode->second != 1)) {
      return std::unexpected("Incomplete or unsupported CloneCD track metadata.");
    }
    // The last track runs to the end of the image. Others stop at the next track's index 0 if it
    // has one, else at its index 1: with index 0 at 10000 and index 1 at 10150, this track ends at
    // 10000 and the gap belongs to neither.
    std::int64_t end = total;
    if (const auto next = sections.find(number + 1); next != sections.end()) {
      const auto nextStart = next->second.find("index 1");
      const auto nextGap = next->second.find("index 0");
      if (nextStart == next->second.end() || nextStart->second < 0 ||
          (nextGap != next->second.end() && nextGap->second < 0)) {
        return std::unexpected("Invalid CloneCD track boundary.");
      }
      end = nextGap != next->second.end() ? nextGap->second : nextStart->second;
    }
    if (end <= start->second || end > total) return std::unexpected("CloneCD track extent exceeds its image.");
    DiscTrack track;
    track.number = static_cast<std::int32_t>(number);
    track.audio = mode->second == 0;
    track.sectorSize = kRawSector;
    track.path = image;
    track.firstSector = start->second;
    track.sectorCount = end - start->second;
    tracks.push_back(std::move(track));
  }
  if (tracks.empty() || tracks.front().audio) return std::unexpected("Missing CloneCD data track.");
  return tracks;
}

}  // namespace brackwind
