/*
 * Turns strings with "%" escapes into glyph rectangles in the display list, or hands them to the
 * host callback when one is installed. PrintText works out the left edge from the alignment and
 * TextWidth, stores the position in textState, and DrawGlyphs then walks the string from there.
 * Size, alignment, colours and style persist in textState from one print to the next, so they must
 * be set before printing. DrawGlyphs and TextWidth each parse the escapes on their own, so a new
 * or changed escape has to go into both.
 */
#include "engine/hud_text.h"

#include <bit>
#include <cstring>

#include "engine/hud_display_list.h"
#include "engine/offset_anchor.h"

namespace brackwind {

TextState textState;
std::uint32_t glyphTextures[2][2][28] = {};

namespace {

// Boundaries of the glyphs of each font's two rows in its image.
constexpr std::int16_t kBoundaries[2][2][28] = {
    {{0, 26, 52, 78, 104, 130, 156, 182, 208, 234, 260, 274, 290, 315, 332, 381, 407, 437, 462, 488, 505, 522, 539,
      565, 596, 626, 648, 674},
     {0, 29, 56, 82, 109, 134, 160, 185, 213, 229, 248, 276, 298, 332, 360, 386, 413, 439, 466, 492, 517, 545, 575,
      610, 641, 671, 697, 697}},
    {{0, 14, 28, 42, 56, 70, 84, 98, 112, 126, 140, 148, 156, 172, 181, 207, 222, 238, 252, 266, 276, 285, 296, 310,
      327, 344, 355, 371},
     {0, 16, 31, 46, 61, 75, 89, 103, 119, 128, 139, 154, 166, 184, 199, 214, 229, 243, 258, 272, 286, 301, 317, 337,
      353, 370, 384, 384}},
};

// Stand-in glyph images until the host installs the fonts' own: static, so
// an anchor offset names them.
const std::uint8_t emptyGlyphImage[16] = {};

// The threshold decides the direction of scaling: size 24 enlarges the 20-high cells, size 25
// shrinks the 40-high ones.
EngineFont FontOf(int size) { return size >= 25 ? EngineFont::kBig : EngineFont::kSmall; }
int CellHeight(EngineFont font) { return font == EngineFont::kBig ? 40 : 20; }

// Red ends up in the top byte and alpha is fixed at 0xFF. Components are not masked here, so a
// value above 255 would spill into its neighbour; callers limit them first.
std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r << 24) | (g << 16) | (b << 8) | 0xFFu;
}

