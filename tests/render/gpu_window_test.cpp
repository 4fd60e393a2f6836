// The window's presentation passes, run for real on the test machine's GPU
// (lavapipe under Xvfb) with the validation layers on, and compared with a
// CPU model of each pass.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "present_reference.h"
#include "render/gpu_window.h"
#include "sdl/png_io.h"
#include "support/gpu_test.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::Image;

// Log lines gathered from SDL so that tests can assert on what the window reports. Messages may be
// logged from a thread other than the test's, so `lines` is only touched with `mutex` held.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
};
// Global because the log callback is installed with a null user pointer and has no other way to
// find its store. The fixture empties it before each test, so a match comes from the current test
// and not from an earlier one.
LogCapture g_log;

// Takes the place of SDL's own log output while these tests run. The text is copied into a string,
// since the pointer is only good for the length of the call; category and priority are dropped.
void CaptureLog(void*, int, SDL_LogPriority, const char* message) {
  std::lock_guard lock(g_log.mutex);
  g_log.lines.emplace_back(message);
}

// Looks for a whole line, final full stop included; a prefix does not match. It takes the lock
// itself and the mutex is not recursive, so calling it with `g_log.mutex` held would deadlock.
bool Logged(const std::string& line) {
  std::lock_guard lock(g_log.mutex);
  for (const std::string& l : g_log.lines) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

// Fixture for the tests that open a real window. A test usually opens its window with Options(),
// fills the frame through UploadFrame(), and compares what PresentAndRead() returns with a picture
// computed on the CPU.
class GpuWindowTest : public test::GpuTest {
 protected:
  // A static function hides the base's instead of overriding it, so the base setup has to be
  // called by hand.
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    SDL_SetLogOutputFunction(CaptureLog, nullptr);
    // Without this, messages below a category's default priority would be filtered out before they
    // reach CaptureLog, and the Logged() checks on informational lines could fail.
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_VERBOSE);
  }
  void SetUp() override {
    GpuTest::SetUp();
    std::lock_guard lock(g_log.mutex);
    // Cleared after the base setup, so lines logged by that setup are dropped along with those of
    // the previous test.
    g_log.lines.clear();
  }

  // The window follows its own size here.
  static VideoOptions Options(int32_t width, int32_t height) {
    VideoOptions options = test::GpuTestOptions(width, height);
    options.fixedFrameSize = false;
    return options;
  }

  // Builds a repeatable test picture: red jumps between 4 x 4 blocks to give filters hard edges,
  // green ramps across, blue ramps down with full-strength diagonals every 11 pixels. At 80 x 60,
  // pixel (5, 6) is in block 7 + 13 = 20, so red is 740 & 255 = 228, green is 5 * 255 / 79 = 16,
  // and blue is 255 because 5 + 6 is a multiple of 11. Both sides must be at least 2, as the ramps
  // divide by w - 1 and h - 1.
  static Image Pattern(uint32_t w, uint32_t h) {
    Image image;
    image.w = w;
    image.h = h;
    image.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &image.rgba[(static_cast<size_t>(y) * w + x) * 4];
        const uint32_t block = (x / 4) * 7 + (y / 4) * 13;
        p[0] = static_cast<uint8_t>((block * 37) & 0xFF);
        p[1] = static_cast<uint8_t>(x * 255 / (w - 1));
        p[2] = (x + y) % 11 == 0 ? 255 : static_cast<uint8_t>(y * 255 / (h - 1));
        p[3] = 255;
      }
    }
    return image;
  }

  // Replaces the window's frame with `image`, standing in for a rendered scene. The sizes must
  // match exactly because the copy covers the whole frame. A failed ASSERT here leaves only this
  // helper; the calling test carries on.
  static void UploadFrame(GpuWindow& window, const Image& image) {
    ASSERT_EQ(window.frameWidth(), image.w);
    ASSERT_EQ(window.frameHeight(), image.h);
    SDL_GPUDevice* device = window.device();
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    info.size = static_cast<Uint32>(image.rgba.size());
    // Made and released through GpuWindow, whose allocation table counts it; mixing these calls
    // with SDL's own would leave the table out of balance.
    SDL_GPUTransferBuffer* buffer = GpuWindow::CreateTransferBuffer(device, info);
    ASSERT_NE(buffer, nullptr);
    void* mapped = SDL_MapGPUTransferBuffer(device, buffer, false);
    // One straight copy is enough: the row length in `from` stays 0, which SDL reads as tightly
    // packed rows, and that is how Image stores them.
    std::memcpy(mapped, image.rgba.data(), image.rgba.size());
    SDL_UnmapGPUTransferBuffer(device, buffer);
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
    SDL_GPUTextureTransferInfo from{};
    from.transfer_buffer = buffer;
    SDL_GPUTextureRegion to{};
    to.texture = window.frameTexture();
    to.w = image.w;
    to.h = image.h;
    to.d = 1;
    SDL_UploadToGPUTexture(copy, &from, &to, false);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    ASSERT_NE(fence, nullptr);
    // Waiting for the fence means that the frame holds the picture when the function returns, so a
    // Present that follows sees it.
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
    GpuWindow::ReleaseTransferBuffer(device, buffer);
  }

  // Presents the current frame with a screenshot and reads the picture back.
  static Image PresentAndRead(GpuWindow& window, const test::TempDir& dir, const OverlayCallback& overlay = nullptr) {
    const auto path = dir / "shot.png";
    // Cases share one directory and one file name. If the old file stayed, a Present that wrote
    // nothing would be judged by the previous case's picture.
    std::filesystem::remove(path);
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window.device());
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void. When the file can't be loaded the image comes back without pixels, so callers
    // must check its size before indexing into it.
    EXPECT_TRUE(window.Present(commands, path, overlay));
    Image image;
    SDL_Surface* loaded = LoadPngFile(path);
    EXPECT_NE(loaded, nullptr) << SDL_GetError();
    if (loaded == nullptr) {
      return image;
    }
    // RGBA32 names a byte order, not a packed integer, so the bytes are R, G, B, A on any machine,
    // as Image expects.
    SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    image.w = static_cast<uint32_t>(rgba->w);
    image.h = static_cast<uint32_t>(rgba->h);
    image.rgba.resize(static_cast<size_t>(image.w) * image.h * 4);
    // Copied row by row because a surface's pitch may be larger than its width times 4.
    for (uint32_t y = 0; y < image.h; ++y) {
      std::memcpy(&image.rgba[static_cast<size_t>(y) * image.w * 4],
                  static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * static_cast<size_t>(rgba->pitch),
                  static_cast<size_t>(image.w) * 4);
    }
    SDL_DestroySurface(rgba);
    return image;
  }

  // Compares two images of one size channel by channel: at most `maxDiff`
  // apart, except that a few pixels (`outliers`, where a filter's branch
  // flips between two close choices) may differ by up to 32; and the mean
  // difference at most `maxMean`.
  static void ExpectClose(const Image& actual, const Image& expected, int maxDiff, double maxMean,
                          const std::string& what, size_t outliers = 0) {
    // These two must stop the function: the loop below indexes both images by the size of
    // `actual`.
    ASSERT_EQ(actual.w, expected.w) << what;
    ASSERT_EQ(actual.h, expected.h) << what;
    size_t over = 0;
    double sum = 0;
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < actual.rgba.size(); i += 4) {
      int pixelWorst = 0;
      // Alpha is left out of the comparison.
      for (size_t c = 0; c < 3; ++c) {
        const int d = std::abs(int(actual.rgba[i + c]) - int(expected.rgba[i + c]));
        sum += d;
        pixelWorst = std::max(pixelWorst, d);
      }
      // Counts pixels, not channels: one with all three channels off uses up a single outlier.
      if (pixelWorst > maxDiff) {
        ++over;
      }
      if (pixelWorst > worst) {
        worst = pixelWorst;
        worstAt = i / 4;
      }
    }
    // Three of every four bytes are colour, hence 0.75. A 320 x 240 picture has 307200 bytes and
    // so 230400 compared channels.
    const double mean = sum / (static_cast<double>(actual.rgba.size()) * 0.75);
    const std::string where = " (worst " + std::to_string(worst) + " at pixel " + std::to_string(worstAt % actual.w) +
                              ", " + std::to_string(worstAt / actual.w) + ")";
    EXPECT_LE(over, outliers) << what << ": pixels off by more than " << maxDiff << where;
    // The cap of 32 applies only where outliers are allowed. With maxDiff 4 and 48 outliers, up to
    // 48 pixels may be off by 5 to 32, but a single one off by 33 fails.
    EXPECT_LE(worst, outliers > 0 ? 32 : maxDiff) << what << where;
    EXPECT_LE(mean, maxMean) << what;
  }
};

