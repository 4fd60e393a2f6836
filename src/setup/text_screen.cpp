/*
 * Keeps a grid of text cells and turns it into textured quads for drawing. The drawing helpers
 * write glyphs and colours into the grid, and UTF-8 text passes through code points to code page
 * 437 glyph numbers on the way. BuildSetupDraws then reads the finished grid and emits batches in
 * a 640 by 400 pixel space, scaled to keep its shape. WindowToScreenPixel goes the other way for
 * pointer positions, so both must use the same scaling. Writes outside the grid go to a spare
 * cell, which lets callers draw partly off screen.
 */
#include "setup/text_screen.h"

#include <algorithm>
#include <cmath>

namespace brackwind {

// Indexed by the colour numbers in the cells. Entries 8 to 15 are the bright forms, with 0x55
// added to each channel: 1 is 0000AA and 9 is 5555FF. Entry 6 breaks the pattern with a halved
// green, which makes it brown.
const std::array<std::array<uint8_t, 3>, 16> kSetupPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

namespace {

// Builds the table from glyph number to Unicode. Numbers 32 to 126 equal ASCII, and the two lists
// supply the symbols below and the characters from 128 up. Entry 0 is the replacement character,
// which GlyphForCodePoint relies on.
constexpr std::array<char32_t, 256> MakeCodePage437() {
  std::array<char32_t, 256> table{};
  constexpr char32_t kLow[32] = {0xFFFD, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  constexpr char32_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
      0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
      0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
      0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
      0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
      0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  for (size_t i = 0; i < 32; ++i) {
    table[i] = kLow[i];
  }
  for (size_t i = 32; i < 127; ++i) {
    table[i] = static_cast<char32_t>(i);
  }
  // In this code page 127 is a visible house sign, not the ASCII delete control, so the ASCII loop
  // stops before it.
  table[127] = 0x2302;
  for (size_t i = 0; i < 128; ++i) {
    table[128 + i] = kHigh[i];
  }
  return table;
}

bool Inside(int32_t column, int32_t row) {
  return column >= 0 && column < kScreenColumns && row >= 0 && row < kScreenRows;
}

// The mask keeps any index inside the sixteen entries, so 18 gives colour 2. Alpha is always
// opaque.
std::array<uint8_t, 4> Colour(uint8_t index) {
  const auto& rgb = kSetupPalette[index & 15];
  return {rgb[0], rgb[1], rgb[2], 0xFF};
}

// Appends four vertices in the order top left, top right, bottom right, bottom left, with y
// growing downwards. There are no indices, so the reader of the list must take each group of four
// as one quad.
void AddQuad(std::vector<FlatVertex>& list, float x, float y, float w, float h, float u0, float v0, float u1, float v1,
             const std::array<uint8_t, 4>& colour) {
  const float xs[4] = {x, x + w, x + w, x};
  const float ys[4] = {y, y, y + h, y + h};
  const float us[4] = {u0, u1, u1, u0};
  const float vs[4] = {v0, v0, v1, v1};
  for (int i = 0; i < 4; ++i) {
    FlatVertex vertex;
    vertex.x = xs[i];
    vertex.y = ys[i];
    vertex.u = us[i];
    vertex.v = vs[i];
    std::copy(colour.begin(), colour.end(), vertex.colour);
    vertex.depth = 0.0f;
    list.push_back(vertex);
  }
}

// The glyph texture is a grid of 16 by 16 characters. Glyph 65 is in column 1 of row 4, which
// gives u = 0.0625 and v = 0.25.
void AddGlyph(std::vector<FlatVertex>& list, int32_t column, int32_t row, uint8_t glyph, uint8_t colour) {
  const float u = static_cast<float>(glyph % 16) / 16.0f;
  const float v = static_cast<float>(glyph / 16) / 16.0f;
  AddQuad(list, static_cast<float>(8 * column), static_cast<float>(16 * row), 8, 16, u, v, u + 1.0f / 16.0f,
          v + 1.0f / 16.0f, Colour(colour));
}

}  // namespace

// The constexpr function makes this constant-initialised, so the table is ready before any dynamic
// initialiser runs.
const std::array<char32_t, 256> kCodePage437 = MakeCodePage437();

void TextScreen::Reset() {
  cursorColumn = 0;
  cursorRow = 0;
  cursorVisible = false;
  cells_.fill(TextCell{});
  scratch_ = TextCell{};
}

// An outside position yields the spare cell, so a caller can assign without checking. Such
// references all name the same cell, and its content means nothing.
TextCell& TextScreen::Cell(int32_t column, int32_t row) {
  if (!Inside(column, row)) {
    return scratch_;
  }
  return cells_[static_cast<size_t>(column + kScreenColumns * row)];
}

// Returns a blank cell for an outside position, not the spare one, so stray writes can never be
// read back here.
TextCell TextScreen::Cell(int32_t column, int32_t row) const {
  if (!Inside(column, row)) {
    return TextCell{};
  }
  return cells_[static_cast<size_t>(column + kScreenColumns * row)];
}

void FillScreenRect(TextScreen& screen, int32_t column, int32_t row, int32_t width, int32_t height, uint8_t glyph,
                    uint8_t foreground, uint8_t background) {
  // Clipped to the grid first, so that huge rectangles cost nothing.
  const int32_t left = std::max(column, 0);
  const int32_t top = std::max(row, 0);
  // The sum is made in 64 bits, so a large column plus width cannot overflow before it is clipped.
  // A column of -3 with width 10 fills columns 0 to 6.
  const int64_t right = std::min<int64_t>(int64_t{column} + width, kScreenColumns);
  const int64_t bottom = std::min<int64_t>(int64_t{row} + height, kScreenRows);
  for (int32_t r = top; r < bottom; ++r) {
    for (int32_t c = left; c < right; ++c) {
      screen.Cell(c, r) = TextCell{glyph, foreground, background, 0};
    }
  }
}

// The fill comes first and wipes what was in the area, so a box must be drawn before its contents.
void DrawScreenBox(TextScreen& screen, int32_t column, int32_t row, int32_t width, int32_t height, uint8_t foreground,
                   uint8_t background, bool doubleLine) {
  FillScreenRect(screen, column, row, width, height, ' ', foreground, background);
  // Without this return an empty size would still draw corners, because right or bottom would fall
  // before the start.
  if (width <= 0 || height <= 0) {
    return;
  }
  const uint8_t horizontal = doubleLine ? 205 : 196;
  const uint8_t vertical = doubleLine ? 186 : 179;
  const auto put = [&](int32_t c, int32_t r, uint8_t glyph) {
    screen.Cell(c, r) = TextCell{glyph, foreground, background, 0};
  };
  const int32_t right = column + width - 1;
  const int32_t bottom = row + height - 1;
  // The bounds run one cell past the grid on either side, which keeps a huge box from looping
  // long. The extra cells go to the spare cell.
  for (int32_t c = std::max(column + 1, -1); c <= std::min(right - 1, kScreenColumns); ++c) {
    put(c, row, horizontal);
    put(c, bottom, horizontal);
  }
  for (int32_t r = std::max(row + 1, -1); r <= std::min(bottom - 1, kScreenRows); ++r) {
    put(column, r, vertical);
    put(right, r, vertical);
  }
  // Corners come last, so in a box one cell wide or high they replace the line glyphs written at
  // the same place.
  put(column, row, doubleLine ? 201 : 218);
  put(right, row, doubleLine ? 187 : 191);
  put(column, bottom, doubleLine ? 200 : 192);
  put(right, bottom, doubleLine ? 188 : 217);
}

// The limit counts code points, not bytes: a two-byte é takes one cell and one unit of the limit.
void PutScreenText(TextScreen& screen, int32_t column, int32_t row, std::string_view text, uint8_t foreground,
                   uint8_t background, int32_t limit) {
  const std::vector<char32_t> codePoints = Utf8ToCodePoints(text);
  PutScreenCodePoints(screen, column, row, codePoints, foreground, background, limit);
}

// A negative limit means no limit. The row is not tested here, since Cell absorbs one that is
// outside.
void PutScreenCodePoints(TextScreen& screen, int32_t column, int32_t row, std::span<const char32_t> codePoints,
                         uint8_t foreground, uint8_t background, int32_t limit) {
  size_t count = codePoints.size();
  if (limit >= 0) {
    count = std::min(count, static_cast<size_t>(limit));
  }
  for (size_t i = 0; i < count; ++i) {
    // Characters left of the grid are skipped but still use up their column, so "Setup" at column
    // -2 shows "tup" from column 0.
    const int64_t c = int64_t{column} + static_cast<int64_t>(i);
    if (c >= kScreenColumns) {
      break;
    }
    if (c >= 0) {
      screen.Cell(static_cast<int32_t>(c), row) = TextCell{GlyphForCodePoint(codePoints[i]), foreground, background, 0};
    }
  }
}

// Printable ASCII is answered directly, and the rest is searched for in the table. A character the
// code page lacks gives glyph 0, the same as the replacement character.
uint8_t GlyphForCodePoint(char32_t codePoint) {
  if (codePoint >= 32 && codePoint <= 126) {
    return static_cast<uint8_t>(codePoint);
  }
  const auto it = std::find(kCodePage437.begin(), kCodePage437.end(), codePoint);
  return it == kCodePage437.end() ? 0 : static_cast<uint8_t>(it - kCodePage437.begin());
}

// Decodes by lead byte, which sets the number of continuation bytes, each adding six bits. The
// bytes C3 A9 give 3 * 64 + 0x29 = 0xE9, the letter é. The result is never longer than the input,
// so the reserve suffices.
std::vector<char32_t> Utf8ToCodePoints(std::string_view text) {
  std::vector<char32_t> result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      result.push_back(lead);
      ++i;
      continue;
    }
    size_t extra = 0;
    char32_t value = 0;
    // A stray continuation byte, or a lead of F8 and above, matches none of these patterns. It
    // leaves extra at 0 and is treated as malformed.
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      value = lead & 0x07;
    }
    // The sequence must end within the text.
    bool good = extra > 0 && i + extra < text.size();
    for (size_t k = 1; good && k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        good = false;
      } else {
        value = (value << 6) | (next & 0x3F);
      }
    }
    // Skips only the offending byte, so decoding picks up again at the next one: C3 41 becomes a
    // replacement character followed by A.
    if (!good) {
      result.push_back(0xFFFD);
      ++i;
      continue;
    }
    result.push_back(value);
    i += extra + 1;
  }
  return result;
}

