#pragma once
// Texts and message boxes on the 2-D layer in the colours of the note
// screens: the data screen and the note dialog draw their messages alike.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "paintshop/paint_shop.h"

namespace brackwind::layer_text {

using Rgb = std::array<uint32_t, 3>;

inline constexpr Rgb kWhite = {255, 255, 255};
inline constexpr Rgb kMessageBottom = {255, 245, 0};
// Line advances of the five-line "store full" messages.
inline constexpr std::array<int32_t, 4> kFullMessageAdvances = {13, 13, 19, 13};

// Text in the 320 x 240 grid: size, alignment and the two colours (top,
// then bottom) set before each draw.
inline void Text(PaintShop& layer, std::string_view text, int32_t x, int32_t y, int32_t size, int32_t align, Rgb top,
                 Rgb bottom, int32_t lineHeight = 0, std::span<const int32_t> advances = {}) {
  layer.textStyle.size = size;
  layer.textStyle.align = align;
  layer.SetTextStyle(top[0], top[1], top[2], bottom[0], bottom[1], bottom[2]);
  layer.DrawText(text, x, y, lineHeight, advances);
}

// A message box: the layer's raised bevelled box, 3 units thick, grey 128,
// in the 640 x 480 units of the menu projection.
inline void Box(PaintShop& layer, int32_t x, int32_t y, int32_t width, int32_t height) {
  layer.DrawBevelBox(x, y, width, height, 3, false, false, 128);
}

}  // namespace brackwind::layer_text
