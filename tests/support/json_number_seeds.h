#pragma once
// Seeds for the fuzz targets of readers that take integers from JSON: copies
// of a document with one integer replaced by a number that no integer field
// may take as it is, or by one inside 32 bits that the arithmetic after the
// read may not hold. A search that starts from these reaches each reader's
// handling of such numbers at once rather than by chance.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brackwind::test {

// Numbers that a plain cast to an integer type would get wrong: far out of
// any range, negative for an unsigned field, a fraction, one past 32 bits,
// one below the signed 32-bit range, and the largest 64-bit value.
inline const std::vector<nlohmann::json>& OutOfRangeNumbers() {
  static const std::vector<nlohmann::json> numbers = {
      nlohmann::json(1e30),         nlohmann::json(-1),          nlohmann::json(2.5),
      nlohmann::json(4294967296ll), nlohmann::json(-2147483649ll), nlohmann::json(18446744073709551615ull),
      nlohmann::json(-1e30),
  };
  return numbers;
}

// Numbers inside the 32-bit range that the arithmetic after a read can
// still get wrong: the extremes (one more, or a product, overflows), a large
// power of two, zero and minus one (a count or a cell of nothing, an index
// before the first).
inline const std::vector<nlohmann::json>& InRangeExtremes() {
  static const std::vector<nlohmann::json> numbers = {
      nlohmann::json(2147483647), nlohmann::json(-2147483648ll), nlohmann::json(1073741824),
      nlohmann::json(0),          nlohmann::json(-1),
  };
  return numbers;
}

// Up to `count` copies of `document`, each with one of its integers (spread
// evenly over the document's integers, in document order) replaced by the
// next of `numbers`.
template <class Json>
std::vector<Json> WithReplacedIntegers(const Json& document, std::size_t count,
                                       const std::vector<nlohmann::json>& numbers) {
  std::vector<typename Json::json_pointer> places;
  const auto collect = [&places](const auto& self, const Json& value, const typename Json::json_pointer& at) -> void {
    if (value.is_number_integer()) {
      places.push_back(at);
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) self(self, value[i], at / i);
    } else if (value.is_object()) {
      for (const auto& member : value.items()) self(self, member.value(), at / member.key());
    }
  };
  collect(collect, document, typename Json::json_pointer());
  std::vector<Json> copies;
  const std::size_t n = std::min(count, places.size());
  for (std::size_t k = 0; k < n; ++k) {
    Json copy = document;
    const nlohmann::json& number = numbers[k % numbers.size()];
    copy[places[k * places.size() / n]] = Json::parse(number.dump());
    copies.push_back(std::move(copy));
  }
  return copies;
}

template <class Json>
std::vector<Json> WithOutOfRangeIntegers(const Json& document, std::size_t count) {
  return WithReplacedIntegers(document, count, OutOfRangeNumbers());
}

template <class Json>
std::vector<Json> WithInRangeExtremes(const Json& document, std::size_t count) {
  return WithReplacedIntegers(document, count, InRangeExtremes());
}

// Copies of `document` with the integer at `place` replaced by each of the
// in-range extremes and of the out-of-range numbers in turn: for a number
// whose bound the spread above may miss.
template <class Json>
std::vector<Json> WithEveryNumberAt(const Json& document, const typename Json::json_pointer& place) {
  std::vector<Json> copies;
  for (const auto* numbers : {&InRangeExtremes(), &OutOfRangeNumbers()}) {
    for (const nlohmann::json& number : *numbers) {
      Json copy = document;
      copy[place] = Json::parse(number.dump());
      copies.push_back(std::move(copy));
    }
  }
  return copies;
}

}  // namespace brackwind::test
