#pragma once
// The setup wizard's text-mode screen: 80 x 25 cells of code page 437
// glyphs in sixteen colours over a 640 x 400 pixel space, its drawing
// operations, the UTF-8 codec of its texts, and the flat quads that show it.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/flat_draws.h"

namespace brackwind {

inline constexpr int32_t kScreenColumns = 80;
inline constexpr int32_t kScreenRows = 25;
inline constexpr int32_t kScreenWidth = 640;
inline constexpr int32_t kScreenHeight = 400;

struct TextCell {
  uint8_t glyph = 32;
  uint8_t foreground = 7;
  uint8_t background = 1;
  uint8_t underline = 0;
  bool operator==(const TextCell&) const = default;
};

class TextScreen {
 public:
  TextScreen() { Reset(); }

  // Cursor hidden, every cell (and the scratch cell) the default cell.
  void Reset();

  // The cell, or the scratch cell that swallows writes outside the grid.
  TextCell& Cell(int32_t column, int32_t row);
  // The cell, or the default cell outside the grid.
  TextCell Cell(int32_t column, int32_t row) const;

  int32_t cursorColumn = 0;
  int32_t cursorRow = 0;
  bool cursorVisible = false;

 private:
  std::array<TextCell, kScreenColumns * kScreenRows> cells_;
  TextCell scratch_;
};

struct SetupPointer {
  int32_t x = 0;
  int32_t y = 0;
  bool visible = false;
};

// The sixteen text-mode colours as RGB.
extern const std::array<std::array<uint8_t, 3>, 16> kSetupPalette;

void FillScreenRect(TextScreen& screen, int32_t column, int32_t row, int32_t width, int32_t height, uint8_t glyph,
                    uint8_t foreground, uint8_t background);
void DrawScreenBox(TextScreen& screen, int32_t column, int32_t row, int32_t width, int32_t height, uint8_t foreground,
                   uint8_t background, bool doubleLine);
// Writes at most `limit` cells (all when negative) from the column on;
// cells past the right edge are dropped.
void PutScreenText(TextScreen& screen, int32_t column, int32_t row, std::string_view text, uint8_t foreground,
                   uint8_t background, int32_t limit = -1);
void PutScreenCodePoints(TextScreen& screen, int32_t column, int32_t row, std::span<const char32_t> codePoints,
                         uint8_t foreground, uint8_t background, int32_t limit = -1);

// The glyph that shows a code point; 0, the replacement glyph, when none.
uint8_t GlyphForCodePoint(char32_t codePoint);
// The code point glyph i shows (entry 0 is U+FFFD).
extern const std::array<char32_t, 256> kCodePage437;

// Malformed sequences become U+FFFD, one per lead byte.
std::vector<char32_t> Utf8ToCodePoints(std::string_view text);
std::string CodePointsToUtf8(std::span<const char32_t> codePoints);

// Window coordinates to screen pixels for a frame of `aspect` shown
// letterboxed in the window; outside the screen gives values outside it.
std::pair<int32_t, int32_t> WindowToScreenPixel(float windowWidth, float windowHeight, float aspect, float x, float y);

// One flat draw of a composed screen.
struct SetupFlatDraw {
  enum class Texture { kWhite, kGlyphs, kPointer };
  Texture texture = Texture::kWhite;
  std::vector<FlatVertex> vertices;  // quads of four
  std::array<float, 16> matrix{};    // screen pixels to device coordinates, column-major
};

// The draws of one frame of the screen, in order: backgrounds and
// underlines, glyphs and the text cursor, and the pointer when visible.
std::vector<SetupFlatDraw> BuildSetupDraws(const TextScreen& screen, const SetupPointer& pointer, float aspect);

}  // namespace brackwind
