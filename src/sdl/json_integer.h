#pragma once
// The one way a number of a pack's, a model's or a recording's JSON becomes
// an integer. Converting a JSON float to an integer type is a plain cast in
// the JSON library, and a value outside the type's range (1e30, -1 for an
// unsigned field, 4294967296 for a 32-bit one) is undefined behaviour; these
// reads refuse such a value instead, as damage of the file being read.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brackwind {

// Whether a JSON text nests no deeper than `limit` arrays and objects
// (strings are skipped). Checked before an outside text is parsed: the JSON
// library copies and compares documents by recursion, so a file of deeply
// nested arrays would overflow the stack of whatever copies it.
bool JsonDepthWithin(std::string_view json, int limit);

// How a number written with a fraction or an exponent is taken.
enum class JsonFloats {
  kWhole,      // 3.0 and 3e0 are 3; 3.5 is refused
  kTruncated,  // 3.5 is 3, for fields whose format takes any number that way
  kRefused,    // only numbers written as integers, as glTF's schema wants
};

namespace json_integer_detail {

template <std::integral T>
std::optional<T> FromDouble(double d, JsonFloats fraction) {
  if (!std::isfinite(d)) return std::nullopt;
  const double whole = std::trunc(d);
  if (whole != d && fraction != JsonFloats::kTruncated) return std::nullopt;
  // Both bounds are powers of two (or zero), so they are exact as doubles:
  // the range is [low, limit).
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (!(whole >= low && whole < limit)) return std::nullopt;
  return static_cast<T>(whole);
}

template <std::integral T, class Json>
std::optional<T> Read(const Json& value, JsonFloats fraction) {
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (!std::in_range<T>(u)) return std::nullopt;
    return static_cast<T>(u);
  }
  if (value.is_number_integer()) {
    const auto i = value.template get<std::int64_t>();
    if (!std::in_range<T>(i)) return std::nullopt;
    return static_cast<T>(i);
  }
  if (value.is_number_float() && fraction != JsonFloats::kRefused) {
    return FromDouble<T>(value.template get<double>(), fraction);
  }
  return std::nullopt;
}

// Throws the JSON library's exceptions, so that every reader's existing
// handling of a damaged document takes these refusals too: a type error for
// a value that is not a number, an out-of-range error for a number that is
// not an integer of [low, high]. The message names the key and the value.
struct Refusal {
  std::string_view key;
  const char* typeName;  // the value's JSON type, when it is not a number
  std::string number;    // the number as written back, when it is one
  bool fractional;       // a number refused for its fraction
  std::string low, high;
};
[[noreturn]] void Refuse(const Refusal& refusal);

template <std::integral T, class Json>
T Checked(const Json& value, std::string_view key, T low, T high, JsonFloats fraction) {
  if (const std::optional<T> n = Read<T>(value, fraction); n && *n >= low && *n <= high) return *n;
  const bool fractional = fraction == JsonFloats::kWhole && value.is_number_float() &&
                          std::isfinite(value.template get<double>()) &&
                          std::trunc(value.template get<double>()) != value.template get<double>();
  Refuse({key, value.is_number() ? nullptr : value.type_name(), value.is_number() ? value.dump() : std::string(),
          fractional, std::to_string(low), std::to_string(high)});
}

}  // namespace json_integer_detail

// `value` as an integer of type T when it is a whole number inside T's
// range (by default written with or without a fraction or an exponent: 3,
// 3.0 and 3e0 alike); nothing otherwise (not a number, a fraction, out of
// range).
template <std::integral T, class Json>
std::optional<T> JsonIntegerValue(const Json& value, JsonFloats floats = JsonFloats::kWhole) {
  return json_integer_detail::Read<T>(value, floats);
}

// `value` as an integer of type T in [low, high] (by default T's range);
// anything else throws the JSON library's exception naming `key`.
template <std::integral T, class Json>
T JsonInteger(const Json& value, std::string_view key, T low = std::numeric_limits<T>::min(),
              T high = std::numeric_limits<T>::max()) {
  return json_integer_detail::Checked<T>(value, key, low, high, JsonFloats::kWhole);
}

// The member `key` of `object` (which must exist) read as JsonInteger reads it.
template <std::integral T, class Json>
T JsonIntegerAt(const Json& object, const std::string& key, T low = std::numeric_limits<T>::min(),
                T high = std::numeric_limits<T>::max()) {
  return JsonInteger<T>(object.at(key), key, low, high);
}

// As JsonInteger, except that a fraction is truncated toward zero rather
// than refused: for fields documented as any number taken as an integer.
template <std::integral T, class Json>
T JsonTruncatedInteger(const Json& value, std::string_view key, T low = std::numeric_limits<T>::min(),
                       T high = std::numeric_limits<T>::max()) {
  return json_integer_detail::Checked<T>(value, key, low, high, JsonFloats::kTruncated);
}

}  // namespace brackwind
