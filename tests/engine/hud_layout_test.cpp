/*
 * Checks how window views are scaled into a virtual frame, and how the lap time list, the frame
 * rate overlay and the timed message behave. The HUD keeps its state in globals, so the fixture
 * resets them before a test and takes the test's data sources out afterwards. Output is observed
 * in two ways: a TextRecorder collects texts with their positions, while a HudBuffer receives
 * drawing commands, which are read raw or decoded into rectangles. LayoutViewports has to run
 * before the frame getters return virtual sizes, and ClearFrameSize ends that.
 */
#include <gtest/gtest.h>

#include "engine/hud_layout.h"

#include "engine/hud_display_list.h"
#include "engine/hud_race.h"
#include "engine/hud_text.h"
#include "engine/vehicle.h"
#include "hud_test_decoder.h"

namespace brackwind {
namespace {

using test::HudBuffer;

class HudLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hudFrame = HudFrameState{};
    viewCount = 1;
    textState = TextState{};
    hudRaceRecordSource = nullptr;
  }
  // The loop source may point at a local of the test that just ended, so neither global source may
  // stay set for the next test.
  void TearDown() override {
    hudRaceRecordSource = nullptr;
    SetHudLoopSource(nullptr);
  }
};

TEST_F(HudLayoutTest, ViewsScaleIntoTheVirtualFrameOfEachAspect) {
  struct Case {
    int window[2];
    int views;
    ViewRecord in[2];
    int frame[2];
    ViewRecord out[2];
  };
  // A window wider than 4:3 gets height 480 and a rounded width: 1920 x 480 / 1080 = 853.3 gives
  // 853, and 2560 x 480 / 1080 = 1137.8 gives 1138. A narrower one keeps width 640 and grows in
  // height.
  const Case cases[] = {
      // 4:3 at the layout's own size: unchanged.
      {{640, 480}, 1, {MakeView(0, 0, 640, 480, 0)}, {640, 480}, {MakeView(0, 0, 640, 480, 0)}},
      // 16:9: 480 high, 853 wide; the whole window becomes the whole frame.
      {{1920, 1080}, 1, {MakeView(0, 0, 1920, 1080, 0)}, {853, 480}, {MakeView(0, 0, 853, 480, 0)}},
      // 5:4 is narrower than 4:3: 640 wide.
      {{1280, 1024}, 1, {MakeView(0, 0, 1280, 1024, 0)}, {640, 512}, {MakeView(0, 0, 640, 512, 0)}},
      // 21:9.
      {{2560, 1080}, 1, {MakeView(0, 0, 2560, 1080, 0)}, {1138, 480}, {MakeView(0, 0, 1138, 480, 0)}},
      // Two views one above the other.
      {{1920, 1080}, 2, {MakeView(0, 0, 1920, 540, 0), MakeView(0, 540, 1920, 540, 1)}, {853, 480},
       {MakeView(0, 0, 853, 240, 0), MakeView(0, 240, 853, 240, 1)}},
      // An edge off the virtual pixels: both views truncate it the same way.
      {{1000, 700}, 2, {MakeView(0, 0, 1000, 333, 0), MakeView(0, 333, 1000, 367, 1)}, {686, 480},
       {MakeView(0, 0, 686, 228, 0), MakeView(0, 228, 686, 252, 1)}},
  };
  for (const Case& c : cases) {
    hudFrame.windowWidth = c.window[0];
    hudFrame.windowHeight = c.window[1];
    viewCount = c.views;
    HudBuffer buffer;
    const ViewRecord* scaled = LayoutViewports(c.in);
    // A view's size is the difference of its scaled edges. In the last case the edge at 333
    // becomes 333 x 480 / 700 = 228, and the lower view takes the remaining 252; scaling its 367
    // alone would give 251 and leave a gap.
    for (int i = 0; i < c.views; ++i) {
      EXPECT_EQ(scaled[i].x, c.out[i].x) << c.window[0] << "x" << c.window[1] << " view " << i;
      EXPECT_EQ(scaled[i].y, c.out[i].y) << c.window[0] << "x" << c.window[1] << " view " << i;
      EXPECT_EQ(scaled[i].width, c.out[i].width) << c.window[0] << "x" << c.window[1] << " view " << i;
      EXPECT_EQ(scaled[i].height, c.out[i].height) << c.window[0] << "x" << c.window[1] << " view " << i;
      EXPECT_EQ(scaled[i].vehicle, c.out[i].vehicle);
    }
    EXPECT_EQ(GetFrameWidth(), c.frame[0]);
    EXPECT_EQ(GetFrameHeight(), c.frame[1]);
    const auto list = buffer.Written();
    // Laying out the views writes a single command, the frame size, with the width in the upper 16
    // bits and the height in the lower.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].w0, 0xD8000000u);
    EXPECT_EQ(list[0].w1, static_cast<std::uint32_t>(c.frame[0] * 65536 + c.frame[1]));

    // Window pixels to frame pixels, truncated.
    EXPECT_EQ(ToFrameX(c.window[0] - 1), (c.window[0] - 1) * c.frame[0] / c.window[0]);

    // A frame size of zero ends the virtual frame, after which the getters fall back to the window
    // size.
    HudBuffer cleared;
    ClearFrameSize();
    EXPECT_EQ(cleared.Written()[0].w1, 0u);
    EXPECT_EQ(GetFrameWidth(), c.window[0]);
    EXPECT_EQ(GetFrameHeight(), c.window[1]);
  }
}

