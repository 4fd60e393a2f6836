/*
 * Checks the race read-outs one at a time: times, speed, laps and place, messages and the
 * tachometer. The fixture feeds them through a shared HudRaceRecord, two vehicles and hand-written
 * gauge bytes in the car slots, and a test changes these before calling a draw function. Texts are
 * caught by a TextRecorder, the tachometer's commands by a HudBuffer. View count, current view,
 * pause word and the last gear digit are globals that steer the drawing, so they must be set
 * before the call, and their values carry over between calls in a test.
 */
#include <gtest/gtest.h>

#include "engine/hud_race.h"

#include <cmath>
#include <cstring>

#include "engine/hud_display_list.h"
#include "engine/hud_race_strings.h"
#include "engine/hud_tachometer.h"
#include "engine/hud_text.h"
#include "engine/offset_anchor.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "hud_test_decoder.h"

namespace brackwind {
namespace {

using test::Decode;
using test::HudBuffer;
using test::Rect;

// Every race text is its key, so a printed text names what was asked for.
const char* KeyAsText(std::string_view key) {
  // One string serves each lookup, so a returned pointer holds its text only until the next call
  // and the table has to copy it while filling.
  static std::string storage;
  storage.assign(key);
  return storage.c_str();
}

HudRaceRecord record;
// The vehicle is ignored: both vehicles report whatever the test last put into the record.
HudRaceRecord Record(const Vehicle&) { return record; }

Vehicle hudVehicles[2];

// Copying bytes avoids writing a float through a pointer into a byte array.
void PutFloat(CarData& car, std::size_t at, float value) { std::memcpy(&car.bytes[at], &value, 4); }

// A gauge of 32 x 16 with 8 x 8 digits at (4, 4).
void WriteGauge(CarData& car, std::uint8_t kind, std::int8_t range) {
  std::memset(car.bytes, 0, 2048);
  // Kind 1 selects among sixteen gauge images by engine speed; the needle test passes kind 0
  // instead.
  car.bytes[219] = kind;
  car.bytes[228] = 32;
  car.bytes[229] = 16;
  car.bytes[230] = 4;
  car.bytes[231] = 4;
  car.bytes[232] = 8;
  car.bytes[233] = 8;
  car.bytes[234] = static_cast<std::uint8_t>(range);
  car.bytes[235] = 6;
  // These two are the needle's angles in radians; at 0 rpm it stands near the second, 0.5.
  PutFloat(car, 236, 3.0f);
  PutFloat(car, 240, 0.5f);
  const std::int32_t stride = 128;
  std::memcpy(&car.bytes[252], &stride, 4);
}

class HudRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hudFrame = HudFrameState{};
    viewCount = 1;
    textState = TextState{};
    hudSwitches = HudSwitches{};
    race = RaceGlobals{};
    race.lapCount = 3;
    race.humanPlayers = 1;
    record = HudRaceRecord{};
    hudRaceRecordSource = Record;
    FillRaceStringTable(KeyAsText);
    for (int i = 0; i < 2; ++i) {
      hudVehicles[i] = Vehicle{};
      hudVehicles[i].vehicleIndex = i;
    }
    // No digit has this value, so the first tachometer drawn in a view has to upload its gear
    // digit.
    for (int v = 0; v < kMaxHudViews; ++v) lastGearDigit[v] = -1;
    // The car texture set-up's handles, as the tachometer reads them from
    // the view records.
    for (ViewRecord* view : {&oneView[0], &twoViews[0], &twoViews[1]}) {
      // Distinct handles let a test read the chosen image from the rectangle's texture: 515 is
      // image 15, 600 the gear digit.
      for (int i = 0; i < 16; ++i) view->gaugeTextures[i] = 500 + i;
      view->digitTexture = 600;
    }
    WriteGauge(carSlots[0], 1, 15);
    WriteGauge(carSlots[1], 1, 15);
  }
  void TearDown() override {
    // The source is a global, and without one the read-outs use the vehicle's own clocks.
    hudRaceRecordSource = nullptr;
    FreeRaceStrings();
  }
  ViewRecord oneView[1] = {MakeView(0, 0, 640, 480, 0)};
  ViewRecord twoViews[2] = {MakeView(0, 0, 640, 240, 0), MakeView(0, 240, 640, 240, 1)};
};

