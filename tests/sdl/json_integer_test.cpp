/*
 * Checks the helpers that read JSON numbers into fixed-width integers without silent rounding or
 * wrapping, and the one that limits nesting depth. One table of numbers goes through the optional,
 * throwing and truncating reads, which must agree on what they refuse. A second test fixes the
 * wording of the refusals, and a third measures depth on the raw text, before any parsing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdl/json_integer.h"

namespace brackwind {
namespace {

// A number as a pack, a model or a recording may hold it, and what each kind
// of field takes from it: nullopt is a refusal.
struct Case {
  const char* text;
  std::optional<int64_t> asInt32;
  std::optional<uint64_t> asUint32;
  std::optional<uint64_t> asUint64;
  // The fraction is dropped towards zero before the range is checked: -0.5 gives 0 and
  // 2147483647.9 still fits, while 2147483648 does not.
  std::optional<int64_t> asInt32Truncated;
};

TEST(JsonInteger, TakesWholeNumbersOfTheFieldsRangeAndRefusesTheRest) {
  // The value decides, not the spelling: 7, 7.0 and 7e0 are the same, and -0.0 is a valid unsigned
  // 0. The rows around 2^31, 2^32 and 2^64 sit on both sides of each type's limit. Values that are
  // not numbers are refused, not converted: true is not 1, and "7" is not 7.
  const std::vector<Case> cases = {
      {"7", 7, 7u, 7u, 7},
      {"7.0", 7, 7u, 7u, 7},
      {"7e0", 7, 7u, 7u, 7},
      {"-0.0", 0, 0u, 0u, 0},
      {"2.5", std::nullopt, std::nullopt, std::nullopt, 2},
      {"-2.5", std::nullopt, std::nullopt, std::nullopt, -2},
      {"-1", -1, std::nullopt, std::nullopt, -1},
      {"-0.5", std::nullopt, std::nullopt, std::nullopt, 0},
      {"1e30", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"-1e30", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"2147483647", INT32_MAX, 2147483647u, 2147483647u, INT32_MAX},
      {"2147483647.9", std::nullopt, std::nullopt, std::nullopt, INT32_MAX},
      {"2147483648", std::nullopt, 2147483648u, 2147483648u, std::nullopt},
      {"2147483648.0", std::nullopt, 2147483648u, 2147483648u, std::nullopt},
      {"-2147483648", INT32_MIN, std::nullopt, std::nullopt, INT32_MIN},
      {"-2147483648.9", std::nullopt, std::nullopt, std::nullopt, INT32_MIN},
      {"-2147483649", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"4294967295", std::nullopt, 4294967295u, 4294967295u, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt, 4294967296u, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt, UINT64_MAX, std::nullopt},
      // 2^64 as a float: one past the largest 64-bit value.
      {"18446744073709551616.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"[7]", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const nlohmann::json value = nlohmann::json::parse(c.text);
    const auto int32 = JsonIntegerValue<int32_t>(value);
    EXPECT_EQ(int32 ? std::optional<int64_t>(*int32) : std::nullopt, c.asInt32);
    const auto uint32 = JsonIntegerValue<uint32_t>(value);
    EXPECT_EQ(uint32 ? std::optional<uint64_t>(*uint32) : std::nullopt, c.asUint32);
    EXPECT_EQ(JsonIntegerValue<uint64_t>(value), c.asUint64);
    // The throwing reads agree with the optional one, in either JSON flavour.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(c.text);
    if (c.asInt32) {
      EXPECT_EQ(JsonInteger<int32_t>(ordered, "k"), *c.asInt32);
    } else {
      EXPECT_THROW(JsonInteger<int32_t>(ordered, "k"), nlohmann::json::exception);
    }
    if (c.asInt32Truncated) {
      EXPECT_EQ(JsonTruncatedInteger<int32_t>(value, "k"), *c.asInt32Truncated);
    } else {
      EXPECT_THROW(JsonTruncatedInteger<int32_t>(value, "k"), nlohmann::json::exception);
    }
  }
  // Members whose format allows only numbers written as integers.
  EXPECT_EQ(JsonIntegerValue<int32_t>(nlohmann::json::parse("7"), JsonFloats::kRefused), 7);
  EXPECT_FALSE(JsonIntegerValue<int32_t>(nlohmann::json::parse("7.0"), JsonFloats::kRefused));
  // Written as an integer, so it is the range that refuses it: 2^32 is one past the largest
  // uint32_t.
  EXPECT_FALSE(JsonIntegerValue<uint32_t>(nlohmann::json::parse("4294967296"), JsonFloats::kRefused));
  // Values a document built in code can hold, though no text parses to them.
  for (const double d : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    // NaN compares false with every bound, so a check that merely looks for values below or above
    // the range would let it through to a cast with undefined behaviour.
    EXPECT_FALSE(JsonIntegerValue<int64_t>(nlohmann::json(d)));
    EXPECT_THROW(JsonTruncatedInteger<int64_t>(nlohmann::json(d), "k"), nlohmann::json::out_of_range);
  }
}

TEST(JsonInteger, RefusalsNameTheKeyTheValueAndTheRange) {
  const nlohmann::json object = nlohmann::json::parse(R"({"flags": 1e30, "count": 2.5, "name": "x", "mask": -1})");
  // Turns a read into its error text; a read that wrongly succeeds gives "accepted" and fails the
  // comparison.
  const auto message = [&](auto read) -> std::string {
    try {
      read();
    } catch (const nlohmann::json::exception& error) {
      return error.what();
    }
    return "accepted";
  };
  EXPECT_EQ(message([&] { JsonIntegerAt<int32_t>(object, "flags"); }),
            "[json.exception.out_of_range.406] flags: the number 1e+30 is out of range -2147483648 to 2147483647");
  // 2.5 lies within 0 to 255, so the fraction is the reason given, not the range.
  EXPECT_EQ(message([&] { JsonIntegerAt<uint8_t>(object, "count"); }),
            "[json.exception.out_of_range.406] count: the number 2.5 is not a whole number");
  EXPECT_EQ(message([&] { JsonIntegerAt<uint16_t>(object, "name"); }),
            "[json.exception.type_error.302] name: type must be number, but is string");
  // A narrower range of the caller's own.
  EXPECT_EQ(message([&] { JsonIntegerAt<int64_t>(object, "mask", 0, 15); }),
            "[json.exception.out_of_range.406] mask: the number -1 is out of range 0 to 15");
  // This range admits a 32-bit mask written either signed or unsigned; -1 comes back as it is, not
  // as 4294967295.
  EXPECT_EQ(JsonIntegerAt<int64_t>(object, "mask", INT32_MIN, UINT32_MAX), -1);
  // A missing key is the library's own refusal.
  EXPECT_THROW(JsonIntegerAt<int32_t>(object, "absent"), nlohmann::json::out_of_range);
}

// Depth is how many arrays and objects are open at once, not how many were
// opened: a long list of small objects is shallow, however long.
TEST(JsonDepthWithin, CountsOpenBracketsOnly) {
  std::string siblings = "[";
  // Each sibling opens an object and an array inside the outer array: depth 3, though 201 brackets
  // are opened in all.
  for (int i = 0; i < 100; ++i) siblings += i == 0 ? "{\"a\":[1]}" : ",{\"a\":[1]}";
  siblings += "]";
  const std::string deep = std::string(16, '[') + std::string(16, ']');
  // The string rows need a scan that skips string contents and honours escapes: in "\"[[[" the
  // escaped quote does not end the string, so the depth stays 1. In the last row the outer array
  // and the three nested ones reach depth 4; counting the quoted closing brackets would bring the
  // depth down and wrongly pass a limit of 3.
  const struct {
    const char* what;
    std::string text;
    int limit;
    bool within;
  } cases[] = {
      {"100 sibling objects, three deep", siblings, 3, true},
      {"100 sibling objects, one too deep", siblings, 2, false},
      {"nested exactly to the limit", deep, 16, true},
      {"one past the limit", deep, 15, false},
      {"closed and opened again to the limit", "[[[]],[[]],{\"b\":{\"c\":1}}]", 3, true},
      {"the third level reached only after siblings", "[[],[],[],[[]]]", 2, false},
      {"brackets inside strings", R"(["[[[{{{", "]]]", "\"[[["])", 1, true},
      {"a closing bracket inside a string does not close", R"([["]]]]]"],[[[]]]])", 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonDepthWithin(c.text, c.limit), c.within) << c.what;
  }
}

}  // namespace
}  // namespace brackwind
