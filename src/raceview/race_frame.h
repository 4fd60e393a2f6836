#pragma once
// One frame of a running race: the frame's renderer state, the player
// views, the rear-view mirror inset with its black frame, the heads-up
// display pass, the attract demo's exit prompt and the wipe bars.
// (RaceView::Draw, ClearColor and the free-look camera are declared with
// RaceView; the pieces here are what they are built from.)
//
// The main loop's part, once per displayed frame of a race:
//   renderer.BeginScene(view.ClearColor());
//   view.Draw(renderer, fraction of the current 1/30 s step);
//   renderer.RenderAndPresent(...);
// and, for the free camera: ToggleFreeLook whenever its switch differs from
// FreeLookActive, MoveFreeLook every frame while it is on.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "render/flat_draws.h"
#include "render/scene_model.h"

namespace brackwind {

class RaceView;
class SceneRenderer;
struct PixelRect;
struct VirtualScreen;

// Passes of the frame that other parts of the race view own. `hud` holds the
// heads-up display pass from the start (`RaceFramePasses`); credits and the
// attract demo's question are installed by their owners. An empty pass
// draws nothing.
struct RaceFrameHooks {
  std::function<void(RaceView&, SceneRenderer&, const VirtualScreen&)> hud;
  std::function<void(RaceView&, SceneRenderer&)> credits;
  // Whether the attract demo plays the cartridge recording (no demo: false).
  std::function<bool()> cartridgeDemoPlaying;
};
RaceFrameHooks RaceFramePasses();
extern RaceFrameHooks raceFrameHooks;

// The twelve bars around a mirror rectangle (engine units), in pixels of the
// inset at `scale`: middle ring, inner ring, outer ring, each top, bottom,
// left, right; four vertices a bar.
std::vector<FlatVertex> MirrorFrameQuads(const PixelRect& mirror, const PixelRect& inset, float scale);

// The transform of track instance `index`, or null past the instance table.
const float* TrackInstanceTransform(int32_t index);

// Whether the frame draws the attract demo's exit prompt.
bool ShowsExitPrompt();

}  // namespace brackwind
