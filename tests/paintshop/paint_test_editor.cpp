/*
 * Wires a PaintShop to a cursor, glyph sheet and tool icons held by the test object, so a frame is
 * only a pointer position and button bits, and the painted decal can be read back as text.
 */
#include "paint_test_editor.h"

namespace brackwind::test {

PaintTestEditor::PaintTestEditor(const std::filesystem::path& directory, int slot) {
  shop.car = LoadDecalCar(PackTreeRoot(directory));
  shop.SelectSlot(slot);
  shop.zoom = 4;
  // Decal row 0 lies at the bottom: with a height of 8, pixel (2, 1) is at screen (109, 87).
  shop.canvasRect = {100, 60, shop.decalWidth * 4, shop.decalHeight * 4};
  // Pen diameters of sizes 0 to 4.
  const int32_t diameters[5] = {1, 3, 5, 7, 9};
  for (int k = 0; k < 5; ++k) shop.penDiameters[static_cast<size_t>(k)] = diameters[k];
  // The shop keeps addresses of this object's members, so a copied or moved editor would still
  // point into the old one.
  shop.cursorImage = &cursor;
  shop.glyphSheetImage = &sheet;
  for (size_t i = 0; i < icons.size(); ++i) shop.toolIcons[i] = &icons[i];
  shop.outlineShades = {40, 200};
}

bool PaintTestEditor::FrameAtScreen(int32_t sx, int32_t sy, uint32_t buttons) {
  cursor.x = sx;
  cursor.y = sy;
  shop.pad.buttons = buttons;
  const bool acted = shop.ApplyTool();
  if (!acted) shop.DrawShapePreview();
  return acted;
}

bool PaintTestEditor::Frame(int32_t x, int32_t y, uint32_t buttons) { return FrameAtScreen(ScreenX(x), ScreenY(y), buttons); }

std::vector<std::string> PaintTestEditor::Grid() const {
  std::vector<std::string> rows;
  const std::span<const uint8_t> texels(shop.decalTexels, shop.dataEnd);
  for (int32_t y = shop.decalHeight - 1; y >= 0; --y) {
    std::string row;
    for (int32_t x = 0; x < shop.decalWidth; ++x) row.push_back("0123456789abcdef"[shop.ReadTexel(texels, x, y)]);
    rows.push_back(row);
  }
  return rows;
}

void PaintTestEditor::Clear(uint8_t value) {
  const uint8_t keep = shop.colour;
  const uint8_t* mask = shop.decalMask;
  // The fill runs with the colour swapped and no mask set; both are restored so the test's own
  // settings survive.
  shop.decalMask = nullptr;
  shop.colour = value;
  shop.FillDecalRect(0, 0, shop.decalWidth, shop.decalHeight);
  shop.colour = keep;
  shop.decalMask = mask;
}

}  // namespace brackwind::test
