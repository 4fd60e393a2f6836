#pragma once
// Collects the lines SDL's log writes while it lives, then puts the previous
// output back.
#include <SDL3/SDL_log.h>

#include <string>
#include <string_view>
#include <vector>

namespace brackwind::test {

struct LogLine {
  SDL_LogPriority priority;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() {
    SDL_GetLogOutputFunction(&previous_, &previousData_);
    SDL_SetLogOutputFunction(
        [](void* data, int, SDL_LogPriority priority, const char* message) {
          static_cast<LogCapture*>(data)->lines_.push_back({priority, message});
        },
        this);
  }
  ~LogCapture() { SDL_SetLogOutputFunction(previous_, previousData_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& Lines() const { return lines_; }
  // How many lines contain `part`.
  size_t Count(std::string_view part) const {
    size_t n = 0;
    for (const auto& line : lines_) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  void Clear() { lines_.clear(); }

 private:
  SDL_LogOutputFunction previous_ = nullptr;
  void* previousData_ = nullptr;
  std::vector<LogLine> lines_;
};

}  // namespace brackwind::test
