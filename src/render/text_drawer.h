#pragma once
// Draws UTF-8 text with the bitmap fonts as flat draws, each glyph coloured
// by a vertical gradient between a top and a bottom colour (the font's
// gradient image through the colour combiner). Inline escapes:
//   "%%"        a "%" glyph
//   "%i", "%n"  nothing
//   "%XY"       top colour from letter X, bottom colour from letter Y
// All glyphs of one colour run, sheet and sheet row become one flat draw.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "render/flat_draws.h"
#include "render/fonts.h"

namespace brackwind {

class SceneRenderer;

struct TextStyle {
  int32_t size = 0;   // height of a glyph cell in the caller's units
  int32_t align = 0;  // 0 left, 1 centred, 2 right of x
  bool shadow = false;
  bool highlight = false;
  bool doubleSize = false;  // doubles position and size
  int32_t lineHeight = 0;   // 0: size
  std::span<const int32_t> lineAdvances;  // used when the text has exactly size() + 1 lines
  std::array<int32_t, 3> bottomColour{};
  std::array<int32_t, 3> topColour{};
  bool explicitColours = false;
};

// Where the drawer's flat draws go: the scene renderer, or a recorder.
class FlatDrawSink {
 public:
  virtual ~FlatDrawSink() = default;
  virtual void QueueFlatDraw(std::span<const FlatVertex> vertices, const FlatStyle& style, const float matrix[16],
                             bool depthTest) = 0;
};

// Colours of the escape letters (alpha 1); empty for other letters, which
// leave that end of the gradient as it is.
std::optional<std::array<float, 4>> TextTopColor(char letter);
std::optional<std::array<float, 4>> TextBottomColor(char letter);

// Draws `text` with its baseline at y (cells start 30/40 of the size above
// it) through the caller's 2-D projection `matrix`.
//
// A 2-D screen puts its origin at the top-left corner of the frame it lays
// its texts out in, and that frame is centred in the window (the menus'
// 4:3 picture, or the whole window). A line that stays at one place partly
// outside that frame or the window for kOffFrameDraws draws is laid out
// wrongly, and is reported once as a warning: "Text "%s" is drawn outside
// its frame." A line passing through (a slide, a scroll) moves on first.
inline constexpr int32_t kOffFrameDraws = 30;
void DrawText(const FontSet& fonts, SceneRenderer& renderer, std::string_view text, int32_t x, int32_t y,
              const TextStyle& style, const float matrix[16]);
void DrawText(const FontSet& fonts, FlatDrawSink& sink, std::string_view text, int32_t x, int32_t y,
              const TextStyle& style, const float matrix[16]);

// A line is laid out no further than this many of the caller's units from
// where it starts: no screen shows more, so neither the measure nor the pen
// can overflow, whatever the text's length, and a text far longer than its
// place costs what a line shows.
inline constexpr int32_t kLongestLine = 1 << 14;

// The width the text takes, by the widest line, at most kLongestLine.
int32_t MeasureText(const FontSet& fonts, std::string_view text, int32_t size, bool doubleSize);

// The line `text` as far as it fits in `width` of the caller's units at
// `size`: whole when it fits, else cut after a letter and ended with "...",
// so that a name longer than its place shows its start instead of running
// off both edges. Costs what the width shows, not the text's length.
std::string FitText(const FontSet& fonts, std::string_view text, int32_t width, int32_t size, bool doubleSize);

// The first row that centres the text's lines in `rows` rows.
int32_t CentreTextLines(std::string_view text, int32_t start, int32_t rows, int32_t rowHeight);

}  // namespace brackwind
