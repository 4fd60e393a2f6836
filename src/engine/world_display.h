#pragma once
// What the world's drawing routines read of the view being drawn, and the
// display list they append their commands to. The race view fills both
// before it draws a player's view; the engine's own routines never draw.
#include <cstddef>
#include <cstdint>

#include "engine/display_list_commands.h"
#include "engine/vehicle.h"

namespace brackwind {

// The display list a routine appends to. Commands past the end are dropped
// and counted, so a short scratch list never overruns.
struct DisplayListCursor {
  GfxCommand* next = nullptr;
  GfxCommand* end = nullptr;
  std::size_t dropped = 0;
};
extern DisplayListCursor displayList;

void AppendCommand(std::uint32_t w0, std::uint32_t w1);
void AppendCommand(const GfxCommand& command);

struct CurrentView {
  std::int32_t view = 0;                // 0 or 1
  const ViewCamera* camera = nullptr;   // the camera being drawn from
  float viewProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::int32_t frameWidth = 640;
  std::int32_t frameHeight = 480;
  std::int32_t flipped = 0;             // the viewport is drawn mirrored
  std::int32_t textureFilter = 0;
  // Instances found at the camera's position by the last ground query.
  const std::uint16_t* cameraInstances = nullptr;
  std::int32_t cameraInstanceCount = 0;
};
extern CurrentView currentView;

}  // namespace brackwind
