#pragma once
// Small text helpers shared by every layer: ASCII letter case and blanks.
// Only A-Z and a-z fold; every other byte (UTF-8 included) compares as it is,
// whatever the process's locale.
#include <string>
#include <string_view>

namespace brackwind {

// A-Z to a-z; every other byte unchanged.
constexpr char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// a-z to A-Z; every other byte unchanged (safe for bytes above 127, which
// are negative chars where std::toupper would be undefined).
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with A-Z folded to a-z.
std::string LowerAscii(std::string_view text);

// Equal after folding A-Z to a-z.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Space, TAB, LF, VT, FF and CR.
constexpr bool IsAsciiBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without blanks (IsAsciiBlank) at either end.
std::string_view TrimBlanks(std::string_view text);

// The text as a message may show it: control bytes (NUL included), DEL,
// the C1 controls and bytes that are no valid UTF-8 become "\xNN"; printable
// ASCII and valid UTF-8 stay. Messages that quote what a user or a file
// supplied pass it through here, so that a NUL cannot cut the sentence short
// and no byte reaches the terminal as a control sequence.
std::string PrintableText(std::string_view text);

}  // namespace brackwind
