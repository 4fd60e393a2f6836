// The decal editor's tools: the pixel routines every tool writes through,
// the tool action on a press over the canvas, the flood fill and the text
// stamp.
#include <algorithm>
#include <cmath>

#include "engine/world_view.h"
#include "paintshop/paint_shop.h"

namespace brackwind {

namespace {

// Floor division, as an arithmetic shift gives it for powers of two.
int32_t FloorDiv(int32_t a, int32_t b) {
  const int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace


void PaintShop::SelectSlot(int slot) {
  if (!car) {
    decalTexels = dataEnd = nullptr;
    decalMask = nullptr;
    decalWidth = decalHeight = 0;
    return;
  }
  const DecalImage image = car->Image(slot);
  decalTexels = car->Texels(slot);
  dataEnd = car->DataEnd();
  decalMask = car->DecalMask(slot);
  // The load refuses decals larger than these bytes hold.
  decalWidth = decalTexels != nullptr ? static_cast<uint8_t>(image.width) : 0;
  decalHeight = decalTexels != nullptr ? static_cast<uint8_t>(image.height) : 0;
}

void PaintShop::RecordUndoStep(std::vector<uint8_t> snapshot) {
  undoStack.push_back(std::move(snapshot));
  // Each step is a whole copy of the car's data: the oldest goes first.
  if (undoStack.size() > kUndoStepLimit) {
    undoStack.erase(undoStack.begin(), undoStack.begin() + static_cast<std::ptrdiff_t>(undoStack.size() - kUndoStepLimit));
  }
}

void PaintShop::PushUndo() {
  if (!car) return;
  RecordUndoStep(car->SnapshotData());
  redoStack.clear();
  if (decalTexels != nullptr) {
    const auto length = std::min<std::ptrdiff_t>(dataEnd - decalTexels, static_cast<std::ptrdiff_t>(decalScratch.size()));
    std::copy_n(decalTexels, length, decalScratch.begin());
  }
}

uint8_t PaintShop::ToolStyle(int toolNumber) const {
  if (toolNumber < 0 || toolNumber >= static_cast<int>(toolIcons.size())) return 0;
  const LayerImage* icon = toolIcons[static_cast<size_t>(toolNumber)];
  return icon != nullptr ? icon->id : 0;
}

int32_t PaintShop::ScreenToDecalX(int32_t sx) const { return FloorDiv(sx - canvasRect.x, std::max(zoom, 1)); }

int32_t PaintShop::ScreenToDecalY(int32_t sy) const {
  return FloorDiv(canvasRect.y + canvasRect.h - sy, std::max(zoom, 1));
}

int32_t PaintShop::PenDiameter(int k) const {
  if (k < 0 || k > 4) return 0;
  return layoutRects[static_cast<size_t>(3 + k)].w;
}

bool PaintShop::ApplyTool() {
  if (tool == paint_tool::kText) return false;
  const int32_t px = PointerX(), py = PointerY();
  if (!canvasRect.Contains(px, py) || (pad.buttons & kPaintPress) == 0) return false;
  const bool twoPress = tool == paint_tool::kLine || tool == paint_tool::kRectangle || tool == paint_tool::kEllipse;
  // The second press of a line or shape must be A: Z alone constrains.
  if (strokeActive && twoPress && (pad.buttons & kPaintPressA) == 0) return false;

  if (tool == paint_tool::kPen) {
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
        const int64_t dx = px - strokeStartX, dy = py - strokeStartY;
        const auto length = static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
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
  ConsumeButtons(&pad, kPaintPress);
  return true;
}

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
        DashedCircle(strokeStartX, strokeStartY, static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
      } else {
        DashedEllipse(strokeStartX, strokeStartY, ex, ey);
      }
      break;
    default: break;
  }
}

bool PaintShop::Writable(int32_t x, int32_t y) const {
  if (decalTexels == nullptr || !car || x < 0 || y < 0 || x >= decalWidth || y >= decalHeight) return false;
  if (decalMask != nullptr) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>((decalWidth + 7) / 8) + static_cast<size_t>(x / 8);
    if ((decalMask[at] >> (7 - (x & 7)) & 1) != 0) return false;
  }
  return true;
}

void PaintShop::WriteTexel(int32_t x, int32_t y, uint8_t value) {
  if (!Writable(x, y)) return;
  const uint64_t at = car->TexelOffset(x, y, decalWidth);
  // The load checked the decal's whole extent; no write may pass the data.
  if (at >= static_cast<uint64_t>(dataEnd - decalTexels)) return;
  uint8_t& byte = decalTexels[at];
  byte = (x & 1) == 0 ? static_cast<uint8_t>((byte & 0x0F) | (value & 0xF) << 4) : static_cast<uint8_t>((byte & 0xF0) | (value & 0xF));
  modelDirty = true;
}

void PaintShop::FillDecalRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t xs = std::max(x0, 0), xe = std::min<int32_t>(x1, decalWidth);
  const int32_t ys = std::max(y0, 0), ye = std::min<int32_t>(y1, decalHeight);
  for (int32_t y = ys; y < ye; ++y) {
    for (int32_t x = xs; x < xe; ++x) WriteTexel(x, y, colour);
  }
}

uint8_t PaintShop::ReadTexel(std::span<const uint8_t> buffer, int32_t x, int32_t y) const {
  if (!car || x < 0 || y < 0) return 0;
  const uint64_t at = car->TexelOffset(x, y, decalWidth);
  if (at >= buffer.size()) return 0;
  return (x & 1) == 0 ? static_cast<uint8_t>(buffer[at] >> 4) : static_cast<uint8_t>(buffer[at] & 0xF);
}

