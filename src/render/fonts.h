#pragma once
// The game's bitmap fonts, read from a font directory's fonts.json and its
// images: a large and a small face sharing one glyph table, each with a
// vertical colour-gradient image and a shadow variant of it, and optionally a
// Japanese sheet.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/gpu_texture.h"
#include "sdl/pack_file.h"

namespace brackwind {

class SceneRenderer;

using GlyphTable = std::unordered_map<uint32_t, int32_t>;

// A font layout as the pack read path gives it: its members kept in their
// order.
using FontLayoutJson = PackOrderedJson;

// The widest a glyph may be, in cells of its height: a letter (a W, a
// Japanese character) is about as wide as it is high, and one many times
// wider draws as a bar across its line. A layout with a wider glyph is
// refused.
inline constexpr int32_t kWidestGlyphCells = 4;

struct FontFace {
  // Two rows of glyph cells, each `cell` pixels high, row 0 at the top.
  std::unique_ptr<GpuTexture> image;
  std::unique_ptr<GpuTexture> gradient;
  std::unique_ptr<GpuTexture> shadowGradient;
  int32_t cell = 0;
  // Sheet pixels of a glyph's width that do not advance the pen (which
  // moves at least one pixel a glyph all the same).
  int32_t padding = 0;
  // Glyph i spans sheet x glyphStarts[i] .. glyphStarts[i + 1] inclusive.
  std::vector<int32_t> glyphStarts;
};

struct JapaneseFont {
  std::unique_ptr<GpuTexture> image;  // glyph k at column k mod columns, row k div columns
  int32_t width = 0;                  // column pitch in pixels
  int32_t columns = 0;
  GlyphTable glyphs;
};

struct FontSet {
  FontFace large;
  FontFace small;
  GlyphTable glyphs;
  int32_t firstRowGlyphs = 0;  // glyphs below it lie in row 0 of a sheet
  std::optional<JapaneseFont> japanese;
  // The text drawer's count of draws of each text line found partly
  // outside its frame, by line and place (see DrawText).
  mutable std::unordered_map<std::string, int32_t> offFrameDraws;

  // The small face below 25 pixels, the large one from 25 on.
  const FontFace& ForSize(int32_t pixelSize) const;
};

// Loads one image of the font directory (entry, filtered, repeat); null on
// failure, having logged why.
using FontImageLoader =
    std::function<std::unique_ptr<GpuTexture>(const PackEntry& entry, bool filtered, bool repeat)>;

// Reads directory/fonts.json and its images; null (with one logged line for a
// bad layout) on failure. The picture names of the layout stay inside its
// folder, as a glTF document's URIs do; a layout that names a picture that
// is not there, or one outside its folder, is refused (noted) itself.
std::unique_ptr<FontSet> LoadFonts(const PackEntry& directory, const FontImageLoader& loadImage);

// The same with the renderer's image loading (filtered, not repeating).
std::unique_ptr<FontSet> LoadFonts(SceneRenderer& renderer, const PackEntry& directory);

// The fonts of `directory` for the renderer, read once and shared by every
// screen that asks while any of them holds them (the pass holds them for
// its length): a large layout costs its reading once. A refused layout is
// logged once; each later ask notes its file again (a refusal taken by one
// screen is still there for the next) and gives null.
std::shared_ptr<const FontSet> SharedFonts(SceneRenderer& renderer, const PackEntry& directory);

// Decimal code point keys (or array positions) to glyph indices, in document
// order; the first occurrence of a code point ("65", "065") wins. Throws the JSON library's errors, or
// std::invalid_argument / std::out_of_range for keys that are no code point.
GlyphTable ParseGlyphTable(const FontLayoutJson& table);

}  // namespace brackwind
