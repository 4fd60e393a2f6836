/*
 * Lays out strings with inline colour codes as textured glyph quads, and measures or shortens them
 * without drawing. DrawText splits its text at newlines and hands each piece to DrawLine, which
 * reads it token by token, moves a pen and collects quads by sheet row. Colours belong to a whole
 * draw, so the collected quads go to the sink before each colour change and at the end of the
 * line. MeasureText and FitText read the same tokens through MeasureLine. Positions are computed
 * in 64 bits and a line stops at kLongestLine, which bounds the work for very long input.
 */
#include "render/text_drawer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <SDL3/SDL_log.h>

#include "render/game_text.h"
#include "render/scene_renderer.h"

namespace brackwind {
namespace {

// Combine words: cycle 1 mixes the gradient texel between the bottom (env)
// and top (prim) colours with the glyph sheet's alpha; cycle 2 multiplies by
// the glyph sheet's colour (less the shadow gradient when shadowed).
constexpr uint32_t kTextCombineHigh = 0x00317e02;
constexpr uint32_t kTextCombineLow = 0x5ffef3fa;
constexpr uint32_t kShadowCombineLow = 0x51fef3fa;

constexpr std::array<float, 4> kNormalTop = {230 / 255.0f, 230 / 255.0f, 0.0f, 1.0f};
constexpr std::array<float, 4> kNormalBottom = {200 / 255.0f, 0.0f, 0.0f, 1.0f};
constexpr std::array<float, 4> kHighlightTop = {1.0f, 1.0f, 127 / 255.0f, 1.0f};
constexpr std::array<float, 4> kHighlightBottom = {1.0f, 127 / 255.0f, 0.0f, 1.0f};

struct LetterColours {
  char letter;
  std::array<int, 3> top;
  std::array<int, 3> bottom;
};
// Letters are case-sensitive: 'O' and 'o' are different entries. The first letter of a code picks
// a top colour and the second a bottom, so "%wr" runs from white at the top to {200, 0, 0} at the
// bottom.
constexpr LetterColours kLetters[] = {
    {'0', {0, 0, 0}, {0, 0, 0}},           {'1', {255, 255, 255}, {255, 255, 255}},
    {'w', {255, 255, 255}, {255, 255, 255}}, {'5', {128, 128, 128}, {128, 128, 128}},
    {'O', {255, 120, 0}, {255, 120, 0}},   {'Y', {255, 250, 128}, {210, 200, 105}},
    {'b', {0, 0, 200}, {0, 0, 200}},       {'g', {0, 150, 0}, {0, 150, 0}},
    {'o', {205, 95, 0}, {205, 95, 0}},     {'p', {200, 0, 200}, {200, 0, 200}},
    {'r', {190, 0, 0}, {200, 0, 0}},       {'y', {255, 245, 0}, {210, 190, 0}},
};

std::array<float, 4> Colour(const std::array<int32_t, 3>& c) {
  return {static_cast<float>(c[0]) / 255.0f, static_cast<float>(c[1]) / 255.0f, static_cast<float>(c[2]) / 255.0f,
          1.0f};
}

// One step of the walk over a line's bytes.
struct Token {
  enum class Kind { Glyph, Space, Colour, Nothing } kind;
  uint32_t codePoint = 0;
  char top = 0;
  char bottom = 0;
};

// Reads the token at `position`, which must be inside the text, and moves `position` past it. The
// loops in DrawLine and MeasureLine end only because each token moves it on.
Token NextToken(std::string_view text, size_t& position) {
  const char c = text[position];
  if (c == '%') {
    // Counts the bytes after the '%'; each branch checks it before it looks ahead.
    const size_t rest = text.size() - position - 1;
    if (rest >= 1 && text[position + 1] == '%') {
      position += 2;
      return {Token::Kind::Glyph, '%'};
    }
    // Tested before the colour codes, so 'i' and 'n' can't serve as a top letter: "%nr" is an
    // empty token followed by the glyph 'r'.
    if (rest >= 1 && (text[position + 1] == 'i' || text[position + 1] == 'n')) {
      position += 2;
      return {Token::Kind::Nothing};
    }
    // Any other two bytes make a colour code, known letters or not; DrawLine leaves a colour as it
    // was when its letter is unknown. The position has already moved by 3, so the letters are at
    // -2 and -1.
    if (rest >= 2) {
      position += 3;
      return {Token::Kind::Colour, 0, text[position - 2], text[position - 1]};
    }
    // Too few bytes are left for a code, as at the end of "50%", so the sign is drawn as itself.
    ++position;
    return {Token::Kind::Glyph, '%'};
  }
  if (c == ' ') {
    ++position;
    return {Token::Kind::Space, ' '};
  }
  return {Token::Kind::Glyph, DecodeUtf8(text, position)};
}

// The glyph index of a code point in a table, when its sheet span exists.
std::optional<int32_t> TableGlyph(const FontSet& fonts, const FontFace& face, uint32_t codePoint) {
  const auto found = fonts.glyphs.find(codePoint);
  // A glyph reaches from its own start to the next one, so the last entry of glyphStarts only
  // closes a span: with 10 entries, 8 is the highest usable index.
  if (found == fonts.glyphs.end() || found->second < 0 ||
      static_cast<size_t>(found->second) + 1 >= face.glyphStarts.size()) {
    return std::nullopt;
  }
  return found->second;
}

// A result also promises that fonts.japanese is set and that its column count is above zero;
// DrawLine dereferences the one and divides by the other without checking again.
std::optional<int32_t> JapaneseGlyph(const FontSet& fonts, uint32_t codePoint) {
  if (!fonts.japanese || fonts.japanese->columns <= 0) {
    return std::nullopt;
  }
  const auto found = fonts.japanese->glyphs.find(codePoint);
  if (found == fonts.japanese->glyphs.end() || found->second < 0) {
    return std::nullopt;
  }
  return found->second;
}

using RowQuads = std::map<int32_t, std::vector<FlatVertex>>;

// The pen's advance past a glyph of sheet width `sw` less `padding`, at
// `pixel` for cells of `cell` rows: at least one pixel, so that a padding as
// wide as a glyph still moves the pen on.
int64_t GlyphAdvance(int64_t sw, int64_t padding, int64_t pixel, int64_t cell) {
  // Multiplying before dividing keeps the precision: a width of 20 less 4, at pixel 32 for a cell
  // of 40, gives 512 / 40 = 12.
  return std::max<int64_t>((sw - padding) * pixel / cell, 1);
}

// The face for a pixel size held in 64 bits.
const FontFace& FaceFor(const FontSet& fonts, int64_t pixel) {
  // Doubling a large size can pass the 32-bit range, so it is held at the limit instead of
  // wrapping to another size.
  return fonts.ForSize(static_cast<int32_t>(std::clamp<int64_t>(pixel, INT32_MIN, INT32_MAX)));
}

// Adds one glyph as four corners, going round from the top left. It is `pixel` high and its width
// keeps the proportions of the sheet cell.
void AppendGlyphQuad(RowQuads& rows, const GpuTexture* sheet, int32_t sx, int32_t sw, int32_t row, int32_t cell,
                     int64_t x, int64_t y, int64_t pixel) {
  const float width = sheet != nullptr ? static_cast<float>(sheet->Width()) : 1.0f;
  const float height = sheet != nullptr ? static_cast<float>(sheet->Height()) : 1.0f;
  const float left = static_cast<float>(x);
  const float right = static_cast<float>(x + pixel * sw / cell);
  const float top = static_cast<float>(y);
  const float bottom = static_cast<float>(y + pixel);
  // The half-texel inset puts the edges on texel centres, so filtering does not pull in the
  // neighbouring glyph: sx = 10 and sw = 8 span 10.5 to 17.5 texels.
  const float u0 = (static_cast<float>(sx) + 0.5f) / width;
  const float u1 = (static_cast<float>(sx + sw) - 0.5f) / width;
  const float v0 = (static_cast<float>(row * cell) + 0.5f) / height;
  const float v1 = (static_cast<float>(row * cell + cell) - 0.5f) / height;
  const float corners[4][4] = {{left, top, u0, v0}, {right, top, u1, v0}, {right, bottom, u1, v1},
                               {left, bottom, u0, v1}};
  // Quads are kept apart by sheet row because each row needs its own gradient transform, which is
  // set once per draw.
  std::vector<FlatVertex>& list = rows[row];
  for (const auto& corner : corners) {
    FlatVertex v;
    v.x = corner[0];
    v.y = corner[1];
    v.u = corner[2];
    v.v = corner[3];
    list.push_back(v);
  }
}

// Queues one draw per sheet row that has quads, then empties the lists for the next run. It
// overwrites the texture and the gradient transform in `style` but leaves the colours alone, so
// one style serves both sheets.
void FlushGlyphQuads(FlatDrawSink& sink, RowQuads& rows, const GpuTexture* sheet, int32_t cell, FlatStyle& style,
                     const float matrix[16]) {
  style.texture = sheet;
  const float c = static_cast<float>(cell);
  const float h = sheet != nullptr ? static_cast<float>(sheet->Height()) : 1.0f;
  for (auto& [row, vertices] : rows) {
    if (vertices.empty()) {
      continue;
    }
    // Sample the gradient's middle column at v = (y in cell + 40 - c) / 40:
    // a cell of c rows uses the last c of the gradient's 40 rows.
    const float s = (c / 40.0f) / (c / h);
    // The x scale of 0 and offset of 0.5 pin the middle column. For c = 30, h = 60 and row 1, s is
    // 1.5 and the offset 0.25 - 0.75 = -0.5, so the row's v of 0.5 to 1 maps to 0.25 to 1.
    style.texel1Transform = {0.0f, s, 0.5f, (40.0f - c) / 40.0f - static_cast<float>(row) * (c / h) * s};
    // The list behind this span is cleared right after the call, so a sink must take what it needs
    // before it returns.
    sink.QueueFlatDraw(vertices, style, matrix, false);
    vertices.clear();
  }
}

// Lets the sink version of DrawText feed a SceneRenderer. It only holds a reference, so it must
// not outlive the renderer.
class RendererSink final : public FlatDrawSink {
 public:
  explicit RendererSink(SceneRenderer& renderer) : renderer_(renderer) {}
  void QueueFlatDraw(std::span<const FlatVertex> vertices, const FlatStyle& style, const float matrix[16],
                     bool depthTest) override {
    renderer_.QueueFlatDraw(vertices, style, matrix, depthTest);
  }