// The fitted rectangle is the largest of the given aspect ratio, centred in the output. For 1920 x
// 1080 at 4:3 the width is 1080 * 4 / 3 = 1440, leaving (1920 - 1440) / 2 = 240 on the left. An
// aspect of 0 means no fitting, and the whole output is used.
TEST(PresentationMath, AspectFit) {
  struct Case {
    uint32_t W, H;
    float aspect;
    FittedRect expected;
  };
  const Case cases[] = {
      {1920, 1080, 4.0f / 3.0f, {240, 0, 1440, 1080}},
      {1000, 1000, 16.0f / 9.0f, {0, 219, 1000, 562}},  // ideal height 562.4999996
      {1920, 1080, 0.0f, {0, 0, 1920, 1080}},
      {640, 480, 4.0f / 3.0f, {0, 0, 640, 480}},
      {1, 1000, 16.0f / 9.0f, {0, 499, 1, 1}},  // never below one pixel
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitAspect(c.W, c.H, c.aspect), c.expected) << c.W << "x" << c.H << " @ " << c.aspect;
  }
}

// The arguments are the filter, the source size and the output size; the result is the mode as a
// float, the form in which ReferencePresentation takes it too.
TEST(PresentationMath, ScaleMode) {
  EXPECT_EQ(PresentationScaleMode(0, 320, 240, 640, 480), 0.0f);
  EXPECT_EQ(PresentationScaleMode(1, 640, 480, 640, 480), 1.0f);
  EXPECT_EQ(PresentationScaleMode(2, 320, 240, 640, 480), 2.0f);
  // As wide as the output but only half as high: one side that still has to grow is enough to keep
  // the edge-adaptive filter.
  EXPECT_EQ(PresentationScaleMode(2, 640, 240, 640, 480), 2.0f);
  // Edge-adaptive with a source as large as the output is plain bilinear.
  EXPECT_EQ(PresentationScaleMode(2, 640, 480, 640, 480), 0.0f);
  EXPECT_EQ(PresentationScaleMode(2, 1280, 960, 640, 480), 0.0f);
}

