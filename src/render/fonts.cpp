#include "render/fonts.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sdl/json_integer.h"
#include "sdl/refused_files.h"
#include "render/scene_model.h"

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
int32_t Number(const nlohmann::ordered_json& value, std::string_view key) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return JsonTruncatedInteger<int32_t>(value, key);
}

int32_t NumberAt(const nlohmann::ordered_json& object, const std::string& key) { return Number(object.at(key), key); }

bool LoadFace(const nlohmann::ordered_json& face, const std::filesystem::path& directory, const FontImageLoader& load,
              FontFace& out) {
  out.cell = NumberAt(face, "cell");
  out.padding = NumberAt(face, "padding");
  const nlohmann::ordered_json& starts = face.at("glyphStarts");
  if (!starts.is_array()) {
    throw nlohmann::ordered_json::type_error::create(302, std::string("type must be array, but is ") + starts.type_name(),
                                             &starts);
  }
  out.glyphStarts.clear();
  for (const auto& start : starts) out.glyphStarts.push_back(Number(start, "glyphStarts"));
  out.image = load(directory / face.at("image").get<std::string>(), true, false);
  out.gradient = load(directory / face.at("gradient").get<std::string>(), true, false);
  out.shadowGradient = load(directory / face.at("shadowGradient").get<std::string>(), true, false);
  return out.image != nullptr && out.gradient != nullptr && out.shadowGradient != nullptr;
}

}  // namespace

const FontFace& FontSet::ForSize(int32_t pixelSize) const { return pixelSize < 25 ? small : large; }

GlyphTable ParseGlyphTable(const nlohmann::ordered_json& table) {
  GlyphTable glyphs;
  if (!table.is_object() && !table.is_array()) {
    throw nlohmann::ordered_json::type_error::create(302, std::string("type must be object, but is ") + table.type_name(),
                                             &table);
  }
  for (const auto& member : table.items()) {
    glyphs.emplace(ParseCodePoint(member.key()), Number(member.value(), "glyph " + member.key()));
  }
  return glyphs;
}

std::unique_ptr<FontSet> LoadFonts(const std::filesystem::path& directory, const FontImageLoader& loadImage) {
  const std::filesystem::path layout = directory / "fonts.json";
  auto fonts = std::make_unique<FontSet>();
  try {
    std::ifstream file(layout, std::ios::binary);
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(file);
    fonts->glyphs = ParseGlyphTable(document.at("glyphs"));
    if (const auto japanese = document.find("japanese"); japanese != document.end()) {
      if (!japanese->is_object()) {
        throw nlohmann::ordered_json::type_error::create(
            302, std::string("type must be object, but is ") + japanese->type_name(), &*japanese);
      }
      JapaneseFont& font = fonts->japanese.emplace();
      font.width = NumberAt(*japanese, "width");
      font.columns = NumberAt(*japanese, "columns");
      font.glyphs = ParseGlyphTable(japanese->at("glyphs"));
      font.image = loadImage(directory / japanese->at("image").get<std::string>(), true, false);
      if (font.image == nullptr) {
        return nullptr;
      }
    }
    fonts->firstRowGlyphs = NumberAt(document, "firstRowGlyphs");
    if (!LoadFace(document.at("large"), directory, loadImage, fonts->large) ||
        !LoadFace(document.at("small"), directory, loadImage, fonts->small)) {
      return nullptr;
    }
  } catch (const std::exception& error) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid font layout %s: %s", layout.string().c_str(), error.what());
    NoteRefusedFile(layout);
    return nullptr;
  }
  return fonts;
}

std::unique_ptr<FontSet> LoadFonts(SceneRenderer& renderer, const std::filesystem::path& directory) {
  return LoadFonts(directory, [&renderer](const std::filesystem::path& path, bool filtered, bool repeat) {
    return LoadImage(renderer, path, filtered, repeat);
  });
}

}  // namespace brackwind
