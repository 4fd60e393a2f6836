/*
 * Puts a callback between SDL's log and the output installed before it. The Logger constructor
 * gathers the home directories, saves the previous output and installs LogOutputCallback with
 * itself as userdata, so the object must outlive its installation. Each message is scrubbed once
 * per home, written to the file if that is usable, and passed on. The mutex guards the file
 * stream; the homes and the previous output are set in the constructor and read without it.
 * Shutdown undoes the installation, from the destructor or RestoreLogOutput.
 */
#include "sdl/log.h"

#include <cstdlib>

#include <SDL3/SDL_filesystem.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "sdl/text.h"

namespace brackwind {

std::string_view LogPriorityName(SDL_LogPriority priority) {
  switch (static_cast<int>(priority)) {
    case 1: return "trace";
    case 2: return "verbose";
    case 3: return "debug";
    case 4: return "info";
    case 5: return "warning";
    case 6: return "error";
    case 7: return "critical";
    default: return "unknown";
  }
}

namespace {

// Keeps a home from matching in the middle of a longer path: "/home/ann" in "/mnt/home/ann"
// follows a "t" and stays.
bool CanStartPath(char before) {
  return IsAsciiBlank(before) || std::string_view("\"'([{=:").find(before) != std::string_view::npos;
}

char FoldWindows(char c) {
  if (c == '\\') {
    return '/';
  }
  return FoldAscii(c);
}

}  // namespace

std::string ScrubHomePath(std::string_view message, std::string_view home) {
  // Without its trailing separators, "/home/ann/" also matches a message that ends in "/home/ann".
  // A lone "/" is left for the check below, since replacing it would mangle unrelated paths.
  while (home.size() > 1 && (home.back() == '/' || home.back() == '\\')) {
    home.remove_suffix(1);
  }
  if (home.size() <= 1) {
    return std::string(message);
  }
  const bool windows = (home.size() > 2 && home[1] == ':') || home.starts_with("\\\\") || home.starts_with("//");

  auto matchesAt = [&](size_t pos) {
    // The loop below calls this with pos inside the message, so the subtraction cannot wrap.
    if (message.size() - pos < home.size()) {
      return false;
    }
    for (size_t k = 0; k < home.size(); ++k) {
      const char a = message[pos + k];
      const char b = home[k];
      if (windows ? FoldWindows(a) != FoldWindows(b) : a != b) {
        return false;
      }
    }
    return true;
  };
  auto endsWord = [&](size_t end) {
    if (end == message.size()) {
      return true;
    }
    const char next = message[end];
    if (next == '/' || (windows && next == '\\') || IsAsciiBlank(next) ||
        std::string_view("\"')]} ,;").find(next) != std::string_view::npos) {
      return true;
    }
    // A full stop ends the home only at the end of a sentence: "/home/ann." matches,
    // "/home/ann.bak" is another name.
    return next == '.' && (end + 1 == message.size() || IsAsciiBlank(message[end + 1]));
  };

  std::string result;
  result.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    const bool mayStart = i == 0 || CanStartPath(message[i - 1]);
    if (mayStart && matchesAt(i) && endsWord(i + home.size())) {
      result += '~';
      i += home.size();
      continue;
    }
    result += message[i];
    ++i;
  }
  return result;
}

std::string FormatLogLine(std::chrono::system_clock::time_point when, SDL_LogPriority priority, std::string_view message) {
  // The cut to milliseconds makes %T print three decimals.
  const auto stamp = std::chrono::time_point_cast<std::chrono::milliseconds>(when);
  return fmt::format("{:%F %T} [{}] {}\n", stamp, LogPriorityName(priority), message);
}

Logger::Logger(const std::filesystem::path& path) {
  if (const char* sdlHome = SDL_GetUserFolder(SDL_FOLDER_HOME); sdlHome != nullptr && *sdlHome != '\0') {
    homeDirectories_.emplace_back(sdlHome);
  }
  for (const char* variable : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      homeDirectories_.emplace_back(value);
    }
  }
  // Must come before the installation below, or the callback would be saved as its own predecessor
  // and call itself without end.
  SDL_GetLogOutputFunction(&previousOutput_, &previousUserdata_);
  file_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  SDL_SetLogOutputFunction(LogOutputCallback, this);
  installed_ = true;
}

Logger::~Logger() { Shutdown(); }

bool Logger::IsOpen() {
  std::lock_guard lock(mutex_);
  return file_.is_open();
}

void Logger::Shutdown() {
  if (installed_) {
    // Restored before the file closes; a callback already under way then finds the file closed and
    // skips the write.
    SDL_SetLogOutputFunction(previousOutput_, previousUserdata_);
  }
  std::lock_guard lock(mutex_);
  if (file_.is_open()) {
    file_.close();
  }
  installed_ = false;
}

void SDLCALL LogOutputCallback(void* userdata, int category, SDL_LogPriority priority, const char* message) {
  auto* logger = static_cast<Logger*>(userdata);
  std::string text = message != nullptr ? message : "";
  for (const std::string& home : logger->homeDirectories_) {
    text = ScrubHomePath(text, home);
  }
  {
    std::lock_guard lock(logger->mutex_);
    // After a failed write the file gets no more lines, but messages still reach the previous
    // output.
    if (logger->file_.is_open() && logger->file_.good()) {
      logger->file_ << FormatLogLine(std::chrono::system_clock::now(), priority, text);
      logger->file_.flush();
    }
  }
  if (logger->previousOutput_ != nullptr) {
    logger->previousOutput_(logger->previousUserdata_, category, priority, text.c_str());
  }
}

std::unique_ptr<Logger> CreateLogger(const std::filesystem::path& path) { return std::make_unique<Logger>(path); }

void RestoreLogOutput() {
  SDL_LogOutputFunction current = nullptr;
  void* userdata = nullptr;
  SDL_GetLogOutputFunction(&current, &userdata);
  // The function pointer is what shows that userdata is a Logger; with another output installed
  // the cast would be invalid.
  if (current == LogOutputCallback && userdata != nullptr) {
    static_cast<Logger*>(userdata)->Shutdown();
  }
}

}  // namespace brackwind
