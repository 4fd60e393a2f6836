#include "render/fonts.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "render/gltf_reader.h"
#include "sdl/file_system.h"
#include "sdl/pack_file.h"
#include "sdl/json_integer.h"
#include "sdl/refused_files.h"
#include "render/scene_model.h"
#include "render/scene_renderer.h"

namespace brackwind {
namespace {

// Decimal string to an unsigned 32-bit code point, with the messages of the
// standard conversion: leading blanks and a sign are taken, trailing bytes
// ignored.
uint32_t ParseCodePoint(const std::string& key) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(key.c_str(), &end, 10);
  if (end == key.c_str()) {
    throw std::invalid_argument("invalid stoul argument");
  }
  if (errno == ERANGE || value > 0xFFFFFFFFull) {
    throw std::out_of_range("stoul argument out of range");
  }
  return static_cast<uint32_t>(value);
}

// A 32-bit integer of the layout: a fraction truncated toward zero, a
// boolean as 0 or 1; a number outside 32 bits is refused as damage.
int32_t Number(const FontLayoutJson& value, std::string_view key) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return JsonTruncatedInteger<int32_t>(value, key);
}

// A member the layout must have, told in the layout's own terms when it is
// missing or its holder is no table ("large.cell"), not in the JSON
// library's.
const FontLayoutJson& Member(const FontLayoutJson& object, const std::string& key, const std::string& where = "") {
  if (!object.is_object()) {
    throw std::runtime_error(where.empty() ? std::string("the layout is not a table")
                                           : "the layout's \"" + where + "\" is not a table");
  }
  const auto found = object.find(key);
  if (found == object.end()) {
    throw std::runtime_error("the layout has no \"" + (where.empty() ? key : where + "." + key) + "\"");
  }
  return *found;
}

int32_t NumberAt(const FontLayoutJson& object, const std::string& key, const std::string& where = "") {
  return Number(Member(object, key, where), key);
}

// A layout number that its use cannot hold: the text drawer multiplies and
// adds cells, widths and sheet positions, so each must lie in its image.
[[noreturn]] void OutOfItsImage(const std::string& what, int64_t value, int64_t low, int64_t high) {
  throw std::out_of_range(what + " " + std::to_string(value) + " is outside " + std::to_string(low) + " to " +
                          std::to_string(high));
}

void CheckWithin(const std::string& what, int64_t value, int64_t low, int64_t high) {
  if (value < low || value > high) OutOfItsImage(what, value, low, high);
}

// A picture that the layout names in `object`'s member `key` (`where` says
// which, for the reason): a name that would leave
// the layout's folder, or a picture that is not there, is the layout's
// fault; one that is there but cannot be read is the picture's (its loader
// refuses it), and gives null.
std::unique_ptr<GpuTexture> LoadPicture(const FontLayoutJson& object, const char* key, const std::string& where,
                                        const PackEntry& directory, const FontImageLoader& load) {
  const std::string name = Member(object, key, where).get<std::string>();
  const std::string what = where + "." + key;
  if (!IsContainedRelativeUri(name)) {
    throw std::runtime_error(what + " \"" + name + "\" must name a file inside the font folder");
  }
  const PackEntry file = directory / name;
  std::unique_ptr<GpuTexture> picture = load(file, true, false);
  if (picture == nullptr && !file.IsFile()) throw std::runtime_error(what + " " + name + " is not there");
  return picture;
}

bool LoadFace(const FontLayoutJson& face, const std::string& name, const PackEntry& directory,
              const FontImageLoader& load, FontFace& out) {
  out.cell = NumberAt(face, "cell", name);
  out.padding = NumberAt(face, "padding", name);
  const FontLayoutJson& starts = Member(face, "glyphStarts", name);
  if (!starts.is_array()) {
    throw FontLayoutJson::type_error::create(302, std::string("type must be array, but is ") + starts.type_name(),
                                             &starts);
  }
  out.glyphStarts.clear();
  for (const auto& start : starts) out.glyphStarts.push_back(Number(start, "glyphStarts"));
  out.image = LoadPicture(face, "image", name, directory, load);
  out.gradient = LoadPicture(face, "gradient", name, directory, load);
  out.shadowGradient = LoadPicture(face, "shadowGradient", name, directory, load);
  return out.image != nullptr && out.gradient != nullptr && out.shadowGradient != nullptr;
}