TEST(FrameSize, InternalAndRenderResolution) {
  using P = std::pair<uint32_t, uint32_t>;
  // Heights below 240 are raised to 240 and the width follows the aspect: 240 * 16 / 9 = 426.67,
  // rounded to 427.
  EXPECT_EQ(ComputeInternalResolution(100, 100, 16.0f / 9.0f), P(427, 240));
  EXPECT_EQ(ComputeInternalResolution(320, 240, 4.0f / 3.0f), P(320, 240));
  // The size grows to reach the aspect instead of shrinking: the width of 640 is kept and the
  // height goes from 240 to 480, so no source pixels are lost.
  EXPECT_EQ(ComputeInternalResolution(640, 240, 4.0f / 3.0f), P(640, 480));
  EXPECT_EQ(ComputeInternalResolution(99999, 99999, 2.0f), P(16384, 16384));
  // An aspect that is not a number leaves the size as it was, as an unusable setting must not
  // reach the texture size.
  EXPECT_EQ(ComputeInternalResolution(320, 240, std::nanf("")), P(320, 240));
  EXPECT_EQ(ComputeRenderResolution(1280, 720, 0.1f, 0.0f), P(320, 180));  // scale 0.25
  EXPECT_EQ(ComputeRenderResolution(1280, 720, std::nanf(""), 0.0f), P(1280, 720));
  // A size of zero becomes 1 x 1, because a texture can't have an empty side.
  EXPECT_EQ(ComputeRenderResolution(0, 0, 1.0f, 0.0f), P(1, 1));
  EXPECT_EQ(ComputeRenderResolution(1920, 1080, 1.0f, 4.0f / 3.0f), P(1440, 1080));
  EXPECT_EQ(ComputeRenderResolution(1000, 1000, 1.0f, 16.0f / 9.0f), P(1000, 562));
  // 10000 * 4 = 40000 is cut to 16384 on each side separately.
  EXPECT_EQ(ComputeRenderResolution(10000, 10000, 4.0f, 0.0f), P(16384, 16384));
}

// One row of the pass table: the three option values that select the passes, then the limits that
// ExpectClose() applies to the result.
struct PassCase {
  const char* name;
  int32_t antialiasPost;
  int32_t scaleFilter;
  int32_t screenShader;
  int maxDiff;
  double maxMean;
  size_t outliers;
};

