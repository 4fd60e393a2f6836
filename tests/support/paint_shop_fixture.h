#pragma once
// A synthetic paint-shop cartridge import for the paint shop's screen tests:
// a main segment holding every picture header, the layout rectangles, the
// letters, label texts and view directions at the usa release's addresses;
// one ".bin" texel file per picture with a pattern that can be told apart on
// a screenshot; and data/menu-reflection.png. The picture names come from a
// manifest that the tests install with ScopedCartridgeTables.
//
// Layout on the 640 x 480 screen: slot thumbnails in two columns at the upper
// left, the canvas area at (300, 70, 256, 200), the palette and a toolbar of
// three rows of four buttons below it, the letter panel at (80, 240).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/cartridge_tables.h"

namespace brackwind::test {

// Takes a picture's name ("ps-background", ...) and texels and gives the
// image offset at which the picture's header says its texels lie.
using PaintShopPicturePlacer = std::function<uint32_t(const std::string& name, const std::vector<uint8_t>& texels)>;

// The paint shop's part of the usa release's main segment, as bytes from the
// segment's base address (zero below the paint shop's tables), each picture
// placed by `place` in the fixture's order.
std::vector<uint8_t> PaintShopSegment(const PaintShopPicturePlacer& place);

// Writes the import into `directory` (cartridge.ini included).
void WritePaintShopCartridge(const std::filesystem::path& directory);

// The built-in tables with the fixture's picture names in the usa manifest.
CartridgeTables PaintShopCartridgeTables();

}  // namespace brackwind::test
