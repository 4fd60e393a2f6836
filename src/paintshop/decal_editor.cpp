// The decal editor's pixel work: the current decal, writes that keep to it
// and its mask, the flood fill, and the undo and redo stacks. (Its shapes
// are with the dashed previews that share their rasterisers.)
#include "paintshop/decal_editor.h"

#include <algorithm>

namespace brackwind {

namespace {

// Floor division, as an arithmetic shift gives it for powers of two.
int32_t FloorDiv(int32_t a, int32_t b) {
  // C++ division truncates towards zero, so a negative quotient with a remainder is lowered by
  // one: -1 / 4 gives 0 and becomes -1. A point just outside the canvas edge thus maps outside the
  // decal, not onto its first column or row.
  const int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

DecalEditor::DecalEditor()
    : decalScratch(kDecalScratchBytes, 0), fillScratch(kDecalScratchBytes, 0), spans_(kFillSpanCapacity) {}

// ---- The decal -------------------------------------------------------------------

void DecalEditor::SelectSlot(int slot) {
  // A null decalTexels is how the pixel routines recognise that there is no decal. The pointers
  // taken here are kept, so a slot has to be selected again after the car is replaced.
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

// Leaves the redo stack alone, which lets RedoStep use it as well as PushUndo.
void DecalEditor::RecordUndoStep(std::vector<uint8_t> snapshot) {
  undoStack.push_back(std::move(snapshot));
  // Each step is a whole copy of the car's data: the oldest goes first.
  if (undoStack.size() > kUndoStepLimit) {
    undoStack.erase(undoStack.begin(), undoStack.begin() + static_cast<std::ptrdiff_t>(undoStack.size() - kUndoStepLimit));
  }
}

// Must run before the edit, since it stores the data as it stands. A new edit starts a new branch,
// so the steps that could be redone are dropped.
void DecalEditor::PushUndo() {
  if (!car) return;
  RecordUndoStep(car->SnapshotData());
  redoStack.clear();
  if (decalTexels != nullptr) {
    // The copy is bounded by the scratch size and by the end of the car's data, not by the decal's
    // own size, so it may take in bytes that follow the decal.
    const auto length = std::min<std::ptrdiff_t>(dataEnd - decalTexels, static_cast<std::ptrdiff_t>(decalScratch.size()));
    std::copy_n(decalTexels, length, decalScratch.begin());
  }
}

// Flipping the lowest bit pairs the slots both ways: 6 ^ 1 is 7 and 7 ^ 1 is 6. Slots 4, 5, 8 and
// 9 are turned away first because they have no partner.
bool DecalEditor::MirrorPartner(int slotNumber) const {
  if (!car || car->IsExtra() || slotNumber < 0 || slotNumber > 9) return false;
  if (slotNumber == 4 || slotNumber == 5 || slotNumber == 8 || slotNumber == 9) return false;
  const DecalImage own = car->Image(slotNumber);
  const DecalImage partner = car->Image(slotNumber ^ 1);
  return own.Valid() && partner.Valid() && own.width == partner.width && own.height == partner.height;
}

// ---- Undo, redo ---------------------------------------------------------------

bool DecalEditor::UndoStep() {
  if (!car || undoStack.empty()) return false;
  // The present state has to be saved before RestoreData overwrites it.
  redoStack.push_back(car->SnapshotData());
  car->RestoreData(undoStack.back());
  undoStack.pop_back();
  modelDirty = true;
  return true;
}

bool DecalEditor::RedoStep() {
  if (!car || redoStack.empty()) return false;
  // PushUndo would not do here: it clears the redo stack, whose last entry is restored next.
  RecordUndoStep(car->SnapshotData());
  car->RestoreData(redoStack.back());
  redoStack.pop_back();
  modelDirty = true;
  return true;
}

// ---- Pixels ----------------------------------------------------------------------

int32_t DecalEditor::ScreenToDecalX(int32_t sx) const { return FloorDiv(sx - canvasRect.x, std::max(zoom, 1)); }

int32_t DecalEditor::ScreenToDecalY(int32_t sy) const {
  return FloorDiv(canvasRect.y + canvasRect.h - sy, std::max(zoom, 1));
}

int32_t DecalEditor::PenDiameter(int k) const {
  if (k < 0 || k > 4) return 0;
  return penDiameters[static_cast<size_t>(k)];
}

// The mask holds one bit per pixel, highest bit first, in rows padded to whole bytes; a set bit
// protects its pixel. For width 20, pixel (10, 2) is in byte 2 * 3 + 1 = 7, at shift 7 - 2 = 5.
bool DecalEditor::Writable(int32_t x, int32_t y) const {
  if (decalTexels == nullptr || !car || x < 0 || y < 0 || x >= decalWidth || y >= decalHeight) return false;
  if (decalMask != nullptr) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>((decalWidth + 7) / 8) + static_cast<size_t>(x / 8);
    if ((decalMask[at] >> (7 - (x & 7)) & 1) != 0) return false;
  }
  return true;
}

void DecalEditor::WriteTexel(int32_t x, int32_t y, uint8_t value) {
  if (!Writable(x, y)) return;
  const uint64_t at = car->TexelOffset(x, y, decalWidth);
  // The load checked the decal's whole extent; no write may pass the data.
  if (at >= static_cast<uint64_t>(dataEnd - decalTexels)) return;
  uint8_t& byte = decalTexels[at];
  // Two pixels share a byte, the even x in the high four bits, so the neighbour's half is kept.
  byte = (x & 1) == 0 ? static_cast<uint8_t>((byte & 0x0F) | (value & 0xF) << 4) : static_cast<uint8_t>((byte & 0xF0) | (value & 0xF));
  modelDirty = true;
}

// The right and upper bounds are excluded: x0 = 2, x1 = 5 fills columns 2 to 4, and equal bounds
// fill nothing.
void DecalEditor::FillDecalRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t xs = std::max(x0, 0), xe = std::min<int32_t>(x1, decalWidth);
  const int32_t ys = std::max(y0, 0), ye = std::min<int32_t>(y1, decalHeight);
  for (int32_t y = ys; y < ye; ++y) {
    for (int32_t x = xs; x < xe; ++x) WriteTexel(x, y, colour);
  }
}

// The buffer must begin at the decal's first texel, which lets the same code read the live data
// and the flood fill's copy.
uint8_t DecalEditor::ReadTexel(std::span<const uint8_t> buffer, int32_t x, int32_t y) const {
  if (!car || x < 0 || y < 0) return 0;
  const uint64_t at = car->TexelOffset(x, y, decalWidth);
  if (at >= buffer.size()) return 0;
  return (x & 1) == 0 ? static_cast<uint8_t>(buffer[at] >> 4) : static_cast<uint8_t>(buffer[at] & 0xF);
}

uint8_t DecalEditor::PickColour(int32_t x, int32_t y) const {
  if (decalTexels == nullptr) return 0;
  return ReadTexel(std::span<const uint8_t>(decalTexels, dataEnd), x, y);
}

void DecalEditor::FillScreenRect(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  const int32_t x0 = ScreenToDecalX(sx0), x1 = ScreenToDecalX(sx1);
  const int32_t y0 = ScreenToDecalY(sy0), y1 = ScreenToDecalY(sy1);
  // The corners may come in either order, and the upward y axis swaps top and bottom, so both
  // pairs are sorted.
  FillDecalRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void DecalEditor::FloodFill(int32_t sx, int32_t sy) {
  if (decalTexels == nullptr || !car) return;
  const int32_t startX = ScreenToDecalX(sx), startY = ScreenToDecalY(sy);
  const uint8_t old = PickColour(startX, startY);
  // Painting is what marks a pixel as visited. With equal colours, painted pixels would still
  // count as old and be visited again.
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
  // The second seed is popped first and scans the start row itself (startY + 1 - 1); this one then
  // scans the row above it.
  push(startY, startX, startX, 1);
  push(startY + 1, startX, startX, -1);
  while (count >= 1 && count < kFillSpanLimit) {
    --count;
    const Span s = spans_[static_cast<size_t>(count)];
    // A span records a run on row s.y, and the row to scan is its neighbour in direction dy. Take
    // a run 5 to 8 on row 3 with dy 1, where row 4 is open from 3 to 10: the loop below paints 5,
    // 4 and 3, leaving l = 3.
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
      // The part reaching left of the parent run may open onto unvisited pixels in the parent's
      // row, so it is sent back the other way: columns 3 to 4 in the example.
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
        // Likewise on the right: x ends at 11, past 8 + 1, so columns 9 to 10 go back towards row
        // 3, while the whole run 3 to 10 has gone onward.
        if (x > s.xRight + 1) push(y, s.xRight + 1, x - 1, -s.dy);
      }
      // Steps over the pixel that ended the run, then looks for another old-coloured run still
      // under the parent span.
      ++x;
      while (x <= s.xRight && x < width && inRows(y) && !isOld(x, y)) ++x;
      l = x;
      if (x > s.xRight) break;
      fill = true;
    }
  }

  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // WriteTexel applies the mask the fill ignored. Texels beyond the copy are skipped because
      // ReadTexel returns 0 for them, which would be written as colour 0.
      if (car->TexelOffset(x, y, width) < copy.size()) WriteTexel(x, y, ReadTexel(copy, x, y));
    }
  }
}

}  // namespace brackwind
