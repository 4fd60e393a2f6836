#pragma once
// The decal editor without its screen: the car being painted, the current
// decal, every pixel routine and shape the tools draw with, the flood fill,
// and undo and redo. It draws nothing and needs no renderer; the paint shop
// puts its screen, dialogs and preview around it.
//
// Decal coordinates have x from the decal's left edge and y from its bottom
// edge (rows run upward on the screen); screen coordinates are those of the
// 640 x 480 virtual screen, y down, mapped through the canvas's place and
// zoom. Every pixel written goes through WriteTexel, which keeps to the
// decal, to its mask and to the car's data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decals/decal_car.h"
#include "menuscene/layer_rect.h"

namespace brackwind {

// Undo steps kept: each is a whole copy of the car's data, so a long
// session keeps only the latest ones.
inline constexpr size_t kUndoStepLimit = 100;

// The flood fill's span stack and the pending-span count at which it stops.
inline constexpr int kFillSpanCapacity = 656;
inline constexpr int kFillSpanLimit = 400;

class DecalEditor {
 public:
  DecalEditor();

  // ---- The decal ------------------------------------------------------------
  // Makes decal slot (or extra picture) `slot` current.
  void SelectSlot(int slot);
  void WriteTexel(int32_t x, int32_t y, uint8_t value);
  void FillDecalRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  uint8_t ReadTexel(std::span<const uint8_t> buffer, int32_t x, int32_t y) const;
  uint8_t PickColour(int32_t x, int32_t y) const;
  // Whether a car's slot has a partner on the other side (0-1, 2-3, 6-7,
  // both present and of the same size).
  bool MirrorPartner(int slotNumber) const;

  // ---- Screen points on the canvas ----------------------------------------------
  int32_t ScreenToDecalX(int32_t sx) const;
  int32_t ScreenToDecalY(int32_t sy) const;
  // The pen diameter of pen size k (0-4), in decal pixels.
  int32_t PenDiameter(int k) const;
  void FillScreenRect(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void FloodFill(int32_t sx, int32_t sy);

  // ---- Shapes (decal pixels, in the pen's size) ------------------------------------
  void FillCircle(int32_t x, int32_t y, int32_t radius, bool onScreen);
  void DrawLine(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void OutlineRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void FillRoundedRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void OutlineRoundedRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void FillEllipse(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void OutlineEllipse(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void OutlineCircle(int32_t sx, int32_t sy, int32_t radius);

  // ---- Undo and redo ------------------------------------------------------------
  // Records an undo step before an edit.
  void PushUndo();
  // Puts a snapshot on the undo stack, dropping the oldest beyond the limit.
  void RecordUndoStep(std::vector<uint8_t> snapshot);
  // One step back or forward; false, changing nothing, on an empty stack.
  bool UndoStep();
  bool RedoStep();

  // ---- State ----------------------------------------------------------------
  std::optional<DecalCar> car;
  // The car changed since the preview last showed it.
  bool modelDirty = true;
  // Where the current decal lies on the screen, and its pixels' size there.
  LayerRect canvasRect;
  int32_t zoom = 4;
  // The diameters of pen sizes 0 to 4.
  std::array<int32_t, 5> penDiameters{};
  uint8_t penSize = 0;
  uint8_t colour = 0;
  // The current decal: its texels (the car's data runs to `dataEnd`), its
  // mask (none: every pixel may change) and its size.
  uint8_t* decalTexels = nullptr;
  uint8_t* dataEnd = nullptr;
  const uint8_t* decalMask = nullptr;
  uint8_t decalWidth = 0, decalHeight = 0;
  // A copy of the current decal's bytes as the last undo step found them.
  std::vector<uint8_t> decalScratch;
  std::vector<std::vector<uint8_t>> undoStack;
  std::vector<std::vector<uint8_t>> redoStack;
  std::vector<uint8_t> fillScratch;

 protected:
  // The rectangle corners of a shape, mapped to decal coordinates.
  struct DecalBox {
    int32_t minx, maxx, miny, maxy;
  };
  DecalBox MapBox(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) const;
  bool Writable(int32_t x, int32_t y) const;
  void DrawRun(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t length);

 private:
  struct Span {
    int32_t y, xLeft, xRight, dy;
  };
  std::vector<Span> spans_;
};

}  // namespace brackwind