// One row serves both positions of a two-letter escape: the first letter takes prim, the second
// env. For 'Y', 'r' and 'y' the two values differ.
struct LetterColours {
  char letter;
  std::uint32_t prim;
  std::uint32_t env;
};
constexpr LetterColours kLetterColours[] = {
    {'0', 0x000000FFu, 0x000000FFu}, {'1', 0xFFFFFFFFu, 0xFFFFFFFFu}, {'w', 0xFFFFFFFFu, 0xFFFFFFFFu},
    {'5', 0x808080FFu, 0x808080FFu}, {'O', 0xFF7800FFu, 0xFF7800FFu}, {'Y', 0xFFFA80FFu, 0xD2C869FFu},
    {'b', 0x0000C8FFu, 0x0000C8FFu}, {'g', 0x009600FFu, 0x009600FFu}, {'o', 0xCD5F00FFu, 0xCD5F00FFu},
    {'p', 0xC800C8FFu, 0xC800C8FFu}, {'r', 0xBE0000FFu, 0xC80000FFu}, {'y', 0xFFF500FFu, 0xD2BE00FFu},
};
// The match is case-sensitive, as 'O' and 'o' or 'Y' and 'y' are separate rows. Null means the
// letter has no colour of its own.
const LetterColours* ColoursOf(char letter) {
  for (const LetterColours& entry : kLetterColours)
    if (entry.letter == letter) return &entry;
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects `at` on the "%" with the "x" already checked by the caller, and tests the six characters
// after them. The length test comes first so that a short tail such as "%x12" is not read past its
// end.
bool IsHexEscape(const char* at, std::size_t left) {
  if (left < 8) return false;
  for (std::size_t k = 2; k < 8; ++k)
    if (HexDigit(at[k]) < 0) return false;
  return true;
}

bool IsGlyphChar(unsigned char c) { return c >= '!' && c < 128; }

// A coordinate of a rectangle that crosses the frame's edge: values below 1,
// read as signed 16-bit, are written as 0.
std::uint32_t EdgeField(int v, bool crossing) {
  // The low side alone is clamped: with crossing set, -5 becomes 0 while a right edge of 330 stays
  // 330.
  if (crossing && static_cast<std::int16_t>(v) < 1) return 0;
  return static_cast<std::uint32_t>(v) & 0xFFFu;
}

// Draws one glyph with its top left at (*x, y) and moves *x on for the next. Widths scale by size
// over cell height: "1" in the small font is 14 texels, so at size 15 the pen moves 15 * 14 / 20 =
// 10 pixels.
void DrawGlyph(EngineFont font, int glyph, int* x, int y, int size) {
  // Glyphs from 28 up are the letters in the second row, so glyph 28 is row 1, index 0.
  const int row = glyph >= 28 ? 1 : 0;
  const int index = row == 1 ? glyph - 28 : glyph;
  const int w = GlyphTexels(font, glyph);
  const int c = CellHeight(font);
  const std::uint32_t handle = glyphTextures[static_cast<int>(font)][row][index];
  EmitCommand(GfxSelectTexture(handle));
  EmitCommand(kGfxScaleX, std::bit_cast<std::uint32_t>(1.0f));
  EmitCommand(kGfxScaleY, std::bit_cast<std::uint32_t>(-1.0f));
  EmitCommand(GfxTileSize(static_cast<std::uint32_t>(w * 4 + 2), static_cast<std::uint32_t>(c * 4 - 2)));
  // The rectangle covers one texel more than the pen advance, here 15 * 15 / 20 = 11 pixels
  // against 10, so neighbouring glyphs can overlap slightly.
  const int right = *x + size * (w + 1) / c;
  const int bottom = y + size;
  // One edge outside the 320 x 240 frame is enough to put all four coordinates through the clamp.
  const bool crossing = *x < 0 || right > 320 || y < 0 || bottom > 240;
  EmitCommand(GfxRectangle(EdgeField(*x, crossing), EdgeField(y, crossing), EdgeField(right, crossing),
                           EdgeField(bottom, crossing)));
  *x += size * w / c;
}

// Parameters come prim first, while the list receives env first and SetTextColors takes env first;
// mind the order when adding a call.
void EmitColours(std::uint32_t prim, std::uint32_t env) {
  EmitCommand(0xFB000000u, env);
  EmitCommand(0xFA00FFFFu, prim);
}

// Expects textX and textY as PrintText left them. Emits the set-up words, the starting colours and
// then the glyphs; escapes met on the way change the colour for the glyphs after them.
void DrawGlyphs(const char* text) {
  const int s = textState.size;
  const EngineFont font = FontOf(s);
  const int fontIndex = static_cast<int>(font);
  int x = textState.textX;
  // The given y lies three quarters of the size below the glyph tops: at size 15 the top is 11
  // above it and the bottom 4 below.
  const int y = textState.textY - s * 30 / 40;

  EmitCommand(kGfxPipeSync, 0);
  EmitCommand(0xBA001402u, 0x00100000u);
  EmitCommand(0xFC317E02u, textState.altStyle ? 0x51FEF3FAu : 0x5FFEF3FAu);
  EmitCommand(0xB900031Du, 0x0C184240u);
  EmitCommand(0xBA000C02u, kTextureFilterWord);
  EmitCommand(0xBA000E02u, 0);
  EmitCommand(0xBA001301u, 0);
  EmitCommand(0xBA001001u, 0);
  EmitCommand(0xBB000001u, 0xFFFFFFFFu);
  EmitCommand(kGfxTileSync, 0);
  EmitCommand(kGfxLoadSync, 0);
  EmitCommand(kGfxPipeSync, 0);
  EmitCommand(0xF51001B0u, 0x07000000u);
  const void* image = glyphImages[fontIndex][textState.altStyle ? 1 : 0];
  EmitCommand(0xFD100000u, static_cast<std::uint32_t>(AnchorOffset(image != nullptr ? image : emptyGlyphImage)));
  EmitCommand(0xF3000000u, 0x0713F000u);
  EmitCommand(0xF56803B0u, 0x01098030u);
  EmitCommand(0xF2002002u, 0x0101E09Eu);

  // Explicit colours win over the highlight, and the highlight over the default pair. The masks
  // keep the low byte of each component because Rgba does not.
  if (textState.explicitColours) {
    const auto* e = textState.envColour;
    const auto* p = textState.primColour;
    EmitColours(Rgba(static_cast<std::uint32_t>(p[0]) & 0xFF, static_cast<std::uint32_t>(p[1]) & 0xFF,
                     static_cast<std::uint32_t>(p[2]) & 0xFF),
                Rgba(static_cast<std::uint32_t>(e[0]) & 0xFF, static_cast<std::uint32_t>(e[1]) & 0xFF,
                     static_cast<std::uint32_t>(e[2]) & 0xFF));
  } else if (textState.highlight) {
    EmitColours(0xFFFF7FFFu, 0xFF7F00FFu);
  } else {
    EmitColours(0xE6E600FFu, 0xC80000FFu);
  }

  const std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length;) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch == ' ') {
      // At size 15 a space moves the pen 15 * 14 / 40 + 1 = 6 pixels, with no rectangle.
      x += s * 14 / 40 + 1;
      ++i;
      continue;
    }
    if (ch == '%' && i + 1 < length) {
      const char next = text[i + 1];
      if (next == '%') {
        DrawGlyph(font, GlyphOf('%'), &x, y, s);
        i += 2;
        continue;
      }
      // These two escapes are skipped without output or a change of state.
      if (next == 'i' || next == 'n') {
        i += 2;
        continue;
      }
      // The length test keeps the six reads, at i + 2 to i + 7, inside the string.
      if (next == 'x' && i + 8 <= length) {
        int digits[6];
        bool hex = true;
        // The assignment stands left of the &&, so each digit is stored even after an earlier one
        // has failed. When one fails, the text falls through to the two-letter case below.
        for (int k = 0; k < 6; ++k) hex = (digits[k] = HexDigit(text[i + 2 + static_cast<std::size_t>(k)])) >= 0 && hex;
        if (hex) {
          std::uint32_t rgb[3];
          std::uint32_t env[3];
          for (int k = 0; k < 3; ++k) {
            rgb[k] = static_cast<std::uint32_t>(digits[2 * k] * 16 + digits[2 * k + 1]);
            // The second colour is the first brightened by 128 per channel and capped: "%xFF8000"
            // gives 255, 128, 0 and then 255, 255, 128.
            env[k] = rgb[k] + 128 > 255 ? 255 : rgb[k] + 128;
          }
          EmitColours(Rgba(rgb[0], rgb[1], rgb[2]), Rgba(env[0], env[1], env[2]));
          i += 8;
          continue;
        }
      }
      if (i + 2 < length) {
        EmitCommand(kGfxPipeSync, 0);
        // In "%wr" the "w" sets the prim colour to white and the "r" sets env to 0xC80000FF.
        const LetterColours* primary = ColoursOf(next);
        const LetterColours* secondary = ColoursOf(text[i + 2]);
        // Each letter sets its own colour; a letter not in the table keeps
        // the one in force, which the list has already.
        if (primary != nullptr) EmitCommand(0xFA00FFFFu, primary->prim);
        if (secondary != nullptr) EmitCommand(0xFB000000u, secondary->env);
        i += 3;
        continue;
      }
      // "%" and one letter at the end: the sign is drawn, the letter follows.
      DrawGlyph(font, GlyphOf('%'), &x, y, s);
      ++i;
      continue;
    }
    if (IsGlyphChar(ch)) DrawGlyph(font, GlyphOf(static_cast<char>(ch)), &x, y, s);
    ++i;
  }

  // Gives two of the modes changed during set-up new values after the text; the other set-up words
  // stay in force for whatever the list draws next.
  EmitCommand(kGfxPipeSync, 0);
  EmitCommand(0xBA001301u, 0x00080000u);
  EmitCommand(0xBA001402u, 0);
}

}  // namespace

