/*
 * Computes expected pixels on the CPU: both reference passes walk an output image, turn each
 * pixel's centre into 0..1 coordinates, sample an unchanged source image and store the result as
 * 8-bit RGBA. Samplers take those coordinates and read texels through Image::At, which clamps to
 * the border, so filter taps may reach outside the picture. The two passes share helpers but no
 * state, and neither calls the other.
 */
#include "present_reference.h"

#include <algorithm>
#include <cmath>

namespace brackwind::test {

namespace {

Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
float Luma(Rgb c) { return c.r * 0.299f + c.g * 0.587f + c.b * 0.114f; }
Rgb Min(Rgb a, Rgb b) { return {std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b)}; }
Rgb Max(Rgb a, Rgb b) { return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)}; }
Rgb Clamp(Rgb c, Rgb lo, Rgb hi) { return Min(Max(c, lo), hi); }
Rgb Mix(Rgb a, Rgb b, float t) { return a * (1 - t) + b * t; }

template <typename F>
Rgb PerChannel(Rgb c, F f) {
  return {f(c.r), f(c.g), f(c.b)};
}
// Straight segment near black, power curve above it; ToSrgb undoes this, so the screen effects can
// scale light linearly in between.
float ToLinear(float c) { return c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float ToSrgb(float c) { return c < 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 0.41666666f) - 0.055f; }
// The edges must differ, as their difference is a divisor. Halfway gives half: Smoothstep(1, 2,
// 1.5) is 0.5.
float Smoothstep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Rounds to the nearest byte, so 0.5 becomes 128, and makes the pixel opaque. The position is not
// checked: x and y must lie inside the image.
void Put(Image& image, uint32_t x, uint32_t y, Rgb c) {
  uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.w + x) * 4];
  auto q = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  p[0] = q(c.r);
  p[1] = q(c.g);
  p[2] = q(c.b);
  p[3] = 255;
}

Image Blank(uint32_t w, uint32_t h) {
  Image image;
  image.w = w;
  image.h = h;
  image.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  return image;
}

// Weighs a 4x4 block of texels with a two-lobe Lanczos kernel, turned and stretched to follow the
// local edge.
Rgb EdgeAdaptive(const Image& s, float u, float v) {
  // Texel centres sit at half positions. With w = 4 and u = 0.5, px is 1.5: texel 1 and a fraction
  // of 0.5.
  const float px = u * static_cast<float>(s.w) - 0.5f;
  const float py = v * static_cast<float>(s.h) - 0.5f;
  const float ox = std::floor(px);
  const float oy = std::floor(py);
  const float fx = px - ox;
  const float fy = py - oy;
  const auto x0 = static_cast<int64_t>(ox);
  const auto y0 = static_cast<int64_t>(oy);
  const Rgb a = s.At(x0, y0), b = s.At(x0 + 1, y0), c = s.At(x0, y0 + 1), d = s.At(x0 + 1, y0 + 1);
  const Rgb lo = Min(Min(a, b), Min(c, d));
  const Rgb hi = Max(Max(a, b), Max(c, d));
  const float gx = Luma(b + d - a - c);
  const float gy = Luma(c + d - a - b);
  const float strength = std::sqrt(gx * gx + gy * gy);
  // A flat area has no usable gradient, so the x axis stands in and the division by a tiny
  // strength is avoided.
  float nx = 1, ny = 0;
  if (strength > 0.0001f) {
    nx = gx / strength;
    ny = gy / strength;
  }
  const float tx = -ny, ty = nx;
  // Runs from 1 to 2. Distances across the edge are multiplied by it and those along the edge
  // divided, so the kernel blurs along an edge rather than over it.
  const float stretch = 1 + std::clamp(strength * 2, 0.0f, 1.0f);
  Rgb sum;
  float total = 0;
  for (int y = -1; y <= 2; ++y) {
    for (int x = -1; x <= 2; ++x) {
      const float dx = static_cast<float>(x) - fx;
      const float dy = static_cast<float>(y) - fy;
      const float ax = (dx * nx + dy * ny) * stretch;
      const float ay = (dx * tx + dy * ty) / stretch;
      // The kernel reaches zero at 2; capping the distance there silences farther taps.
      const float dist = std::min(std::sqrt(ax * ax + ay * ay), 2.0f);
      // The formula is 0/0 at the centre, where its limit is 1.
      const float weight = dist < 0.0001f ? 1.0f
                                          : std::sin(3.1415927f * dist) * std::sin(1.5707964f * dist) /
                                                (4.934802f * dist * dist);
      sum = sum + s.At(x0 + x, y0 + y) * weight;
      total += weight;
    }
  }
  const Rgb linear = Mix(Mix(a, b, fx), Mix(c, d, fx), fy);
  const Rgb result = std::fabs(total) > 0.0001f ? sum * (1 / total) : linear;
  // Sharpens by a fifth of the difference from bilinear, then holds each channel within the four
  // nearest texels, which removes ringing from the negative lobe.
  return Clamp(result + (result - linear) * 0.2f, lo, hi);
}

}  // namespace