// The sheet holds two rows of cells; glyph g spans glyphStarts[g] to
// glyphStarts[g + 1] of its width (the last start may be one past it), so
// the start after a glyph's may not lie before it: the glyph would be drawn
// backwards and the pen would move back. Only the starts that a glyph of
// the table spans are read: an entry no glyph reaches (a table's end
// marker, or the slot between the rows where the starts go back to the
// sheet's left edge) is left as it is. A glyph is at most kWidestGlyphCells
// cells wide.
//
// A row of the sheet holds at most one start at each of its width + 1
// edges, so the table holds at most twice that: a longer one describes
// glyphs that no sheet holds. The pen moves by a glyph's width less the
// padding, and at least one pixel: a padding as wide as a narrow glyph (a
// full stop) still moves the pen on, as the fonts the import writes may
// have; one wider than the widest glyph would pile every text up, and is
// refused.
void CheckFace(const FontFace& face, const std::string& name, const GlyphTable& glyphs) {
  const int32_t width = face.image->Width();
  const int32_t height = face.image->Height();
  CheckWithin(name + " glyph start count", static_cast<int64_t>(std::min<size_t>(face.glyphStarts.size(), INT64_MAX)),
              0, 2 * (int64_t{width} + 1));
  CheckWithin(name + " cell", face.cell, 1, height / 2);
  CheckWithin(name + " padding", face.padding, 0, width);
  int64_t widest = -1;
  for (const auto& [codePoint, glyph] : glyphs) {
    const auto g = static_cast<size_t>(glyph);  // glyph numbers are checked not negative first
    if (g + 1 >= face.glyphStarts.size()) continue;  // skipped when drawn
    const int32_t start = face.glyphStarts[g];
    const int32_t next = face.glyphStarts[g + 1];
    CheckWithin(name + " glyph start", start, 0, width);
    CheckWithin(name + " glyph start", next, 0, width);
    if (next < start) {
      throw std::out_of_range(name + " glyph " + std::to_string(glyph) + " ends at " + std::to_string(next) +
                              ", before its start " + std::to_string(start));
    }
    const int64_t glyphWidth = int64_t{next} - start + 1;
    CheckWithin(name + " glyph " + std::to_string(glyph) + " width", glyphWidth, 1,
                int64_t{face.cell} * kWidestGlyphCells);
    widest = std::max(widest, glyphWidth);
  }
  if (widest >= 0) CheckWithin(name + " padding", face.padding, 0, widest);
}

void CheckGlyphNumbers(const GlyphTable& glyphs, const std::string& what, int32_t highest) {
  for (const auto& [codePoint, glyph] : glyphs) {
    CheckWithin(what + " " + std::to_string(codePoint), glyph, 0, highest);
  }
}

// Japanese glyph k lies in column k mod columns and row k div columns of
// its sheet, each cell as wide as `width` and as high as the large face's.
void CheckJapanese(const JapaneseFont& japanese, int32_t largeCell) {
  const int32_t width = japanese.image->Width();
  const int32_t height = japanese.image->Height();
  // A glyph is drawn width / 40 of its height wide (a 40-row cell's pitch).
  CheckWithin("japanese width", japanese.width, 1, std::min(width, 40 * kWidestGlyphCells));
  CheckWithin("japanese columns", japanese.columns, 1, width / japanese.width);
  const int32_t rows = height / largeCell;
  CheckGlyphNumbers(japanese.glyphs, "japanese glyph", static_cast<int32_t>(
                                                           std::min<int64_t>(int64_t{rows} * japanese.columns - 1,
                                                                             INT32_MAX)));
}

}  // namespace

const FontFace& FontSet::ForSize(int32_t pixelSize) const { return pixelSize < 25 ? small : large; }

GlyphTable ParseGlyphTable(const FontLayoutJson& table) {
  GlyphTable glyphs;
  if (!table.is_object() && !table.is_array()) {
    throw FontLayoutJson::type_error::create(302, std::string("type must be object, but is ") + table.type_name(),
                                             &table);
  }
  for (const auto& member : table.items()) {
    glyphs.emplace(ParseCodePoint(member.key()), Number(member.value(), "glyph " + member.key()));
  }
  return glyphs;
}

