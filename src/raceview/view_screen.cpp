/*
 * Converts between the window frame, a virtual screen and the engine's own view rectangles, in
 * plain arithmetic on the arguments. The mirror inset builds on the other pieces: its rectangle is
 * chosen in engine units, the view is mapped to pixels, and one scale taken from the two places
 * the inset. PrepareViewState is the exception, as it changes the engine's global view, fog and
 * command cursor.
 */
#include "raceview/view_screen.h"

#include <algorithm>

#include "engine/display_ratio.h"
#include "engine/hud_layout.h"
#include "engine/race_view.h"
#include "engine/vehicle.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"

namespace brackwind {

VirtualScreen MakeVirtualScreen(int32_t frameWidth, int32_t frameHeight) {
  VirtualScreen screen;
  int width = 0;
  int height = 0;
  ComputeVirtualFrameSize(frameWidth, frameHeight, &width, &height);
  screen.width = std::max(width, 1);
  screen.height = std::max(height, 1);
  // The last four values are the translation. On a 320 wide screen x = 160 gives 160 * 2/320 - 1 =
  // 0; the minus on the height makes y grow downwards.
  screen.projection = {2.0f / static_cast<float>(screen.width), 0, 0, 0, 0, -2.0f / static_cast<float>(screen.height),
                       0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  return screen;
}

FlatStyle PlainFlatStyle() {
  FlatStyle style;
  style.texture = nullptr;
  style.texture1 = nullptr;
  style.combineHigh = 0;
  style.combineLow = 0;
  style.twoCycle = false;
  style.prim = {1, 1, 1, 1};
  style.env = {1, 1, 1, 1};
  style.texel1Transform = {1, 1, 0, 0};
  style.alphaCutoff = -1.0f;
  style.dithered = false;
  return style;
}

PixelRect EngineRectToPixels(int32_t x, int32_t y, int32_t width, int32_t height, int32_t frameWidth,
                             int32_t frameHeight, int32_t engineWidth, int32_t engineHeight) {
  const int64_t ew = std::max(engineWidth, 1);
  const int64_t eh = std::max(engineHeight, 1);
  auto map = [](int64_t value, int64_t size, int64_t unit) { return static_cast<int32_t>(size * value / unit); };
  PixelRect out;
  out.x = map(x, frameWidth, ew);
  out.y = map(y, frameHeight, eh);
  // The size is the difference of two mapped edges, so neighbouring rectangles meet without gap or
  // overlap. Three engine units across 1000 pixels give widths of 333, 333 and 334.
  out.width = map(int64_t{x} + width, frameWidth, ew) - out.x;
  out.height = map(int64_t{y} + height, frameHeight, eh) - out.y;
  return out;
}

void PrepareViewState(int view) {
  if (view < 0 || view >= kMaxViews) return;
  currentView.view = view;
  hudFrame.currentView = view;
  const int32_t vehicle = views[view].vehicle;
  currentView.camera = vehicle >= 0 && vehicle < kMaxVehicles ? vehicles[vehicle].activeView : nullptr;
  GfxCommand scratch[2];
  const DisplayListCursor saved = displayList;
  // SetupFog appends through the global cursor, so it is pointed at two throwaway commands. It
  // must be put back before returning, or it would keep pointing into this stack frame.
  displayList = {scratch, scratch + 2, 0};
  SetupFog();
  displayList = saved;
}

PixelRect MirrorRectangle(const PixelRect& view, int32_t mirrorSize) {
  const int32_t w = view.width;
  int32_t m;
  if (mirrorSize == 1) {
    m = w / 4;
  } else if (mirrorSize == 2) {
    m = w * 5 / 16;
  } else {
    // For a view 320 wide the three cases give 80, 100 and 122; any setting other than 1 or 2
    // takes this one.
    m = w * 3 / 8 + 2;
  }
  return {view.x + ((w - m) >> 1), view.y + view.height / 16, m, m >> 2};
}

MirrorPlacement PlaceMirrorInset(const PixelRect& view, int32_t mirrorSize, int32_t frameWidth, int32_t frameHeight,
                                 int32_t engineWidth, int32_t engineHeight) {
  MirrorPlacement out;
  out.rectangle = MirrorRectangle(view, mirrorSize);
  const PixelRect pixels =
      EngineRectToPixels(view.x, view.y, view.width, view.height, frameWidth, frameHeight, engineWidth, engineHeight);
  const int32_t m = std::max(out.rectangle.width, 1);
  const int32_t h = std::max(view.height, 1);
  // The height ratio normally decides; the width ratio keeps the mirror from growing wider than
  // the view in a narrow window. A full 320 x 240 view in 1280 x 720 with the largest mirror gets
  // scale 3 and an inset of 366 x 90 at (457, 45).
  out.scale = std::min(static_cast<float>(pixels.height) / static_cast<float>(h),
                       static_cast<float>(pixels.width) / static_cast<float>(m));
  const auto scaledWidth = static_cast<int32_t>(static_cast<float>(out.rectangle.width) * out.scale);
  out.inset.x = (pixels.width - scaledWidth) / 2 + pixels.x;
  out.inset.y = static_cast<int32_t>(static_cast<float>(out.rectangle.y - view.y) * out.scale) + pixels.y;
  out.inset.width = scaledWidth;
  out.inset.height = static_cast<int32_t>(static_cast<float>(out.rectangle.height) * out.scale);
  return out;
}

}  // namespace brackwind