 private:
  SceneRenderer& renderer_;
};

// Where a point of the caller's units lands in the window, -1 to 1 across
// (x to the right, y up); nothing for a point behind a perspective.
std::optional<std::array<float, 2>> WindowPoint(const float m[16], float x, float y) {
  const float w = m[3] * x + m[7] * y + m[15];
  // Written as a negated test so that a NaN is turned away along with zero and negative values.
  if (!(w > 0.0f)) return std::nullopt;
  return std::array<float, 2>{(m[0] * x + m[4] * y + m[12]) / w, (m[1] * x + m[5] * y + m[13]) / w};
}

// Counts a draw of `line` over the box (left, top) .. (right, bottom) of the
// caller's units when the box leaves its frame (see DrawText), and reports
// the line once it has stayed there for kOffFrameDraws draws.
void WatchTextFrame(const FontSet& fonts, std::string_view line, float left, float top, float right, float bottom,
                    const float m[16]) {
  // The frame is inferred from where the caller's origin lands, taken as a corner of a box centred
  // in the window. An origin at (-0.75, 1) gives a frame of 0.75 to each side and the full height;
  // one near the centre or past the edge gives the whole window on that axis.
  const auto origin = WindowPoint(m, 0.0f, 0.0f);
  if (!origin) return;
  auto half = [](float corner) {
    const float h = std::fabs(corner);
    return h > 0.05f && h < 1.0f ? h : 1.0f;
  };
  const float frameX = half((*origin)[0]);
  const float frameY = half((*origin)[1]);
  // Half a pixel of a 4K window's slack for glyphs that touch an edge.
  constexpr float kSlack = 0.0005f;
  bool outside = false;
  for (const auto& [px, py] : {std::pair{left, top}, {right, top}, {right, bottom}, {left, bottom}}) {
    const auto p = WindowPoint(m, px, py);
    if (!p) return;
    outside = outside || std::fabs((*p)[0]) > frameX + kSlack || std::fabs((*p)[1]) > frameY + kSlack;
  }
  if (!outside) return;
  // Text that changes or moves adds new keys all the time, so the map is emptied once it passes
  // 4096 entries. That also starts the counts over.
  if (fonts.offFrameDraws.size() > 4096) fonts.offFrameDraws.clear();
  std::string key(line);
  key += '@' + std::to_string(static_cast<int32_t>(left)) + ',' + std::to_string(static_cast<int32_t>(top));
  // Comparing with == reports a line once, when its count reaches the limit, and not on each later
  // draw.
  if (++fonts.offFrameDraws[key] == kOffFrameDraws) {
    // The view need not end in a null byte, which "%s" requires, hence the copy.
    const std::string text(line);
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Text \"%s\" is drawn outside its frame.", text.c_str());
  }
}

// Draws one line without newlines. The box starts three quarters of the size above y: size 40 at y
// = 100 covers 70 to 110.
void DrawLine(const FontSet& fonts, FlatDrawSink& sink, std::string_view line, int32_t x, int32_t y,
              const TextStyle& style, const float matrix[16]) {
  int64_t pen = x;
  // Alignment 1 centres the line on x and 2 ends it there; other values start it at x. MeasureText
  // answers in the caller's units, so this has to come before the pen is doubled.
  if (style.align == 1 || style.align == 2) {
    const int32_t w = MeasureText(fonts, line, style.size, style.doubleSize);
    pen -= style.align == 1 ? w / 2 : w;
  }
  const int64_t m = style.doubleSize ? 2 : 1;
  pen *= m;
  const int64_t top = (int64_t{y} - int64_t{style.size} * 30 / 40) * m;
  const int64_t pixel = int64_t{style.size} * m;
  const FontFace& face = FaceFor(fonts, pixel);
  const int64_t lineLeft = pen;
  const int64_t lineEnd = lineLeft + int64_t{kLongestLine} * m;
  bool drewGlyph = false;

  FlatStyle flat;
  flat.texture = face.image.get();
  flat.texture1 = style.shadow ? face.shadowGradient.get() : face.gradient.get();
  flat.combineHigh = kTextCombineHigh;
  flat.combineLow = style.shadow ? kShadowCombineLow : kTextCombineLow;
  flat.twoCycle = true;
  if (style.explicitColours) {
    flat.prim = Colour(style.topColour);
    flat.env = Colour(style.bottomColour);
  } else {
    flat.prim = style.highlight ? kHighlightTop : kNormalTop;
    flat.env = style.highlight ? kHighlightBottom : kNormalBottom;
  }
  flat.texel1Transform = {1, 1, 0, 0};
  flat.alphaCutoff = -1.0f;
  flat.dithered = false;

  const GpuTexture* japaneseSheet = fonts.japanese ? fonts.japanese->image.get() : nullptr;
  const int32_t largeCell = fonts.large.cell;
  RowQuads faceRows;
  RowQuads japaneseRows;
  // Captures by reference, so each flush draws with the colours that `flat` holds at that moment.
  auto flush = [&] {
    FlushGlyphQuads(sink, faceRows, face.image.get(), face.cell, flat, matrix);
    if (fonts.japanese) {
      FlushGlyphQuads(sink, japaneseRows, japaneseSheet, largeCell, flat, matrix);
    }
  };

  for (size_t position = 0; position < line.size() && pen <= lineEnd;) {
    const Token token = NextToken(line, position);
    switch (token.kind) {
      case Token::Kind::Nothing:
        break;
      case Token::Kind::Space:
        pen += pixel * 12 / 40 + 1;
        break;
      case Token::Kind::Colour:
        // The glyphs so far must go out first, or they would take the new colours too.
        flush();
        if (const auto top = TextTopColor(token.top)) flat.prim = *top;
        if (const auto bottom = TextBottomColor(token.bottom)) flat.env = *bottom;
        break;
      case Token::Kind::Glyph:
        // The Japanese sheet is tried first, so it wins for a code point that both tables hold.
        if (const auto k = JapaneseGlyph(fonts, token.codePoint); k && largeCell > 0) {
          const JapaneseFont& japanese = *fonts.japanese;
          const int32_t sw = largeCell * japanese.width / 40;
          AppendGlyphQuad(japaneseRows, japaneseSheet, japanese.width * (*k % japanese.columns), sw,
                          *k / japanese.columns, largeCell, pen, top, pixel);
          pen += GlyphAdvance(sw, fonts.large.padding, pixel, largeCell);
          drewGlyph = true;
        } else if (const auto i = TableGlyph(fonts, face, token.codePoint); i && face.cell > 0) {
          const auto index = static_cast<size_t>(*i);
          const int32_t sx = face.glyphStarts[index];
          // The width takes in the next glyph's first column: starts of 10 and 22 give 13.
          // TokenWidth adds the same 1, and the two must change together.
          const int32_t sw = face.glyphStarts[index + 1] - sx + 1;
          AppendGlyphQuad(faceRows, face.image.get(), sx, sw, *i >= fonts.firstRowGlyphs ? 1 : 0, face.cell, pen, top,
                          pixel);
          pen += GlyphAdvance(sw, face.padding, pixel, face.cell);
          drewGlyph = true;
        }
        break;
    }
  }
  flush();
  // A line of only spaces and codes shows nothing, so it is not watched.
  if (drewGlyph) {
    WatchTextFrame(fonts, line, static_cast<float>(lineLeft), static_cast<float>(top), static_cast<float>(pen),
                   static_cast<float>(top + pixel), matrix);
  }
}

}  // namespace

