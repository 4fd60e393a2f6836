#pragma once
// A paint shop opened on a fixture car or extra, driven frame by frame with
// a scripted pointer, as the editor's input step drives it.
#include <string>
#include <vector>

#include "paintshop/paint_shop.h"
#include "support/decal_car_fixture.h"
#include "support/temp_dir.h"

namespace brackwind::test {

class PaintTestEditor {
 public:
  // Opens `directory` (already written) and makes `slot` current.
  PaintTestEditor(const std::filesystem::path& directory, int slot);

  bool Loaded() const { return shop.car.has_value(); }
  // Screen point of the centre-ish of decal pixel (x, y).
  int32_t ScreenX(int32_t x) const { return shop.canvasRect.x + x * shop.zoom + 1; }
  int32_t ScreenY(int32_t y) const { return shop.canvasRect.y + shop.canvasRect.h - y * shop.zoom - 1; }
  // One frame: the pointer at decal pixel (x, y) with the buttons held;
  // the tool acts, or the shape preview runs when it did not.
  bool Frame(int32_t x, int32_t y, uint32_t buttons);
  bool FrameAtScreen(int32_t sx, int32_t sy, uint32_t buttons);
  void SetStyle(int toolNumber, uint8_t style) { icons[static_cast<size_t>(toolNumber)].id = style; }
  // The current decal as rows of hexadecimal digits, top row first.
  std::vector<std::string> Grid() const;
  // Every pixel of the decal set to `value`.
  void Clear(uint8_t value);

  PaintShop shop;
  LayerImage cursor;
  LayerImage sheet;
  std::array<LayerImage, 13> icons{};
};

}  // namespace brackwind::test
