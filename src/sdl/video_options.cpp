#include "sdl/video_options.h"

#include <algorithm>
#include <cmath>

namespace brackwind {

namespace {
constexpr int64_t kMaxSide = 16384;
}

std::pair<uint32_t, uint32_t> ComputeInternalResolution(int64_t width, int64_t height, float aspect) {
  int64_t w = std::clamp<int64_t>(width, 320, kMaxSide);
  int64_t h = std::clamp<int64_t>(height, 240, kMaxSide);
  if (std::isfinite(aspect) && aspect > 0.0f) {
    const double a = aspect;
    if (static_cast<double>(h) * a >= static_cast<double>(w)) {
      const auto wanted = static_cast<int64_t>(std::ceil(static_cast<double>(h) * a * 0.999999));
      w = std::max(w, std::min(kMaxSide, wanted));
    } else {
      const auto wanted = static_cast<int64_t>(std::ceil(static_cast<double>(w) / a * 0.999999));
      h = std::max(h, std::min(kMaxSide, wanted));
    }
  }
  return {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::pair<uint32_t, uint32_t> ComputeRenderResolution(int64_t width, int64_t height, float scale, float aspect) {
  double s = std::isfinite(scale) ? std::clamp(static_cast<double>(scale), 0.25, 4.0) : 1.0;
  double w = std::floor(static_cast<double>(std::max<int64_t>(width, 1)) * s + 0.5);
  double h = std::floor(static_cast<double>(std::max<int64_t>(height, 1)) * s + 0.5);
  if (std::isfinite(aspect) && aspect > 0.0f) {
    const double a = aspect;
    if (w > a * h) {
      w = std::floor(a * h + 0.5);
    } else {
      h = std::floor(w / a + 0.5);
    }
  }
  const auto clampSide = [](double v) {
    return static_cast<uint32_t>(std::clamp(v, 1.0, static_cast<double>(kMaxSide)));
  };
  return {clampSide(w), clampSide(h)};
}

}  // namespace brackwind