// Gives nothing for an unknown letter, which lets the caller keep its current colour.
std::optional<std::array<float, 4>> TextTopColor(char letter) {
  for (const auto& entry : kLetters) {
    if (entry.letter == letter) return Colour(entry.top);
  }
  return std::nullopt;
}

std::optional<std::array<float, 4>> TextBottomColor(char letter) {
  for (const auto& entry : kLetters) {
    if (entry.letter == letter) return Colour(entry.bottom);
  }
  return std::nullopt;
}

void DrawText(const FontSet& fonts, SceneRenderer& renderer, std::string_view text, int32_t x, int32_t y,
              const TextStyle& style, const float matrix[16]) {
  RendererSink sink(renderer);
  DrawText(fonts, sink, text, x, y, style, matrix);
}

void DrawText(const FontSet& fonts, FlatDrawSink& sink, std::string_view text, int32_t x, int32_t y,
              const TextStyle& style, const float matrix[16]) {
  if (text.find('\n') == std::string_view::npos) {
    DrawLine(fonts, sink, text, x, y, style, matrix);
    return;
  }
  // The pieces are views into `text`, so nothing is copied. A newline at the end yields a last,
  // empty line.
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Separate advances apply only when there is exactly one for each gap, such as 2 for 3 lines.
  // With any other count they are all ignored and the fixed advance is used.
  const bool perLine = lines.size() == style.lineAdvances.size() + 1;
  const int32_t advance = style.lineHeight != 0 ? style.lineHeight : style.size;
  for (size_t i = 0; i < lines.size(); ++i) {
    DrawLine(fonts, sink, lines[i], x, y, style, matrix);
    y += perLine && i < style.lineAdvances.size() ? style.lineAdvances[i] : advance;
  }
}

