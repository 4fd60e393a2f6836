/*
 * Draws one player's display for the view that hudFrame.currentView selects. DrawDriverHud sets
 * the clip band and then calls the drawing functions in turn; the ones here fetch their own record
 * through HudRecordOf, so the drawing does not depend on where the race data comes from. viewCount
 * picks between the full layout and the tighter one for split views. Alignment, size and highlight
 * live in one shared text state, so a function sets what it needs before it prints.
 */
#include "engine/hud_race.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "engine/hud_display_list.h"
#include "engine/hud_race_strings.h"
#include "engine/hud_tachometer.h"
#include "engine/hud_text.h"
#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/world_fog.h"

namespace brackwind {

HudRaceRecordSource hudRaceRecordSource = nullptr;
HudSwitches hudSwitches;

namespace {

struct SplitTime {
  int minutes, seconds, hundredths;
};

// Cuts the time to whole hundredths first and derives all three parts from that one integer, so
// they always agree. For 83.456 s it gets 8345, which gives 1 minute, 83 - 60 = 23 seconds and 45
// hundredths.
SplitTime Split(float seconds) {
  const double c = std::trunc(static_cast<double>(seconds) * 100.0);
  // A value the integer range cannot hold (or not a number) reads as 0.
  const int centis = (std::isfinite(c) && c >= -2147483648.0 && c <= 2147483647.0) ? static_cast<int>(c) : 0;
  const int minutes = centis / 6000;
  return {minutes, centis / 100 - minutes * 60, centis % 100};
}

// Turns a missing text into an empty one, because the result goes straight to a %s or to
// PrintText.
const char* RaceText(int number) {
  const char* text = GetRaceString(number);
  return text != nullptr ? text : "";
}

const Vehicle& CurrentVehicle(const ViewRecord* views, const Vehicle* vehicles) {
  return vehicles[views[hudFrame.currentView].vehicle];
}

}  // namespace

HudRaceRecord DriverHudRecord(const Vehicle& v) {
  HudRaceRecord r;
  r.speed = v.speedMph;
  r.raceTime = v.totalTime;
  r.lapClock = v.lapTime;
  r.timeLeft = v.timeLeft;
  r.message = v.message;
  r.subMessage = v.message2;
  // A vehicle lent out for a moment has no driver; its own fields are what
  // the driver update left there.
  const Driver* d = v.driver;
  r.laps = d != nullptr ? d->lapsDone : v.lapsDone;
  r.place = d != nullptr ? d->racePosition : v.raceOrder;
  // A vehicle without a valid index has no row in the lap table, so its list stays null with 0
  // entries.
  if (v.vehicleIndex >= 0 && v.vehicleIndex < kMaxVehicles) {
    const int kept = static_cast<int>(std::size(vehicleLapTimes[0]));
    // Holds the count within the row's length, so a race with more laps than the row keeps cannot
    // make the loop read past it.
    r.completedLaps = r.laps < 0 ? 0 : (r.laps > kept ? kept : r.laps);
    r.lapTimes = vehicleLapTimes[v.vehicleIndex];
    for (int i = 0; i < r.completedLaps; ++i) {
      // The first lap is taken unconditionally, because the initial 0 would otherwise beat every
      // real time. With no lap done the best lap stays 0.
      if (i == 0 || r.lapTimes[i] < r.bestLap) r.bestLap = r.lapTimes[i];
    }
  }
  return r;
}

HudRaceRecord HudRecordOf(const Vehicle& v) {
  return hudRaceRecordSource != nullptr ? hudRaceRecordSource(v) : DriverHudRecord(v);
}

// The limit of 32 is fixed here, so the caller's buffer must have at least 32 characters.
int TimeText(char* out, float seconds) {
  const SplitTime t = Split(seconds);
  return std::snprintf(out, 32, "%d:%02d.%02d", t.minutes, t.seconds, t.hundredths);
}

void TimeLine(const char* label, const char* colour, float seconds, int x, int y) {
  PrintText(label, x, y);
  const SplitTime t = Split(seconds);
  char text[64];
  // The colour code is passed as an argument and not as part of the format, so its percent sign
  // reaches PrintText unchanged.
  std::snprintf(text, sizeof text, "%s%d:%02d.%02d", colour, t.minutes, t.seconds, t.hundredths);
  PrintText(text, x, y + 15);
}

// Puts number and time on a single line: lap 2 at 83.456 s reads "2. 1:23.45" after the colour
// code.
void LapTimeLine(const char* colour, int lap, float seconds, int x, int y) {
  const SplitTime t = Split(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%s%d. %d:%02d.%02d", colour, lap, t.minutes, t.seconds, t.hundredths);
  PrintText(text, x, y);
}

void DrawTimes(const ViewRecord* views, const Vehicle& vehicle) {
  if (!hudSwitches.showTimes) return;
  const ViewRecord& v = views[hudFrame.currentView];
  const HudRaceRecord r = HudRecordOf(vehicle);
  const int x = GetFrameWidth() - 16;
  const int y = v.y + 20;
  const bool oneView = viewCount == 1;
  // A label and its value take 15 each, so the second pair starts 30 lower. With split views the
  // upper pair is left out and the remaining one moves up to y.
  const int e = oneView ? 30 : 0;
  const bool racing = r.laps < race.lapCount;
  ClearTextHighlight();
  SetTextAlignRight();
  SetTextSize(15);
  switch (race.gameMode) {
    case kModeSeason:
    case kModeTimeAttack:
    case kModeAllDriven:
      if (oneView) TimeLine(RaceText(231), "%ww", r.raceTime, x, y);
      if (racing)
        TimeLine(RaceText(233), "%ww", r.lapClock, x, y + e);
      else
        TimeLine(RaceText(232), "%ww", r.bestLap, x, y + e);
      break;
    case kModeArcade:
      if (oneView) TimeLine(RaceText(231), "%ww", r.raceTime, x, y);
      // The finish is tested first, so a lone player who is done sees the best lap and no longer
      // the time left.
      if (!racing)
        TimeLine(RaceText(232), "%ww", r.bestLap, x, y + e);
      else if (race.humanPlayers == 1)
        TimeLine("%15TIME LEFT", "%ww", r.timeLeft, x, y + e);
      else
        TimeLine(RaceText(233), "%ww", r.lapClock, x, y + e);
      break;
    case kModePractice:
      if (oneView) TimeLine(RaceText(232), "%ww", r.bestLap, x, y);
      TimeLine(RaceText(233), "%ww", r.lapClock, x, y + e);
      break;
    default:
      break;
  }
}

void DrawLapsAndPlace(const ViewRecord* views, const Vehicle& vehicle) {
  if (race.gameMode == kModePractice) return;
  const ViewRecord& v = views[hudFrame.currentView];
  const HudRaceRecord r = HudRecordOf(vehicle);
  // The left edge comes from the first view for all views, while the height follows the current
  // one.
  const int x0 = views[0].x;
  const bool oneView = viewCount == 1;
  const bool racing = r.laps < race.lapCount;
  if (hudSwitches.showLaps && (racing || oneView)) {
    char text[96];
    // The doubled percent sign leaves a colour code in the text: with one of three laps done, a
    // split view gets "%y1L2/3".
    if (racing)
      std::snprintf(text, sizeof text, "%%y1%s%d/%d", oneView ? RaceText(229) : "L", r.laps + 1, race.lapCount);
    else
      std::snprintf(text, sizeof text, "%s", RaceText(230));
    ClearTextHighlight();
    SetTextAlignLeft();
    SetTextSize(15);
    PrintText(text, x0 + 16, v.y + 20);
  }
  if (!hudSwitches.showPlace) return;
  const TextState saved = textState;
  char number[16];
  std::snprintf(number, sizeof number, "%d", r.place + 1);
  SetTextColors(255, 240, 125, 255, 120, 0);
  SetTextAlignLeft();
  static constexpr int kSuffixes[4] = {179, 180, 181, 182};
  static constexpr int kShifts[4] = {-3, 1, 0, 1};
  // Places beyond the fourth, and negative ones, share the last suffix, which keeps the index
  // within both tables.
  const int which = r.place < 0 ? 3 : (r.place > 3 ? 3 : r.place);
  const int b = v.y + v.height;
  if (oneView) {
    SetTextSize(40);
    PrintText(number, x0 + 13, b - 13);
    // The suffix starts after the measured number, so a two-digit place pushes it to the right.
    const int width = TextWidth(number, 40);
    SetTextSize(20);
    PrintText(RaceText(kSuffixes[which]), x0 + 17 + kShifts[which] + width, b - 27);
  } else {
    SetTextSize(26);
    PrintText(number, x0 + 14, b - 12);
    const int width = TextWidth(number, 26);
    SetTextSize(13);
    PrintText(RaceText(kSuffixes[which]), x0 + 17 + kShifts[which] * 2 / 3 + width, b - 22);
  }
  // Everything in the text state goes back to its earlier value except the callback, which keeps
  // whatever it is after the printing.
  const TextCallback callback = textState.textCallback;
  textState = saved;
  textState.textCallback = callback;
}

void DrawHudMessage(const ViewRecord* views, const Vehicle* vehicles) {
  if (race.pauseWord != 0 || IsWipeClosing()) return;
  const ViewRecord& v = views[hudFrame.currentView];
  const HudRaceRecord r = HudRecordOf(CurrentVehicle(views, vehicles));
  const bool oneView = viewCount == 1;
  const int main = oneView ? 30 : 20;
  const int sub = oneView ? 20 : 15;
  const int x = v.x + v.width / 2;
  SetTextAlignCentre();
  // The main message wins; the lesser one shows only while there is no main one.
  if (r.message != nullptr) {
    SetTextSize(main);
    PrintText(r.message, x, v.y + v.height / 3 + main / 4);
  } else if (r.subMessage != nullptr) {
    SetTextSize(sub);
    PrintText(r.subMessage, x, v.y + v.height / 3 + main * 3 / 16);
  }
}

void DrawSpeed(const ViewRecord* views, const Vehicle& vehicle) {
  if (!hudSwitches.showSpeed) return;
  const ViewRecord& v = views[hudFrame.currentView];
  const HudRaceRecord r = HudRecordOf(vehicle);
  float s = r.speed < 0 ? 0.0f : r.speed;
  if (hudSwitches.useMph) s *= 0.6213712f;
  char text[48];
  // The format rounds to a whole number: 100 km/h becomes 62.137 and prints as 62 in mph.
  std::snprintf(text, sizeof text, "%%yw%.0f", static_cast<double>(s));
  int offset = 0;
  if (vehicle.vehicleIndex >= 0 && vehicle.vehicleIndex < kMaxVehicles)
    offset = CarByte(carSlots[vehicle.vehicleIndex], car_file::kGaugeHeight);
  // Two views use the dial at three quarters of its size, so the speed moves down with it: a
  // height of 80 counts as 60.
  if (viewCount == 2) offset = offset * 3 / 4;
  const int x = GetFrameWidth() - (hudSwitches.useMph ? 46 : 49);
  const int y = v.y + v.height - offset - 7;
  ClearTextHighlight();
  SetTextAlignRight();
  SetTextSize(20);
  PrintText(text, x, y);
  SetTextSize(15);
  // The number ends at x and the unit begins there, so the pair stays joined however many digits
  // the speed has.
  SetTextAlignLeft();
  PrintText(RaceText(hudSwitches.useMph ? 235 : 236), x, y);
}

void DrawDriverHud(const ViewRecord* views, const Vehicle* vehicles) {
  const ViewRecord& v = views[hudFrame.currentView];
  const Vehicle& vehicle = CurrentVehicle(views, vehicles);
  // The band spans the whole frame width, because the times and the speed are placed from the
  // frame's right edge and not from the view's.
  SetClipRectangle(0, v.y, GetFrameWidth(), v.height);
  DrawTachometer(views, vehicles);
  DrawTimes(views, vehicle);
  DrawLapTimes(views, vehicle);
  DrawLapsAndPlace(views, vehicle);
  DrawHudMessage(views, vehicles);
  DrawSpeed(views, vehicle);
}

}  // namespace brackwind