Rgb Image::At(int64_t x, int64_t y) const {
  // Needs a non-empty image: a zero side would put the upper bound at -1, below the lower one.
  x = std::clamp<int64_t>(x, 0, static_cast<int64_t>(w) - 1);
  y = std::clamp<int64_t>(y, 0, static_cast<int64_t>(h) - 1);
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 4];
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
}

Rgb Bilinear(const Image& image, float u, float v) {
  const float x = u * static_cast<float>(image.w) - 0.5f;
  const float y = v * static_cast<float>(image.h) - 0.5f;
  // Floor, not a cast: at x = -0.5 a cast would give 0 and a negative fraction.
  const float x0 = std::floor(x);
  const float y0 = std::floor(y);
  const float fx = x - x0;
  const float fy = y - y0;
  const auto ix = static_cast<int64_t>(x0);
  const auto iy = static_cast<int64_t>(y0);
  return Mix(Mix(image.At(ix, iy), image.At(ix + 1, iy), fx), Mix(image.At(ix, iy + 1), image.At(ix + 1, iy + 1), fx),
             fy);
}

Image ReferenceFxaa(const Image& frame) {
  Image out = Blank(frame.w, frame.h);
  const float tx = 1.0f / static_cast<float>(frame.w);
  const float ty = 1.0f / static_cast<float>(frame.h);
  for (uint32_t y = 0; y < frame.h; ++y) {
    for (uint32_t x = 0; x < frame.w; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) * tx;
      const float v = (static_cast<float>(y) + 0.5f) * ty;
      auto sample = [&](float du, float dv) { return Bilinear(frame, u + du, v + dv); };
      const float m = Luma(sample(0, 0));
      const float nw = Luma(sample(-tx, -ty)), ne = Luma(sample(tx, -ty));
      const float sw = Luma(sample(-tx, ty)), se = Luma(sample(tx, ty));
      const float lumaMin = std::min({m, nw, ne, sw, se});
      const float lumaMax = std::max({m, nw, ne, sw, se});
      // The luma gradient turned a quarter, so it points along the edge. Bright above dark (nw =
      // ne = 1, sw = se = 0) gives dx = -2, dy = 0; reduce is 0.0625, scale 16, and dx is clamped
      // from -32 to -8 texels.
      float dx = -((nw + ne) - (sw + se));
      float dy = (nw + sw) - (ne + se);
      // The lower bound keeps the divisor below above zero, even on black.
      const float reduce = std::max((nw + ne + sw + se) * 0.25f * 0.125f, 0.0078125f);
      const float scale = 1.0f / (std::min(std::fabs(dx), std::fabs(dy)) + reduce);
      dx = std::clamp(dx * scale, -8.0f, 8.0f) * tx;
      dy = std::clamp(dy * scale, -8.0f, 8.0f) * ty;
      const Rgb nearC = (sample(-dx * 0.16666667f, -dy * 0.16666667f) + sample(dx * 0.16666667f, dy * 0.16666667f)) * 0.5f;
      const Rgb farC = nearC * 0.5f + (sample(-dx * 0.5f, -dy * 0.5f) + sample(dx * 0.5f, dy * 0.5f)) * 0.25f;
      const float lf = Luma(farC);
      // A wide blur whose luma leaves the neighbourhood's range has picked up something beyond
      // this edge, so the narrow one is used.
      Put(out, x, y, (lf < lumaMin || lf > lumaMax) ? nearC : farC);
    }
  }
  return out;
}

