#pragma once
// Collects the log lines written while it lives, then puts the previous
// log output back.
#include <SDL3/SDL.h>

#include <string>
#include <vector>

namespace brackwind::test {

class LogCapture {
 public:
  LogCapture() {
    SDL_GetLogOutputFunction(&previous_, &previousData_);
    SDL_SetLogOutputFunction(&LogCapture::Output, this);
  }
  ~LogCapture() { SDL_SetLogOutputFunction(previous_, previousData_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> messages;

 private:
  static void Output(void* self, int, SDL_LogPriority, const char* message) {
    static_cast<LogCapture*>(self)->messages.emplace_back(message);
  }
  SDL_LogOutputFunction previous_ = nullptr;
  void* previousData_ = nullptr;
};

}  // namespace brackwind::test
