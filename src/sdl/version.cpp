#include "sdl/version.h"

namespace brackwind {

std::string_view ProgramVersion() { return BRACKWIND_VERSION_STRING; }

}  // namespace brackwind
