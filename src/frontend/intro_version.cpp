// Kept apart: the build time changes with every build of this file only.
#include <string>
#include <string_view>

#include "frontend/intro_screen.h"
#include "sdl/version.h"

namespace brackwind {

std::string IntroVersionText() {
#ifdef BRACKWIND_BUILD_TIME
  const std::string_view built = BRACKWIND_BUILD_TIME;
#else
  const std::string_view built = __DATE__ " " __TIME__;
#endif
  // Built from views: g++ 12 at -O2 misreads the bounds of a short
  // std::string concatenated here and fails a build with warnings as errors.
  std::string text = "BRACKWIND ";
  text += ProgramVersion();
  text += " BUILT ";
  text += built;
  return text;
}

}  // namespace brackwind