// Chooses one to four bytes by the size of the value. U+20AC falls in the three-byte range and
// becomes E2 82 AC.
std::string CodePointsToUtf8(std::span<const char32_t> codePoints) {
  std::string text;
  text.reserve(codePoints.size());
  for (char32_t c : codePoints) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
      text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
      text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

// Finds the largest centred area of the given aspect in the window, then maps the point into 640
// by 400. In a 1920 by 1000 window at aspect 1.6 the area is 1600 wide with margins of 160, so x =
// 560 gives 160. Points in the margins give results outside the screen, which are not clamped. The
// aspect must be positive.
std::pair<int32_t, int32_t> WindowToScreenPixel(float windowWidth, float windowHeight, float aspect, float x, float y) {
  const float w = std::max(windowWidth, 1.0f);
  const float h = std::max(windowHeight, 1.0f);
  const float vh = std::min(h, w / aspect);
  const float vw = vh * aspect;
  // Dividing by the scale undoes the shrinking that BuildSetupDraws applies. Without it, clicks
  // would drift from the drawn cells at aspects other than 1.6.
  const float nx = ((x - (w - vw) / 2.0f) / vw * 2.0f - 1.0f) / std::min(1.0f, 1.6f / aspect);
  const float ny = ((y - (h - vh) / 2.0f) / vh * 2.0f - 1.0f) / std::min(1.0f, aspect / 1.6f);
  return {static_cast<int32_t>((nx + 1.0f) * 640.0f / 2.0f), static_cast<int32_t>((ny + 1.0f) * 400.0f / 2.0f)};
}

std::vector<SetupFlatDraw> BuildSetupDraws(const TextScreen& screen, const SetupPointer& pointer, float aspect) {
  // An unusable aspect falls back to 1.6, the ratio of 640 to 400, at which neither axis is
  // shrunk.
  const float a = aspect > 0.0f && std::isfinite(aspect) ? aspect : 1.6f;
  // One axis shrinks so the picture keeps its shape: aspect 2 gives sx = 0.8 and sy = 1, leaving
  // bars at the sides.
  const float sx = std::min(1.0f, 1.6f / a);
  const float sy = std::min(1.0f, a / 1.6f);
  // x' = (2x / 640 - 1) sx and y' = (1 - 2y / 400) sy, column-major.
  const std::array<float, 16> matrix{2.0f * sx / 640.0f, 0, 0, 0, 0, -2.0f * sy / 400.0f, 0, 0, 0, 0, 1, 0,
                                     -sx, sy, 0, 1};
  SetupFlatDraw backgrounds{SetupFlatDraw::Texture::kWhite, {}, matrix};
  SetupFlatDraw glyphs{SetupFlatDraw::Texture::kGlyphs, {}, matrix};
  // Room for four vertices in each of 2000 cells. Underlines share this list and may make it grow
  // beyond that.
  backgrounds.vertices.reserve(4 * 2000);
  glyphs.vertices.reserve(4 * 2000);
  for (int32_t r = 0; r < kScreenRows; ++r) {
    for (int32_t c = 0; c < kScreenColumns; ++c) {
      const TextCell cell = screen.Cell(c, r);
      AddQuad(backgrounds.vertices, static_cast<float>(8 * c), static_cast<float>(16 * r), 8, 16, 0, 0, 1, 1,
              Colour(cell.background));
      // Glyph 32 is a space with nothing to draw, so its cell needs only the background quad.
      if (cell.glyph != 32) {
        AddGlyph(glyphs.vertices, c, r, cell.glyph, cell.foreground);
      }
      if (cell.underline != 0) {
        // The underline is a plain bar one pixel high, 14 pixels down the cell. It joins the
        // background batch for its white texture, but takes the text colour.
        AddQuad(backgrounds.vertices, static_cast<float>(8 * c), static_cast<float>(16 * r + 14), 8, 1, 0, 0, 1, 1,
                Colour(cell.foreground));
      }
    }
  }
  if (screen.cursorVisible) {
    // The cursor is an underscore laid over the cell's own glyph, in that cell's text colour.
    AddGlyph(glyphs.vertices, screen.cursorColumn, screen.cursorRow, '_',
             screen.Cell(screen.cursorColumn, screen.cursorRow).foreground);
  }
  std::vector<SetupFlatDraw> draws;
  // The order of the batches is the order of layers: glyphs lie over backgrounds, and the pointer,
  // if shown, comes last.
  draws.push_back(std::move(backgrounds));
  draws.push_back(std::move(glyphs));
  if (pointer.visible) {
    SetupFlatDraw arrow{SetupFlatDraw::Texture::kPointer, {}, matrix};
    // The pointer's position is the top left corner of its 16 by 16 image, in the same pixel space
    // as the cells.
    AddQuad(arrow.vertices, static_cast<float>(pointer.x), static_cast<float>(pointer.y), 16, 16, 0, 0, 1, 1,
            {0xFF, 0xFF, 0xFF, 0xFF});
    draws.push_back(std::move(arrow));
  }
  return draws;
}

}  // namespace brackwind
