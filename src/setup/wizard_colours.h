#pragma once
// The setup wizard's text-mode palette indices, shared by its screens.
#include <cstdint>

namespace brackwind::wizard_colours {

inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kBlue = 1;
inline constexpr std::uint8_t kRed = 4;
inline constexpr std::uint8_t kGrey = 7;
inline constexpr std::uint8_t kLightBlue = 9;
inline constexpr std::uint8_t kLightRed = 12;
inline constexpr std::uint8_t kWhite = 15;

}  // namespace brackwind::wizard_colours
