#pragma once
// Where each cartridge release keeps the paint shop's pictures, layout,
// letters, texts and view directions in its main segment (cartridge RAM
// addresses). Keyed on the release itself: the asia release is recorded
// with the usa region but shares none of its addresses, and has no entry
// until someone who holds that cartridge supplies them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "convert/cartridge_tables.h"

namespace brackwind {

struct PaintShopAddresses {
  // Picture headers of the twenty fixed pictures.
  uint32_t backgroundImage, panelImage, allDecalsImage, slot8MarkImage, slot9MarkImage, penSizeImage,
      penSizeSquareImage, cursorImage;
  std::array<uint32_t, 5> toolCursorImages;
  uint32_t letterPanelImage, lettersImage, letterHighlightImage, selectButtonImage, cancelButtonImage,
      glyphSheetImage, styleImage;
  // Layout rectangles 0, 1, 2, then 3 to 7 and 8 to 12 five in a row.
  std::array<uint32_t, 5> layoutRects;
  uint32_t glyphs;              // 50 records of 28 bytes
  uint32_t slotImages;          // 10 header addresses
  uint32_t rectangleStyleImages;  // 4 header addresses
  uint32_t ellipseStyleImages;    // 4 header addresses
  uint32_t toolIcons;           // 13 header addresses
  uint32_t barColours;          // 9 bytes
  uint32_t channelLabels;       // 3 text addresses
  uint32_t penStyleTexts;       // 2 text addresses (0: none)
  uint32_t stampStyleTexts;     // 2
  uint32_t rectangleStyleTexts;  // 4
  uint32_t ellipseStyleTexts;    // 4
  uint32_t viewDirections;      // 10 x 3 big-endian floats
  uint32_t outlineShades;       // bytes at +0, +4 (shades) and +8 (pen size)
};

// The table entry of a release; null for a release without one (asia).
const PaintShopAddresses* PaintShopAddressesOf(RomRelease release);

}  // namespace brackwind
