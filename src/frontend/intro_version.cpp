// Kept apart: the build time changes with every build of this file only.
#include <string>

#include "frontend/intro_screen.h"
#include "sdl/version.h"

namespace brackwind {

std::string IntroVersionText() {
#ifdef BRACKWIND_BUILD_TIME
  const std::string built = BRACKWIND_BUILD_TIME;
#else
  // Appended piece by piece: g++ 12 at -O2 misreads the chained + here as
  // an overrun (a false -Warray-bounds).
  std::string built = __DATE__;
  built += ' ';
  built += __TIME__;
#endif
  return "BRACKWIND " + std::string(ProgramVersion()) + " BUILT " + built;
}

}  // namespace brackwind