// Each case opens a new window, so passes and textures from one set of options can't leak into the
// next. The frame is uploaded, presented with a screenshot, and compared with the same chain of
// passes run on the CPU.
TEST_F(GpuWindowTest, EveryPassMatchesItsReference) {
  const PassCase cases[] = {
      // FXAA picks the nearer or the farther blur by comparing lumas; where
      // they tie within the GPU's filtering precision, a few pixels flip.
      // Without passes the screenshot is the frame itself; what the screen
      // gets then is OutputPassesMatchTheirReferences' "plain".
      {"plain", 0, 0, 0, 0, 0.0, 0},
      {"fxaa", 1, 0, 0, 3, 0.3, 12},
      {"edge-adaptive", 0, 2, 0, 3, 0.3, 0},
      {"consumer", 0, 0, 1, 4, 0.5, 0},
      {"pvm nearest", 0, 1, 2, 4, 0.5, 0},
      {"aperture-grille", 0, 0, 3, 4, 0.5, 0},
      {"pc-crt edge-adaptive", 0, 2, 4, 4, 0.5, 0},
      {"fxaa and consumer", 1, 0, 1, 4, 0.5, 48},
  };
  test::TempDir dir("gpu-window");
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoOptions options = Options(320, 240);
    options.renderScale = 0.25f;  // an 80 x 60 frame shown on 320 x 240
    options.antialiasPost = c.antialiasPost;
    options.scaleFilter = c.scaleFilter;
    options.screenShader = c.screenShader;
    auto window = OpenGpuWindow("test", options);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->frameWidth(), 80u);
    ASSERT_EQ(window->frameHeight(), 60u);
    const Image frame = Pattern(80, 60);
    UploadFrame(*window, frame);
    const Image shot = PresentAndRead(*window, dir);

    // The order follows the window's: anti-aliasing works at the frame's 80 x 60, and only its
    // result is scaled to 320 x 240 by the presentation pass.
    Image expected = c.antialiasPost == 1 ? test::ReferenceFxaa(frame) : frame;
    // Only a screen shader or the edge-adaptive filter brings in the presentation pass. In the
    // "plain" and "fxaa" cases the expected picture stays 80 x 60, and the size check in
    // ExpectClose() then also shows that the pass did not run.
    if (c.screenShader != 0 || c.scaleFilter == 2) {
      expected = test::ReferencePresentation(expected, 320, 240,
                                             PresentationScaleMode(c.scaleFilter, 80, 60, 320, 240), c.screenShader);
    }
    ExpectClose(shot, expected, c.maxDiff, c.maxMean, c.name, c.outliers);
  }
}

// The value of an IEEE half-precision float.
float HalfToFloat(uint16_t h) {
  // Splits the 16 bits into sign, 5 exponent bits and 10 mantissa bits. For 0x4100 the exponent is
  // 16 and the mantissa 256, so the value is (1024 + 256) * 2^-9 = 2.5.
  const int exponent = (h >> 10) & 0x1F;
  const float mantissa = static_cast<float>(h & 0x3FF);
  const float sign = (h & 0x8000) != 0 ? -1.0f : 1.0f;
  // Zero and subnormals have no implied leading bit, so 1024 is not added.
  if (exponent == 0) {
    return sign * std::ldexp(mantissa, -24);
  }
  // The mantissa is ignored, so NaN bits give infinity too; either one then breaks the limit on
  // the worst difference.
  if (exponent == 31) {
    return sign * std::numeric_limits<float>::infinity();
  }
  return sign * std::ldexp(1024.0f + mantissa, exponent - 25);
}

