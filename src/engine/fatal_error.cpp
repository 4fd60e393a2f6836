#include "engine/fatal_error.h"

#include <string>

namespace brackwind {

void FatalError(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  throw EngineError(text);
}

}  // namespace brackwind