// The record carries only a pointer to these times, so they live at namespace scope. The values
// show truncation: 600.999 prints as 10:00.99.
const float threeLaps[3] = {83.456f, 61.0f, 600.999f};
HudRaceRecord ThreeLaps(const Vehicle&) {
  HudRaceRecord r;
  r.completedLaps = 3;
  r.lapTimes = threeLaps;
  return r;
}

TEST_F(HudLayoutTest, LapTimeListHasOneLinePerCompletedLap) {
  hudRaceRecordSource = ThreeLaps;
  static Vehicle vehicle{};
  const ViewRecord views[2] = {MakeView(0, 0, 640, 240, 0), MakeView(0, 240, 640, 240, 0)};
  {
    test::TextRecorder recorder;
    DrawLapTimes(views, vehicle);
    ASSERT_EQ(recorder.texts.size(), 3u);
    const char* lines[3] = {"%ww1. 1:23.45", "%ww2. 1:01.00", "%ww3. 10:00.99"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(recorder.texts[static_cast<std::size_t>(i)].text, lines[i]);
      EXPECT_EQ(recorder.texts[static_cast<std::size_t>(i)].x, 640 - 16);
      EXPECT_EQ(recorder.texts[static_cast<std::size_t>(i)].y, 87 + 15 * i);
      EXPECT_EQ(recorder.texts[static_cast<std::size_t>(i)].align, 1);
      EXPECT_EQ(recorder.texts[static_cast<std::size_t>(i)].size, 15);
    }
  }
  {
    // Without a callback, each line's first glyph starts its text's width
    // left of the right margin; two views: the second view's top + 57.
    viewCount = 2;
    // The second view is the one drawn, so its own top of 240 counts towards the line positions.
    hudFrame.currentView = 1;
    HudBuffer buffer;
    DrawLapTimes(views, vehicle);
    const auto d = test::Decode(buffer.Written());
    // Glyph tops lie above the text's y: 15 x 30 / 40 truncates to 11, so the first line is at 240
    // + 57 - 11 = 286.
    const int top = 240 + 57 - 15 * 30 / 40;
    int lines = 0;
    for (const test::Rect& r : d.rects) {
      if (r.left == 624 - TextWidth("%ww1. 1:23.45", 15) && r.top == top) ++lines;
      if (r.left == 624 - TextWidth("%ww2. 1:01.00", 15) && r.top == top + 15) ++lines;
      if (r.left == 624 - TextWidth("%ww3. 10:00.99", 15) && r.top == top + 30) ++lines;
    }
    EXPECT_EQ(lines, 3);
  }
  hudFrame.lapListOn = false;
  test::TextRecorder off;
  DrawLapTimes(views, vehicle);
  EXPECT_TRUE(off.texts.empty());
}

class Loop : public HudLoopSource {
 public:
  int mode = 1;
  int newest = 3;
  // Five frames of 20 ms average to 5 x 1000 / 100 = 50 frames per second.
  float times[5] = {20, 20, 20, 20, 20};
  int OverlayMode() const override { return mode; }
  int FrameTimeCount() const override { return 5; }
  float FrameTime(int i) const override { return times[i]; }
  int NewestFrameIndex() const override { return newest; }
};

TEST_F(HudLayoutTest, FrameRateOverlayAndMessageCountdown) {
  Loop loop;
  SetHudLoopSource(&loop);
  test::TextRecorder recorder;
  DrawFpsOverlay();  // not yet back at index 0: the starting rate
  loop.newest = 0;
  DrawFpsOverlay();
  loop.times[4] = 120;  // one slow frame: 5 x 1000 / 200
  loop.newest = 2;
  DrawFpsOverlay();  // the cached rate stays until index 0 comes again
  loop.newest = 0;
  DrawFpsOverlay();
  // Modes 2 and 0 draw no rate, so six calls leave four texts.
  loop.mode = 2;
  DrawFpsOverlay();
  loop.mode = 0;
  DrawFpsOverlay();
  ASSERT_EQ(recorder.texts.size(), 4u);
  EXPECT_EQ(recorder.texts[0].text, " 30.00 FPS");
  EXPECT_EQ(recorder.texts[1].text, " 50.00 FPS");
  EXPECT_EQ(recorder.texts[2].text, " 50.00 FPS");
  EXPECT_EQ(recorder.texts[3].text, " 25.00 FPS");
  EXPECT_EQ(recorder.texts[0].x, 320);
  EXPECT_EQ(recorder.texts[0].y, 470);
  EXPECT_EQ(recorder.texts[0].align, 2);

  hudFrame.message = "GO";
  hudFrame.messageTime = 0.05f;
  // The first tick leaves about 0.017 of the 0.05 seconds; the second would pass zero, so the time
  // is set to exactly 0 and the message is dropped.
  TickHudMessage(0.033333335f);
  EXPECT_NE(hudFrame.message, nullptr);
  TickHudMessage(0.033333335f);
  EXPECT_EQ(hudFrame.message, nullptr);
  EXPECT_EQ(hudFrame.messageTime, 0.0f);
  hudFrame.message = "kept";  // a time of exactly 0 is never counted
  TickHudMessage(0.033333335f);
  EXPECT_STREQ(hudFrame.message, "kept");
}

}  // namespace
}  // namespace brackwind