std::unique_ptr<FontSet> LoadFonts(const PackEntry& directory, const FontImageLoader& loadImage) {
  const PackEntry layout = directory / "fonts.json";
  auto fonts = std::make_unique<FontSet>();
  try {
    // The layout's order is its meaning (the first of two keys for one code
    // point wins), so it is read keeping the members' order.
    auto read = ReadPackOrderedJson(layout, PackFileKind::kFontLayout);
    if (!read) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid font layout %s", PackReadRefusalText(read.error()).c_str());
      NoteRefusedFile(read.error().file, read.error().reason);
      return nullptr;
    }
    const FontLayoutJson& document = *read;
    fonts->glyphs = ParseGlyphTable(Member(document, "glyphs"));
    if (const auto japanese = document.find("japanese"); japanese != document.end()) {
      if (!japanese->is_object()) {
        throw FontLayoutJson::type_error::create(
            302, std::string("type must be object, but is ") + japanese->type_name(), &*japanese);
      }
      JapaneseFont& font = fonts->japanese.emplace();
      font.width = NumberAt(*japanese, "width", "japanese");
      font.columns = NumberAt(*japanese, "columns", "japanese");
      font.glyphs = ParseGlyphTable(Member(*japanese, "glyphs", "japanese"));
      font.image = LoadPicture(*japanese, "image", "japanese", directory, loadImage);
      if (font.image == nullptr) {
        return nullptr;
      }
    }
    fonts->firstRowGlyphs = NumberAt(document, "firstRowGlyphs");
    if (!LoadFace(Member(document, "large"), "large", directory, loadImage, fonts->large) ||
        !LoadFace(Member(document, "small"), "small", directory, loadImage, fonts->small)) {
      return nullptr;
    }
    // Glyph numbers are positions in the start tables: a negative one names
    // no glyph. One past a table is skipped when drawn.
    CheckGlyphNumbers(fonts->glyphs, "glyph", INT32_MAX);
    CheckFace(fonts->large, "large", fonts->glyphs);
    CheckFace(fonts->small, "small", fonts->glyphs);
    if (fonts->japanese) CheckJapanese(*fonts->japanese, fonts->large.cell);
  } catch (const std::exception& error) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid font layout %s: %s", layout.Name().c_str(), error.what());
    NoteRefusedEntry(layout, error.what());
    return nullptr;
  }
  return fonts;
}

std::unique_ptr<FontSet> LoadFonts(SceneRenderer& renderer, const PackEntry& directory) {
  return LoadFonts(directory, [&renderer](const PackEntry& entry, bool filtered, bool repeat) {
    return LoadImage(renderer, entry, filtered, repeat);
  });
}

namespace {

// The layouts a renderer read, by font folder.
struct SharedFontsCache {
  struct Entry {
    std::weak_ptr<const FontSet> fonts;
    bool refused = false;
    // The files the refusal noted, with their reasons, noted again at
    // each later ask.
    std::vector<std::pair<std::filesystem::path, std::string>> noted;
  };
  std::map<PackEntry, Entry> entries;
};

}  // namespace

std::shared_ptr<const FontSet> SharedFonts(SceneRenderer& renderer, const PackEntry& directory) {
  std::shared_ptr<void>& slot = renderer.FontsSlot();
  if (!slot) slot = std::make_shared<SharedFontsCache>();
  SharedFontsCache::Entry& entry = static_cast<SharedFontsCache*>(slot.get())->entries[directory];
  if (entry.refused) {
    for (const auto& [file, reason] : entry.noted) NoteRefusedFile(file, reason);
    return nullptr;
  }
  if (std::shared_ptr<const FontSet> shared = entry.fonts.lock()) return shared;
  // What this reading refuses is kept with the entry: the list is taken by
  // whoever asked first, and every later ask is refused the same.
  std::vector<std::filesystem::path> before = TakeRefusedFiles();
  std::shared_ptr<const FontSet> fonts = LoadFonts(renderer, directory);
  const std::vector<std::filesystem::path> refusedNow = TakeRefusedFiles();
  for (const std::filesystem::path& file : before) NoteRefusedFile(file, RefusalReason(file));
  for (const std::filesystem::path& file : refusedNow) {
    NoteRefusedFile(file, RefusalReason(file));
    entry.noted.emplace_back(file, RefusalReason(file));
  }
  if (!fonts) {
    entry.refused = true;
    return nullptr;
  }
  entry.fonts = fonts;
  return fonts;
}

}  // namespace brackwind
