#pragma once
// The log file: every line that SDL's log lets through is written with a UTC
// time stamp to game.log and then handed on to the output that was there
// before. The user's home directory is shown as "~" in both.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <SDL3/SDL_log.h>

namespace brackwind {

// "trace", "verbose", "debug", "info", "warning", "error", "critical", or
// "unknown" for any other priority.
std::string_view LogPriorityName(SDL_LogPriority priority);

// Replaces `home` by "~" where it stands as a whole path prefix in `message`
// (after a blank, a quote, a bracket, "=" or ":", and ending a word or
// followed by a separator). Windows-style homes match case-insensitively
// with either separator.
std::string ScrubHomePath(std::string_view message, std::string_view home);

// One line of the log file, line feed included.
std::string FormatLogLine(std::chrono::system_clock::time_point when, SDL_LogPriority priority, std::string_view message);

class Logger {
 public:
  explicit Logger(const std::filesystem::path& path);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool IsOpen();
  // Gives SDL its previous output back and closes the file; idempotent.
  void Shutdown();

 private:
  friend void SDLCALL LogOutputCallback(void* userdata, int category, SDL_LogPriority priority, const char* message);

  std::mutex mutex_;
  std::ofstream file_;
  SDL_LogOutputFunction previousOutput_ = nullptr;
  void* previousUserdata_ = nullptr;
  bool installed_ = false;
  std::vector<std::string> homeDirectories_;
};

void SDLCALL LogOutputCallback(void* userdata, int category, SDL_LogPriority priority, const char* message);

// Creates the logger for `path` (the file truncated) and installs it as SDL's
// log output. It never fails: IsOpen tells whether the file opened.
std::unique_ptr<Logger> CreateLogger(const std::filesystem::path& path);

// For exit paths that end the process without unwinding: closes the logger
// that is SDL's current output, if any.
void RestoreLogOutput();

}  // namespace brackwind
