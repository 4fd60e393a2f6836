#pragma once
#include <string_view>

#ifndef BRACKWIND_VERSION_STRING
#define BRACKWIND_VERSION_STRING "0.0.3"
#endif

namespace brackwind {

// The program's version, as --version prints it.
std::string_view ProgramVersion();

}  // namespace brackwind
