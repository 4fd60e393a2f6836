// The imported icon images and screenshot names.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cctype>
#include <string>
#include <vector>

#include "sdl/pack_file.h"
#include "sdl/png_io.h"
#include "sdl/window_icon_files.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

std::vector<std::string> g_iconLogLines;
// Keeps messages of all priorities, since the tests look for the line that reports success as well
// as for failures.
void CaptureIconLog(void*, int, SDL_LogPriority, const char* message) { g_iconLogLines.emplace_back(message); }

// Writes a plain opaque grey image. A failed ASSERT leaves just this helper, not the test that
// called it.
void WriteIcon(const std::filesystem::path& path, int w, int h, Uint8 shade) {
  SDL_Surface* s = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(s, nullptr);
  SDL_FillSurfaceRect(s, nullptr, SDL_MapSurfaceRGBA(s, shade, shade, shade, 255));
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(SavePng(s, path)) << SDL_GetError();
  SDL_DestroySurface(s);
}

// SDL's video part starts once for the suite, while each test gets a hidden window and an empty
// log. The hook is installed before the window is created, so messages from SDL itself may be in
// the list; the tests therefore search it instead of comparing it whole. TearDown destroys the
// window before SDL_Quit runs.
class WindowIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    g_iconLogLines.clear();
    SDL_SetLogOutputFunction(CaptureIconLog, nullptr);
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_VERBOSE);
    window_ = SDL_CreateWindow("icon", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
  }
  void TearDown() override { SDL_DestroyWindow(window_); }
  bool Logged(const std::string& line) const {
    return std::find(g_iconLogLines.begin(), g_iconLogLines.end(), line) != g_iconLogLines.end();
  }
  SDL_Window* window_ = nullptr;
};

TEST_F(WindowIconTest, EachSizeOnceAtItsGreatestDepth) {
  test::TempDir pack("icons");
  const auto icon = pack / "icon";
  WriteIcon(icon / "32x32x32.png", 32, 32, 200);
  WriteIcon(icon / "16x16x32.png", 16, 16, 100);
  // Never read: a smaller depth of a size already taken, so damage goes unseen.
  test::WriteFile(icon / "32x32x4.png", "not a png");
  // This name has no depth and the next one has a width of zero, so neither counts and the total
  // stays at 2 sizes.
  test::WriteFile(icon / "48x48.png", "ignored");
  test::WriteFile(icon / "0x16x32.png", "ignored");
  LoadWindowIcon(window_, PackTreeRoot(pack.path()));
  EXPECT_TRUE(Logged("Using 16x16 icon, 2 sizes, from " + icon.string() + ".")) << ::testing::PrintToString(g_iconLogLines);
  for (const std::string& line : g_iconLogLines) {
    EXPECT_EQ(line.find("Cannot read"), std::string::npos) << line;
  }
}

TEST_F(WindowIconTest, DamagedSizeIsLeftOutAndMissingImagesWarn) {
  test::TempDir pack("icons");
  const auto icon = pack / "icon";
  WriteIcon(icon / "16x16x32.png", 16, 16, 100);
  test::WriteFile(icon / "32x32x32.png", "\x89PNG damaged");
  // The damaged 32-bit file uses up the one attempt for 32x32, so this intact image does not
  // replace it and 1 size remains.
  WriteIcon(icon / "32x32x8.png", 32, 32, 50);  // not tried: its size was tried once
  LoadWindowIcon(window_, PackTreeRoot(pack.path()));
  size_t cannotRead = 0;
  for (const std::string& line : g_iconLogLines) {
    // rfind from position 0 matches just at the start of the line, which leaves the reason after
    // the colon free to vary. The bool adds 1 for each match.
    cannotRead += line.rfind("Cannot read " + (icon / "32x32x32.png").string() + ": ", 0) == 0;
  }
  EXPECT_EQ(cannotRead, 1u);
  EXPECT_TRUE(Logged("Using 16x16 icon, 1 size, from " + icon.string() + "."));

  g_iconLogLines.clear();
  test::TempDir empty("icons");
  LoadWindowIcon(window_, PackTreeRoot(empty.path()));
  EXPECT_TRUE(Logged("Missing icon images in " + (empty / "icon").string() + "; import the disc again."));
}

TEST(ScreenshotPath, NamedByLocalTimeInANewDirectory) {
  test::TempDir data("shots");
  const auto dir = data / "screenshots" / "deeper";
  const auto path = NewScreenshotPath(dir);
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(path->parent_path(), dir);
  // brackwind-YYYYMMDD-HHMMSS-mmm.png
  const std::string name = path->filename().string();
  const std::string shape = "brackwind-########-######-###.png";
  // The loop below indexes both strings with one counter, so it must not run when their lengths
  // differ.
  ASSERT_EQ(name.size(), shape.size()) << name;
  for (size_t i = 0; i < name.size(); ++i) {
    if (shape[i] == '#') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(name[i]))) << name;
    } else {
      EXPECT_EQ(name[i], shape[i]) << name;
    }
  }

  // A regular file stands where a parent directory is needed, so the directory cannot be created
  // and no path comes back.
  test::WriteFile(data / "file", "x");
  EXPECT_EQ(NewScreenshotPath(data / "file" / "screenshots"), std::nullopt);
}

}  // namespace
}  // namespace brackwind