// The sRGB decoding curve for a channel from 0 to 1: a straight line near black, a power curve
// above it. For example, 0.5 becomes about 0.214.
float SrgbToLinear(float c) { return c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// The output step that the swapchain would get, drawn into a texture of our
// own: the plain blit (SDR) and the HDR output pass, against a CPU model of
// each (fitting, filter, sRGB to linear, white level and highlight boost).
TEST_F(GpuWindowTest, OutputPassesMatchTheirReferences) {
  struct Case {
    const char* name;
    bool hdr;
    int32_t scaleFilter;
    int32_t screenShader;
    uint32_t outW, outH;
    float aspect;
  };
  const Case cases[] = {
      {"plain", false, 0, 0, 320, 240, 0.0f},
      {"plain nearest", false, 1, 0, 320, 240, 0.0f},
      {"plain with bars", false, 0, 0, 400, 240, 4.0f / 3.0f},
      {"hdr", true, 0, 0, 320, 240, 0.0f},
      {"hdr nearest with bars", true, 1, 0, 400, 240, 4.0f / 3.0f},
      {"hdr after the consumer screen", true, 0, 1, 320, 240, 0.0f},
  };
  constexpr float kWhite = 2.5f;
  constexpr float kHeadroom = 3.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoOptions options = Options(320, 240);
    options.renderScale = 0.25f;  // an 80 x 60 frame
    options.scaleFilter = c.scaleFilter;
    options.screenShader = c.screenShader;
    options.aspectRatio = c.aspect;
    auto window = OpenGpuWindow("test", options);
    ASSERT_NE(window, nullptr);
    const SDL_PropertiesID props = SDL_GetWindowProperties(window->window());
    // The display values are set on the window by hand, so the HDR pass can be tested on a screen
    // without HDR. They have to be in place before PresentOffscreen, and the CPU model below uses
    // the same two constants.
    SDL_SetFloatProperty(props, SDL_PROP_WINDOW_SDR_WHITE_LEVEL_FLOAT, kWhite);
    SDL_SetFloatProperty(props, SDL_PROP_WINDOW_HDR_HEADROOM_FLOAT, kHeadroom);
    const Image frame = Pattern(80, 60);
    UploadFrame(*window, frame);

    SDL_GPUDevice* device = window->device();
    SDL_GPUTextureCreateInfo info{};
    info.type = SDL_GPU_TEXTURETYPE_2D;
    // HDR needs a float target: SDR white is written as 2.5 here, and an 8-bit UNORM texture would
    // cut it off at 1.
    info.format = c.hdr ? SDL_GPU_TEXTUREFORMAT_R16G16B16A16_FLOAT : SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    info.usage = SDL_GPU_TEXTUREUSAGE_COLOR_TARGET | SDL_GPU_TEXTUREUSAGE_SAMPLER;
    info.width = c.outW;
    info.height = c.outH;
    info.layer_count_or_depth = 1;
    info.num_levels = 1;
    SDL_GPUTexture* output = SDL_CreateGPUTexture(device, &info);
    ASSERT_NE(output, nullptr) << SDL_GetError();
    ASSERT_TRUE(window->PresentOffscreen(SDL_AcquireGPUCommandBuffer(device), output, c.outW, c.outH, c.hdr));

    // Four half floats make 8 bytes, four UNORM8 channels make 4.
    const uint32_t pixelBytes = c.hdr ? 8 : 4;
    SDL_GPUTransferBufferCreateInfo transfer{};
    transfer.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    transfer.size = c.outW * c.outH * pixelBytes;
    SDL_GPUTransferBuffer* buffer = SDL_CreateGPUTransferBuffer(device, &transfer);
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
    SDL_GPUTextureRegion region{};
    region.texture = output;
    region.w = c.outW;
    region.h = c.outH;
    region.d = 1;
    SDL_GPUTextureTransferInfo to{};
    to.transfer_buffer = buffer;
    SDL_DownloadFromGPUTexture(copy, &region, &to);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    ASSERT_NE(fence, nullptr);
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
    std::vector<uint8_t> bytes(transfer.size);
    // Copied out at once so that the buffer can be unmapped and released before the long
    // comparison.
    std::memcpy(bytes.data(), SDL_MapGPUTransferBuffer(device, buffer, false), bytes.size());
    SDL_UnmapGPUTransferBuffer(device, buffer);
    SDL_ReleaseGPUTransferBuffer(device, buffer);
    SDL_ReleaseGPUTexture(device, output);

    // What reaches the output: the frame, or the presentation pass's
    // picture of the fitted size, scaled into the fitted rectangle.
    const FittedRect rect = FitAspect(c.outW, c.outH, c.aspect);
    // The presentation pass is modelled at the fitted size, not the output size, because the bars
    // are added only when its picture is placed in the output.
    const Image source =
        c.screenShader != 0
            ? test::ReferencePresentation(frame, rect.w, rect.h, PresentationScaleMode(c.scaleFilter, 80, 60, rect.w, rect.h),
                                          c.screenShader)
            : frame;
    double worst = 0;
    double sum = 0;
    for (uint32_t y = 0; y < c.outH; ++y) {
      for (uint32_t x = 0; x < c.outW; ++x) {
        test::Rgb expected{};
        // Outside the fitted rectangle `expected` stays zero, so the bars are checked to be black.
        // A 400 x 240 output at 4:3 has the picture from x = 40 to 359.
        if (x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h) {
          // Sampled at pixel centres. With 320 output pixels over an 80-pixel source, the fifth
          // pixel gives 4.5 / 320 * 80 = 1.125 and so texel 1: each source pixel covers four
          // output pixels.
          const float u = (static_cast<float>(x - rect.x) + 0.5f) / static_cast<float>(rect.w);
          const float v = (static_cast<float>(y - rect.y) + 0.5f) / static_cast<float>(rect.h);
          expected = c.scaleFilter == 1
                         ? source.At(static_cast<int64_t>(u * static_cast<float>(source.w)),
                                     static_cast<int64_t>(v * static_cast<float>(source.h)))
                         : test::Bilinear(source, u, v);
          if (c.hdr) {
            // Converted after filtering, as the pass filters the sRGB values; swapping the two
            // would change every blended pixel.
            float linear[3] = {SrgbToLinear(expected.r), SrgbToLinear(expected.g), SrgbToLinear(expected.b)};
            const float brightest = std::max({linear[0], linear[1], linear[2]});
            // A smooth step from 0 at half brightness to 1 at full. Only a screen shader turns the
            // boost on, and the headroom above white counts up to 1, so the boost is at most 1.5.
            // A brightest channel of 0.75 gives t = 0.5, highlight 0.5 and boost 1.25; full white
            // ends at 2.5 * 1.5 = 3.75.
            const float t = std::clamp((brightest - 0.5f) / 0.5f, 0.0f, 1.0f);
            const float highlight = t * t * (3 - 2 * t);
            const float boost = 1 + (c.screenShader != 0 ? 1.0f : 0.0f) * highlight * std::min(kHeadroom - 1, 1.0f) * 0.5f;
            expected = {linear[0] * kWhite * boost, linear[1] * kWhite * boost, linear[2] * kWhite * boost};
          }
        }
        const size_t at = (static_cast<size_t>(y) * c.outW + x) * pixelBytes;
        float actual[3];
        for (size_t ch = 0; ch < 3; ++ch) {
          if (c.hdr) {
            uint16_t half = 0;
            // memcpy reads the two bytes without an aliasing or alignment problem.
            std::memcpy(&half, &bytes[at + ch * 2], 2);
            actual[ch] = HalfToFloat(half);
          } else {
            actual[ch] = bytes[at + ch] / 255.0f;
          }
        }
        const float wanted[3] = {expected.r, expected.g, expected.b};
        for (size_t ch = 0; ch < 3; ++ch) {
          // HDR values are compared in SDR-white units.
          const double d = std::abs(actual[ch] - wanted[ch]) / (c.hdr ? kWhite : 1.0f);
          worst = std::max(worst, d);
          sum += d;
        }
      }
    }
    const double mean = sum / (static_cast<double>(c.outW) * c.outH * 3);
    EXPECT_LE(worst, c.screenShader != 0 ? 6.0 / 255 : 3.0 / 255);
    EXPECT_LE(mean, 0.5 / 255);
  }
}