uint8_t PaintShop::PickColour(int32_t x, int32_t y) const {
  if (decalTexels == nullptr) return 0;
  return ReadTexel(std::span<const uint8_t>(decalTexels, dataEnd), x, y);
}

void PaintShop::FillScreenRect(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  const int32_t x0 = ScreenToDecalX(sx0), x1 = ScreenToDecalX(sx1);
  const int32_t y0 = ScreenToDecalY(sy0), y1 = ScreenToDecalY(sy1);
  FillDecalRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void PaintShop::FloodFill(int32_t sx, int32_t sy) {
  if (decalTexels == nullptr || !car) return;
  const int32_t startX = ScreenToDecalX(sx), startY = ScreenToDecalY(sy);
  const uint8_t old = PickColour(startX, startY);
  if (old == colour) return;

  // The fill works on a copy, unmasked, so that it spreads through masked
  // pixels of the old colour; the copy-back then keeps those unchanged.
  const auto copyLength = static_cast<size_t>(
      std::min<std::ptrdiff_t>(dataEnd - decalTexels, static_cast<std::ptrdiff_t>(fillScratch.size())));
  std::copy_n(decalTexels, copyLength, fillScratch.begin());
  const std::span<uint8_t> copy(fillScratch.data(), copyLength);
  const int32_t width = decalWidth, height = decalHeight;
  auto inRows = [height](int32_t y) { return y >= 0 && y < height; };
  auto isOld = [&](int32_t x, int32_t y) {
    return inRows(y) && x >= 0 && x < width && ReadTexel(copy, x, y) == old;
  };
  auto paint = [&](int32_t x, int32_t y) {
    const uint64_t at = car->TexelOffset(x, y, width);
    if (at >= copy.size()) return;
    copy[at] = (x & 1) == 0 ? static_cast<uint8_t>((copy[at] & 0x0F) | colour << 4)
                            : static_cast<uint8_t>((copy[at] & 0xF0) | (colour & 0xF));
  };
  // A push past the stack's room is only counted: the fill stops long
  // before such a span would be popped.
  int count = 0;
  auto push = [&](int32_t y, int32_t l, int32_t r, int32_t dy) {
    if (count < kFillSpanCapacity) spans_[static_cast<size_t>(count)] = {y, l, r, dy};
    ++count;
  };
  push(startY, startX, startX, 1);
  push(startY + 1, startX, startX, -1);
  while (count >= 1 && count < kFillSpanLimit) {
    --count;
    const Span s = spans_[static_cast<size_t>(count)];
    const int32_t y = s.y + s.dy;
    int32_t x = s.xLeft;
    bool painted = false;
    while (x >= 0 && isOld(x, y)) {
      paint(x, y);
      painted = true;
      --x;
    }
    int32_t l = x + 1;
    bool fill = painted;
    if (painted) {
      if (l < s.xLeft) push(y, l, s.xLeft - 1, -s.dy);
      x = s.xLeft + 1;
    }
    for (;;) {
      if (fill) {
        while (x < width && inRows(y) && isOld(x, y)) {
          paint(x, y);
          ++x;
        }
        push(y, l, x - 1, s.dy);
        if (x > s.xRight + 1) push(y, s.xRight + 1, x - 1, -s.dy);
      }
      ++x;
      while (x <= s.xRight && x < width && inRows(y) && !isOld(x, y)) ++x;
      l = x;
      if (x > s.xRight) break;
      fill = true;
    }
  }

  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (car->TexelOffset(x, y, width) < copy.size()) WriteTexel(x, y, ReadTexel(copy, x, y));
    }
  }
}

void PaintShop::StampText(int32_t sx, int32_t sy) {
  if (glyphSheetImage == nullptr) return;
  const LayerImage& sheet = *glyphSheetImage;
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
    int64_t penX = static_cast<int64_t>(ScreenToDecalX(sx)) - (textWidth >> 1) + 1;
    const int64_t y0 = ScreenToDecalY(sy);
    for (int i = 0; i < length; ++i) {
      if (!valid(i)) continue;
      const int g = textGlyphs[static_cast<size_t>(i)];
      const GlyphRecord& glyph = glyphs[static_cast<size_t>(g)];
      const int64_t first = 16 * static_cast<int64_t>(cellOf(g)) + glyph.left;
      const int64_t last = std::min<int64_t>(first + glyph.width, static_cast<int64_t>(sheet.width) - 1);
      for (int64_t u = std::max<int64_t>(first, 0); u <= last; ++u) {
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
        penX += static_cast<int64_t>(glyph.width) - std::min(glyph.kernRight, following.kernLeft) + 2;
      }
    }
  }
}

}  // namespace brackwind

namespace brackwind {

// ---- Text tool ---------------------------------------------------------------------

void PaintShop::TextTool() {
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
  textLength = 0;
  textWidth = 0;
  textCharacters.clear();
  textGlyphs.fill(-1);
  strokeActive = stampTyping = false;
}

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
      const int32_t cellX = penX - zoom * glyph.left;
      if (shadow) layer->DrawImagePart(sheet, cell, cellX + zoom, top + zoom, zoom * 16, zoom * 16, tintOf(shadowColour));
      layer->DrawImagePart(sheet, cell, cellX, top, zoom * 16, zoom * 16, tintOf(colour));
    }
    if (i + 1 < length) {
      const int next = textGlyphs[static_cast<size_t>(i + 1)];
      const int32_t kern = next >= 0 && next < static_cast<int>(glyphs.size())
                               ? std::min(glyph.kernRight, glyphs[static_cast<size_t>(next)].kernLeft)
                               : glyph.kernRight;
      penX += zoom * (glyph.width - kern + 2);
    }
  }
}

}  // namespace brackwind
