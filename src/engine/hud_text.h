#pragma once
// The engine's text output. Routines set a text state and print at a frame
// position; with a host callback installed the callback draws the text,
// otherwise the text becomes textured glyph rectangles of the engine's two
// bitmap fonts in the display list. Texts carry escapes that start with
// "%": two colour letters, "x" and six hex digits, "i" or "n" alone, and a
// second "%" for the sign itself.
#include <cstdint>

namespace brackwind {

using TextCallback = void (*)(const char* text, int x, int y);

struct TextState {
  std::uint8_t align = 0;  // 0 left, 1 right, 2 centre
  std::int32_t size = 15;
  std::uint8_t highlight = 0;
  std::uint8_t altStyle = 0;
  std::int32_t explicitColours = 0;
  std::int32_t envColour[3] = {};
  std::int32_t primColour[3] = {};
  std::int32_t textX = 0;
  std::int32_t textY = 0;
  TextCallback textCallback = nullptr;
};
extern TextState textState;

// A font: big (cells 40 high, texts of size 25 and up) or small (20).
enum class EngineFont { kBig = 0, kSmall = 1 };
// Texture handles of each font's glyphs, one table per row.
extern std::uint32_t glyphTextures[2][2][28];
// The two glyph images of each font (the second for the alternate style);
// must be static storage, as lists name them by anchor offset.
extern const void* glyphImages[2][2];

void SetTextAlignLeft();
void SetTextAlignRight();
void SetTextAlignCentre();
void SetTextSize(int size);
void SetTextColors(int envRed, int envGreen, int envBlue, int primRed, int primGreen, int primBlue);
void ClearTextHighlight();
void SetTextAltStyle();
void ClearTextAltStyle();

void PrintText(const char* text, int x, int y);
int TextWidth(const char* text, int size);

// Glyph of a character from "!" to code 127, and its width in texels in a
// font (glyph 27 does not exist: its width is 0).
int GlyphOf(char c);
int GlyphTexels(EngineFont font, int glyph);

}  // namespace brackwind