TEST_F(GpuWindowTest, OverlayScreenshotHasTheWindowSizeWithBars) {
  test::TempDir dir("gpu-window");
  // Windows are never smaller than 320 x 240.
  VideoOptions options = Options(480, 240);
  options.aspectRatio = 4.0f / 3.0f;
  options.fixedFrameSize = true;
  auto window = OpenGpuWindow("test", options);
  ASSERT_NE(window, nullptr);
  // The frame follows the aspect ratio: 480 x 240 shrinks to 320 x 240.
  ASSERT_EQ(window->frameWidth(), 320u);
  ASSERT_EQ(window->frameHeight(), 240u);
  Image frame;
  frame.w = 320;
  frame.h = 240;
  // A flat grey comes through any scaling unchanged, so the picture can be checked right up to its
  // edges.
  frame.rgba.assign(320 * 240 * 4, 200);
  UploadFrame(*window, frame);

  bool called = false;
  // With an overlay the screenshot is the whole window, bars included, and the callback must be
  // given that size rather than the frame's 320 x 240.
  const Image shot = PresentAndRead(*window, dir, [&](SDL_GPUCommandBuffer*, SDL_GPUTexture* texture, uint32_t w,
                                                       uint32_t h) {
    called = texture != nullptr && w == 480 && h == 240;
  });
  EXPECT_TRUE(called);
  ASSERT_EQ(shot.w, 480u);
  ASSERT_EQ(shot.h, 240u);
  EXPECT_EQ(FitAspect(480, 240, 4.0f / 3.0f), (FittedRect{80, 0, 320, 240}));
  // Read from the middle row. The picture covers x = 80 to 399, so 79 and 400 are the bar pixels
  // that touch it, and 80 and 399 are its own outermost ones.
  for (uint32_t x : {0u, 40u, 79u, 400u, 479u}) {
    const uint8_t* p = &shot.rgba[(120 * 480 + x) * 4];
    EXPECT_EQ(p[0] + p[1] + p[2], 0) << "bar at x=" << x;
  }
  for (uint32_t x : {80u, 240u, 399u}) {
    const uint8_t* p = &shot.rgba[(120 * 480 + x) * 4];
    EXPECT_NEAR(p[0], 200, 1) << "picture at x=" << x;
  }
}

TEST_F(GpuWindowTest, ClearedFrameScreenshotAtInternalResolution) {
  test::TempDir dir("gpu-window");
  VideoOptions options = Options(320, 240);
  options.internalWidth = 400;
  options.internalHeight = 300;
  options.aspectRatio = 4.0f / 3.0f;
  auto window = OpenGpuWindow("test", options);
  ASSERT_NE(window, nullptr);
  const auto path = dir / "clear.png";
  ASSERT_TRUE(window->PresentClear({1.0f, 0.5f, 0.0f, 1.0f}, path));
  SDL_Surface* shot = LoadPngFile(path);
  ASSERT_NE(shot, nullptr);
  // The screenshot has the internal size of 400 x 300 although the window is 320 x 240.
  EXPECT_EQ(shot->w, 400);
  EXPECT_EQ(shot->h, 300);
  Uint8 r = 0, g = 0, b = 0, a = 0;
  ASSERT_TRUE(SDL_ReadSurfacePixel(shot, 10, 10, &r, &g, &b, &a));
  EXPECT_EQ(r, 255);
  EXPECT_NEAR(g, 128, 1);
  EXPECT_EQ(b, 0);
  SDL_DestroySurface(shot);
  EXPECT_TRUE(Logged("Saved frame " + path.string() + "."));
}

