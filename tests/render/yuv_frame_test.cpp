// The picture texture fed with 4:2:0 planes: colour matrices, chroma
// blocks, padded rows, odd sizes and the grey variant, read back from the
// GPU and checked against a CPU conversion written out per pixel.
#include <gtest/gtest.h>

#include "render/yuv_frame.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "render/gpu_window.h"
#include "sdl/video_options.h"
#include "support/gpu_test.h"

namespace {

using namespace brackwind;

// Works out one pixel on the CPU from a weight matrix with a row per output channel: a factor each
// for Y, Cb and Cr, then a constant. Samples are given as 0..255 and scaled to 0..1 here, while
// the constant is added unscaled. The result isn't clamped, so a caller comparing it with stored
// bytes has to clamp it first.
std::array<float, 3> Apply(const std::array<std::array<float, 4>, 3>& w, float y, float cb, float cr) {
  std::array<float, 3> rgb{};
  for (size_t i = 0; i < 3; ++i) rgb[i] = w[i][0] * y / 255 + w[i][1] * cb / 255 + w[i][2] * cr / 255 + w[i][3];
  return rgb;
}

TEST(YuvToRgbWeights, KnownColoursOfEachMatrixAndRange) {
  struct Case {
    float kr, kb;
    bool full;
    float y, cb, cr;
    std::array<float, 3> rgb;
  };
  const Case cases[] = {
      {0.299f, 0.114f, false, 235, 128, 128, {1, 1, 1}},   // white
      {0.299f, 0.114f, false, 16, 128, 128, {0, 0, 0}},    // black
      {0.299f, 0.114f, false, 81, 90, 240, {1, 0, 0}},     // red
      {0.299f, 0.114f, false, 145, 54, 34, {0, 1, 0}},     // green
      {0.299f, 0.114f, false, 41, 240, 110, {0, 0, 1}},    // blue
      {0.2126f, 0.0722f, false, 63, 102, 240, {1, 0, 0}},  // red of the HD matrix
      {0.2126f, 0.0722f, false, 32, 240, 118, {0, 0, 1}},
      {0.299f, 0.114f, true, 255, 128, 128, {1, 1, 1}},    // full range
      {0.299f, 0.114f, true, 76, 85, 255, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto rgb = Apply(YuvToRgbWeights(c.kr, c.kb, c.full), c.y, c.cb, c.cr);
    for (size_t i = 0; i < 3; ++i) {
      // The inputs are whole 8-bit codes, so they only come close to the pure colours.
      // Limited-range red has Y (81 - 16) / 219 = 0.297 and Cr 112 / 224 = 0.5, which gives 0.297
      // + 1.402 x 0.5 = 0.998. The tolerance is about three steps of 255.
      EXPECT_NEAR(rgb[i], c.rgb[i], 0.012f) << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr << " channel " << i;
    }
  }
}

class YuvFrameTest : public test::GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    // One window serves the whole suite. The static pointer owns it after release(), so
    // TearDownTestSuite must delete it, and does so before the base class's own teardown.
    window_ = OpenGpuWindow("yuv frame test", test::GpuTestOptions(64, 48)).release();
    ASSERT_NE(window_, nullptr);
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
    GpuTest::TearDownTestSuite();
  }
  static inline GpuWindow* window_ = nullptr;
};

// Per-pixel reference: chroma sample (i, j) covers the pixels 2i, 2i + 1
// of rows 2j, 2j + 1.
float ChromaAt(const std::vector<uint8_t>& plane, int pitch, int x, int y) {
  // Integer division picks the covering sample with no blending between neighbours: pixel (8, 4)
  // of a 9 x 5 picture reads column 4, row 2, the last sample of a 5 x 3 plane.
  return static_cast<float>(plane[static_cast<size_t>((y / 2) * pitch + x / 2)]);
}

