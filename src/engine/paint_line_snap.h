#pragma once
// The paint shop's straight lines: the end of a line snapped to the
// horizontal, the vertical or (diagonal) the nearest 45 degree line through
// its start.
#include <cstdint>

namespace brackwind {

void SnapLineEnd(std::int32_t ax, std::int32_t ay, std::int32_t& bx, std::int32_t& by, bool diagonal);

}  // namespace brackwind
