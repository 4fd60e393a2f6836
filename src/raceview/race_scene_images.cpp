// The five small images every race carries. The night highlight is an exact
// picture; the others are drawn here once, from fixed seeds, into the same
// packing the scene keeps them in (bytes, or high-nibble-first nibbles
// scaled by 17).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "raceview/race_scene.h"

namespace brackwind {
namespace {

// A fixed linear congruential sequence, so that the images never change.
struct Sequence {
  // The state wraps modulo 2^32 in unsigned arithmetic. Next drops the low eight bits, which
  // repeat after short periods in a sequence of this kind.
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // Both ends can occur: 0xFFFF gives exactly 1. Each call uses up one step of the sequence, so
  // adding or reordering calls changes each image drawn from it.
  float Unit() { return static_cast<float>(Next() & 0xFFFF) / 65535.0f; }
};

// An S-curve with no slope at either end: 0.25 gives 0.156 and 0.5 gives 0.5. The clamp lets
// callers pass values from outside the ramp.
float Smooth(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Falls from 1 on [low, high] to 0 at `zeroLow` and `zeroHigh`.
float Plateau(int v, int zeroLow, int low, int high, int zeroHigh) {
  // With the column limits 4, 21, 42, 59, v = 12 gives Smooth(8/17). Below zeroLow the quotient is
  // negative and Smooth clamps it to 0.
  if (v < low) return Smooth(static_cast<float>(v - zeroLow) / static_cast<float>(low - zeroLow));
  if (v > high) return Smooth(static_cast<float>(zeroHigh - v) / static_cast<float>(zeroHigh - high));
  return 1.0f;
}

// Nibble texels: the packed table's values as the texture sees them.
IntensityImage FromNibbles(int32_t width, int32_t height, const std::vector<uint8_t>& nibbles) {
  IntensityImage image{width, height, {}};
  image.texels.reserve(nibbles.size());
  // Factor 17 spreads 0..15 over the whole byte: 9 becomes 153 and 15 becomes 255. Without the
  // limit, 16 would give 272 and wrap.
  for (uint8_t n : nibbles) image.texels.push_back(static_cast<uint8_t>(std::min<int>(n, 15) * 17));
  return image;
}

IntensityImage MakeShadow() {
  IntensityImage image{64, 64, std::vector<uint8_t>(64 * 64, 0)};
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 64; ++column) {
      // Full strength covers columns 21..42 and rows 30..33. Each pair of limits sums to 63, so
      // the shadow is symmetric in the image.
      const float v = 182.0f * Plateau(column, 4, 21, 42, 59) * Plateau(row, 11, 30, 33, 52);
      image.texels[static_cast<size_t>(row * 64 + column)] = static_cast<uint8_t>(std::lround(v));
    }
  }
  return image;
}

IntensityImage MakeSmoke() {
  IntensityImage image{64, 64, std::vector<uint8_t>(64 * 64, 0)};
  std::vector<float> sum(64 * 64, 0.0f);
  Sequence random{0x5A0C3u};
  for (int puff = 0; puff < 14; ++puff) {
    // Centres lie in 14..50 and radii in 6..14, so no puff reaches past the image's border. The
    // four draws are separate statements, which fixes their order.
    const float cx = 14.0f + random.Unit() * 36.0f;
    const float cy = 14.0f + random.Unit() * 36.0f;
    const float radius = 6.0f + random.Unit() * 8.0f;
    const float weight = 0.45f + random.Unit() * 0.55f;
    for (int row = 0; row < 64; ++row) {
      for (int column = 0; column < 64; ++column) {
        const float dx = static_cast<float>(column) + 0.5f - cx;
        const float dy = static_cast<float>(row) + 0.5f - cy;
        const float d = std::sqrt(dx * dx + dy * dy) / radius;
        if (d < 1.0f) sum[static_cast<size_t>(row * 64 + column)] += weight * (1.0f - Smooth(d));
      }
    }
  }
  // Overlapping puffs can add up to more than 1, so the sum is scaled by its peak and the
  // brightest texel becomes 255. The peak is above zero because each puff covers texels inside the
  // image.
  const float peak = *std::max_element(sum.begin(), sum.end());
  for (size_t i = 0; i < sum.size(); ++i) {
    image.texels[i] = static_cast<uint8_t>(std::lround(255.0f * std::min(1.0f, sum[i] / peak)));
  }
  return image;
}

IntensityImage MakeSpray() {
  std::vector<uint8_t> nibbles(32 * 64, 0);
  Sequence random{0x5B7A1u};
  for (int streak = 0; streak < 40; ++streak) {
    const int column = static_cast<int>(random.Next() % 32);
    const int start = static_cast<int>(random.Next() % 64);
    const int length = 6 + static_cast<int>(random.Next() % 30);
    const int strength = 4 + static_cast<int>(random.Next() % 6);
    for (int k = 0; k < length; ++k) {
      // Streaks wrap from the last row to the first, so the image repeats vertically without a
      // seam: start 60 with length 10 fills rows 60..63 and 0..5.
      const int row = (start + k) % 64;
      // Brightest in the middle of a streak.
      const float along = 1.0f - std::fabs(2.0f * static_cast<float>(k) / static_cast<float>(length) - 1.0f);
      const int value = static_cast<int>(std::lround(static_cast<float>(strength) * (0.4f + 0.6f * along)));
      uint8_t& texel = nibbles[static_cast<size_t>(row * 32 + column)];
      // Where streaks overlap the brighter one wins instead of the sum, so no nibble passes 9, a
      // texel of 153.
      texel = static_cast<uint8_t>(std::min(9, std::max<int>(texel, value)));
    }
  }
  return FromNibbles(32, 64, nibbles);
}

IntensityImage MakeHighlight() {
  std::vector<uint8_t> nibbles(64 * 64, 0);
  Sequence random{0x419Bu};
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 64; ++column) {
      uint8_t& texel = nibbles[static_cast<size_t>(row * 64 + column)];
      if (random.Next() % 5 == 0) texel = 1;  // the faint speckle
      const float dx = static_cast<float>(column - 32);
      const float dy = static_cast<float>(row - 31);
      const float d = std::sqrt(dx * dx + dy * dy);
      // Level 8 within 1.5 texels of column 32, row 31, then a linear fall to 0 at 9.5. At d = 5.5
      // the level is 4, a texel of 68.
      const float spot = d <= 1.5f ? 8.0f : 8.0f * std::max(0.0f, 1.0f - (d - 1.5f) / 8.0f);
      texel = std::max<uint8_t>(texel, static_cast<uint8_t>(std::lround(spot)));
    }
  }
  return FromNibbles(64, 64, nibbles);
}

