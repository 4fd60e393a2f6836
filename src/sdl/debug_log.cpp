/*
 * Formats a printf-style message of any length into one line and hands it to SDL's log.
 */
#include "sdl/debug_log.h"

#include <SDL3/SDL_log.h>

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

namespace brackwind {

void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // vsnprintf uses up the list it is given, so the measuring pass works on a copy and the second
  // pass still has the arguments.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    va_end(args);
    return;
  }
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  std::string_view line(text.data(), static_cast<size_t>(length));
  // The engine's formats end in a newline; the log adds its own.
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  SDL_LogMessage(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_VERBOSE, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace brackwind
