/*
 * Backs the header's integer reads with a nesting check on raw text and the one place that turns a
 * refused value into an exception.
 */
#include "sdl/json_integer.h"

#include <nlohmann/json.hpp>

namespace brackwind {

// Counts depth without matching bracket kinds, which is left to the parser. "[[1]]" fails a limit
// of 1 and passes 2.
bool JsonDepthWithin(std::string_view json, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (inString) {
      // An escaped quote must not end the string, or brackets after it would count.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        return false;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace brackwind

namespace brackwind::json_integer_detail {

void Refuse(const Refusal& refusal) {
  std::string where(refusal.key);
  if (!where.empty()) where += ": ";
  // A null typeName means the value is a number.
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