TEST_F(YuvFrameTest, PlanesWithPaddedRowsConvertAsTheCpuReferenceAndGreyToTheByte) {
  constexpr int kW = 9;  // odd: the last chroma column covers one luma column
  constexpr int kH = 5;
  // Chroma sizes round up: (9 + 1) / 2 = 5 columns and (5 + 1) / 2 = 3 rows.
  constexpr int kCw = 5;
  constexpr int kCh = 3;
  constexpr int kLumaPitch = 16;
  constexpr int kChromaPitch = 8;
  std::vector<uint8_t> luma(kLumaPitch * kH, 0xEE);  // padding that must not show
  std::vector<uint8_t> cb(kChromaPitch * kCh, 0xEE);
  std::vector<uint8_t> cr(kChromaPitch * kCh, 0xEE);
  for (int y = 0; y < kH; ++y) {
    // The largest value is 20 + 22 x 8 + 7 x 4 = 224, so nothing wraps and no sample equals the
    // padding's 0xEE (238).
    for (int x = 0; x < kW; ++x) luma[static_cast<size_t>(y * kLumaPitch + x)] = static_cast<uint8_t>(20 + 22 * x + 7 * y);
  }
  for (int y = 0; y < kCh; ++y) {
    for (int x = 0; x < kCw; ++x) {
      // Cb changes only across and Cr only down, so swapped planes or axes would change the
      // picture.
      cb[static_cast<size_t>(y * kChromaPitch + x)] = static_cast<uint8_t>(40 + 45 * x);
      cr[static_cast<size_t>(y * kChromaPitch + x)] = static_cast<uint8_t>(220 - 80 * y);
    }
  }
  auto frame = YuvFrameTexture::Create(*window_, kW, kH, true);
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->Convert(false));  // nothing uploaded yet

  YuvPicture picture;
  picture.planes = {luma.data(), cb.data(), cr.data()};
  picture.pitches = {kLumaPitch, kChromaPitch, kChromaPitch};
  for (const bool full : {false, true}) {
    picture.fullRange = full;
    ASSERT_TRUE(frame->Upload(picture, false));
    const auto colour = frame->ReadBack();
    ASSERT_TRUE(colour);
    ASSERT_EQ(colour->size(), static_cast<size_t>(kW * kH * 4));
    const auto weights = YuvToRgbWeights(picture.kr, picture.kb, full);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const auto rgb = Apply(weights, luma[static_cast<size_t>(y * kLumaPitch + x)],
                               ChromaAt(cb, kChromaPitch, x, y), ChromaAt(cr, kChromaPitch, x, y));
        for (size_t i = 0; i < 3; ++i) {
          // Some of these Y, Cb and Cr combinations lie outside the RGB range, so the reference is
          // clamped before rounding, as an 8-bit target stores it.
          const int want = static_cast<int>(std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f));
          const int got = (*colour)[static_cast<size_t>((y * kW + x) * 4) + i];
          EXPECT_LE(std::abs(got - want), 1) << "pixel " << x << "," << y << " channel " << i << " full " << full;
        }
        EXPECT_EQ((*colour)[static_cast<size_t>((y * kW + x) * 4) + 3], 255);
      }
    }

    // The grey variant of the same planes, without a new upload.
    ASSERT_TRUE(frame->Convert(true));
    const auto grey = frame->ReadBack();
    ASSERT_TRUE(grey);
    for (size_t p = 0; p < grey->size(); p += 4) {
      // The weights add up to 256, so a shift by 9 instead of 8 also halves the brightness: white
      // gives 255 x 256 >> 9 = 127. The input is the colour picture's stored bytes, which lets the
      // comparison be exact.
      const auto g = static_cast<uint8_t>((77u * (*colour)[p] + 150u * (*colour)[p + 1] + 29u * (*colour)[p + 2]) >> 9);
      ASSERT_EQ((*grey)[p], g) << p / 4;
      ASSERT_EQ((*grey)[p + 1], g);
      ASSERT_EQ((*grey)[p + 2], g);
      ASSERT_EQ((*grey)[p + 3], 255);
    }
    // Going back to colour must give the first picture byte for byte, so the grey pass may not
    // alter the uploaded planes.
    ASSERT_TRUE(frame->Convert(false));
    EXPECT_EQ(frame->ReadBack(), colour);
  }
}

TEST_F(YuvFrameTest, ShortRowsAreRefusedAndRgbaFromTheCpuStillFillsTheTarget) {
  auto frame = YuvFrameTexture::Create(*window_, 4, 2, false);
  ASSERT_NE(frame, nullptr);
  std::vector<uint8_t> plane(64, 128);
  YuvPicture picture;
  picture.planes = {plane.data(), plane.data(), plane.data()};
  // Each refused upload has a single fault: a short luma pitch, then a short Cb pitch, then a null
  // Cr plane with every pitch wide enough.
  picture.pitches = {3, 2, 2};  // luma rows are 4 wide
  EXPECT_FALSE(frame->Upload(picture, false));
  picture.pitches = {4, 1, 2};  // chroma rows are 2 wide
  EXPECT_FALSE(frame->Upload(picture, false));
  picture.planes[2] = nullptr;
  picture.pitches = {4, 2, 2};
  EXPECT_FALSE(frame->Upload(picture, false));

  std::vector<uint8_t> rgba(4 * 2 * 4);
  // The values run up to 31 x 7 = 217 without wrapping, so all 32 bytes differ and a misplaced one
  // shows.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(frame->Target().Upload(std::as_bytes(std::span(rgba))));
  EXPECT_EQ(frame->ReadBack(), rgba);
  EXPECT_EQ(YuvFrameTexture::Create(*window_, 0, 2, false), nullptr);
}

}  // namespace
