/*
 * Folds ASCII case, trims blanks and makes text fit for messages. PrintableText walks its input
 * from the front, copying printable ASCII and the sequences that PrintableSequenceLength accepts,
 * and escaping other bytes. Nothing here keeps state or consults the locale.
 */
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

// Returns a view into the caller's characters, so it must not outlive them; text of blanks alone
// gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsAsciiBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsAsciiBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

namespace {

// The length of the valid UTF-8 sequence of two or more bytes at the start
// of `text` that encodes no C1 control, or 0.
size_t PrintableSequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A lower second byte would be an overlong form, as it would after 0xF0 below; the 0xF4 limit
    // stops at U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first so that byte(1) is not read past the end.
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  if (lead == 0xC2 && byte(1) <= 0x9F) {
    return 0;  // U+0080 to U+009F
  }
  return length;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      text.remove_prefix(1);
      continue;
    }
    if (const size_t length = c >= 0x80 ? PrintableSequenceLength(text) : 0; length != 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    // Consumes one byte only, so decoding resumes at the next: the bytes 0x80 0x41 become "\x80A".
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    text.remove_prefix(1);
  }
  return out;
}

}  // namespace brackwind
