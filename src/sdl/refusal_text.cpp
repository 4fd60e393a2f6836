#include "sdl/refusal_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace brackwind {
namespace {

constexpr std::string_view kTagStart = "[json.exception.";

// What the library's parser says it expected.
constexpr std::array<std::string_view, 16> kTokenNames = {
    "<uninitialized>", "true literal", "false literal", "null literal", "string literal", "number literal",
    "'['",             "'{'",          "']'",           "'}'",          "':'",            "','",
    "<parse error>",   "end of input", "'[', '{', or a literal", "unknown token"};

// The length of the UTF-8 sequence at `at`, or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t lowest = 0;
  uint32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, lowest = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, lowest = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, lowest = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

// A token of the library's messages as a player reads it.
std::string_view PlainToken(std::string_view token) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kWords = {{
      {"true literal", "the word true"},
      {"false literal", "the word false"},
      {"null literal", "the word null"},
      {"string literal", "a text in quotes"},
      {"number literal", "a number"},
      {"'['", "a ["},
      {"'{'", "a {"},
      {"']'", "a ]"},
      {"'}'", "a }"},
      {"':'", "a colon"},
      {"','", "a comma"},
      {"end of input", "the end of the file"},
      {"'[', '{', or a literal", "a value"},
      {"<parse error>", "something that is no JSON"},
      {"unknown token", "something that is no JSON"},
  }};
  for (const auto& [library, words] : kWords) {
    if (token == library) return words;
  }
  return {};
}

// What the library found wrong, in the player's words: "unexpected X;
// expected Y" and the lexer's own sentences; anything else as it came.
std::string PlainDetail(std::string_view detail) {
  constexpr std::string_view kUnexpected = "unexpected ";
  constexpr std::string_view kExpected = "; expected ";
  if (detail.starts_with("unexpected end of input")) {
    return "the file ends there, cut short before its JSON is complete";
  }
  std::string_view expected;
  if (const size_t at = detail.find(kExpected); at != std::string_view::npos) {
    expected = PlainToken(detail.substr(at + kExpected.size()));
    detail = detail.substr(0, at);
  }
  std::string found;
  if (detail.starts_with(kUnexpected)) {
    found = std::string(PlainToken(detail.substr(kUnexpected.size())));
  } else if (detail == "invalid literal") {
    found = "a word that is no JSON";
  } else if (detail == "invalid string: missing closing quote") {
    found = "a text in quotes without its closing quote";
  } else if (detail == "invalid string: ill-formed UTF-8 byte") {
    found = "a text in quotes that is not UTF-8";
  }
  if (found.empty()) return std::string(detail);
  if (expected.empty()) return "it holds " + found;
  return "it holds " + found + " where " + std::string(expected) + " belongs";
}

// The library's parse error after its tag: "parse error at line L, column
// C: syntax error while parsing WHAT - DETAIL; last read: 'TOKEN'; expected
// THING", where the parts after DETAIL may be missing.
std::string PlainParseError(std::string_view message) {
  constexpr std::string_view kParseError = "parse error";
  if (!message.starts_with(kParseError)) return std::string(message);
  message.remove_prefix(kParseError.size());
  std::string where;
  if (message.starts_with(" at ")) {
    const size_t colon = message.find(": ");
    if (colon == std::string_view::npos) return "not valid JSON";
    where = std::string(message.substr(4, colon - 4));
    message.remove_prefix(colon);
  }
  if (message.starts_with(": ")) message.remove_prefix(2);
  if (message.starts_with("syntax error")) {
    const size_t dash = message.find(" - ");
    message.remove_prefix(dash == std::string_view::npos ? message.size() : dash + 3);
  }
  std::string detail(message);
  constexpr std::string_view kLastRead = "; last read: '";
  if (const size_t read = detail.find(kLastRead); read != std::string::npos) {
    // The bytes read may hold quotes and words of their own: they end where
    // the library's last "expected" names one of its tokens, or with the
    // message.
    constexpr std::string_view kExpected = "'; expected ";
    const size_t expected = detail.rfind(kExpected);
    const bool named = expected != std::string::npos && expected + 1 >= read + kLastRead.size() &&
                       std::ranges::find(kTokenNames, std::string_view(detail).substr(expected + kExpected.size())) !=
                           kTokenNames.end();
    detail.erase(read, named ? expected + 1 - read : std::string::npos);
  }
  std::string plain = "not valid JSON";
  if (!where.empty()) plain += " at " + where;
  detail = PlainDetail(detail);
  if (!detail.empty()) plain += ": " + detail;
  return plain;
}

}  // namespace

std::string PlainRefusalReason(std::string_view reason) {
  std::string out;
  for (;;) {
    const size_t tag = reason.find(kTagStart);
    if (tag == std::string_view::npos) break;
    const size_t close = reason.find("] ", tag);
    if (close == std::string_view::npos) break;
    out.append(reason.substr(0, tag));
    const std::string_view kind = reason.substr(tag + kTagStart.size(), close - tag - kTagStart.size());
    reason.remove_prefix(close + 2);
    if (kind.starts_with("parse_error.")) {
      // The library's message ends the reader's text.
      out += PlainParseError(reason);
      reason = {};
      break;
    }
  }
  out.append(reason);
  return ValidUtf8(out);
}

}  // namespace brackwind