const void* glyphImages[2][2] = {{emptyGlyphImage, emptyGlyphImage}, {emptyGlyphImage, emptyGlyphImage}};

// The glyph order starts at "1", with "0" after "9": '7' gives 6 and '0' gives 9. Both cases of a
// letter share a glyph, so 'c' and 'C' give 30.
int GlyphOf(char c) {
  if (c >= '1' && c <= '9') return c - '1';
  if (c == '0') return 9;
  if (c >= 'A' && c <= 'Z') return 28 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 28 + (c - 'a');
  switch (c) {
    case ',': return 10;
    case '.': return 11;
    case '?': return 12;
    case '!': return 13;
    case '#': return 14;
    case '$': return 15;
    case '&': return 16;
    case '-': return 17;
    case '+': return 18;
    case ';': return 19;
    case ':': return 20;
    case '\'': return 21;
    case '"': return 22;
    case '/': return 23;
    case '*': return 24;
    case '=': return 25;
    case '@': return 26;
    // Characters without a glyph of their own, such as '(', share that of '.', which keeps the
    // result a valid table index.
    default: return 11;
  }
}

// A width is the gap between two neighbouring boundaries: 'A' in the small font is 16 - 0 = 16.
// The 28 boundaries of a row enclose 27 glyphs, which is why 27 must be refused: it would read
// past the first row.
int GlyphTexels(EngineFont font, int glyph) {
  const auto& rows = kBoundaries[static_cast<int>(font)];
  if (glyph >= 28 && glyph <= 53) return rows[1][glyph - 27] - rows[1][glyph - 28];
  if (glyph >= 0 && glyph <= 26) return rows[0][glyph + 1] - rows[0][glyph];
  return 0;
}

