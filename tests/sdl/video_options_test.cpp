/*
 * Tests how the text of a settings file and a command line combine into one set of video options.
 * Build parses the text and passes both to BuildVideoOptions; the tests then look at fields of the
 * result and at the warnings the log hook put into g_warnings. The fixture empties that list and
 * installs the hook before each test, and a test that checks several warnings empties it again
 * between builds. Numbers out of range are clamped, unusable words fall back to a default, and the
 * command line and its presets win over saved values. The last test covers the separate document
 * of overrides.
 */
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "sdl/settings.h"
#include "sdl/video_options.h"

namespace brackwind {
namespace {

std::vector<std::string> g_warnings;
// Messages below warning level are dropped, so tests can compare the whole list without listing
// informational output.
void CaptureVideoLog(void*, int, SDL_LogPriority priority, const char* message) {
  if (priority >= SDL_LOG_PRIORITY_WARN) {
    g_warnings.emplace_back(message);
  }
}

class VideoOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_warnings.clear();
    SDL_SetLogOutputFunction(CaptureVideoLog, nullptr);
    // Lets all messages through to the hook, which applies its own threshold; a higher priority
    // set here could hide a warning from the tests.
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_VERBOSE);
  }
  static VideoOptions Build(const std::string& ini, const VideoCommandLine& cl = {}, bool scripted = false,
                            bool setup = false) {
    return BuildVideoOptions(ParseIni(ini), cl, scripted, setup);
  }
};

TEST_F(VideoOptionsTest, EmptySettingsGiveTheDefaults) {
  // Comparing the whole struct covers the fields not named below. The literal values are needed
  // too, since a changed default would still equal VideoOptions{}.
  EXPECT_EQ(Build(""), VideoOptions{});
  const VideoOptions o = Build("");
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.height, 720);
  EXPECT_FALSE(o.fullscreen);
  EXPECT_EQ(o.presentMode, 0);
  EXPECT_EQ(o.gpuPreference, "auto");
  EXPECT_TRUE(g_warnings.empty());
}