// Minutes are not split into hours, so 3600 seconds print as 60:00.00. NaN and values far too
// large print as zero, and the return value is the length without the terminator.
TEST_F(HudRaceTest, TimeTextTruncates) {
  struct Case {
    float seconds;
    const char* text;
  };
  const Case cases[] = {{83.456f, "1:23.45"}, {0.0f, "0:00.00"}, {59.999f, "0:59.99"},
                        {3600.0f, "60:00.00"}, {1e20f, "0:00.00"}, {NAN, "0:00.00"}};
  for (const Case& c : cases) {
    char out[32];
    EXPECT_EQ(TimeText(out, c.seconds), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text) << c.seconds;
  }
}

TEST_F(HudRaceTest, SpeedIsNeverNegativeAndConvertsToMiles) {
  struct Case {
    float speed;
    bool mph;
    const char* text;
    int x;
    const char* unit;
  };
  // Speeds are rounded to the nearest unit: 87.6 shows 88, and 100 km/h is 62.1 mph and shows 62.
  // The number's x also depends on the unit, 49 or 46 from the right edge.
  const Case cases[] = {{-5.0f, false, "%yw0", 640 - 49, "race.speedUnitKph"},
                        {100.0f, true, "%yw62", 640 - 46, "race.speedUnitMph"},
                        {87.6f, false, "%yw88", 640 - 49, "race.speedUnitKph"}};
  for (const Case& c : cases) {
    record.speed = c.speed;
    hudSwitches.useMph = c.mph;
    test::TextRecorder recorder;
    DrawSpeed(oneView, hudVehicles[0]);
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_EQ(recorder.texts[0].text, c.text);
    EXPECT_EQ(recorder.texts[0].x, c.x);
    // 16 is the car's gauge height, which sets the read-out's height.
    EXPECT_EQ(recorder.texts[0].y, 480 - 16 - 7);
    EXPECT_EQ(recorder.texts[0].size, 20);
    EXPECT_EQ(recorder.texts[1].text, c.unit);
    EXPECT_EQ(recorder.texts[1].align, 0);
  }
  viewCount = 2;
  hudFrame.currentView = 1;
  test::TextRecorder recorder;
  DrawSpeed(twoViews, hudVehicles[1]);
  // With two views the gauge shrinks to three quarters, 12 high, so the read-out moves down to 480
  // - 12 - 7 = 461.
  EXPECT_EQ(recorder.texts[0].y, 480 - 16 * 3 / 4 - 7);
}

TEST_F(HudRaceTest, TimeLinesByModeAndViews) {
  // The four clocks differ, so a printed time tells which one was read.
  record.raceTime = 70.5f;
  record.lapClock = 10.25f;
  record.bestLap = 30.0f;
  record.timeLeft = 5.0f;
  struct Case {
    std::int32_t mode;
    int views;
    int laps;
    int humans;
    std::vector<std::pair<std::string, int>> lines;  // text and y
  };
  // One view shows two label and time pairs, two views only the lap time, and a demonstration
  // nothing. In a season race the lower pair is the lap time after one lap and the best lap after
  // three. "TIME LEFT" appears as words because it does not come from the string table, whose
  // texts are keys here.
  const Case cases[] = {
      {kModeSeason, 1, 1, 1,
       {{"race.totalTimeLabel", 20}, {"%ww1:10.50", 35}, {"race.lapTimeLabel", 50}, {"%ww0:10.25", 65}}},
      {kModeSeason, 1, 3, 1,
       {{"race.totalTimeLabel", 20}, {"%ww1:10.50", 35}, {"race.bestLapLabel", 50}, {"%ww0:30.00", 65}}},
      {kModeTimeAttack, 2, 0, 2, {{"race.lapTimeLabel", 20}, {"%ww0:10.25", 35}}},
      {kModeArcade, 1, 0, 1,
       {{"race.totalTimeLabel", 20}, {"%ww1:10.50", 35}, {"%15TIME LEFT", 50}, {"%ww0:05.00", 65}}},
      {kModeArcade, 2, 0, 2, {{"race.lapTimeLabel", 20}, {"%ww0:10.25", 35}}},
      {kModePractice, 1, 0, 1,
       {{"race.bestLapLabel", 20}, {"%ww0:30.00", 35}, {"race.lapTimeLabel", 50}, {"%ww0:10.25", 65}}},
      {kModeDemo, 1, 0, 1, {}},
  };
  for (const Case& c : cases) {
    race.gameMode = c.mode;
    race.humanPlayers = c.humans;
    viewCount = c.views;
    record.laps = c.laps;
    test::TextRecorder recorder;
    DrawTimes(c.views == 1 ? oneView : twoViews, hudVehicles[0]);
    std::vector<std::pair<std::string, int>> lines;
    for (const auto& t : recorder.texts) {
      lines.emplace_back(t.text, t.y);
      // Align 1 sets the text's right end at x, here 16 in from the 640 edge.
      EXPECT_EQ(t.x, 624);
      EXPECT_EQ(t.align, 1);
    }
    EXPECT_EQ(lines, c.lines) << "mode " << c.mode << ", views " << c.views;
  }
}

