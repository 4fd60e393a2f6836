// The race view's screen arithmetic and the per-car records that need no
// GPU: virtual screen, engine rectangles in pixels, the mirror inset, the
// detail level by distance, and when a car shows its sky reflection's night
// image and its specular spot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstring>
#include <numbers>

#include "engine/race_draw_settings.h"
#include "engine/race_view.h"
#include "engine/track_sky.h"
#include "engine/vehicle.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "raceview/car_draw.h"
#include "raceview/race_scene.h"
#include "raceview/view_screen.h"
#include "render/gpu_texture.h"

namespace brackwind {
namespace {

TEST(ViewScreenTest, VirtualScreenIsAtLeastOneUnitAndMapsToClipSpace) {
  const VirtualScreen tiny = MakeVirtualScreen(0, 0);
  EXPECT_EQ(tiny.width, 1);
  EXPECT_EQ(tiny.height, 1);
  const VirtualScreen screen = MakeVirtualScreen(1280, 960);
  EXPECT_EQ(screen.width, 640);
  EXPECT_EQ(screen.height, 480);
  // Applies the x and y rows of a column-major matrix to a point with z 0 and w 1. The two corners
  // checked below show that y is flipped: it grows downwards on the virtual screen and upwards in
  // clip space.
  auto clip = [&](float x, float y) {
    const auto& m = screen.projection;
    return std::array<float, 2>{m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
  };
  EXPECT_EQ(clip(0, 0), (std::array<float, 2>{-1, 1}));
  EXPECT_EQ(clip(640, 480), (std::array<float, 2>{1, -1}));
  EXPECT_EQ(screen.projection[10], 1.0f);
  EXPECT_EQ(screen.projection[15], 1.0f);
}

// In the stacked case the top edge is 240 * 601 / 480 = 300 after truncation. The expected height
// is 301, not 300, because it must reach the window's bottom edge: 601 - 300 = 301. Scaling the
// height by itself would leave the last pixel row uncovered.
TEST(ViewScreenTest, EngineRectanglesInPixels) {
  // One view covers the engine frame and so the whole window.
  EXPECT_EQ(EngineRectToPixels(0, 0, 640, 480, 1920, 1080, 640, 480), (PixelRect{0, 0, 1920, 1080}));
  // The lower of two stacked views, with int32 divisions.
  EXPECT_EQ(EngineRectToPixels(0, 240, 640, 240, 1001, 601, 640, 480), (PixelRect{0, 300, 1001, 301}));
  // An engine frame of 0 counts as 1.
  EXPECT_EQ(EngineRectToPixels(0, 0, 1, 1, 10, 10, 0, 0), (PixelRect{0, 0, 10, 10}));
}

TEST(ViewScreenTest, MirrorRectanglesAndInsets) {
  const PixelRect view{0, 0, 640, 480};
  struct Case {
    int32_t setting;
    PixelRect rectangle;
  };
  // Each inset is centred in the 640 wide view: (640 - 160) / 2 = 240, (640 - 200) / 2 = 220 and
  // (640 - 242) / 2 = 199. Setting 0 gives the same rectangle as setting 3.
  const Case cases[] = {
      {1, {240, 30, 160, 40}},
      {2, {220, 30, 200, 50}},
      {3, {199, 30, 242, 60}},
      {0, {199, 30, 242, 60}},
  };
  for (const Case& c : cases) EXPECT_EQ(MirrorRectangle(view, c.setting), c.rectangle) << c.setting;

  // At twice the engine's size everything doubles.
  const MirrorPlacement twice = PlaceMirrorInset(view, 3, 1280, 960, 640, 480);
  EXPECT_EQ(twice.scale, 2.0f);
  EXPECT_EQ(twice.inset, (PixelRect{398, 60, 484, 120}));
  // A wide window: the scale follows the height and the inset stays centred.
  const MirrorPlacement wide = PlaceMirrorInset(view, 1, 1920, 480, 640, 480);
  // The scale is 480 / 480 = 1 although the window is three times as wide as the engine frame, so
  // the inset keeps its 160 pixels and starts at (1920 - 160) / 2 = 880.
  EXPECT_EQ(wide.scale, 1.0f);
  EXPECT_EQ(wide.inset, (PixelRect{880, 30, 160, 40}));
}

TEST(ViewScreenTest, PrepareViewStateSelectsTheViewAndItsFog) {
  // These globals are shared with the other tests in the process, so their values are put back at
  // the end.
  const auto savedViews = std::to_array(views);
  const auto savedFlags = weatherFlags;
  const CurrentView savedCurrent = currentView;
  const DisplayListCursor savedList = displayList;
  views[1] = MakeView(0, 240, 640, 240, 3);
  vehicles[3].activeView = &vehicles[3].cameras[kCameraChase];
  weatherFlags = {};
  weatherFlags.nightWeather = 1;
  // A list with room for a single command, passed as its start, one past its end and a dropped
  // count of 0. Both next and dropped must read the same after the call.
  GfxCommand list[1];
  displayList = {list, list + 1, 0};
  PrepareViewState(1);
  EXPECT_EQ(currentView.view, 1);
  // The 3 given to MakeView selects the vehicle, and the camera is the one its activeView points
  // at.
  EXPECT_EQ(currentView.camera, &vehicles[3].cameras[kCameraChase]);
  EXPECT_EQ(fog.color[3], 64) << "the night's fog";
  EXPECT_EQ(displayList.next, list) << "the cursor is put back";
  EXPECT_EQ(displayList.dropped, 0u);
  std::copy(savedViews.begin(), savedViews.end(), views);
  weatherFlags = savedFlags;
  currentView = savedCurrent;
  displayList = savedList;
}

// With a first argument of 2 the level steps at 40 and 80, and each limit belongs to the higher
// level: 39.9 gives 0, 40.0 gives 1. With 1 the level is still 0 at a distance of 500.
TEST(CarDrawMathTest, DetailLevelByDistance) {
  const std::pair<float, int> split[] = {{0.0f, 0}, {39.9f, 0}, {40.0f, 1}, {79.9f, 1}, {80.0f, 2}, {1e6f, 2}};
  for (const auto& [distance, level] : split) EXPECT_EQ(CarDetailLevel(2, distance), level) << distance;
  EXPECT_EQ(CarDetailLevel(1, 500.0f), 0);
}

// Results are whole 128ths in the range of a signed byte. 1.0 would need 128, so it is held at
// 127, while -1.0 fits exactly as -128. 0.3 * 128 = 38.4 becomes 38.
TEST(CarDrawMathTest, QuantizesLikeASignedByte) {
  EXPECT_EQ(QuantizeUnit(1.0f), 127.0f / 128.0f);
  EXPECT_EQ(QuantizeUnit(-1.0f), -1.0f);
  EXPECT_EQ(QuantizeUnit(0.5f), 0.5f);
  EXPECT_EQ(QuantizeUnit(0.3f), 38.0f / 128.0f);
}

TEST(TrackSkyTableTest, NamesAreBoundedAndFollowTheTrackFile) {
  const TrackSkyRecord desert = TrackSkyTable(0);
  ASSERT_NE(desert.day, nullptr);
  EXPECT_EQ(SkyFieldText(desert.day->image), "cargfx/skytexdesert.ci4");
  EXPECT_EQ(SkyFieldText(desert.night->image), "cargfx/skytexdesertn.ci4");
  EXPECT_EQ(SkyFieldText(desert.night->palette), "cargfx/skytexdesertn.lut4");
  EXPECT_EQ(TrackSkyTable(15).day, nullptr);
  EXPECT_EQ(TrackSkyTable(-1).night, nullptr);
  // A field filled to the last byte reads as 32 characters, not beyond.
  SkyTextureRecord full{};
  // No terminator is left in the palette, so only the field's size can end the text. The image
  // gets another letter, so a read that ran on into it would differ from the expected string.
  std::memset(full.palette, 'a', sizeof full.palette);
  std::memset(full.image, 'b', sizeof full.image);
  EXPECT_EQ(SkyFieldText(full.palette), std::string(32, 'a'));
}

TEST(BuiltInImagesTest, SizesAndPictures) {
  auto at = [](const IntensityImage& image, int column, int row) {
    return image.texels[static_cast<size_t>(row * image.width + column)];
  };
  const IntensityImage& night = HighlightNightImage();
  ASSERT_EQ(night.texels.size(), 64u * 64u);
  // The samples fit two 4 by 4 spots, in columns 27 to 30 and 33 to 36 of rows 30 to 33, each
  // brightest in its middle. They mirror through the image centre: (28, 31) pairs with (35, 32),
  // as both coordinates sum to 63.
  const std::tuple<int, int, int> spots[] = {{28, 31, 255}, {35, 32, 255}, {27, 31, 119}, {30, 32, 119},
                                             {27, 30, 51},  {36, 33, 51},  {26, 31, 0},   {31, 31, 0},
                                             {28, 29, 0},   {34, 34, 0}};
  for (const auto& [column, row, value] : spots) EXPECT_EQ(at(night, column, row), value) << column << "," << row;
  int lit = 0;
  for (uint8_t v : night.texels) lit += v != 0 ? 1 : 0;
  // Two spots of 16 texels give 32. The total also catches lit texels away from the sampled
  // places.
  EXPECT_EQ(lit, 32);

  const IntensityImage& shadow = ShadowImage();
  // The samples pair up around 31.5: columns 21 and 42, rows 30 and 33. Inside is the full value
  // of 182, the outer samples are 0, and column 12 must lie strictly between, which proves a soft
  // edge.
  EXPECT_EQ(at(shadow, 21, 31), 182);
  EXPECT_EQ(at(shadow, 42, 32), 182);
  EXPECT_EQ(at(shadow, 32, 30), 182);
  EXPECT_EQ(at(shadow, 32, 33), 182);
  EXPECT_EQ(at(shadow, 4, 31), 0);
  EXPECT_EQ(at(shadow, 59, 31), 0);
  EXPECT_EQ(at(shadow, 32, 11), 0);
  EXPECT_EQ(at(shadow, 32, 52), 0);
  EXPECT_GT(at(shadow, 12, 31), 0);
  EXPECT_LT(at(shadow, 12, 31), 182);

  const IntensityImage& day = HighlightImage();
  for (int column = 31; column <= 33; ++column) EXPECT_EQ(at(day, column, 31), 8 * 17);
  EXPECT_EQ(*std::max_element(day.texels.begin(), day.texels.end()), 8 * 17);
  const IntensityImage& spray = SprayImage();
  EXPECT_EQ(spray.width, 32);
  EXPECT_EQ(spray.height, 64);
  EXPECT_LE(*std::max_element(spray.texels.begin(), spray.texels.end()), 9 * 17);
  // A 4-bit level n is stored as n * 17, so that 15 becomes 255. The spray's limit of 9 * 17 is
  // therefore level 9 of 15.
  for (uint8_t v : spray.texels) ASSERT_EQ(v % 17, 0) << "nibbles scaled by 17";
  EXPECT_EQ(*std::max_element(SmokeImage().texels.begin(), SmokeImage().texels.end()), 255);
}

class CarRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = weatherFlags;
    savedFog_ = fog;
    savedSettings_ = raceDrawSettings;
    weatherFlags = {};
    // The defaults are not all zero: the highlight test expects a highlight with them, yet none
    // when highlightSwitch is 0.
    raceDrawSettings = {};
    Place(car_, 10, 0, 0);
    Place(other_, 0, 0, 0);
    std::memcpy(camera_.matrix, Identity().data(), sizeof camera_.matrix);
    camera_.matrix[12] = 0.0f;  // camera at the origin looking along +x
  }
  // GoogleTest runs this even after a failed ASSERT in the test body, so changed globals do not
  // leak into later tests.
  void TearDown() override {
    weatherFlags = saved_;
    fog = savedFog_;
    raceDrawSettings = savedSettings_;
  }
  static std::array<float, 16> Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
  // The vehicle is reset first, which also clears activeView, so the pointer has to be set last.
  // It points into the vehicle itself: a copy of a placed vehicle would still refer to the
  // original's camera.
  static void Place(Vehicle& v, float x, float y, float z) {
    v = Vehicle{};
    std::memcpy(v.worldMatrix, Identity().data(), sizeof v.worldMatrix);
    v.worldMatrix[12] = x, v.worldMatrix[13] = y, v.worldMatrix[14] = z;
    v.cameras[kCameraChase].matrix[0] = 1.0f;
    v.activeView = &v.cameras[kCameraChase];
  }
  // The tests compare only the addresses of these two images, to tell which one a record chose.
  GpuTexture day_{nullptr, nullptr, nullptr, 32, 16, false};
  GpuTexture night_{nullptr, nullptr, nullptr, 32, 16, false};
  Vehicle car_{};
  Vehicle other_{};
  ViewCamera camera_{};
  WeatherFlags saved_;
  FogState savedFog_;
  RaceDrawSettings savedSettings_;
};

TEST_F(CarRecordsTest, ReflectionImageTintAndAxes) {
  // The tint is the fog colour over 255, so 51 becomes 0.2. The fog's alpha of 64 must not show in
  // the sunny case and comes into play only in the night case below.
  fog.color[0] = 255, fog.color[1] = 0, fog.color[2] = 51, fog.color[3] = 64;
  DecalProjection day = BuildCarReflection(&day_, &night_, camera_, car_, other_, false);
  EXPECT_EQ(day.image, &day_);
  EXPECT_EQ(day.tint, (std::array<float, 4>{1.0f, 0.0f, 0.2f, 1.0f})) << "sunny: opaque";
  EXPECT_EQ(day.across, (std::array<float, 3>{0.0f, 127.0f / 128.0f, 0.0f}));
  EXPECT_EQ(day.up, (std::array<float, 3>{0.0f, 0.0f, 127.0f / 128.0f}));
  EXPECT_EQ(day.acrossOffset, -31.0f / 4.0f) << "heading 0";
  EXPECT_FALSE(day.modeBit1 || day.modeBit2);

  // The viewer looks along +y: heading pi/2, i = -32.
  other_.cameras[kCameraChase].matrix[0] = 0.0f;
  other_.cameras[kCameraChase].matrix[1] = 1.0f;
  weatherFlags.weatherActive = 1;
  weatherFlags.nightWeather = 1;
  raceDrawSettings.linearTexGenSwitch = 1;
  const DecalProjection night = BuildCarReflection(&day_, &night_, camera_, car_, other_, true);
  EXPECT_EQ(night.image, &night_);
  // Both headings fit (-i - 31) / 4: step 0 gives -31 / 4, and step -32 gives (32 - 31) / 4 = 1 /
  // 4.
  EXPECT_EQ(night.acrossOffset, 1.0f / 4.0f);
  // Half the fog alpha plus 127: 32 + 127 = 159, so the reflection is partly transparent.
  EXPECT_FLOAT_EQ(night.tint[3], static_cast<float>((64 >> 1) + 127) / 255.0f);
  EXPECT_TRUE(night.modeBit1 && night.modeBit2);

  // A viewer camera with no heading (not a number) takes step 0 either way.
  other_.cameras[kCameraChase].matrix[0] = std::nanf("");
  // Converting a NaN to an integer is undefined in C++, so the step must be settled before any
  // such conversion. The expected offset is that of heading 0.
  for (const bool n64Reflections : {false, true}) {
    EXPECT_EQ(BuildCarReflection(&day_, &night_, camera_, car_, other_, n64Reflections).acrossOffset, -31.0f / 4.0f)
        << n64Reflections;
  }
}

TEST_F(CarRecordsTest, HighlightOnlyInClearWeatherOrOtherCarsAtNight) {
  const auto lit = BuildCarHighlight(car_, other_, camera_, &day_, &night_);
  // An ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(lit.has_value());
  EXPECT_EQ(lit->image, &day_);
  EXPECT_EQ(lit->combineHigh, 0x00F3FFE7u);
  EXPECT_EQ(lit->combineLow, 0xFFFDF2F9u);
  EXPECT_EQ(lit->prim, (std::array<float, 4>{1.0f, 1.0f, 0.8f, 1.0f}));
  // Camera at the origin, car at +10 x: forward is -x, across -y.
  EXPECT_EQ(lit->across, (std::array<float, 3>{0.0f, -1.0f, 0.0f}));

  struct Case {
    const char* name;
    WeatherFlags weather;
    bool ownCar;
    bool alternative;
    int32_t switchOn;
    bool shown;
  };
  const Case cases[] = {
      {"rain", {1, 1, 0, 0}, false, false, 1, false},
      {"snow", {1, 0, 1, 0}, false, false, 1, false},
      {"switch off", {}, false, false, 0, false},
      {"alternative car", {}, false, true, 1, false},
      {"night, another car", {1, 0, 0, 1}, false, false, 1, true},
      {"night, the light car itself", {1, 0, 0, 1}, true, false, 1, false},
  };
  for (const Case& c : cases) {
    // All three inputs are set again for each case, so none carries over from the one before.
    weatherFlags = c.weather;
    raceDrawSettings.highlightSwitch = c.switchOn;
    car_.altCarSet = c.alternative ? 1 : 0;
    // For ownCar the same object is passed as both the drawn car and the light car. At night that
    // hides the highlight, while another car's light shows it with the night image.
    const auto result = BuildCarHighlight(car_, c.ownCar ? car_ : other_, camera_, &day_, &night_);
    EXPECT_EQ(result.has_value(), c.shown) << c.name;
    if (result && c.weather.nightWeather) {
      EXPECT_EQ(result->image, &night_) << c.name;
    }
  }
}

}  // namespace
}  // namespace brackwind
