#pragma once
// Seeds for the fuzz targets of readers that take integers from JSON: copies
// of a document with one integer replaced by a number that no integer field
// may take as it is. A search that starts from these reaches each reader's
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

// Up to `count` copies of `document`, each with one of its integers (spread
// evenly over the document's integers, in document order) replaced by the
// next of OutOfRangeNumbers.
template <class Json>
std::vector<Json> WithOutOfRangeIntegers(const Json& document, std::size_t count) {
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
    const nlohmann::json& number = OutOfRangeNumbers()[k % OutOfRangeNumbers().size()];
    copy[places[k * places.size() / n]] = Json::parse(number.dump());
    copies.push_back(std::move(copy));
  }
  return copies;
}

}  // namespace brackwind::test
