#pragma once
// The race engine's only way out of an impossible state: an error that
// unwinds to whoever runs the engine (the program's race runner), which ends
// the race, demo or credits run and carries on. The engine never ends the
// process itself.
#include <stdexcept>
#include <string>

namespace brackwind {

// What the engine could not go on with; what() is the engine's own message.
class EngineError : public std::runtime_error {
 public:
  explicit EngineError(const std::string& message) : std::runtime_error(message) {}
};

// Throws EngineError with the message (a trailing line end is dropped). The
// engine's state is left as the failed step left it: the runner ends the
// race before the engine is used again.
[[noreturn]] void FatalError(const char* message);

}  // namespace brackwind
