/*
 * Fits the engine's 4:3 camera and drawing layout to other view shapes: one function corrects the
 * field of view, the other sizes the virtual frame, each branching on a cross-multiplied
 * comparison with 4:3.
 */
#include "engine/display_ratio.h"

#include <cmath>

namespace brackwind {

float AdjustFovForAspect(float fov, float width, float height) {
  if (width * 3.0f >= height * 4.0f) return fov;
  return 2.0f * std::atan(std::tan(fov * 0.5f) * 1.3333334f * height / width);
}

void ComputeVirtualFrameSize(int width, int height, int* virtualWidth, int* virtualHeight) {
  int vw;
  int vh;
  // A minimised or zero-sized view has no frame; do not divide by zero.
  if (width <= 0 || height <= 0) {
    *virtualWidth = 0;
    *virtualHeight = 0;
    return;
  }
  if (static_cast<long long>(width) * 3 < static_cast<long long>(height) * 4) {
    vw = width < 640 ? width : 640;
    vh = static_cast<int>(static_cast<double>(vw) * height / width + 0.5);
  } else {
    vh = height < 480 ? height : 480;
    vw = static_cast<int>(static_cast<double>(vh) * width / height + 0.5);
    // A 5000 x 1000 view first gives 2400 x 480; the cap then scales the height to 400 and sets
    // the width to 2000.
    if (vw > 2000) {
      vh = static_cast<int>(static_cast<double>(vh) * 2000 / vw);
      vw = 2000;
    }
  }
  *virtualWidth = vw;
  *virtualHeight = vh;
}

}  // namespace brackwind