IntensityImage MakeHighlightNight() {
  std::vector<uint8_t> nibbles(64 * 64, 0);
  // Two 4 x 4 dots in rows 30..33, at columns 27..30 and 33..36. Corners, edges and middles become
  // texels of 51, 119 and 255.
  for (int left : {27, 33}) {
    for (int dy = 0; dy < 4; ++dy) {
      for (int dx = 0; dx < 4; ++dx) {
        const bool edgeX = dx == 0 || dx == 3;
        const bool edgeY = dy == 0 || dy == 3;
        const uint8_t value = edgeX && edgeY ? 3 : (edgeX || edgeY ? 7 : 15);
        nibbles[static_cast<size_t>((30 + dy) * 64 + left + dx)] = value;
      }
    }
  }
  return FromNibbles(64, 64, nibbles);
}

}  // namespace

// Drawn on the first call and kept until the program ends, so the reference may be held. The
// language lets only one thread run the initialisation; the other four accessors work alike.
const IntensityImage& ShadowImage() {
  static const IntensityImage image = MakeShadow();
  return image;
}
const IntensityImage& SmokeImage() {
  static const IntensityImage image = MakeSmoke();
  return image;
}
const IntensityImage& SprayImage() {
  static const IntensityImage image = MakeSpray();
  return image;
}
const IntensityImage& HighlightImage() {
  static const IntensityImage image = MakeHighlight();
  return image;
}
const IntensityImage& HighlightNightImage() {
  static const IntensityImage image = MakeHighlightNight();
  return image;
}

}  // namespace brackwind
