#pragma once
// Which overlay the frame shows: 0 none, 1 the frame rate, 2 the performance
// overlay. Cycled by the F key in menus and races; read by the main loop and
// the heads-up display. Main thread only.
#include <cstdint>

namespace brackwind {

inline int32_t OverlayMode = 0;

}  // namespace brackwind
