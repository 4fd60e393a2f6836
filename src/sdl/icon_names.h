#pragma once
// The names of the icon images that the disc import writes into an asset
// pack's "icon" folder: WIDTHxHEIGHTxBITS.png (for example 32x32x8.png).
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brackwind {

struct IconImageInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  bool operator==(const IconImageInfo&) const = default;
};

inline std::string ComposeIconPngName(const IconImageInfo& info) {
  return std::to_string(info.width) + "x" + std::to_string(info.height) + "x" + std::to_string(info.bitsPerPixel) +
         ".png";
}

// Width, height and bits of a name of that form; nothing for any other name
// (a number of 0 or below, fewer or more than three numbers, another ending).
inline std::optional<IconImageInfo> ParseIconPngName(std::string_view name) {
  constexpr std::string_view kSuffix = ".png";
  if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  name.remove_suffix(kSuffix.size());
  int32_t values[3] = {};
  const char* at = name.data();
  const char* end = name.data() + name.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != 'x') {
        return std::nullopt;
      }
      ++at;
    }
    // from_chars takes a leading minus and nothing else before the digits.
    const auto [next, error] = std::from_chars(at, end, values[i]);
    if (error != std::errc() || values[i] <= 0) {
      return std::nullopt;
    }
    at = next;
  }
  if (at != end) {
    return std::nullopt;
  }
  return IconImageInfo{values[0], values[1], values[2]};
}

}  // namespace brackwind
