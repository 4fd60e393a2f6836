#pragma once
// The frame the heads-up display is drawn in: the window size the host sets
// before each pass, or a virtual frame while a screen lays itself out in one;
// the scaled player views, the lap-time list, the frame-rate overlay and the
// countdown of the engine-wide message.
#include <cstdint>

#include "engine/race_view.h"

namespace brackwind {

struct Vehicle;

// The display scales copies of the view records into its frame; it has room
// for four. The view count is the race's `viewCount`.
inline constexpr int kMaxHudViews = 4;

struct HudFrameState {
  std::int32_t windowWidth = 640;
  std::int32_t windowHeight = 480;
  std::int32_t virtualWidth = 0;  // 0: no virtual frame
  std::int32_t virtualHeight = 0;
  std::int32_t currentView = 0;   // the view being drawn
  ViewRecord scaledViews[kMaxHudViews] = {};
  bool lapListOn = true;          // the race input toggles it
  float cachedFrameRate = 30.0f;
  const char* message = nullptr;  // the engine-wide message and its time
  float messageTime = 0;
};
extern HudFrameState hudFrame;

// What the main loop tells the heads-up display: its overlay mode (0 none,
// 1 frame rate, 2 performance overlay) and its ring of frame durations.
struct HudLoopSource {
  virtual ~HudLoopSource() = default;
  virtual int OverlayMode() const = 0;
  // The ring of frame durations in milliseconds; index of the newest entry.
  virtual int FrameTimeCount() const = 0;
  virtual float FrameTime(int i) const = 0;
  virtual int NewestFrameIndex() const = 0;
};
// None installed: no overlay.
void SetHudLoopSource(const HudLoopSource* source);

int GetFrameWidth();
int GetFrameHeight();
int ToFrameX(int x);
int ToFrameY(int y);

// Sets the virtual frame for the window, scales the first viewCount views
// into it, writes the frame-size command and returns the scaled views.
const ViewRecord* LayoutViewports(const ViewRecord* views);
void ClearFrameSize();

void DrawLapTimes(const ViewRecord* scaledViews, const Vehicle& vehicle);
void DrawFpsOverlay();
void TickHudMessage(float stepSeconds);

}  // namespace brackwind
