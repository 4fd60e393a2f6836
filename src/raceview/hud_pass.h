#pragma once
// The heads-up display pass. The engine writes each player's display as
// display-list commands through its command cursor and prints its texts
// through a text routine; once a frame, after the 3-D views, this pass runs
// the engine's display routines with the cursor pointed at the race's own
// command buffer and its text routine pointed at the bitmap-font drawer, and
// turns the commands into flat draws. Primitives and texts keep the order in
// which the engine issued them: before each text the commands written so
// far are decoded and queued.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "engine/display_list_commands.h"
#include "engine/hud_display_list.h"
#include "engine/hud_text.h"
#include "engine/race_view.h"
#include "raceview/view_screen.h"

namespace brackwind {

class GpuTexture;
class RaceDrawTarget;
class SceneRenderer;
struct FontSet;

// The global property that holds the running pass's HudDrawing.
inline constexpr char kHudDrawingProperty[] = "brackwind.hud-drawing";
// Commands the engine may write in one pass; more are dropped by its cursor.
inline constexpr std::size_t kHudCommandCapacity = 4096;

// One GPU copy of an engine texture the display draws, with the engine
// version it was made from.
struct HudTextureEntry {
  int32_t version = 0;
  std::unique_ptr<GpuTexture> texture;
};
using HudTextureMap = std::map<uint32_t, HudTextureEntry>;

// What the pass keeps for the length of a race.
struct RaceHudState {
  std::vector<GfxCommand> hudCommands = std::vector<GfxCommand>(kHudCommandCapacity);
  HudTextureMap hudTextures;
  uint64_t textureUploads = 0;   // GPU textures made for engine textures
  uint64_t droppedCommands = 0;  // commands the engine could not fit in the buffer
  bool dropsReported = false;    // the drops are logged once a race
};

// The state of one pass.
struct HudDrawing {
  RaceDrawTarget* target = nullptr;
  const FontSet* fonts = nullptr;
  RaceHudState* hud = nullptr;
  VirtualScreen screen;
  std::span<const GfxCommand> commands;  // the buffer the engine's cursor points into
  std::size_t drawnUpTo = 0;             // index into commands
  uint32_t textureId = 0;
  const GfxVertex* vertices = nullptr;
  uint32_t firstVertex = 0;
  uint32_t vertexCount = 0;
  // Commands decoded but not drawn: triangles that leave their vertex block
  // or come before any, rectangles without a texture.
  uint64_t skippedCommands = 0;

  // The engine's values in force before the pass, put back after it.
  void* savedProperty = nullptr;
  TextCallback savedCallback = nullptr;
  GfxCursor savedCursor;
  int32_t savedWindowWidth = 0;
  int32_t savedWindowHeight = 0;
  int32_t savedVirtualWidth = 0;
  int32_t savedVirtualHeight = 0;
};

// The whole pass for every player view. hudSwitch is the engine's display
// switch: off, no driver display and no replay texts are drawn (the season
// winner's text and the pause menu still are).
void DrawHud(RaceDrawTarget& target, const FontSet& fonts, RaceHudState& hud, const VirtualScreen& screen,
             bool hudSwitch);
void DrawHud(SceneRenderer& renderer, const FontSet& fonts, RaceHudState& hud, const VirtualScreen& screen,
             bool hudSwitch);

// The text routine the engine's PrintText calls during a pass; outside a
// pass it draws nothing.
void DrawHudText(const char* text, int x, int y);

// Decodes and queues the pass's commands from drawnUpTo up to end (the
// engine's cursor). An end outside the pass's buffer is never read past: it
// is clamped to the buffer.
void DrainHudDisplayList(HudDrawing& state, const GfxCommand* end);

// The GPU texture of an engine texture, made again when the engine's version
// changed; null when the engine has no such texture or no texels.
const GpuTexture* HudTexture(RaceHudState& hud, RaceDrawTarget& target, uint32_t id);

// Copies of the engine's two view records with their rectangles in units of
// a width x height virtual screen.
std::array<ViewRecord, kMaxViews> ScreenViewRecords(int32_t width, int32_t height);

}  // namespace brackwind
