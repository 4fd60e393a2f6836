#pragma once
// The shared pieces that a race view's texts, heads-up display, mirror inset
// and 2-D effects are placed with: the virtual screen and its projection,
// the plain flat style, the mapping of the engine's view rectangles to
// window pixels, the per-view engine state a player view sets before it
// draws, and the rear-view mirror inset.
#include <array>
#include <cstdint>

#include "render/flat_draws.h"

namespace brackwind {

struct ViewRecord;

struct VirtualScreen {
  int32_t width = 1;
  int32_t height = 1;
  // x 0..width to clip -1..1, y 0..height to clip 1..-1; z and w unchanged.
  std::array<float, 16> projection{};
};

// The virtual screen of a window frame (at least 1 x 1).
VirtualScreen MakeVirtualScreen(int32_t frameWidth, int32_t frameHeight);

// The style every flat draw of the race view starts from.
FlatStyle PlainFlatStyle();

struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// An engine rectangle (in the engine frame engineWidth x engineHeight)
// in pixels of a frameWidth x frameHeight target, with int32 divisions.
PixelRect EngineRectToPixels(int32_t x, int32_t y, int32_t width, int32_t height, int32_t frameWidth,
                             int32_t frameHeight, int32_t engineWidth, int32_t engineHeight);

// Makes view `view` the engine's current view (its vehicle's active camera)
// and has the engine set that view's fog, discarding the commands the fog
// would append.
void PrepareViewState(int view);

struct MirrorPlacement {
  PixelRect rectangle;  // engine units
  PixelRect inset;      // pixels
  float scale = 1.0f;
};

// The mirror of a view rectangle (engine units) for the mirror size setting.
PixelRect MirrorRectangle(const PixelRect& view, int32_t mirrorSize);

// The mirror rectangle and its inset in pixels: centred across the view at
// the same relative height, with one uniform scale.
MirrorPlacement PlaceMirrorInset(const PixelRect& view, int32_t mirrorSize, int32_t frameWidth, int32_t frameHeight,
                                 int32_t engineWidth, int32_t engineHeight);

}  // namespace brackwind
