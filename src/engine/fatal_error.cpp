/*
 * Keeps the name of the file being read in a per-thread variable, which scopes swap in and put
 * back, and throws errors that carry it.
 */
#include "engine/fatal_error.h"

#include <string>
#include <utility>

#include "engine/checked_file.h"

namespace brackwind {
namespace {

thread_local std::filesystem::path fileBeingRead;

}  // namespace

EngineFileScope::EngineFileScope(const std::filesystem::path& file)
    : previous_(std::exchange(fileBeingRead, EngineFilePath(file))) {}

EngineFileScope::~EngineFileScope() { fileBeingRead = std::move(previous_); }

void FatalError(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The path is copied into the error before unwinding lets the scopes restore outer names.
  throw EngineError(text, fileBeingRead);
}

}  // namespace brackwind
