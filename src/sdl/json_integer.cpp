#include "sdl/json_integer.h"

#include <nlohmann/json.hpp>

namespace brackwind::json_integer_detail {

void Refuse(const Refusal& refusal) {
  std::string where(refusal.key);
  if (!where.empty()) where += ": ";
  if (refusal.typeName != nullptr) {
    throw nlohmann::json::type_error::create(302, where + "type must be number, but is " + refusal.typeName, nullptr);
  }
  if (refusal.fractional) {
    throw nlohmann::json::out_of_range::create(406, where + "the number " + refusal.number + " is not a whole number",
                                               nullptr);
  }
  throw nlohmann::json::out_of_range::create(
      406, where + "the number " + refusal.number + " is out of range " + refusal.low + " to " + refusal.high, nullptr);
}

}  // namespace brackwind::json_integer_detail
