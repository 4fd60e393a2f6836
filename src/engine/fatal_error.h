#pragma once
// The race engine's only way out of an impossible state: an error that
// unwinds to whoever runs the engine (the program's race runner), which ends
// the race, demo or credits run and carries on. The engine never ends the
// process itself.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace brackwind {

// What the engine could not go on with; what() is the engine's own message.
// An error raised while the engine read or prepared one of its files (a
// track, a car, a model) carries that file, as the engine named it (relative
// to the asset directory the engine runs in): the file is what was refused.
// A file the pack read path refused carries the read path's reason, in the
// player's words, so that the player reads why the file was refused rather
// than the engine's account of its failed open.
class EngineError : public std::runtime_error {
 public:
  explicit EngineError(const std::string& message, std::filesystem::path file = {}, std::string reason = {})
      : std::runtime_error(message), file_(std::move(file)), reason_(std::move(reason)) {}
  const std::filesystem::path& File() const { return file_; }
  // Why File() is refused, for the player: the read path's reason when it
  // refused the file, else the engine's message.
  std::string Reason() const { return reason_.empty() ? std::string(what()) : reason_; }

 private:
  std::filesystem::path file_;
  std::string reason_;
};

// While one lives, the engine is reading or preparing `file` (a name as the
// engine opens it; empty: no file of the engine's own) on this thread:
// a fatal error raised then is that file's refusal. Scopes nest; the
// innermost file is the one refused.
class EngineFileScope {
 public:
  explicit EngineFileScope(const std::filesystem::path& file);
  ~EngineFileScope();
  EngineFileScope(const EngineFileScope&) = delete;
  EngineFileScope& operator=(const EngineFileScope&) = delete;

 private:
  std::filesystem::path previous_;
};

// Throws EngineError with the message (a trailing line end is dropped) and
// the file of the innermost EngineFileScope, if any. The engine's state is
// left as the failed step left it: the runner ends the race before the
// engine is used again.
[[noreturn]] void FatalError(const char* message);

}  // namespace brackwind
