#pragma once
// Each player's heads-up display: speed, laps, place, the time lines, the
// lap-time list and the vehicle's messages, drawn in the HUD frame; and the
// time-text helpers that the race rules share.
#include <cstdint>

#include "engine/hud_layout.h"

namespace brackwind {

struct Vehicle;

// What the display reads of a vehicle's race.
struct HudRaceRecord {
  float speed = 0;        // km/h
  int laps = 0;           // laps done
  int completedLaps = 0;  // entries of lapTimes
  const float* lapTimes = nullptr;
  float raceTime = 0;
  float lapClock = 0;     // the running lap
  float bestLap = 0;
  float timeLeft = 0;
  int place = 0;          // 0 first
  const char* message = nullptr;
  const char* subMessage = nullptr;
};
// The record of a vehicle's race as its driver keeps it: the race clocks and
// messages the driver update writes into the vehicle, the driver's laps and
// place, and the lap list with its best lap from the lap times.
HudRaceRecord DriverHudRecord(const Vehicle& vehicle);
// Where the display takes the record from; null (the default) reads the
// drivers through DriverHudRecord. Tests install their own.
using HudRaceRecordSource = HudRaceRecord (*)(const Vehicle& vehicle);
extern HudRaceRecordSource hudRaceRecordSource;
HudRaceRecord HudRecordOf(const Vehicle& vehicle);

struct HudSwitches {
  bool showSpeed = true;
  bool showLaps = true;
  bool showTimes = true;
  bool showPlace = true;
  bool showGauge = true;
  bool useMph = false;
};
extern HudSwitches hudSwitches;


// "m:ss.hh" of a time in seconds (truncated, not rounded); the length.
int TimeText(char* out, float seconds);
void TimeLine(const char* label, const char* colour, float seconds, int x, int y);
void LapTimeLine(const char* colour, int lap, float seconds, int x, int y);

void DrawDriverHud(const ViewRecord* views, const Vehicle* vehicles);
void DrawTimes(const ViewRecord* views, const Vehicle& vehicle);
void DrawLapsAndPlace(const ViewRecord* views, const Vehicle& vehicle);
void DrawHudMessage(const ViewRecord* views, const Vehicle* vehicles);
void DrawSpeed(const ViewRecord* views, const Vehicle& vehicle);

}  // namespace brackwind
