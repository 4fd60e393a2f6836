// The paint shop's tools: the tool action on a press over the canvas, the
// shape preview while a shape is dragged, and the text stamp.
#include <algorithm>
#include <cmath>

#include "engine/world_view.h"
#include "paintshop/paint_shop.h"

namespace brackwind {

// The style is the id of the image in the tool's slot. A number outside the table or an empty slot
// gives style 0.
uint8_t PaintShop::ToolStyle(int toolNumber) const {
  if (toolNumber < 0 || toolNumber >= static_cast<int>(toolIcons.size())) return 0;
  const LayerImage* icon = toolIcons[static_cast<size_t>(toolNumber)];
  return icon != nullptr ? icon->id : 0;
}

// Returns true when the press was used. The pen paints on each frame of a held press, the fill
// acts once, and a line, rectangle or ellipse takes two presses: the first sets the start, the
// second draws. strokeActive carries the stroke or the open shape from frame to frame.
bool PaintShop::ApplyTool() {
  if (tool == paint_tool::kText) return false;
  const int32_t px = PointerX(), py = PointerY();
  if (!canvasRect.Contains(px, py) || (pad.buttons & kPaintPress) == 0) return false;
  const bool twoPress = tool == paint_tool::kLine || tool == paint_tool::kRectangle || tool == paint_tool::kEllipse;
  // The second press of a line or shape must be A: Z alone constrains.
  if (strokeActive && twoPress && (pad.buttons & kPaintPressA) == 0) return false;

  if (tool == paint_tool::kPen) {
    // One undo step covers the whole stroke, as later frames find strokeActive set.
    // DrawShapePreview clears it once A is up over the canvas.
    if (!strokeActive) {
      PushUndo();
      strokeActive = true;
    }
    if (penSize == 0) {
      WriteTexel(ScreenToDecalX(px), ScreenToDecalY(py), colour);
    } else {
      const int32_t d = PenDiameter(penSize);
      if (ToolStyle(paint_tool::kPen) == 0) {
        FillCircle(px, py, d >> 1, true);
      } else {
        // Half the side in screen pixels. Multiplying before halving keeps the half texel:
        // diameter 3 at zoom 4 gives 6, where halving first would give 4.
        const int32_t h = (d * zoom) / 2;
        FillScreenRect(px - h, py - h, px + h, py + h);
      }
    }
    return true;  // the press stays, so the pen paints every frame it is held
  }
  if (tool == paint_tool::kFill) {
    PushUndo();
    FloodFill(px, py);
  } else if (twoPress) {
    if (!strokeActive) {
      strokeStartX = px;
      strokeStartY = py;
      strokeActive = true;
    } else {
      PushUndo();
      int32_t ex = px, ey = py;
      ShapeEndPoint(ex, ey);
      const uint8_t style = ToolStyle(tool);
      if (tool == paint_tool::kLine) {
        DrawLine(strokeStartX, strokeStartY, ex, ey);
      } else if (tool == paint_tool::kRectangle) {
        switch (style) {
          case 0: FillScreenRect(strokeStartX, strokeStartY, ex, ey); break;
          case 1: OutlineRectangle(strokeStartX, strokeStartY, ex, ey); break;
          case 2: FillRoundedRectangle(strokeStartX, strokeStartY, ex, ey); break;
          case 3: OutlineRoundedRectangle(strokeStartX, strokeStartY, ex, ey); break;
          default: break;
        }
      } else {
        // The circle styles need only a distance. ShapeEndPoint leaves them unsnapped, so the
        // plain pointer agrees with the preview.
        const int64_t dx = px - strokeStartX, dy = py - strokeStartY;
        const auto length = static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        // The radius goes from screen pixels to texels, rounded down: a drag of 30 by 40 is 50
        // long, and at zoom 4 gives 12. The max keeps a zoom of 0 from dividing by zero.
        const int32_t r = length / std::max(zoom, 1);
        switch (style) {
          case 0: FillEllipse(strokeStartX, strokeStartY, ex, ey); break;
          case 1: OutlineEllipse(strokeStartX, strokeStartY, ex, ey); break;
          case 2: FillCircle(strokeStartX, strokeStartY, r, true); break;
          case 3: OutlineCircle(strokeStartX, strokeStartY, r); break;
          default: break;
        }
      }
      strokeActive = false;
    }
  } else {
    return false;
  }
  // Without this, a press held into the next frame would count as the second one and close the
  // shape where it began, and a held fill would run again with another undo step.
  ConsumeButtons(&pad, kPaintPress);
  return true;
}

// Gives the end that both the drawn shape and its preview use, so that they match. The incoming
// values are overwritten. Shift snaps the end, except for the circle styles.
void PaintShop::ShapeEndPoint(int32_t& ex, int32_t& ey) const {
  ex = PointerX();
  ey = PointerY();
  const uint8_t style = ToolStyle(tool);
  if (shiftDown && !(tool == paint_tool::kEllipse && (style == 2 || style == 3))) {
    SnapLineEnd(strokeStartX, strokeStartY, ex, ey, tool != paint_tool::kLine);
  }
}

void PaintShop::DrawShapePreview() {
  const int32_t px = PointerX(), py = PointerY();
  if (tool == paint_tool::kText || !strokeActive || !canvasRect.Contains(px, py) || (pad.buttons & kPaintPressA) != 0) {
    return;
  }
  int32_t ex = px, ey = py;
  ShapeEndPoint(ex, ey);
  const uint8_t style = ToolStyle(tool);
  switch (tool) {
    // For the pen this is the release: the next press starts a new stroke with its own undo step.
    case paint_tool::kPen: strokeActive = false; break;
    case paint_tool::kLine: DashedLine(strokeStartX, strokeStartY, ex, ey); break;
    case paint_tool::kRectangle:
      if (style <= 1) {
        DashedRectangle(strokeStartX, strokeStartY, ex, ey);
      } else {
        DashedRoundedRectangle(strokeStartX, strokeStartY, ex, ey);
      }
      break;
    case paint_tool::kEllipse:
      if (style == 2 || style == 3) {
        const int64_t dx = ex - strokeStartX, dy = ey - strokeStartY;
        // This radius stays in screen pixels, unlike the texel radius in ApplyTool.
        DashedCircle(strokeStartX, strokeStartY, static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
      } else {
        DashedEllipse(strokeStartX, strokeStartY, ex, ey);
      }
      break;
    default: break;
  }
}

void PaintShop::StampText(int32_t sx, int32_t sy) {
  if (glyphSheetImage == nullptr) return;
  const LayerImage& sheet = *glyphSheetImage;
  // The sheet packs two texels to a byte, the even column in the high half. On a sheet 64 wide,
  // column 5 of row 2 is in byte 2 * 32 + 2 = 66, low half. Only the value 15 counts as ink.
  const int32_t rowBytes = sheet.width / 2;
  auto ink = [&](int32_t u, int32_t r) {
    if (u < 0 || r < 0) return false;
    const size_t at = static_cast<size_t>(r) * static_cast<size_t>(rowBytes) + static_cast<size_t>(u / 2);
    if (at >= sheet.texels.size()) return false;
    const uint8_t byte = sheet.texels[at];
    return ((u & 1) == 0 ? byte >> 4 : byte & 0xF) == 15;
  };
  auto cellOf = [&](int g) {
    for (int k = 0; k < static_cast<int>(glyphs.size()); ++k) {
      if (glyphs[static_cast<size_t>(k)].code == glyphs[static_cast<size_t>(g)].code) return k;
    }
    return g;
  };
  const int length = std::min<int>(textLength, static_cast<int>(textGlyphs.size()));
  auto valid = [&](int i) { return textGlyphs[static_cast<size_t>(i)] >= 0 && textGlyphs[static_cast<size_t>(i)] < 50; };
  // Glyph records come from the cartridge: their sizes are taken as 64-bit
  // values and only the columns that lie on the sheet are visited.
  const bool shadow = ToolStyle(paint_tool::kText) == 1;
  // The shadow goes down first for the whole text, so that no glyph's
  // shadow covers a letter drawn before it.
  for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
    // The pen starts again for each pass so that shadow and letters line up. With the middle at
    // column 40 and a width of 21 it starts at 40 - 10 + 1 = 31.
    int64_t penX = static_cast<int64_t>(ScreenToDecalX(sx)) - (textWidth >> 1) + 1;
    const int64_t y0 = ScreenToDecalY(sy);
    for (int i = 0; i < length; ++i) {
      if (!valid(i)) continue;
      const int g = textGlyphs[static_cast<size_t>(i)];
      const GlyphRecord& glyph = glyphs[static_cast<size_t>(g)];
      const int64_t first = 16 * static_cast<int64_t>(cellOf(g)) + glyph.left;
      // The last column is included, so a glyph covers width + 1 columns: cell 3 with left 2 and
      // width 9 runs from 50 to 59.
      const int64_t last = std::min<int64_t>(first + glyph.width, static_cast<int64_t>(sheet.width) - 1);
      for (int64_t u = std::max<int64_t>(first, 0); u <= last; ++u) {
        // Counted from first, not from the clipped start, so that columns cut off at the sheet's
        // edge do not shift the rest.
        const int64_t x = penX + (u - first);
        if (x < 0 || x >= decalWidth) continue;
        for (int32_t r = 0; r < sheet.height && y0 + r < decalHeight; ++r) {
          const int64_t y = y0 + r;
          if (y < 0 || !ink(static_cast<int32_t>(u), r)) continue;
          if (pass == 0) {
            WriteTexel(static_cast<int32_t>(x + 1), static_cast<int32_t>(y - 1), shadowColour);
          } else {
            WriteTexel(static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
          }
        }
      }
      int next = i + 1;
      while (next < length && !valid(next)) ++next;
      if (next < length) {
        const GlyphRecord& following = glyphs[static_cast<size_t>(textGlyphs[static_cast<size_t>(next)])];
        // The smaller of the two facing kerns tightens the gap: width 9 with kerns 2 and 1 moves
        // the pen 9 - 1 + 2 = 10.
        penX += static_cast<int64_t>(glyph.width) - std::min(glyph.kernRight, following.kernLeft) + 2;
      }
    }
  }
}

}  // namespace brackwind

namespace brackwind {

// ---- Text tool ---------------------------------------------------------------------

void PaintShop::TextTool() {
  // The text tool has two stages: with stampTyping alone the letters are being entered, and once
  // strokeActive is set too the text follows the pointer until a press stamps it. This first press
  // only opens the panel, and is consumed so that it does not act there as well.
  if (PointerIn(canvasRect) && !stampTyping && (pad.buttons & kPaintPress) != 0) {
    ConsumeButtons(&pad, kPaintPress);
    strokeStartX = PointerX();
    strokeStartY = PointerY();
    stampTyping = true;
    letterPanelOpening = true;
  }
  if (stampTyping && !strokeActive) {
    if (letterPanelOpening) {
      letterPanelOpening = false;
      if (cursorImage != nullptr && letterHighlightImage != nullptr) {
        cursorImage->x = glyphs[24].x + letterHighlightImage->drawWidth / 2;
        cursorImage->y = glyphs[24].y + letterHighlightImage->drawHeight / 2;
      }
      previewStep = 0;
    }
    RunLetterPanel();
  }
  if (!strokeActive) return;
  if ((pad.buttons & kPaintPress) == 0) {
    if (PointerIn(layoutRects[1]) || PointerIn(layoutRects[2])) return;
    if (textLength == 0) {
      strokeActive = stampTyping = false;
      return;
    }
    if (shadowPickerOpen) {
      // Placing starts where the text tool was first pressed.
      if (cursorImage != nullptr) {
        cursorImage->x = strokeStartX;
        cursorImage->y = strokeStartY;
      }
      shadowPickerOpen = false;
    }
    DrawTextPreview(PointerX(), PointerY() + 1);
    return;
  }
  ConsumeButtons(&pad, kPaintPress);
  PushUndo();
  StampText(PointerX(), PointerY() + 1);
  // The next text starts empty; -1 marks an unused entry, which StampText and the preview skip.
  textLength = 0;
  textWidth = 0;
  textCharacters.clear();
  textGlyphs.fill(-1);
  strokeActive = stampTyping = false;
}

// Draws the text on the layer without changing a texel. sy is the bottom edge of the zoomed sheet
// rows.
void PaintShop::DrawTextPreview(int32_t sx, int32_t sy) {
  if (glyphSheetImage == nullptr) return;
  LayerImage& sheet = *glyphSheetImage;
  const int32_t sheetHeight = sheet.height;
  int32_t penX = sx - zoom * (textWidth / 2);
  const int32_t top = sy - zoom * sheetHeight;
  const bool shadow = ToolStyle(paint_tool::kText) == 1;
  auto tintOf = [this](uint8_t index) {
    const PaintSwatch& s = swatches[std::min<size_t>(index, 15)];
    return std::array<uint8_t, 3>{s.r, s.g, s.b};
  };
  auto cellOf = [this](int g) {
    for (int k = 0; k < static_cast<int>(glyphs.size()); ++k) {
      if (glyphs[static_cast<size_t>(k)].code == glyphs[static_cast<size_t>(g)].code) return k;
    }
    return g;
  };
  const int length = std::min<int>(textLength, static_cast<int>(textGlyphs.size()));
  for (int i = 0; i < length; ++i) {
    const int g = textGlyphs[static_cast<size_t>(i)];
    if (g < 0 || g >= static_cast<int>(glyphs.size())) continue;
    const GlyphRecord& glyph = glyphs[static_cast<size_t>(g)];
    const int64_t x0 = penX + static_cast<int64_t>(zoom) * glyph.left;
    const int64_t x1 = penX + static_cast<int64_t>(zoom) * (static_cast<int64_t>(glyph.left) + glyph.width);
    const bool across = x0 < canvasRect.x + canvasRect.w && x1 > canvasRect.x;
    const bool down = top < canvasRect.y + canvasRect.h && top + zoom * sheetHeight > canvasRect.y;
    if (across && down) {
      const LayerRect cell{16 * cellOf(g), 0, 16, 16};
      // The whole cell is drawn, so it starts left of the pen by the glyph's margin: pen 100, zoom
      // 4 and left 2 put the cell at 92 and its column 2 at 100.
      const int32_t cellX = penX - zoom * glyph.left;
      if (shadow) layer->DrawImagePart(sheet, cell, cellX + zoom, top + zoom, zoom * 16, zoom * 16, tintOf(shadowColour));
      layer->DrawImagePart(sheet, cell, cellX, top, zoom * 16, zoom * 16, tintOf(colour));
    }
    if (i + 1 < length) {
      const int next = textGlyphs[static_cast<size_t>(i + 1)];
      const int32_t kern = next >= 0 && next < static_cast<int>(glyphs.size())
                               ? std::min(glyph.kernRight, glyphs[static_cast<size_t>(next)].kernLeft)
                               : glyph.kernRight;
      // The pen moves in screen pixels: width 9 and kern 1 at zoom 4 give 40.
      penX += zoom * (glyph.width - kern + 2);
    }
  }
}

}  // namespace brackwind
