#pragma once
// The rev counter in the bottom right corner of each player view: one of
// sixteen gauge images chosen by engine speed (or one image with a needle of
// two triangles), and the gear digit. The look comes from the car file.
#include <cstdint>

#include "engine/display_list_commands.h"
#include "engine/hud_layout.h"

namespace brackwind {

struct CarData;

// The gear digit shown last in each view (-1: none yet).
extern std::int32_t lastGearDigit[kMaxHudViews];
// Two banks of needle vertices per view, used in turn frame by frame.
extern GfxVertex needleVertices[kMaxHudViews][2][4];

// The gauge layout of a car file.
struct GaugeLayout {
  int kind, width, height, digitX, digitY, digitWidth, digitHeight, range, needleY;
  float needleStart, needleEnd;
  std::int32_t digitStride;
};
GaugeLayout ReadGaugeLayout(const CarData& car);

// The gauge and digit textures are the view record's, which the car
// texture set-up fills.
void DrawTachometer(const ViewRecord* views, const Vehicle* vehicles);
void DrawSmallTachometer(const ViewRecord& record, int view, const CarData& car, int digitIndex, int x, int y, int rpmWithJitter);

}  // namespace brackwind