TEST_F(VideoOptionsTest, ValuesOfTheSettingsFile) {
  struct Case {
    const char* ini;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*check)(const VideoOptions&);
  };
  // WindowReflections follows Effects when it is auto or absent, while an explicit PC wins over
  // it. VSync=fifo and an unknown word both give mode 0, and strictFifo tells them apart. Numbers
  // are clamped to the nearer end: a RenderScale of 10 becomes 4 and 0.1 becomes 0.25, and an
  // AnisotropicFiltering of -3 becomes 0 and 64 becomes 16.
  const Case cases[] = {
      {"[Game]\nEffects=N64\nWindowReflections=auto\n", [](const VideoOptions& o) { EXPECT_TRUE(o.n64WindowReflections); }},
      {"[Game]\nEffects=N64\nWindowReflections=PC\n", [](const VideoOptions& o) { EXPECT_FALSE(o.n64WindowReflections); }},
      {"[Game]\nEffects=N64\n", [](const VideoOptions& o) { EXPECT_TRUE(o.n64WindowReflections); }},
      {"[Video]\nVSync=fifo\n", [](const VideoOptions& o) { EXPECT_EQ(o.presentMode, 0); EXPECT_TRUE(o.strictFifo); }},
      {"[Video]\nVSync=no\n", [](const VideoOptions& o) { EXPECT_EQ(o.presentMode, 1); }},
      {"[Video]\nVSync=maybe\n", [](const VideoOptions& o) { EXPECT_EQ(o.presentMode, 0); EXPECT_FALSE(o.strictFifo); }},
      {"[Video]\nVSync=mailbox\n", [](const VideoOptions& o) { EXPECT_EQ(o.presentMode, 2); }},
      {"[Video]\nRenderScale=10\n", [](const VideoOptions& o) { EXPECT_EQ(o.renderScale, 4.0f); }},
      {"[Video]\nRenderScale=0.1\n", [](const VideoOptions& o) { EXPECT_EQ(o.renderScale, 0.25f); }},
      {"[Video]\nAnisotropicFiltering=-3\n", [](const VideoOptions& o) { EXPECT_EQ(o.anisotropicFiltering, 0); }},
      {"[Video]\nAnisotropicFiltering=64\n", [](const VideoOptions& o) { EXPECT_EQ(o.anisotropicFiltering, 16); }},
      {"[Video]\nWideMenus=auto\n", [](const VideoOptions& o) { EXPECT_TRUE(o.wideMenusAuto); EXPECT_FALSE(o.wideMenus); }},
      {"[Video]\nScreenShader=pc-crt\nScaleFilter=edge-adaptive\nHdrOutput=off\nAntialiasPost=fxaa\n",
       [](const VideoOptions& o) {
         EXPECT_EQ(o.screenShader, 4);
         EXPECT_EQ(o.scaleFilter, 2);
         EXPECT_EQ(o.hdrOutput, 2);
         EXPECT_EQ(o.antialiasPost, 1);
       }},
      {"[Video]\nFullscreenMode=exclusive\nRefreshRate=144\nGpuDriver=vulkan\n",
       [](const VideoOptions& o) {
         EXPECT_TRUE(o.exclusiveFullscreen);
         EXPECT_EQ(o.refreshRate, 144);
         EXPECT_EQ(o.gpuDriver, std::optional<std::string>("vulkan"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    c.check(Build(c.ini));
  }
}

TEST_F(VideoOptionsTest, UnusableValuesWarnAndFallBack) {
  struct Case {
    const char* ini;
    VideoCommandLine cl;
    const char* warning;
  };
  VideoCommandLine badPreset;
  badPreset.preset = "shiny";
  VideoCommandLine badAspect;
  badAspect.aspectRatio = "wide";
  // MODERN is refused although the fallback is modern filtering, so the names are matched with
  // their case.
  const Case cases[] = {
      {"[Video]\nTextureFilter=MODERN\n", {}, "Invalid TextureFilter MODERN; using modern filtering."},
      {"[Video]\nAntialiasPost=smaa\n", {}, "Invalid AntialiasPost smaa; disabling post anti-aliasing."},
      {"[Video]\nGpuPreference=fastest\n", {}, "Invalid GPU preference; using automatic selection."},
      {"", badPreset, "Ignoring invalid GPU preset shiny."},
      {"", badAspect, "Invalid AspectRatio wide; using window aspect ratio."},
      {"[Video]\nGpuDriver=nosuch\n", {},
       "Unknown GPU driver nosuch in [Video] GpuDriver of the settings; using the default driver."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    g_warnings.clear();
    const VideoOptions o = Build(c.ini, c.cl);
    // Equality with a one-element list also proves that a single bad value causes no second
    // warning. The fields below are checked for each case, so a bad value must not disturb the
    // others either.
    EXPECT_EQ(g_warnings, std::vector<std::string>{c.warning});
    EXPECT_EQ(o.textureFilter, 1);
    EXPECT_EQ(o.antialiasPost, 0);
    EXPECT_EQ(o.gpuPreference, "auto");
    EXPECT_EQ(o.aspectRatio, 0.0f);
    EXPECT_EQ(o.gpuDriver, std::nullopt);
  }
  // The file is named when the caller gives it.
  g_warnings.clear();
  // Without this last argument the message says "the settings" in place of the path. Vulkan is
  // refused here while vulkan is accepted above, because of its capital letter.
  BuildVideoOptions(ParseIni("[Video]\nGpuDriver=Vulkan\n"), {}, false, false, "/home/p/HaleRally.ini");
  EXPECT_EQ(g_warnings, std::vector<std::string>{
                            "Unknown GPU driver Vulkan in [Video] GpuDriver of /home/p/HaleRally.ini; using the default "
                            "driver."});
}

TEST_F(VideoOptionsTest, CommandLineAndPresets) {
  VideoCommandLine both;
  both.fullscreen = true;
  both.windowed = true;
  // When both switches are given, windowed wins.
  EXPECT_FALSE(Build("", both).fullscreen);

  VideoCommandLine ultra;
  ultra.preset = "ultra";
  // The preset turns fullscreen on and also overrides the saved exclusive mode. Adding windowed
  // below cancels the fullscreen of the preset as well.
  VideoOptions o = Build("[Video]\nFullscreenMode=exclusive\n", ultra);
  EXPECT_TRUE(o.fullscreen);
  EXPECT_FALSE(o.exclusiveFullscreen);
  EXPECT_EQ(o.antialias, 8);
  EXPECT_EQ(o.drawDistance, 2.0f);
  ultra.windowed = true;
  EXPECT_FALSE(Build("", ultra).fullscreen);

  VideoCommandLine worst;
  worst.preset = "worst";
  o = Build("", worst);
  EXPECT_TRUE(o.consoleResolution);
  EXPECT_EQ(o.textureFilter, 2);
  EXPECT_FALSE(o.alphaToCoverage);

  VideoCommandLine n64;
  n64.preset = "n64";
  o = Build("[Video]\nScreenShader=none\nInternalWidth=1920\n", n64);
  EXPECT_EQ(o.screenShader, 1);  // the preset's keys win over the saved ones
  EXPECT_EQ(o.internalWidth, 320);
  EXPECT_EQ(o.aspectRatio, 4.0f / 3.0f);

  VideoCommandLine gpu;
  gpu.gpu = "low-power";
  EXPECT_EQ(Build("[Video]\nGpuPreference=high-performance\n", gpu).gpuPreference, "low-power");

  VideoCommandLine mailbox;
  mailbox.noVsync = true;
  // The switch replaces the saved mode 2 with 1, the same mode that VSync=no gives.
  EXPECT_EQ(Build("[Video]\nVSync=mailbox\n", mailbox).presentMode, 1);

  VideoCommandLine size;
  size.width = 800;
  size.height = 600;
  size.antialias = 4;
  // The third argument marks the run as scripted; the sizes of the command line replace the saved
  // 1920 by 1080.
  o = Build("[Video]\nWidth=1920\nHeight=1080\n", size, true);
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_EQ(o.antialias, 4);
  EXPECT_TRUE(o.fixedFrameSize);
}

TEST_F(VideoOptionsTest, SetupWindowKeepsOnlyCreationFields) {
  VideoCommandLine cl;
  cl.width = 1024;
  cl.debugGpu = true;
  // Setup mode drops the picture settings: Antialias=8 gives 1 and pvm gives shader 0. The window
  // size, the refresh rate and the debug flag survive. fixedFrameSize stays off even though
  // scripted is true, so setup takes precedence over it.
  const VideoOptions o = Build("[Video]\nAntialias=8\nScreenShader=pvm\nRefreshRate=75\n", cl, true, true);
  EXPECT_EQ(o.antialias, 1);
  EXPECT_EQ(o.screenShader, 0);
  EXPECT_FALSE(o.fixedFrameSize);
  EXPECT_EQ(o.width, 1024);
  EXPECT_EQ(o.refreshRate, 75);
  EXPECT_TRUE(o.gpuDebug);
}

TEST_F(VideoOptionsTest, OverridesDocumentHoldsOnlyWhatTheCommandLineFixes) {
  VideoCommandLine cl;
  cl.region = "jpn";
  cl.antialias = 4;
  cl.width = 640;
  cl.fullscreen = true;
  const GameConfig overrides = ApplyCommandLineOverrides(cl);
  // Width and fullscreen were given too but do not appear in the document. The exact text also
  // pins the CRLF line ends and the blank line between sections.
  EXPECT_EQ(SerializeIni(overrides), "[Game]\r\nRegion=jpn\r\n\r\n[Video]\r\nAntialias=4\r\n");

  VideoCommandLine preset;
  preset.preset = "low-power";
  preset.aspectRatio = "16:9";
  const GameConfig withPreset = ApplyCommandLineOverrides(preset);
  // The preset is stored under its name, next to an aspect ratio given separately.
  EXPECT_EQ(GetIniString(withPreset, "Video", "GraphicsPreset"), "low-power");
  EXPECT_EQ(GetIniString(withPreset, "Video", "AspectRatio"), "16:9");
  EXPECT_EQ(AssetPackDirectory("/d"), std::filesystem::path("/d/assets/default"));
}

}  // namespace
}  // namespace brackwind
