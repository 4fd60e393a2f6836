#pragma once
#include <string>
#include <string_view>

#ifndef BRACKWIND_VERSION_STRING
#define BRACKWIND_VERSION_STRING "0.0.3"
#endif

namespace brackwind {

// The program's version, as --version prints it.
std::string_view ProgramVersion();
// The build time as an ISO 8601 UTC time ("2026-01-02T03:04:05Z").
std::string BuildTimeText();
// The version of the banner and the setup wizard: a release tag as it is,
// a commit identifier cut to seven characters.
std::string BannerVersion();

}  // namespace brackwind