namespace {

// The width one token adds to a line measured at pixel size o with `face`.
int64_t TokenWidth(const FontSet& fonts, const FontFace& face, const Token& token, int64_t o) {
  if (token.kind == Token::Kind::Colour || token.kind == Token::Kind::Nothing) return 0;
  if (const auto k = JapaneseGlyph(fonts, token.codePoint); k && face.cell > 0) {
    return GlyphAdvance(int64_t{face.cell} * fonts.japanese->width / 40, face.padding, o, face.cell);
  }
  if (const auto i = TableGlyph(fonts, face, token.codePoint); i && face.cell > 0) {
    const auto index = static_cast<size_t>(*i);
    return GlyphAdvance(int64_t{face.glyphStarts[index + 1]} - face.glyphStarts[index] + 1, face.padding, o,
                        face.cell);
  }
  return o * 12 / 40;
}

// Measures one line (no "\n") token by token, in units of the pixel size
// (the caller's units times h), until the end or until the sum passes
// `limit`; `fits`, when given, is the end of the longest prefix whose width
// with `tail` added stays within `limit`.
struct LineMeasure {
  int64_t width = 0;
  size_t fits = 0;
};
// Stops soon after the limit is passed, so the width may exceed it by the last token; callers
// compare or clamp it.
LineMeasure MeasureLine(const FontSet& fonts, std::string_view line, int64_t o, int64_t limit, int64_t tail = 0) {
  const FontFace& face = FaceFor(fonts, o);
  LineMeasure measure;
  for (size_t position = 0; position < line.size() && measure.width <= limit;) {
    // Recorded before the token is added, so a cut falls between tokens and never splits a colour
    // code. With tokens 10 wide, a limit of 30 and a tail of 6, two tokens fit (26) and three do
    // not (36).
    if (measure.width + tail <= limit) measure.fits = position;
    measure.width += TokenWidth(fonts, face, NextToken(line, position), o);
    if (position == line.size() && measure.width + tail <= limit) measure.fits = position;
  }
  return measure;
}

}  // namespace

