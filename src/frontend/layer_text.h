#pragma once
// Texts on the 2-D layer in the colours of the note screens: the data screen
// and the note dialog write their messages alike.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "menuscene/menu_layer.h"

namespace brackwind {

using NoteRgb = std::array<uint32_t, 3>;

inline constexpr NoteRgb kNoteWhite = {255, 255, 255};
inline constexpr NoteRgb kNoteMessageBottom = {255, 245, 0};
// Line advances of the five-line "store full" messages.
inline constexpr std::array<int32_t, 4> kStoreFullLineAdvances = {13, 13, 19, 13};

// Text in the 320 x 240 grid: size, alignment and the two colours (top,
// then bottom) set before each draw.
inline void DrawNoteText(MenuLayer& layer, std::string_view text, int32_t x, int32_t y, int32_t size, int32_t align,
                         NoteRgb top, NoteRgb bottom, int32_t lineHeight = 0, std::span<const int32_t> advances = {}) {
  layer.textStyle.size = size;
  layer.textStyle.align = align;
  layer.SetTextStyle(top[0], top[1], top[2], bottom[0], bottom[1], bottom[2]);
  layer.DrawText(text, x, y, lineHeight, advances);
}

}  // namespace brackwind
