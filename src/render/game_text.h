#pragma once
// The game's words: the string tables of the chosen language over the
// English fallback, published for the whole program as "brackwind.game-text"
// so that menus, the paint shop and the race engine's texts can look keys up
// without being handed the object. A key that no table holds is reported once
// and shown as itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "sdl/pack_file.h"

namespace brackwind {

inline constexpr const char* kGameTextProperty = "brackwind.game-text";
inline constexpr std::string_view kFallbackLanguage = "en-us";

// Key to text, compared bytewise; lookups take views.
using StringTable = std::map<std::string, std::string, std::less<>>;

// Base with every entry of overlay inserted or assigned: the overlay wins.
StringTable MergeStringTables(const StringTable& base, const StringTable& overlay);

class GameText {
 public:
  // Reads packDirectory/strings/en-us.json and, for another language, its own
  // table over it; publishes the object. Never fails: missing tables give
  // fewer texts and warnings.
  static std::unique_ptr<GameText> Load(const PackEntry& packDirectory, std::string_view language);
  // Clears the published pointer when it is this object.
  ~GameText();
  GameText(const GameText&) = delete;
  GameText& operator=(const GameText&) = delete;

  // The string members of a JSON object file; empty (with a warning) when the
  // file is missing, unreadable or not an object.
  static StringTable ReadTable(const PackEntry& entry);

  // The key's text, or the key itself (reported the first time).
  std::string_view Lookup(std::string_view key);
  // The key's text, or null; never reports.
  const std::string* Find(std::string_view key) const;

  const std::string& Language() const { return language_; }
  const StringTable& Table() const { return table_; }

 private:
  GameText(std::string language, StringTable table);

  std::string language_;
  StringTable table_;
  std::set<std::string, std::less<>> reportedKeys_;
};

// The published GameText, or null.
GameText* GetGameText();
// Lookup through the published GameText; the key unchanged when there is none.
std::string_view LookupGameText(std::string_view key);
// The published GameText's language, or "en-us".
std::string_view CurrentLanguage();

// One UTF-8 sequence at `position` of `text`, advancing `position` by the
// sequence's length as its lead byte gives it (even past the end of a text
// that ends early; missing continuation bytes are left out of the value).
uint32_t DecodeUtf8(std::string_view text, size_t& position);
// Appends `codePoint` as one to four bytes of UTF-8.
void AppendUtf8(std::string& text, uint32_t codePoint);

}  // namespace brackwind
