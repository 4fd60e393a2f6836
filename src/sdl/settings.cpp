#include "sdl/settings.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cmath>
#include <locale>
#include <sstream>
#include <system_error>
#include <vector>

#include "sdl/durable_file.h"
#include "sdl/settings_keys.h"
#include "sdl/text.h"

namespace brackwind {

namespace {

namespace fs = std::filesystem;

// Strict UTF-8 text with no control characters but TAB, LF and CR.
bool IsValidIniText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') {
        return false;
      }
      ++i;
      continue;
    }
    size_t continuation;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (size - i - 1 < continuation) {
      return false;
    }
    for (size_t k = 1; k <= continuation; ++k) {
      const unsigned char next = p[i + k];
      if (next < 0x80 || next > 0xBF) {
        return false;
      }
      code = (code << 6) | (next & 0x3Fu);
    }
    if ((continuation == 2 && code < 0x800) || (continuation == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += continuation + 1;
  }
  return true;
}

const IniSection* FindSection(const GameConfig& config, std::string_view section) {
  const auto found = config.sections.find(section);
  return found == config.sections.end() ? nullptr : &found->second;
}

}  // namespace

bool IniNameLess::operator()(std::string_view a, std::string_view b) const {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) {
      return x < y;
    }
  }
  return a.size() < b.size();
}

std::optional<GameConfig> TryParseIni(std::string_view text) {
  if (!IsValidIniText(text)) {
    return std::nullopt;
  }
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  GameConfig config;
  std::string section;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      const std::string_view rest = TrimBlanks(line.substr(close + 1));
      if (!rest.empty() && rest.front() != ';' && rest.front() != '#') {
        return std::nullopt;
      }
      section = TrimBlanks(line.substr(1, close - 1));
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view key = TrimBlanks(line.substr(0, equals));
    if (key.empty()) {
      return std::nullopt;
    }
    SetIniValue(config, section, key, TrimBlanks(line.substr(equals + 1)));
  }
  return config;
}

GameConfig ParseIni(std::string_view text) { return TryParseIni(text).value_or(GameConfig{}); }

