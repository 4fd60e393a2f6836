#pragma once
// The race engine's fatal error as tests see it: the message a step raised.
#include <string>

#include "engine/fatal_error.h"

namespace brackwind::test {

// What() of the EngineError that `step` raised; "(no engine error)" when it
// returned normally.
template <typename Step>
std::string EngineErrorOf(Step&& step) {
  try {
    step();
  } catch (const EngineError& error) {
    return error.what();
  }
  return "(no engine error)";
}

}  // namespace brackwind::test