TEST_F(GpuWindowTest, MemoryTableBalancesAndCountsTextureSizes) {
  auto window = OpenGpuWindow("test", Options(320, 240));
  ASSERT_NE(window, nullptr);
  SDL_GPUDevice* device = window->device();
  const uint64_t bytesBefore = window->allocatedBytes();
  const size_t countBefore = window->allocationCount();
  // The frame texture: 320 x 240 RGBA.
  EXPECT_EQ(bytesBefore, 320u * 240u * 4u);

  SDL_GPUTextureCreateInfo info{};
  info.type = SDL_GPU_TEXTURETYPE_2D;
  info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
  info.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER;
  info.width = 16;
  info.height = 8;
  info.layer_count_or_depth = 1;
  info.num_levels = 3;  // 16x8 + 8x4 + 4x2
  SDL_GPUTexture* texture = GpuWindow::CreateGpuTexture(device, info);
  ASSERT_NE(texture, nullptr);
  // All three levels count: (128 + 32 + 8) pixels * 4 bytes = 672.
  EXPECT_EQ(window->allocatedBytes() - bytesBefore, (16u * 8u + 8u * 4u + 4u * 2u) * 4u);

  SDL_GPUBufferCreateInfo bufferInfo{};
  bufferInfo.usage = SDL_GPU_BUFFERUSAGE_VERTEX;
  bufferInfo.size = 1000;
  SDL_GPUBuffer* buffer = GpuWindow::CreateGpuBuffer(device, bufferInfo);
  ASSERT_NE(buffer, nullptr);
  SDL_GPUTransferBufferCreateInfo transferInfo{};
  transferInfo.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
  transferInfo.size = 512;
  SDL_GPUTransferBuffer* transfer = GpuWindow::CreateTransferBuffer(device, transferInfo);
  ASSERT_NE(transfer, nullptr);
  // The texture, the buffer and the transfer buffer each add one entry, and releasing them must
  // bring both totals back to where they started.
  EXPECT_EQ(window->allocationCount(), countBefore + 3);

  GpuWindow::ReleaseGpuTexture(device, texture);
  GpuWindow::ReleaseGpuBuffer(device, buffer);
  GpuWindow::ReleaseTransferBuffer(device, transfer);
  EXPECT_EQ(window->allocatedBytes(), bytesBefore);
  EXPECT_EQ(window->allocationCount(), countBefore);
}

// Textures above 1 GiB (levels, layers and samples counted) are refused
// before the device is asked: the software device's own refusal of some
// of them frees twice in SDL's error path.
TEST_F(GpuWindowTest, TexturesAboveAGibibyteAreRefusedBeforeTheDeviceIsAsked) {
  auto window = OpenGpuWindow("test", Options(320, 240));
  ASSERT_NE(window, nullptr);
  SDL_GPUDevice* device = window->device();
  struct Case {
    const char* name;
    uint32_t width, height, layers, levels;
    SDL_GPUSampleCount samples;
    SDL_GPUTextureType type;
  } cases[] = {
      // 8192 x 8200 x 4 bytes x 4 samples: 1 GiB and 640 KiB.
      {"samples", 8192, 8200, 1, 1, SDL_GPU_SAMPLECOUNT_4, SDL_GPU_TEXTURETYPE_2D},
      // 16384 x 16384 x 4 bytes is 1 GiB; the second level adds a quarter.
      {"levels", 16384, 16384, 1, 2, SDL_GPU_SAMPLECOUNT_1, SDL_GPU_TEXTURETYPE_2D},
      // 17 layers of 4096 x 4096 x 4 bytes.
      {"layers", 4096, 4096, 17, 1, SDL_GPU_SAMPLECOUNT_1, SDL_GPU_TEXTURETYPE_2D_ARRAY},
  };
  const uint64_t bytesBefore = window->allocatedBytes();
  const size_t countBefore = window->allocationCount();
  for (const Case& c : cases) {
    SDL_GPUTextureCreateInfo info{};
    info.type = c.type;
    info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    // The multisampled case is a colour target because SDL does not allow sampling from such a
    // texture; it must be refused for its size and not for its usage.
    info.usage = c.samples == SDL_GPU_SAMPLECOUNT_1 ? SDL_GPU_TEXTUREUSAGE_SAMPLER : SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
    info.width = c.width;
    info.height = c.height;
    info.layer_count_or_depth = c.layers;
    info.num_levels = c.levels;
    info.sample_count = c.samples;
    // Clears the error of the previous case, which would otherwise satisfy the text check below.
    SDL_ClearError();
    SDL_GPUTexture* texture = GpuWindow::CreateGpuTexture(device, info);
    EXPECT_EQ(texture, nullptr) << c.name;
    if (texture != nullptr) GpuWindow::ReleaseGpuTexture(device, texture);
    // A null texture alone could also come from the device; this text tells the window's own
    // refusal apart.
    EXPECT_NE(std::string(SDL_GetError()).find("is larger than the device takes"), std::string::npos)
        << c.name << ": " << SDL_GetError();
  }
  EXPECT_EQ(window->allocatedBytes(), bytesBefore);
  EXPECT_EQ(window->allocationCount(), countBefore);
}