// Returns the width of the widest line in the caller's units, at most kLongestLine, and 0 for a
// size of zero or less. With doubleSize the sum is halved again and rounds down, so 41 gives 20.
int32_t MeasureText(const FontSet& fonts, std::string_view text, int32_t size, bool doubleSize) {
  const int64_t h = doubleSize ? 2 : 1;
  const int64_t o = int64_t{size} * h;
  if (o <= 0) return 0;
  const int64_t limit = int64_t{kLongestLine} * h;
  int64_t widest = 0;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    widest = std::max(widest, MeasureLine(fonts, text.substr(start, end - start), o, limit).width);
    start = end + 1;
  }
  return static_cast<int32_t>(std::min(widest, limit) / h);
}

// Returns the text whole when it fits or when the size is zero or less; otherwise cuts it at a
// token boundary. A negative width counts as 0.
std::string FitText(const FontSet& fonts, std::string_view text, int32_t width, int32_t size, bool doubleSize) {
  const int64_t h = doubleSize ? 2 : 1;
  const int64_t o = int64_t{size} * h;
  const int64_t limit = int64_t{std::clamp(width, 0, kLongestLine)} * h;
  // Measured without the tail first, so that text which just fits is not shortened to make room
  // for dots it doesn't need.
  if (o <= 0 || MeasureLine(fonts, text, o, limit).width <= limit) return std::string(text);
  // The cut is marked with "..." where that fits; else the line just ends.
  constexpr std::string_view kEllipsis = "...";
  const int64_t ellipsis = MeasureLine(fonts, kEllipsis, o, limit).width;
  const int64_t tail = ellipsis <= limit ? ellipsis : 0;
  std::string fitted(text.substr(0, MeasureLine(fonts, text, o, limit, tail).fits));
  if (tail > 0) fitted += kEllipsis;
  return fitted;
}

// Moves the start by half the unused rows: from 100, 2 lines in 4 rows of 20 start at 120. With
// more lines than rows the shift is negative, so 5 lines start at 90 and overhang both ends.
int32_t CentreTextLines(std::string_view text, int32_t start, int32_t rows, int32_t rowHeight) {
  int32_t lines = 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return start + (rowHeight * (rows - lines)) / 2;
}

}  // namespace brackwind