Image ReferencePresentation(const Image& source, uint32_t outW, uint32_t outH, float scaleMode, int shader) {
  Image out = Blank(outW, outH);
  const float sw = static_cast<float>(source.w), sh = static_cast<float>(source.h);
  for (uint32_t y = 0; y < outH; ++y) {
    for (uint32_t x = 0; x < outW; ++x) {
      float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(outW);
      float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(outH);
      if (shader > 0) {
        const float k = shader == 1 ? 0.035f : shader == 2 ? 0.012f : shader == 4 ? 0.006f : 0.0f;
        float cx = u * 2 - 1, cy = v * 2 - 1;
        // Pushes points outward with distance from the centre. For shader 1 a corner gets f =
        // 1.07, so u = 1.035 falls outside the source and is drawn black.
        const float f = 1 + k * (cx * cx + cy * cy);
        cx *= f;
        cy *= f;
        u = cx * 0.5f + 0.5f;
        v = cy * 0.5f + 0.5f;
        if (u < 0 || u > 1 || v < 0 || v > 1) {
          Put(out, x, y, Rgb{});
          continue;
        }
      }
      Rgb color;
      if (scaleMode > 1.5f) {
        color = EdgeAdaptive(source, u, v);
      } else if (scaleMode > 0.5f) {
        // The cast picks the texel containing the point; u = 1 would give one past the end, which
        // At clamps.
        color = source.At(static_cast<int64_t>(u * sw), static_cast<int64_t>(v * sh));
      } else {
        color = Bilinear(source, u, v);
      }
      if (shader > 0) {
        color = PerChannel(Clamp(color, Rgb{0, 0, 0}, Rgb{1, 1, 1}), ToLinear);
        if (shader == 1) {
          const float s = 0.5f / sw;
          const Rgb blur = (PerChannel(Bilinear(source, u - s, v), ToLinear) + PerChannel(Bilinear(source, u + s, v), ToLinear)) * 0.5f;
          color = Mix(color, blur, 0.35f);
        }
        const float base = shader == 1 ? 0.24f : shader == 2 ? 0.42f : shader == 4 ? 0.08f : 0.32f;
        // Scanlines are absent up to one output row per source row and reach full strength at two.
        const float scanStrength = base * Smoothstep(1, 2, static_cast<float>(outH) / sh);
        // Darkest on the boundary between source rows, full brightness at a row's centre.
        const float scan = 1 - scanStrength * (0.5f + 0.5f * std::cos(6.2831855f * v * sh));
        const uint32_t rowOffset = shader == 1 ? (y / 2) % 2 : shader == 4 ? y % 2 : 0;
        const uint32_t lit = (x + rowOffset) % 3;
        const float dim = shader == 1 ? 0.82f : shader == 3 ? 0.76f : 0.94f;
        Rgb mask{dim, dim, dim};
        (lit == 0 ? mask.r : lit == 1 ? mask.g : mask.b) = 1.0f;
        if (shader == 1 && y % 3 == 0) {
          mask = mask * 0.9f;
        }
        const float edge = std::min(std::min(u, 1 - u), std::min(v, 1 - v));
        const float border = Smoothstep(0, shader == 4 ? 0.004f : 0.012f, edge);
        color = color * mask * (scan * border);
        // One column in three leaves a channel undimmed. The shader 1 factor is the mean of 1, 1
        // and 0.9, matching the darker third row above.
        float maskAverage = (1 + 2 * dim) / 3;
        if (shader == 1) {
          maskAverage *= 0.9666667f;
        }
        // Makes up for the average loss to scanlines and mask: shader 1 at full scan strength
        // gives 1 / (0.88 * 0.88 * 0.9667), about 1.34.
        const float gain = 1 / ((1 - scanStrength * 0.5f) * maskAverage);
        // Multiplies dark values by nearly the full gain yet maps 1 to 1, so highlights don't
        // clip.
        color = PerChannel(color, [gain](float c) { return c * gain / (1 + c * (gain - 1)); });
        color = PerChannel(color, ToSrgb);
      }
      Put(out, x, y, color);
    }
  }
  return out;
}

}  // namespace brackwind::test