// The time lines read the vehicle's own clocks: after a second of an
// arcade race the total time and the time left have both moved.
TEST_F(HudRaceTest, TheTimeLinesFollowTheRaceClocks) {
  // With no record source, DrawTimes falls back to the clocks in the vehicle itself.
  hudRaceRecordSource = nullptr;
  race.gameMode = kModeArcade;
  race.stepTime = 1.0f / 30.0f;
  Vehicle& v = hudVehicles[0];
  v.timeLeft = 60.0f;
  // Thirty steps of a thirtieth make one second, so the total reaches 1.00 and the time left falls
  // from 60 to 59.
  for (int step = 0; step < 30; ++step) UpdateVehicleRaceClocks(v);
  test::TextRecorder recorder;
  DrawTimes(oneView, v);
  std::vector<std::string> texts;
  for (const auto& t : recorder.texts) texts.push_back(t.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"race.totalTimeLabel", "%ww0:01.00", "%15TIME LEFT", "%ww0:59.00"}));
}

TEST_F(HudRaceTest, LapsAndPlace) {
  race.gameMode = kModeSeason;
  // Laps counts completed laps, so 1 is shown as lap 2 of 3. Place counts from 0, so 0 is shown as
  // "1".
  record.laps = 1;
  record.place = 0;
  {
    test::TextRecorder recorder;
    DrawLapsAndPlace(oneView, hudVehicles[0]);
    ASSERT_EQ(recorder.texts.size(), 3u);
    EXPECT_EQ(recorder.texts[0].text, "%y1race.lapLabel2/3");
    EXPECT_EQ(recorder.texts[0].x, 16);
    EXPECT_EQ(recorder.texts[0].y, 20);
    EXPECT_EQ(recorder.texts[1].text, "1");
    EXPECT_EQ(recorder.texts[1].size, 40);
    EXPECT_EQ(recorder.texts[1].y, 480 - 13);
    // First place: the suffix overlaps the number by 3.
    EXPECT_EQ(recorder.texts[2].text, "race.placeSuffixSt");
    EXPECT_EQ(recorder.texts[2].x, 17 - 3 + 26);
    EXPECT_EQ(recorder.texts[2].y, 480 - 27);
    // The state is put back, explicit colours included.
    EXPECT_EQ(textState.explicitColours, 0);
  }
  {
    record.place = 2;
    test::TextRecorder recorder;
    DrawLapsAndPlace(oneView, hudVehicles[0]);
    EXPECT_EQ(recorder.texts[2].text, "race.placeSuffixRd");
    EXPECT_EQ(recorder.texts[2].x, 17 + TextWidth("3", 40));
  }
  {
    // Two views: "L", the first view's x, the smaller sizes; a finished
    // vehicle's lap counter is gone.
    viewCount = 2;
    hudFrame.currentView = 1;
    record.place = 5;
    test::TextRecorder recorder;
    DrawLapsAndPlace(twoViews, hudVehicles[1]);
    ASSERT_EQ(recorder.texts.size(), 3u);
    EXPECT_EQ(recorder.texts[0].text, "%y1L2/3");
    EXPECT_EQ(recorder.texts[0].y, 260);
    EXPECT_EQ(recorder.texts[1].text, "6");
    EXPECT_EQ(recorder.texts[1].size, 26);
    EXPECT_EQ(recorder.texts[2].text, "race.placeSuffixTh");
    // The extra offset of 1 x 2 / 3 is 0 in integer arithmetic, so the suffix starts at 17 plus
    // the width of the number.
    EXPECT_EQ(recorder.texts[2].x, 17 + 1 * 2 / 3 + TextWidth("6", 26));
    EXPECT_EQ(recorder.texts[2].y, 480 - 22);
    // Completed laps now equal the race's lap count, so only the place and its suffix remain.
    record.laps = 3;
    test::TextRecorder finished;
    DrawLapsAndPlace(twoViews, hudVehicles[1]);
    EXPECT_EQ(finished.texts.size(), 2u);
  }
  race.gameMode = kModePractice;
  test::TextRecorder practice;
  DrawLapsAndPlace(oneView, hudVehicles[0]);
  EXPECT_TRUE(practice.texts.empty());
}