TEST_F(GpuWindowTest, PresentModeFallbacksAndUnlockedFrameRate) {
  VideoOptions options = Options(320, 240);
  options.hdrOutput = 1;  // asked for, but Xvfb offers no HDR composition
  auto window = OpenGpuWindow("test", options);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->hdrActive());
  EXPECT_TRUE(Logged("HDR output disabled."));
  EXPECT_EQ(window->activePresentMode(), 0);
  EXPECT_TRUE(Logged("Presenting frames with vsync."));

  // Which modes exist depends on the machine, so the expected one is worked out from the same
  // queries: immediate (1) first, then mailbox (2), and vsync (0) when neither is offered.
  const bool immediate =
      SDL_WindowSupportsGPUPresentMode(window->device(), window->window(), SDL_GPU_PRESENTMODE_IMMEDIATE);
  const bool mailbox = SDL_WindowSupportsGPUPresentMode(window->device(), window->window(), SDL_GPU_PRESENTMODE_MAILBOX);
  window->SetUnlockedFrameRate(true);
  EXPECT_TRUE(Logged("Unlocked frame rate enabled."));
  EXPECT_EQ(window->activePresentMode(), immediate ? 1 : mailbox ? 2 : 0);
  window->SetUnlockedFrameRate(false);
  EXPECT_EQ(window->activePresentMode(), 0);
  EXPECT_EQ(window->presentMode(), 0);
  EXPECT_EQ(window->DisplayFrameInterval(), 0u);
}

TEST_F(GpuWindowTest, ExclusiveFullScreenFallsBackToTheDesktopMode) {
  VideoOptions options = Options(16000, 9000);  // no display offers this mode
  options.exclusiveFullscreen = true;
  options.refreshRate = 60;
  auto window = OpenGpuWindow("test", options);
  ASSERT_NE(window, nullptr);
  bool warned = false;
  {
    // The lock is held only for this block. SetFullScreen logs through CaptureLog, which takes the
    // same mutex, and would deadlock if it were still held.
    std::lock_guard lock(g_log.mutex);
    for (const std::string& line : g_log.lines) {
      // Matched by prefix, since the rest of the line names the desktop mode and that differs
      // between machines.
      warned = warned || line.rfind("Display mode 16000x9000 unavailable; using desktop mode: ", 0) == 0;
    }
  }
  EXPECT_FALSE(warned) << "full screen was not asked for";
  EXPECT_TRUE(window->SetFullScreen(true));
  {
    std::lock_guard lock(g_log.mutex);
    for (const std::string& line : g_log.lines) {
      warned = warned || line.rfind("Display mode 16000x9000 unavailable; using desktop mode: ", 0) == 0;
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(window->SetFullScreen(false));
}

TEST_F(GpuWindowTest, ApplyOptionsCreatesPassesAndResizesTheFrame) {
  auto window = OpenGpuWindow("test", Options(320, 240));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->frameWidth(), 320u);
  VideoOptions next = Options(320, 240);
  next.consoleResolution = true;
  next.aspectRatio = 16.0f / 9.0f;
  next.antialiasPost = 1;
  next.screenShader = 4;
  next.drawDistance = std::nanf("");
  ASSERT_TRUE(window->ApplyOptions(next));
  // Console resolution raises the frame to 240 lines at 16:9, the 427 x 240 of the FrameSize test,
  // though the window is still 320 x 240.
  EXPECT_EQ(window->frameWidth(), 427u);
  EXPECT_EQ(window->frameHeight(), 240u);
  // A draw distance that is not a number is replaced by 1 when the options are applied.
  EXPECT_EQ(window->options().drawDistance, 1.0f);
  EXPECT_TRUE(Logged("Rendering at resolution 427x240."));
  // Both the frame and its anti-aliasing twin are counted.
  EXPECT_EQ(window->allocatedBytes(), 2u * 427u * 240u * 4u);
  test::TempDir dir("gpu-window");
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window->device());
  // Draws once with the newly made passes and the resized textures, without a screenshot or an
  // overlay.
  EXPECT_TRUE(window->Present(commands, std::nullopt, nullptr));
}

}  // namespace
}  // namespace brackwind
