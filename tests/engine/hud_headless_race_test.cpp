// A headless race drawn through the heads-up display: the race step runs a
// synthetic car, then a HUD pass writes its commands into a buffer of the
// host's, as the race view does, and the pause menu follows.
#include <gtest/gtest.h>

#include "engine/hud_display_list.h"
#include "engine/hud_layout.h"
#include "engine/texture_driver.h"
#include "engine/world_view.h"
#include "engine/hud_pause_menu.h"
#include "engine/hud_race.h"
#include "engine/hud_race_strings.h"
#include "engine/hud_tachometer.h"
#include "engine/hud_text.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/vehicle_control.h"
#include "hud_test_decoder.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

const char* KeyText(std::string_view key) {
  static std::string s;
  s.assign(key);
  return s.c_str();
}

TEST(HudHeadlessRace, DriverHudAndPauseMenuStreams) {
  test::VehicleRaceOptions options;
  options.car.gaugeKind = 1;
  options.car.gaugeRange = 15;
  options.gameMode = kModeArcade;
  test::VehicleRace raceRun(options);
  raceRun.flags = 0x4;  // accelerate
  for (int i = 0; i < 90; ++i) raceRun.Step();
  ASSERT_GT(vehicles[0].engineRpm, 0.0f);

  FillRaceStringTable(KeyText);
  hudFrame = HudFrameState{};
    viewCount = 1;
  hudSwitches = HudSwitches{};
  textState = TextState{};
  lastGearDigit[0] = -1;
  vehicles[0].message = "GO";

  // The race load makes the player's gauge textures through the texture
  // driver into the race's own view record: ids from 40 here.
  static EngineTextureCallbacks driver{};
  static std::uint32_t nextId = 40;
  nextId = 40;
  driver.createTexture = [](const std::uint8_t*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return nextId++; };
  SetEngineTextureEntry([] { return &driver; });
  SetupPlayerCarTextures();
  SetEngineTextureEntry(nullptr);
  ASSERT_EQ(views[0].gaugeTextures[0], 40);
  ASSERT_EQ(views[0].gaugeTextures[15], 55);
  ASSERT_EQ(views[0].digitTexture, 56);

  // The race view's pass: its own buffer, the window size, the race's views
  // laid out for the window and scaled into the virtual frame; no text
  // callback, so text becomes glyphs.
  hudFrame.windowWidth = 1280;
  hudFrame.windowHeight = 720;
  LayoutViews(views);
  test::HudBuffer pass(6000);
  const ViewRecord* scaled = LayoutViewports(views);
  DrawDriverHud(scaled, vehicles);
  ClearFrameSize();
  const auto list = pass.Written();
  const auto d = test::Decode(list);
  // Frame 853 x 480: the gauge at 853 - 32 - 16, 480 - 16 - 4, its image
  // chosen by the engine speed, and the digit of the car's gear.
  bool gauge = false;
  bool digit = false;
  for (const test::Rect& r : d.rects) {
    gauge = gauge || (r.texture >= 40 && r.texture < 56 && r.left == 805 && r.top == 460 && r.right == 837 &&
                      r.bottom == 476);
    digit = digit || (r.texture == 56 && r.left == 809 && r.top == 464);
  }
  EXPECT_TRUE(gauge);
  EXPECT_TRUE(digit);
  int texelUpdates = 0;
  for (const GfxCommand& c : list) {
    if (test::Op(c) != 0xDD) continue;
    ++texelUpdates;
    EXPECT_EQ(c.w0 & 0xFFFFFFu, 56u);  // the digit texture the set-up made
  }
  EXPECT_EQ(texelUpdates, 1);
  // Glyphs for the texts: the message among them, centred in the view.
  const int messageLeft = 426 - (TextWidth("GO", 30) >> 1);
  int messageGlyphs = 0;
  for (const test::Rect& r : d.rects)
    if (r.top == 160 + 7 - 22 && r.left >= messageLeft && r.left < 426 + 30) ++messageGlyphs;
  EXPECT_EQ(messageGlyphs, 2);
  EXPECT_EQ(list.back().w0, 0xD8000000u);

  // The pause menu in the same kind of pass.
  raceRun.flags = 0;
  pauseMenu = PauseMenuState{};
  pauseMenu.pauseRequest = 1;
  race.pauseWord = CheckPauseRequest(0);
  ASSERT_EQ(race.pauseWord, 1);
  test::TextRecorder recorder;
  test::HudBuffer menu(64);
  DrawPauseMenu(views);
  ASSERT_EQ(recorder.texts.size(), 7u);
  EXPECT_EQ(recorder.texts[1].text, "race.pause.continueSelected");
  FreeRaceStrings();
}

TEST(HudHeadlessRace, ManyViewsInASmallBufferStayInside) {
  static Vehicle four[4];
  for (int i = 0; i < 4; ++i) four[i].vehicleIndex = i;
  const ViewRecord views[4] = {MakeView(0, 0, 320, 240, 0), MakeView(320, 0, 320, 240, 1), MakeView(0, 240, 320, 240, 2), MakeView(320, 240, 320, 240, 3)};
  hudFrame = HudFrameState{};
    viewCount = 1;
  viewCount = 2;
  textState = TextState{};
  std::vector<GfxCommand> storage(201, GfxCommand{0x55555555u, 0x55555555u});
  const GfxCursor saved = PointGfxCursor(std::span(storage).first(200));
  for (int v = 0; v < 4; ++v) {
    hudFrame.currentView = v;
    four[v].message = "A VERY LONG MESSAGE THAT FILLS THE WHOLE LIST BY ITSELF";
    DrawDriverHud(views, four);
  }
  EXPECT_EQ(GfxCommandsWritten(storage.data()), 200u);
  RestoreGfxCursor(saved);
  EXPECT_EQ(storage[200].w0, 0x55555555u);
}

}  // namespace
}  // namespace brackwind
