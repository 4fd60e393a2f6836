#pragma once
// The program's INI documents: the settings file, the run's command-line
// overrides and the asset packs' small INI files. Sections and keys compare
// ASCII case-insensitively and keep the letter case of their first insertion;
// values are stored as given, when they can be saved and read back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

// Orders names byte by byte with A-Z folded to a-z (nothing else folded).
struct IniNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using IniSection = std::map<std::string, std::string, IniNameLess>;

struct GameConfig {
  std::map<std::string, IniSection, IniNameLess> sections;

  bool operator==(const GameConfig&) const = default;
};

// Settings files larger than this are not read.
inline constexpr uint64_t kIniSizeLimit = 16 * 1024 * 1024;

// Reads, parses and validates a document; a missing, oversized or malformed
// file gives an empty document. Never fails, logs nothing.
GameConfig LoadIni(const std::filesystem::path& path);

// The document of an INI text; any error gives an empty document.
GameConfig ParseIni(std::span<const uint8_t> bytes);
GameConfig ParseIni(std::string_view text);
// The same, but telling an error (nothing) apart from an empty document.
std::optional<GameConfig> TryParseIni(std::string_view text);

// The file's text: sections and keys in order, CR LF line ends.
std::string SerializeIni(const GameConfig& config);
// Writes the document durably; false when the write failed or the document
// holds text that would not read back as it is (possible only when it was
// filled past SetIniValue).
bool SaveIni(const GameConfig& config, const std::filesystem::path& path);

// Whether SetIniValue takes these: text that SaveIni writes and ParseIni
// reads back unchanged. Names and values are valid UTF-8 without control
// characters but TAB and CR, hold no line feed and no blanks at either end;
// a section name holds no "]"; a key is not empty, holds no "=" and does not
// begin with "[", "#" or ";".
bool IsStorableIniName(std::string_view section, std::string_view key);
bool IsStorableIniText(std::string_view text);

// Stores the value (replacing an equal key's); refuses, leaving the
// document unchanged, names and values that would not read back as they
// are, so that what is saved always loads.
bool SetIniValue(GameConfig& config, std::string_view section, std::string_view key, std::string_view value);
// Erases a key; its section stays, possibly empty. True when a key was removed.
bool RemoveIniValue(GameConfig& config, std::string_view section, std::string_view key);

std::optional<std::string> GetIniString(const GameConfig& config, std::string_view section, std::string_view key);
int32_t GetIniInt(const GameConfig& config, std::string_view section, std::string_view key, int32_t fallback);
// A choice 0 .. count-1, else the fallback.
int32_t GetIniIndex(const GameConfig& config, std::string_view section, std::string_view key, int32_t count,
                    int32_t fallback);
bool GetIniBool(const GameConfig& config, std::string_view section, std::string_view key, bool fallback);
float GetIniFloat(const GameConfig& config, std::string_view section, std::string_view key, float fallback);

// A whole text as a finite float in the classic locale, no white space.
std::optional<float> ParseIniFloat(std::string_view text);
// A whole text as a signed 32-bit integer: optional '-', digits only.
std::optional<int32_t> ParseIniInt(std::string_view text);

// The settings file as start-up loads it. A file that exists but cannot be
// read or parsed is moved aside (KeepFileAside: "<name>.bad", or
// "<name>.2.bad" and on when an older kept copy is there) before anything
// can overwrite it, with a warning that names both files.
struct LoadedSettings {
  GameConfig config;
  // The file existed but was unreadable or malformed.
  bool damaged = false;
  // Where the damaged file was kept, when it could be.
  std::optional<std::filesystem::path> keptAs;
  // False when a damaged file could not be kept: saving the settings then
  // would destroy the only copy, so the caller must not save them this run.
  bool mayOverwrite = true;
  // The lines (numbered from 1) of a damaged file that could not be read;
  // every other line's setting is in `config`. Empty when the whole file
  // was read, or none of it.
  std::vector<size_t> unreadLines;
};
LoadedSettings LoadSettingsFile(const std::filesystem::path& path);
// Line numbers in words: "3", "3 and 7", "3, 5 and 7".
std::string UnreadLinesText(const std::vector<size_t>& lines);

}  // namespace brackwind
