/*
 * Converts between window pixels and the frame the display is drawn in. LayoutViewports sets the
 * virtual size in hudFrame and scales the views; until ClearFrameSize resets it, the size getters
 * and converters work in that virtual frame. The lap-time and frame-rate text is placed with the
 * same getters, so it belongs between those two calls when a virtual layout is wanted.
 */
#include "engine/hud_layout.h"

#include <cstdio>

#include "engine/display_ratio.h"
#include "engine/hud_display_list.h"
#include "engine/hud_race.h"
#include "engine/hud_text.h"

namespace brackwind {

HudFrameState hudFrame;

namespace {
const HudLoopSource* loopSource = nullptr;

// Working in double keeps the product from overflowing int, and the cast truncates towards zero:
// 101 from 640 to 320 is 50.5, giving 50. from must not be 0.
int Scale(int value, int to, int from) {
  return static_cast<int>(static_cast<double>(value) * static_cast<double>(to) / static_cast<double>(from));
}
}  // namespace

void SetHudLoopSource(const HudLoopSource* source) { loopSource = source; }

int GetFrameWidth() { return hudFrame.virtualWidth != 0 ? hudFrame.virtualWidth : hudFrame.windowWidth; }
int GetFrameHeight() { return hudFrame.virtualHeight != 0 ? hudFrame.virtualHeight : hudFrame.windowHeight; }
int ToFrameX(int x) { return Scale(x, GetFrameWidth(), hudFrame.windowWidth); }
int ToFrameY(int y) { return Scale(y, GetFrameHeight(), hudFrame.windowHeight); }

// views must hold at least one record, even when viewCount is 0, and up to four are read. A
// virtual size of 0 falls back to the window on that axis.
const ViewRecord* LayoutViewports(const ViewRecord* views) {
  int vw = 0;
  int vh = 0;
  ComputeVirtualFrameSize(hudFrame.windowWidth, hudFrame.windowHeight, &vw, &vh);
  hudFrame.virtualWidth = vw;
  hudFrame.virtualHeight = vh;
  const int w = vw != 0 ? vw : hudFrame.windowWidth;
  const int h = vh != 0 ? vh : hudFrame.windowHeight;
  const int count = viewCount < 1 ? 1 : (viewCount > kMaxHudViews ? kMaxHudViews : viewCount);
  for (int i = 0; i < count; ++i) {
    const ViewRecord& v = views[i];
    ViewRecord& s = hudFrame.scaledViews[i];
    s = v;
    s.x = Scale(v.x, w, hudFrame.windowWidth);
    s.y = Scale(v.y, h, hudFrame.windowHeight);
    // Scaling the right edge, not the width, lets neighbours meet: from 640 to 320, a view at 101
    // and 101 wide spans 50 to 101, width 51, where scaling the width alone would give 50 and
    // leave a gap.
    s.width = Scale(v.x + v.width, w, hudFrame.windowWidth) - s.x;
    s.height = Scale(v.y + v.height, h, hudFrame.windowHeight) - s.y;
  }
  // Width goes in the upper 16 bits and height in the lower: 320 by 240 is 0x014000F0.
  EmitCommand(kGfxFrameSize, static_cast<std::uint32_t>(vw) * 65536u + static_cast<std::uint32_t>(vh));
  return hudFrame.scaledViews;
}

void ClearFrameSize() {
  EmitCommand(kGfxFrameSize, 0);
  hudFrame.virtualWidth = 0;
  hudFrame.virtualHeight = 0;
}

void DrawLapTimes(const ViewRecord* scaledViews, const Vehicle& vehicle) {
  if (!hudFrame.lapListOn) return;
  const HudRaceRecord record = HudRecordOf(vehicle);
  const int x = GetFrameWidth() - 16;
  // With a single view at y 0 the first line is at 87 and the next at 102.
  int y = scaledViews[hudFrame.currentView].y + 57 + (viewCount == 1 ? 30 : 0);
  ClearTextHighlight();
  SetTextAlignRight();
  SetTextSize(15);
  for (int i = 1; i <= record.completedLaps && record.lapTimes != nullptr; ++i) {
    LapTimeLine("%ww", i, record.lapTimes[i - 1], x, y);
    y += 15;
  }
}

void DrawFpsOverlay() {
  if (loopSource == nullptr) return;
  const int mode = loopSource->OverlayMode();
  if (mode == 0 || mode == 2) return;
  // The average is renewed only when the newest entry is at index 0, once per turn of the ring,
  // which keeps the figure steady in between. 60 frames totalling 1000 ms give 60; a zero sum
  // keeps the last rate.
  if (loopSource->NewestFrameIndex() == 0) {
    const int count = loopSource->FrameTimeCount();
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<double>(loopSource->FrameTime(i));
    if (sum > 0) hudFrame.cachedFrameRate = static_cast<float>(static_cast<double>(count) * 1000.0 / sum);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%6.2f FPS", static_cast<double>(hudFrame.cachedFrameRate));
  SetTextAlignCentre();
  SetTextSize(15);
  PrintText(text, GetFrameWidth() / 2, GetFrameHeight() - 10);
}

void TickHudMessage(float stepSeconds) {
  // Zero means no countdown is running, so a message set with time 0 stays until something else
  // clears it.
  if (hudFrame.messageTime == 0) return;
  hudFrame.messageTime -= stepSeconds;
  if (hudFrame.messageTime <= 0) {
    hudFrame.messageTime = 0;
    hudFrame.message = nullptr;
  }
}

}  // namespace brackwind
