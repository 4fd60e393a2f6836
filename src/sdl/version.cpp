#include "sdl/version.h"

#include <algorithm>
#include <string>

namespace brackwind {

std::string_view ProgramVersion() { return BRACKWIND_VERSION_STRING; }

// The build time as an ISO 8601 UTC time. A build may pass its own; else the
// compiler's date and time stand in (UTC whenever SOURCE_DATE_EPOCH is set,
// as reproducible builds do).
std::string BuildTimeText() {
#ifdef BRACKWIND_BUILD_TIME
  return BRACKWIND_BUILD_TIME;
#else
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string date = __DATE__;  // "Mmm dd yyyy"
  const std::string time = __TIME__;  // "hh:mm:ss"
  int month = 1;
  for (int i = 0; i < 12; ++i) {
    if (date.compare(0, 3, kMonths[i]) == 0) {
      month = i + 1;
    }
  }
  std::string day = date.substr(4, 2);
  if (day[0] == ' ') {
    day[0] = '0';
  }
  return date.substr(7, 4) + "-" + (month < 10 ? "0" : "") + std::to_string(month) + "-" + day + "T" + time + "Z";
#endif
}

// The version text of the banner: a release tag as it is, a commit
// identifier cut to seven characters.
std::string BannerVersion() {
#ifdef BRACKWIND_VERSION_TAG
  std::string tag = BRACKWIND_VERSION_TAG;
#else
  std::string tag = "v" + std::string(ProgramVersion());
#endif
  if (tag.empty()) {
    return "v" + std::string(ProgramVersion());
  }
  if (tag.front() != 'v') {
    tag.resize(std::min<size_t>(tag.size(), 7));
  }
  return tag;
}

}  // namespace brackwind
