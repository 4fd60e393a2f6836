#pragma once
// Small ASCII text helpers shared by the shell's readers of settings and
// device names. Only ASCII letters fold; other bytes stay as they are.
#include <string>
#include <string_view>

namespace brackwind {

// The text without ASCII white space (blank, tab, line feed, vertical tab,
// form feed, carriage return) at either end.
inline std::string_view TrimAsciiSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = AsciiLower(c);
  }
  return out;
}

}  // namespace brackwind
