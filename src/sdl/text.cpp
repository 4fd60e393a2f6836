#include "sdl/text.h"

#include <algorithm>

namespace brackwind {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = FoldAscii(c);
  }
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsAsciiBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsAsciiBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace brackwind