void SetTextAlignLeft() { textState.align = 0; }
void SetTextAlignRight() { textState.align = 1; }
void SetTextAlignCentre() { textState.align = 2; }
void SetTextSize(int size) { textState.size = size; }
// Values are stored as given and masked when drawn. The flag set at the end makes them override
// the highlight.
void SetTextColors(int envRed, int envGreen, int envBlue, int primRed, int primGreen, int primBlue) {
  textState.envColour[0] = envRed;
  textState.envColour[1] = envGreen;
  textState.envColour[2] = envBlue;
  textState.primColour[0] = primRed;
  textState.primColour[1] = primGreen;
  textState.primColour[2] = primBlue;
  textState.explicitColours = 1;
}
void ClearTextHighlight() { textState.highlight = 0; }
void SetTextAltStyle() { textState.altStyle = 1; }
void ClearTextAltStyle() { textState.altStyle = 0; }

// Rounds down glyph by glyph, as DrawGlyph moves its pen: "12" at size 15 is 10 + 10 = 20, whereas
// scaling the 28 texels together would give 21.
int TextWidth(const char* text, int s) {
  const EngineFont font = FontOf(s);
  const int d = CellHeight(font);
  const auto glyphWidth = [&](unsigned char ch) {
    // Spaces, control characters and bytes from 128 up have no glyph and count as a blank, 5
    // pixels at size 15.
    if (ch < '!' || ch >= 128) return s * 14 / 40;
    return GlyphTexels(font, GlyphOf(static_cast<char>(ch))) * s / d;
  };
  const std::size_t length = std::strlen(text);
  int width = 0;
  for (std::size_t i = 0; i < length;) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch == '%' && i + 1 < length) {
      const char next = text[i + 1];
      if (next == '%') {
        width += glyphWidth('%');
        i += 2;
      } else if (next == 'i' || next == 'n') {
        i += 2;
      } else if (next == 'x' && IsHexEscape(text + i, length - i)) {
        // Measured as drawn: the six digits are part of the escape.
        i += 8;
      } else if (i + 2 < length) {
        // A two-letter colour escape adds no width, whether or not its letters are in the colour
        // table.
        i += 3;
      } else {
        width += glyphWidth('%');
        ++i;
      }
      continue;
    }
    width += glyphWidth(ch);
    ++i;
  }
  return width;
}

// Null text is ignored, even with a callback installed.
void PrintText(const char* text, int x, int y) {
  if (text == nullptr) return;
  if (textState.textCallback != nullptr) {
    // The callback gets the string with its escapes and the position before alignment, so applying
    // textState is left to it.
    textState.textCallback(text, x, y);
    return;
  }
  EmitCommand(0xB6000000u, 1);
  const int size = textState.size;
  // Right alignment makes x the end of the text, centring its middle: a width of 25 starts 12
  // pixels left of x.
  if (textState.align == 1)
    textState.textX = x - TextWidth(text, size);
  else if (textState.align == 2)
    textState.textX = x - (TextWidth(text, size) >> 1);
  else
    textState.textX = x;
  textState.textY = y;
  DrawGlyphs(text);
}

}  // namespace brackwind