GameConfig ParseIni(std::span<const uint8_t> bytes) {
  return ParseIni(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

GameConfig LoadIni(const fs::path& path) {
  const auto bytes = ReadWholeFile(path, kIniSizeLimit);
  if (!bytes) {
    return {};
  }
  GameConfig config = ParseIni(*bytes);
  ValidateVideoSettings(config);
  return config;
}

std::string SerializeIni(const GameConfig& config) {
  std::string text;
  bool first = true;
  for (const auto& [name, keys] : config.sections) {
    if (!first) {
      text += "\r\n";
    }
    first = false;
    text.append("[").append(name).append("]\r\n");
    for (const auto& [key, value] : keys) {
      text.append(key).append("=").append(value).append("\r\n");
    }
  }
  return text;
}

bool SaveIni(const GameConfig& config, const fs::path& path) {
  // A document filled past SetIniValue could hold text that reads back as
  // something else, or as a damaged file that loses every setting: such a
  // document is not saved.
  const std::string text = SerializeIni(config);
  GameConfig withoutEmptySections = config;
  std::erase_if(withoutEmptySections.sections, [](const auto& section) { return section.second.empty(); });
  if (TryParseIni(text) != withoutEmptySections) {
    return false;
  }
  return WriteFileDurably(path, text);
}

bool IsStorableIniText(std::string_view text) {
  return IsValidIniText(text) && text.find('\n') == std::string_view::npos && TrimBlanks(text).size() == text.size();
}

bool IsStorableIniName(std::string_view section, std::string_view key) {
  return IsStorableIniText(section) && section.find(']') == std::string_view::npos && !key.empty() &&
         IsStorableIniText(key) && key.find('=') == std::string_view::npos && key.front() != '[' &&
         key.front() != '#' && key.front() != ';';
}

bool SetIniValue(GameConfig& config, std::string_view section, std::string_view key, std::string_view value) {
  if (!IsStorableIniName(section, key) || !IsStorableIniText(value)) {
    return false;
  }
  auto found = config.sections.find(section);
  if (found == config.sections.end()) {
    found = config.sections.emplace(std::string(section), IniSection{}).first;
  }
  IniSection& keys = found->second;
  if (const auto existing = keys.find(key); existing != keys.end()) {
    existing->second = value;
  } else {
    keys.emplace(std::string(key), std::string(value));
  }
  return true;
}

bool RemoveIniValue(GameConfig& config, std::string_view section, std::string_view key) {
  const auto found = config.sections.find(section);
  if (found == config.sections.end()) {
    return false;
  }
  const auto existing = found->second.find(key);
  if (existing == found->second.end()) {
    return false;
  }
  found->second.erase(existing);
  return true;
}

std::optional<std::string> GetIniString(const GameConfig& config, std::string_view section, std::string_view key) {
  const IniSection* keys = FindSection(config, section);
  if (keys == nullptr) {
    return std::nullopt;
  }
  const auto found = keys->find(key);
  if (found == keys->end()) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<int32_t> ParseIniInt(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // The magnitude may reach 2^31 only for a negative number.
  const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
  int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) {
      return std::nullopt;
    }
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t GetIniInt(const GameConfig& config, std::string_view section, std::string_view key, int32_t fallback) {
  const auto value = GetIniString(config, section, key);
  if (!value) {
    return fallback;
  }
  return ParseIniInt(*value).value_or(fallback);
}

int32_t GetIniIndex(const GameConfig& config, std::string_view section, std::string_view key, int32_t count,
                    int32_t fallback) {
  const int32_t value = GetIniInt(config, section, key, -1);
  return value < 0 || value >= count ? fallback : value;
}

bool GetIniBool(const GameConfig& config, std::string_view section, std::string_view key, bool fallback) {
  const auto value = GetIniString(config, section, key);
  if (!value) {
    return fallback;
  }
  const std::string lower = LowerAscii(*value);
  if (lower == "true" || lower == "yes" || lower == "on") {
    return true;
  }
  if (lower == "false" || lower == "no" || lower == "off") {
    return false;
  }
  return GetIniInt(config, section, key, fallback ? 1 : 0) != 0;
}

std::optional<float> ParseIniFloat(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  in >> std::noskipws;
  float value = 0.0f;
  in >> value;
  if (in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

float GetIniFloat(const GameConfig& config, std::string_view section, std::string_view key, float fallback) {
  const auto value = GetIniString(config, section, key);
  if (!value) {
    return fallback;
  }
  return ParseIniFloat(*value).value_or(fallback);
}

namespace {

// The settings of a file the whole-file parse refuses, line by line: every
// line that reads alone is kept, and the numbers of those that do not (a
// byte that is not UTF-8, a line that is no setting) are given. The keys
// under a section heading that cannot be read belong to no known section,
// and are not read either.
GameConfig SalvageIni(std::string_view text, std::vector<size_t>& unread) {
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  GameConfig config;
  std::string section;
  bool sectionLost = false;
  for (size_t number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view line = TrimBlanks(raw);
    const bool valid = IsValidIniText(raw);
    if (valid && (line.empty() || line.front() == '#' || line.front() == ';')) {
      continue;
    }
    if (!line.empty() && line.front() == '[') {
      const size_t close = line.find(']');
      const std::string_view rest = close == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(close + 1));
      sectionLost = !valid || close == std::string_view::npos || (!rest.empty() && rest.front() != ';' && rest.front() != '#');
      if (sectionLost) {
        unread.push_back(number);
      } else {
        section = TrimBlanks(line.substr(1, close - 1));
      }
      continue;
    }
    const size_t equals = line.find('=');
    if (!valid || sectionLost || equals == std::string_view::npos || TrimBlanks(line.substr(0, equals)).empty()) {
      unread.push_back(number);
      continue;
    }
    SetIniValue(config, section, TrimBlanks(line.substr(0, equals)), TrimBlanks(line.substr(equals + 1)));
  }
  return config;
}

}  // namespace

std::string UnreadLinesText(const std::vector<size_t>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
  }
  return text;
}

LoadedSettings LoadSettingsFile(const fs::path& path) {
  LoadedSettings result;
  std::error_code error;
  // Only an existing regular file can be lost by saving over it; a missing
  // file simply starts from the defaults.
  if (!fs::is_regular_file(path, error)) {
    return result;
  }
  const auto bytes = ReadWholeFile(path, kIniSizeLimit);
  if (bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto parsed = TryParseIni(text)) {
      result.config = std::move(*parsed);
      ValidateVideoSettings(result.config);
      return result;
    }
    // The settings are the player's: every line that can be read is kept.
    result.config = SalvageIni(text, result.unreadLines);
    ValidateVideoSettings(result.config);
  }
  result.damaged = true;
  std::optional<FileLock> lock = FileLock::Acquire(path);
  if (bytes && lock) {
    // The lines that were read are written back at once, the file as it was
    // kept beside it first while it stays under its name: at every instant
    // one file under the name holds every line that can be read, whatever
    // ends the run, and a later start never meets the bad line again.
    struct stat info {};
    const bool readOnly = ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    const std::optional<fs::path> kept = readOnly ? std::nullopt : KeepFileCopyAside(*lock);
    if (!kept) {
      // The file stays as it is, the only copy of its lines: no save may
      // replace it in this run.
      result.mayOverwrite = false;
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "The settings file %s cannot be read%s and %s; it is left as it is, and the settings will not be "
                  "saved in this run.",
                  path.string().c_str(),
                  result.unreadLines.empty() ? "" : (" at line " + UnreadLinesText(result.unreadLines)).c_str(),
                  readOnly ? "is read-only" : "cannot be kept aside");
      return result;
    }
    result.keptAs = kept;
    const std::string text = SerializeIni(result.config);
    const bool written = ReplaceFileDurably(*lock, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const int cause = errno;
    if (!result.unreadLines.empty()) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "%s cannot be read at line %s; the file as it was is kept as %s, and every other line is kept.",
                  path.string().c_str(), UnreadLinesText(result.unreadLines).c_str(), kept->string().c_str());
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "The settings file %s cannot be read; it was kept as %s and the settings start from their defaults.",
                  path.string().c_str(), kept->string().c_str());
    }
    if (!written) {
      // The file as it was stays under its name too, and the run's end
      // saves over it.
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The settings kept cannot be written to %s yet: %s.",
                  path.string().c_str(), std::error_code(cause, std::generic_category()).message().c_str());
    }
    return result;
  }
  // A file that cannot be read at all holds no line to keep: it is moved
  // aside, best times and all, before anything can replace it. Each damaged
  // file gets a name of its own, so an older kept copy is never replaced,
  // and a file moved aside is never met (and kept again) by a later start.
  std::optional<fs::path> kept;
  if (lock) {
    kept = KeepFileAside(*lock);
  }
  if (kept) {
    result.keptAs = kept;
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "The settings file %s cannot be read; it was kept as %s and the settings start from their defaults.",
                path.string().c_str(), kept->string().c_str());
  } else {
    result.mayOverwrite = false;
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "The settings file %s cannot be read and cannot be kept aside; the settings will not be saved in "
                "this run.",
                path.string().c_str());
  }
  return result;
}

}  // namespace brackwind
