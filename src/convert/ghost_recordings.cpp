/*
 * Lists the matching recordings first, then takes them one at a time: bytes to JSON and back in
 * memory, JSON to disk, and the file back to bytes. Both comparisons have to match before the
 * original is removed. An error while stepping through the directory is thrown, whereas a failed
 * conversion comes back as a sentence.
 */
#include "convert/ghost_recordings.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/ghost_json.h"
#include "convert/import_files.h"
#include "sdl/file_system.h"
#include "sdl/text.h"

namespace brackwind {
namespace fs = std::filesystem;

std::optional<std::string> ConvertGhostRecordings(const fs::path& directory) {
  // Collected up front because the loop below adds and removes files in this same directory, and a
  // running iterator may or may not see such changes.
  std::vector<fs::path> recordings;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  // A directory that cannot be opened yields no recordings and so ends in success.
  if (!error) {
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) throw fs::filesystem_error("Cannot list the recordings", directory, error);
      const std::string name = LowerAscii(it->path().filename().string());
      if (name.size() >= 5 && name.starts_with("rally") && name.ends_with(".dat")) recordings.push_back(it->path());
    }
    if (error) throw fs::filesystem_error("Cannot list the recordings", directory, error);
  }
  for (const fs::path& recording : recordings) {
    const std::vector<uint8_t> bytes = LoadFileBytes(recording).value_or(std::vector<uint8_t>{});
    const auto document = GhostRecordToJson(bytes);
    const auto back = document ? GhostJsonToRecord(*document) : std::nullopt;
    if (!back || *back != bytes) return fmt::format("{} does not convert to JSON without loss.", recording.string());
    fs::path json = recording;
    json.replace_extension(".json");
    // A write that fails shows at once rather than as a read-back mismatch.
    if (!WriteFileChecked(json, WriteGhostFramesJson(*document))) {
      return fmt::format("{} cannot be written.", json.string());
    }
    const auto text = LoadFileBytes(json);
    const nlohmann::ordered_json parsed =
        text ? nlohmann::ordered_json::parse(text->begin(), text->end(), nullptr, false) : nlohmann::ordered_json();
    // Parsing with exceptions off turns broken text into a discarded value, which counts as a
    // mismatch.
    const auto reread = text && !parsed.is_discarded() ? GhostJsonToRecord(parsed) : std::nullopt;
    if (!reread || *reread != bytes) {
      return fmt::format("{} does not read back as {}.", json.string(), recording.string());
    }
    fs::remove(recording, error);
  }
  return std::nullopt;
}

}  // namespace brackwind
