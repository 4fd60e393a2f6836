#pragma once
// The rev counter in the bottom right corner of each player view: one of
// sixteen gauge images chosen by engine speed (or one image with a needle of
// two triangles), and the gear digit. The look comes from the car file.
#include <cstdint>

#include "engine/display_list_commands.h"
#include "engine/hud_layout.h"

namespace brackwind {

struct CarData;

// Texture handles of a view's gauge: the sixteen gauge images and the gear
// digit texture (the car texture set-up fills them).
struct GaugeTextures {
  std::uint32_t gauge[16] = {};
  std::uint32_t digit = 0;
};
extern GaugeTextures gaugeTextures[kMaxHudViews];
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

void DrawTachometer(const HudView* views, const Vehicle* vehicles);
void DrawSmallTachometer(int view, const CarData& car, int digitIndex, int x, int y, int rpmWithJitter);

}  // namespace brackwind
