/*
 * Builds one table of texts from the English file with the chosen language laid over it, and
 * serves lookups through a pointer kept in SDL's global properties. Load reads and publishes, the
 * free functions fetch the pointer and pass the key on, and the destructor withdraws it. The
 * property does not own the object: whoever holds the result of Load must keep it for as long as
 * its texts are wanted. Two helpers convert between UTF-8 and code points.
 */
#include "render/game_text.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <expected>
#include <vector>

#include <array>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "sdl/pack_file.h"
#include "sdl/refused_files.h"

namespace brackwind {

StringTable MergeStringTables(const StringTable& base, const StringTable& overlay) {
  StringTable merged = base;
  for (const auto& [key, text] : overlay) {
    merged.insert_or_assign(key, text);
  }
  return merged;
}

GameText::GameText(std::string language, StringTable table)
    : language_(std::move(language)), table_(std::move(table)) {}

GameText::~GameText() {
  SDL_PropertiesID globals = SDL_GetGlobalProperties();
  // A later Load may have published another object over this one; clearing without this test would
  // withdraw that newer one.
  if (SDL_GetPointerProperty(globals, kGameTextProperty, nullptr) == this) {
    SDL_ClearProperty(globals, kGameTextProperty);
  }
}

std::unique_ptr<GameText> GameText::Load(const PackEntry& packDirectory, std::string_view language) {
  // The language names a file of the pack's strings folder: a name with a
  // separator, a dot name or a NUL would reach another file, or none.
  if (language.empty() || language == "." || language == ".." ||
      language.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    const std::string shown(language.substr(0, language.find('\0')));
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The language \"%s\" is not a plain name; using %s strings.",
                shown.c_str(), std::string(kFallbackLanguage).c_str());
    // The name now equals the fallback, so no second table is looked for below.
    language = kFallbackLanguage;
  }
  const PackEntry directory = packDirectory / "strings";
  StringTable table = ReadTable(directory / "en-us.json");
  if (language != kFallbackLanguage) {
    const PackEntry own = directory / (std::string(language) + ".json");
    if (own.Exists()) {
      // A table that is refused comes back empty, and the merge then leaves the English texts as
      // they are.
      table = MergeStringTables(table, ReadTable(own));
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Missing %s; using %s strings.", own.Name().c_str(),
                  std::string(kFallbackLanguage).c_str());
    }
  }
  // The requested name is kept even when its own table was missing, so Language() can name a
  // language whose texts are all English.
  std::unique_ptr<GameText> text(new GameText(std::string(language), std::move(table)));
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kGameTextProperty, text.get());
  return text;
}

StringTable GameText::ReadTable(const PackEntry& entry) {
  StringTable table;
  auto read = ReadPackJson(entry);
  if (!read) {
    // A table that is there but refused (a folder or a pipe in its place,
    // one past a document's size, one nested past any table's depth) is
    // noted with why; one that is not there is only missing.
    const PackReadRefusal& refusal = read.error();
    const bool json = refusal.fault == PackReadFault::kJson;
    // A table nested past the bound is told so: it may be JSON, only too deep.
    const bool deep = json && refusal.reason.starts_with("it nests");
    const std::string reason = json && !deep ? std::string("it is not a table of texts in JSON") : refusal.reason;
    if (refusal.fault == PackReadFault::kMissing) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Invalid string table %s.", entry.Name().c_str());
    } else if (json) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid string table %s.", entry.Name().c_str());
    } else {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid string table %s: %s.", entry.Name().c_str(),
                   reason.c_str());
    }
    NoteRefusedFile(refusal.file, reason);
    return table;
  }
  const nlohmann::json& document = *read;
  if (!document.is_object()) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid string table %s.", entry.Name().c_str());
    NoteRefusedEntry(entry, "it is not a table of texts in JSON");
    return table;
  }
  for (const auto& [key, value] : document.items()) {
    // A member that is not a string is skipped alone; the rest of the table still counts.
    if (value.is_string()) {
      table.insert_or_assign(key, value.get<std::string>());
    }
  }
  return table;
}

std::string_view GameText::Lookup(std::string_view key) {
  if (const std::string* text = Find(key)) {
    return *text;
  }
  // The insertion succeeds only for a key not reported before, which limits the warning to once
  // per key and object.
  if (reportedKeys_.emplace(key).second) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Missing string %.*s; import ROM images again.",
                static_cast<int>(key.size()), key.data());
  }
  // This view is the caller's own key, not table storage, so it lasts only as long as the key's
  // characters do.
  return key;
}

const std::string* GameText::Find(std::string_view key) const {
  const auto found = table_.find(key);
  return found == table_.end() ? nullptr : &found->second;
}

GameText* GetGameText() {
  return static_cast<GameText*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kGameTextProperty, nullptr));
}

std::string_view LookupGameText(std::string_view key) {
  GameText* text = GetGameText();
  return text == nullptr ? key : text->Lookup(key);
}

std::string_view CurrentLanguage() {
  const GameText* text = GetGameText();
  return text == nullptr ? kFallbackLanguage : std::string_view(text->Language());
}

// The lead byte gives the number of continuation bytes, and the mask keeps its payload bits: for
// C3 A9 the count is 1 and the mask 0x1F, so 3 shifted left by six, with 0x29 added, gives 0xE9.
// The position must be below the text's size on entry. A byte below 0xC0, a stray continuation
// byte included, comes back as itself.
uint32_t DecodeUtf8(std::string_view text, size_t& position) {
  const auto lead = static_cast<uint8_t>(text[position]);
  if (lead < 0xC0) {
    ++position;
    return lead;
  }
  const int count = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  uint32_t codePoint = lead & (0x3Fu >> count);
  for (int i = 1; i <= count && position + static_cast<size_t>(i) < text.size(); ++i) {
    codePoint = (codePoint << 6) | (static_cast<uint8_t>(text[position + static_cast<size_t>(i)]) & 0x3Fu);
  }
  position += 1 + static_cast<size_t>(count);
  return codePoint;
}

// Each byte after the first carries six bits, the lowest last: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& text, uint32_t codePoint) {
  auto put = [&text](uint32_t byte) { text.push_back(static_cast<char>(byte)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint <= 0xFFFF) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | ((codePoint >> 18) & 0x07));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace brackwind