// With both messages set, only the main one is drawn. Clearing it leaves one smaller text, and a
// pause hides that too.
TEST_F(HudRaceTest, OnlyTheMainMessageShows) {
  record.message = "WRONG WAY";
  record.subMessage = "sub";
  {
    test::TextRecorder recorder;
    DrawHudMessage(oneView, hudVehicles);
    ASSERT_EQ(recorder.texts.size(), 1u);
    EXPECT_EQ(recorder.texts[0].text, "WRONG WAY");
    EXPECT_EQ(recorder.texts[0].x, 320);
    EXPECT_EQ(recorder.texts[0].y, 160 + 30 / 4);
    EXPECT_EQ(recorder.texts[0].size, 30);
  }
  record.message = nullptr;
  viewCount = 2;
  hudFrame.currentView = 1;
  {
    test::TextRecorder recorder;
    DrawHudMessage(twoViews, hudVehicles);
    ASSERT_EQ(recorder.texts.size(), 1u);
    // The text sits a third of the way down its view: 240 + 80, plus 20 x 3 / 16 = 3, gives 323.
    EXPECT_EQ(recorder.texts[0].y, 240 + 80 + 20 * 3 / 16);
    EXPECT_EQ(recorder.texts[0].size, 15);
  }
  race.pauseWord = 1;
  test::TextRecorder paused;
  DrawHudMessage(twoViews, hudVehicles);
  EXPECT_TRUE(paused.texts.empty());
}

// Checks the image chosen for an engine speed and when the gear digit is uploaded. With the jitter
// added, the second case has 1700 rpm; frame 1 starts at 1000 + 1.5 x 437.5 = 1656.25, so image 15
// - 1 = 14 shows, handle 514. Below the scale frame 0 shows, above it frame 15.
TEST_F(HudRaceTest, ImageGaugeFramesAndGearDigits) {
  race.pauseWord = 1;  // a fixed jitter of 64
  struct Case {
    float rpm;
    int gear;
    float torque;
    std::uint32_t image;  // 15 - frame
    int digit;            // -1: no texel update
  };
  // With a range of 15, frame k from 1000 + (k + 0.5) x 7000 / 16.
  const Case cases[] = {
      {1000.0f + 1.4f * 7000.0f / 16.0f - 64.0f, 2, 1.0f, 515, 3},
      {1000.0f + 1.6f * 7000.0f / 16.0f - 64.0f, 2, 1.0f, 514, -1},  // same gear: no update
      {7790.0f - 64.0f, 3, 1.0f, 500, 4},
      {7700.0f - 64.0f, 3, 1.0f, 501, -1},
      {900.0f, 1, -1.0f, 515, 0},  // backwards: reverse
      // A revolution count no integer holds stands at the ends, never at an
      // undefined frame.
      {-1e30f, 1, -1.0f, 515, -1},
      {std::nanf(""), 1, -1.0f, 515, -1},
      {1e30f, 1, -1.0f, 500, -1},
  };
  // The order of the cases matters: the last digit is remembered between draws, so a case
  // repeating the previous gear and direction expects no upload. A forward gear shows digit gear +
  // 1, and negative torque in gear 1 shows digit 0.
  for (const Case& c : cases) {
    hudVehicles[0].engineRpm = c.rpm;
    hudVehicles[0].gear = c.gear;
    hudVehicles[0].driveTorque = c.torque;
    HudBuffer buffer;
    DrawTachometer(oneView, hudVehicles);
    const auto list = buffer.Written();
    const auto d = Decode(list);
    ASSERT_EQ(d.rects.size(), 2u);
    // Bottom right corner: 640 - 32 - 16, 480 - 16 - 4.
    EXPECT_EQ(d.rects[0], (Rect{c.image, 592, 460, 624, 476})) << c.rpm;
    EXPECT_EQ(d.rects[1], (Rect{600, 596, 464, 604, 472}));
    int updates = 0;
    for (const GfxCommand& cmd : list) {
      if (test::Op(cmd) != 0xDD) continue;
      ++updates;
      EXPECT_EQ(cmd.w0 & 0xFFFFFFu, 600u);
      // Each digit takes 128 bytes, the stride from WriteGauge, so digit 3 is read from 1280 + 384
      // = 1664. The command holds a 32-bit anchor offset, which has to be resolved before
      // comparing addresses.
      EXPECT_EQ(AnchorAddress(static_cast<std::int32_t>(cmd.w1)), &carSlots[0].bytes[1280 + 128 * c.digit]);
    }
    EXPECT_EQ(updates, c.digit < 0 ? 0 : 1) << c.rpm;
    // The texture rectangles' combiner leads the gauge.
    EXPECT_EQ(list[0].w0, 0xFC31B663u);
    EXPECT_EQ(list[0].w1, 0x336DB6DBu);
  }
  // Two views: a three-quarter gauge moved in by a quarter.
  viewCount = 2;
  hudFrame.currentView = 1;
  HudBuffer buffer;
  DrawTachometer(twoViews, hudVehicles);
  const auto d = Decode(buffer.Written());
  ASSERT_EQ(d.rects.size(), 2u);
  // The gauge shrinks from 32 x 16 to 24 x 12 and moves by 8 and 4, which keeps its bottom right
  // corner at (624, 476).
  EXPECT_EQ(d.rects[0].left, 592 + 8);
  EXPECT_EQ(d.rects[0].top, 460 + 4);
  EXPECT_EQ(d.rects[0].right - d.rects[0].left, 24);
  EXPECT_EQ(d.rects[0].bottom - d.rects[0].top, 12);
  // The digit's offset of 4 and size of 8 shrink by the same three quarters, to 3 and 6.
  EXPECT_EQ(d.rects[1], (Rect{600, 600 + 3, 464 + 3, 603 + 6, 467 + 6}));
}

