#include "engine/fatal_error.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

namespace brackwind {

namespace {

FatalErrorHandler installedHandler = nullptr;
char fatalMessageCopy[1024];

void DefaultFatalError(const char* message) {
  SDL_LogCritical(SDL_LOG_CATEGORY_APPLICATION, "%s", message);
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Brackwind", message, nullptr);
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Exiting game with code %d.", 1);
  std::exit(1);
}

}  // namespace

const char* fatalMessage = nullptr;

void SetFatalErrorHandler(FatalErrorHandler handler) { installedHandler = handler; }

void FatalError(const char* message) {
  if (message == nullptr) message = "";
  if (message != fatalMessageCopy) {
    std::strncpy(fatalMessageCopy, message, sizeof fatalMessageCopy - 1);
    fatalMessageCopy[sizeof fatalMessageCopy - 1] = '\0';
  }
  fatalMessage = fatalMessageCopy;
  if (installedHandler != nullptr) installedHandler(fatalMessageCopy);
  // A handler that returns is not allowed to let the engine go on.
  DefaultFatalError(fatalMessageCopy);
  std::abort();
}

}  // namespace brackwind
