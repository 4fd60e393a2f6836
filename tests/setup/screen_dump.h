#pragma once
// A text screen as 25 lines of text: ASCII glyphs as they are, frames and
// shading as plain characters, so that whole screens can be compared.
#include <string>

#include "setup/text_screen.h"

namespace brackwind::test {

inline char DumpGlyph(uint8_t glyph) {
  if (glyph >= 32 && glyph < 127) {
    return static_cast<char>(glyph);
  }
  switch (glyph) {
    case 196: case 205: return '-';
    case 179: case 186: return '|';
    case 218: case 191: case 192: case 217: case 201: case 187: case 200: case 188:
    case 195: case 180: case 199: case 182: return '+';
    case 176: return ':';
    case 219: return '#';
    case 24: return '^';
    case 25: return 'v';
    default: return '?';
  }
}

inline std::string DumpScreen(const TextScreen& screen) {
  std::string text;
  for (int32_t r = 0; r < kScreenRows; ++r) {
    std::string line;
    for (int32_t c = 0; c < kScreenColumns; ++c) {
      line.push_back(DumpGlyph(screen.Cell(c, r).glyph));
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace brackwind::test