TEST_F(HudRaceTest, NeedleStandsAtItsAngle) {
  WriteGauge(carSlots[0], 0, 20);
  // Pausing fixes the jitter at 64, without which the needle's angle could not be predicted.
  race.pauseWord = 1;
  hudVehicles[0].engineRpm = 0;
  HudBuffer buffer;
  DrawTachometer(oneView, hudVehicles);
  const auto list = buffer.Written();
  // The list's size stands for "not found", so the assertion below fails if there is no vertex
  // load or no command after it.
  std::size_t load = list.size();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].w0 == 0x0400107Fu) load = i;
  ASSERT_LT(load + 1, list.size());
  EXPECT_EQ(list[load + 1].w0, 0xB1000102u);
  EXPECT_EQ(list[load + 1].w1, 0x00000203u);
  const auto* v = AnchorPointer<const GfxVertex>(static_cast<std::int32_t>(list[load].w1));
  // At 0 rpm the needle stands at its end angle plus the jitter's share.
  const double angle = 0.5 - (0.5 - 3.0) * 64 * 0.000125;
  // The pivot lies 20 right of and 6 below the gauge's corner at (592, 460), the values in bytes
  // 234 and 235. Vertex y counts upwards from the bottom of the frame, hence the subtraction from
  // 480.
  const double cx = 592 + 20;
  const double cy = 480 - (460 + 6);
  const double tip[2] = {cx + 20 * std::cos(angle - 0.05), cy + 20 * std::sin(angle - 0.05)};
  const double base[2] = {cx + 7 * std::cos(angle + 0.3), cy + 7 * std::sin(angle + 0.3)};
  // Coordinates are truncated to whole pixels. The angle is 0.5 + 2.5 x 0.008 = 0.52, so the tip
  // at (629.8, 23.1) becomes (629, 23) and the base corner (616, 19).
  EXPECT_EQ(v[0].x, static_cast<float>(static_cast<int>(tip[0])));
  EXPECT_EQ(v[0].y, static_cast<float>(static_cast<int>(tip[1])));
  EXPECT_EQ(v[2].x, static_cast<float>(static_cast<int>(base[0])));
  EXPECT_EQ(v[2].y, static_cast<float>(static_cast<int>(base[1])));
  // A one-image gauge always shows its image 0 (frame 15).
  EXPECT_EQ(Decode(list).rects[0].texture, 500u);
  // The next frame writes the other bank.
  HudBuffer next;
  // The first list refers to its vertices by address, so this draw must not overwrite them.
  DrawTachometer(oneView, hudVehicles);
  for (const GfxCommand& c : next.Written())
    if (c.w0 == 0x0400107Fu) {
      EXPECT_NE(c.w1, list[load].w1);
    }
}

}  // namespace
}  // namespace brackwind
