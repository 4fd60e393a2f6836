/*
 * Turns the NUL-terminated message lines of a cartridge image into UTF-8 and merges them into JSON
 * string tables by language. A release is decoded completely in memory first, so a bad line stops
 * the import before a file changes. The table then goes through a merge that checks for conflicts,
 * adds the keys and replaces the file. The eur and jpn releases run that merge twice, first to
 * fill gaps in en-us.json and then for their own language. An empty optional from the merge or the
 * conversion means success, a string is the error message.
 */
#include "convert/cartridge_texts.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/import_files.h"
#include "convert/japanese_glyphs.h"
#include "convert/string_library_keys.h"
#include "sdl/file_system.h"

namespace brackwind {

namespace fs = std::filesystem;

const std::array<std::pair<std::string_view, std::string_view>, 12> SaveFolderTexts = {{
    {"sdl.saveLoad.seasonPagesFull",
     "INSUFFICIENT FREE PAGES\nOR FREE NOTES IN THE\nSAVE FOLDER.\nTWO PAGES AND ONE NOTE\nARE NEEDED TO SAVE THE\nSEASON DATA."},
    {"sdl.saveLoad.ghostCarPagesFull",
     "INSUFFICIENT FREE PAGES\nOR FREE NOTES IN THE\nSAVE FOLDER.\n58 PAGES AND ONE NOTE\nARE NEEDED TO SAVE THE\nGHOST CAR DATA."},
    {"sdl.saveLoad.optionsPagesFull",
     "INSUFFICIENT FREE PAGES\nOR FREE NOTES IN THE\nSAVE FOLDER.\nONE PAGE AND ONE NOTE\nARE NEEDED TO SAVE THE\nOPTIONS."},
    {"sdl.saveLoad.ghostCarTooLarge",
     "UNABLE TO SAVE GHOST CAR DATA.\nGHOST CAR DATA IS LARGER THAN\nTHE MAXIMUM ALLOCATED SPACE\nIN THE SAVE FOLDER."},
    {"sdl.saveLoad.saveFolderDataNotFound", "SAVED DATA NOT FOUND\nIN THE SAVE FOLDER."},
    {"sdl.saveLoad.saveFolderDataUnreadable", "SAVED DATA IN THE SAVE\nFOLDER CANNOT BE READ."},
    {"sdl.saveLoad.saveFolderWriteFailed", "UNABLE TO SAVE DATA\nTO THE SAVE FOLDER."},
    {"sdl.saveLoad.saveFolderError", "SAVE FOLDER ERROR\nHAS BEEN DETECTED!"},
    {"sdl.saveLoad.noGhostCar", "NO GHOST CAR\nTO SAVE YET."},
    {"sdl.pakData.optionsPagesFull",
     "INSUFFICIENT FREE PAGES\nOR FREE NOTES IN THE\nSAVE FOLDER.\nONE PAGE AND ONE NOTE\nARE NEEDED TO SAVE THE\nOPTIONS."},
    {"sdl.pakData.saveFolderDataNotFound", "SAVED DATA NOT FOUND\nIN THE SAVE FOLDER."},
    {"sdl.pakData.saveFolderError", "SAVE FOLDER ERROR\nHAS BEEN DETECTED!"},
}};

namespace {

// Picks one to four bytes by the size of the code point: U+3042 takes three, 0xE0 | 3, 0x80 | 1
// and 0x80 | 2, giving E3 81 82. The caller must pass a valid code point.
void AppendUtf8(std::string& out, char32_t c) {
  const auto v = static_cast<uint32_t>(c);
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | v >> 6));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | v >> 12));
    out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | v >> 18));
    out.push_back(static_cast<char>(0x80 | (v >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

// A string table as its file's text. Bytes that are not UTF-8 (a colour
// escape copies its two bytes as they stand) become U+FFFD, so the text can
// always be written.
std::string StringTableText(const nlohmann::ordered_json& table) {
  return table.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The string table in a file; a missing, unreadable or malformed file, or
// one that holds no JSON object, gives an empty table.
nlohmann::ordered_json ReadStringTable(const fs::path& path) {
  const auto bytes = LoadFileBytes(path);
  if (bytes) {
    // With exceptions turned off, malformed input yields a discarded value, which fails the
    // is_object test just as an array or a number does.
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(bytes->begin(), bytes->end(), nullptr, false, false);
    if (parsed.is_object()) {
      return parsed;
    }
  }
  return nlohmann::ordered_json::object();
}

}  // namespace

// Walks the line with one piece of state, the current alphabet. It starts as ASCII on each call,
// so every Japanese line needs its own %j. Escapes are tested before the alphabet and therefore
// work in both. A switch emits nothing: A%eB gives AB.
std::optional<std::string> DecodeCartridgeText(std::span<const uint8_t> line) {
  std::string out;
  bool japanese = false;
  size_t i = 0;
  while (i < line.size()) {
    const uint8_t c = line[i];
    if (c == '%' && i + 1 < line.size()) {
      const uint8_t d = line[i + 1];
      if (d == 'j' || d == 'e') {
        japanese = d == 'j';
        i += 2;
        continue;
      }
      if (d == '%') {
        // In Japanese mode 0x25 is also a glyph code, and the doubled sign stands for that glyph.
        // In ASCII both signs are kept, as other escapes are copied unexpanded too.
        if (japanese) {
          AppendUtf8(out, JapaneseGlyphTable[0x25 - kFirstJapaneseGlyphCode]);
        } else {
          out += "%%";
        }
        i += 2;
        continue;
      }
      if (d == 'i' || d == 'n') {
        out.push_back('%');
        out.push_back(static_cast<char>(d));
        i += 2;
        continue;
      }
      // Other sequences are copied as three bytes without a range check, so %2d passes whole and a
      // colour escape keeps its bytes. With fewer than two bytes after the sign, the sign is
      // handled below as an ordinary character.
      if (i + 2 < line.size()) {
        out.push_back('%');
        out.push_back(static_cast<char>(d));
        out.push_back(static_cast<char>(line[i + 2]));
        i += 3;
        continue;
      }
    }
    if (!japanese) {
      if (c < 0x20 || c > 0x7E) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(c));
    } else if (c == 0x20) {
      out.push_back(' ');
    } else if (c >= kFirstJapaneseGlyphCode && c <= kLastJapaneseGlyphCode) {
      AppendUtf8(out, JapaneseGlyphTable[c - kFirstJapaneseGlyphCode]);
    } else {
      return std::nullopt;
    }
    ++i;
  }
  return out;
}

// Two shifts apply, split at usa address 0x802A7000: 0x80290000 becomes 0x8028FB50, while
// 0x802A7000 itself already takes the larger shift and becomes 0x802A6AC0.
uint32_t AsiaTextAddress(uint32_t usaAddress) {
  return usaAddress - (usaAddress < 0x802A7000u ? 0x4B0u : 0x540u);
}

// Reads the active tables, so installing a synthetic set can change which keys count as shared.
bool IsSharedTextKey(std::string_view key) {
  if (std::ranges::find(StringLibraryKeys, key) == StringLibraryKeys.end()) {
    return false;
  }
  return std::ranges::any_of(ActiveCartridgeTables().texts, [key](const TextLocationRow& row) { return row.key == key; });
}

std::optional<std::string> CompareReleaseTexts(const fs::path& path, const nlohmann::ordered_json& table) {
  nlohmann::ordered_json existing = ReadStringTable(path);
  // The incoming keys are all checked before the first is merged. Only a shared key with a
  // different text refuses the table; an unshared one is overwritten below.
  for (const auto& [key, text] : table.items()) {
    const auto found = existing.find(key);
    if (found != existing.end() && *found != text && IsSharedTextKey(key)) {
      return fmt::format("{} has other text for {} than {}.", path.string(), key,
                         text.is_string() ? text.get<std::string>() : text.dump());
    }
  }
  for (const auto& [key, text] : table.items()) {
    existing[key] = text;
  }
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  // The whole text is made before the file is touched, and the file is
  // replaced rather than truncated: a failure keeps the texts of earlier
  // imports.
  if (!ReplaceFileChecked(path, StringTableText(existing))) {
    return fmt::format("{} cannot be written.", path.string());
  }
  return std::nullopt;
}

std::optional<std::string> ConvertCartridgeStrings(std::span<const uint8_t> image, const RomReleaseInfo& release,
                                                   const fs::path& destination) {
  const TextList list = release.release == RomRelease::Eur   ? TextList::Eur
                        : release.release == RomRelease::Jpn ? TextList::Jpn
                                                             : TextList::UsaAndAsia;
  nlohmann::ordered_json table = nlohmann::ordered_json::object();
  for (const TextLocationRow& row : ActiveCartridgeTables().texts) {
    const std::vector<uint32_t>& lines = row.lines[static_cast<size_t>(list)];
    if (lines.empty()) {
      continue;
    }
    std::string text;
    for (size_t k = 0; k < lines.size(); ++k) {
      const uint32_t address = release.release == RomRelease::Asia ? AsiaTextAddress(lines[k]) : lines[k];
      // Address 0x80200000 lies at image byte 0x1000, so 0x80200010 gives 0x1010. An address below
      // the base wraps to a large 32-bit value; the sum is 64-bit so that it cannot wrap again to
      // a small offset.
      const uint64_t offset = uint64_t{static_cast<uint32_t>(address - 0x80200000u)} + 0x1000;
      const auto notText = [&] { return fmt::format("The string at {:08x} for {} is not text.", address, row.key); };
      if (offset >= image.size()) {
        return notText();
      }
      const auto begin = image.begin() + static_cast<ptrdiff_t>(offset);
      // The NUL must lie inside the image: a line that runs to the end without one is refused, not
      // cut.
      const auto nul = std::find(begin, image.end(), uint8_t{0});
      if (nul == image.end()) {
        return notText();
      }
      const std::optional<std::string> decoded =
          DecodeCartridgeText(image.subspan(static_cast<size_t>(offset), static_cast<size_t>(nul - begin)));
      if (!decoded) {
        return notText();
      }
      if (k > 0) {
        text += '\n';
      }
      text += *decoded;
    }
    table[row.key] = text;
  }

  const fs::path strings = destination / "strings";
  if (release.release == RomRelease::Usa || release.release == RomRelease::Asia) {
    for (const auto& [key, text] : SaveFolderTexts) {
      table[std::string(key)] = text;
    }
  } else {
    // The gap filler for en-us.json: this release's texts plus the save folder texts. Keys the
    // file already has are erased below, so the merge appends the rest and finds nothing to
    // conflict with.
    nlohmann::ordered_json fallback = table;
    for (const auto& [key, text] : SaveFolderTexts) {
      fallback[std::string(key)] = text;
    }
    const fs::path english = strings / "en-us.json";
    const nlohmann::ordered_json existing = ReadStringTable(english);
    for (auto it = existing.begin(); it != existing.end(); ++it) {
      fallback.erase(it.key());
    }
    if (std::optional<std::string> error = CompareReleaseTexts(english, fallback)) {
      return error;
    }
  }
  // For eur and jpn this table lacks the save folder texts, which went only into en-us.json. If
  // this merge fails, what was added there stays.
  return CompareReleaseTexts(strings / (release.language + ".json"), table);
}

}  // namespace brackwind
