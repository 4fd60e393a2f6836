#pragma once
// A CPU model of the presentation programs, written from their definition,
// against which the GPU's output is compared.
#include <cstdint>
#include <vector>

namespace brackwind::test {

struct Rgb {
  float r = 0, g = 0, b = 0;
};

struct Image {
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
  Rgb At(int64_t x, int64_t y) const;  // clamped to the edges, in 0..1
};

Rgb Bilinear(const Image& image, float u, float v);
Image ReferenceFxaa(const Image& frame);
// The presentation program drawn into an output of outW x outH.
Image ReferencePresentation(const Image& source, uint32_t outW, uint32_t outH, float scaleMode, int screenShader);

}  // namespace brackwind::test
