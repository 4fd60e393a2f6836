/*
 * Moves a line's end onto an allowed direction by comparing its horizontal and vertical distances
 * from the start.
 */
#include "engine/paint_line_snap.h"

namespace brackwind {

void SnapLineEnd(std::int32_t ax, std::int32_t ay, std::int32_t& bx, std::int32_t& by, bool diagonal) {
  const std::int32_t dx = bx - ax, dy = by - ay;
  const std::int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (diagonal) {
    // The shorter distance serves both axes: from (0, 0), (10, 4) becomes (4, 4).
    const std::int32_t r = adx < ady ? adx : ady;
    bx = dx < 0 ? ax - r : ax + r;
    by = dy < 0 ? ay - r : ay + r;
  } else if (adx < ady) {
    bx = ax;
  } else {
    by = ay;
  }
}

}  // namespace brackwind
