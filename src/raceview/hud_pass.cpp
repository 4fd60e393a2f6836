/*
 * Runs the engine's display routines for each player view and turns what they write into flat
 * draws on a RaceDrawTarget. DrawHud saves the engine's cursor, text callback and frame sizes in a
 * HudDrawing, redirects them, and lets HudRestore put them back. Commands collect in the buffer
 * until DrainHudDisplayList decodes them through HudCommandDrawer, which happens before each text
 * and once more at the end. DrawHudText finds the running pass through an SDL global property.
 * Textures live longer than a pass, in RaceHudState, and are remade when the engine's version of
 * them changes.
 */
#include "raceview/hud_pass.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <string_view>

#include "engine/hud_layout.h"
#include "engine/hud_pause_menu.h"
#include "engine/hud_race.h"
#include "engine/hud_race_strings.h"
#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_driver.h"
#include "engine/race_phase.h"
#include "engine/vehicle.h"
#include "engine/world_display.h"
#include "race/engine_textures.h"
#include "raceview/draw_target.h"
#include "render/gpu_texture.h"
#include "render/text_drawer.h"

namespace brackwind {
namespace {

// Both triangles of a two-triangle command as one list of quads (each
// triangle a quad whose last corner repeats its third). A triangle stops at
// the first index outside the vertex block, keeping what it added.
void DrawTwoTriangles(HudDrawing& state, const uint8_t first[3], const uint8_t second[3]) {
  if (state.vertices == nullptr) {
    ++state.skippedCommands;
    return;
  }
  // Room for two triangles of four corners each; the loops below cannot add more.
  FlatVertex quads[8];
  std::size_t count = 0;
  const float height = static_cast<float>(state.screen.height);
  for (const uint8_t* triangle : {first, second}) {
    const uint32_t indices[4] = {triangle[0], triangle[1], triangle[2], triangle[2]};
    for (const uint32_t n : indices) {
      // The break leaves just this triangle, so the second one is still tried after the first
      // stopped. The indices are absolute: with firstVertex 8 and vertexCount 4, index 9 reads
      // record 1 and index 12 stops the triangle.
      if (n < state.firstVertex || n >= state.firstVertex + state.vertexCount) break;
      const GfxVertex& record = state.vertices[n - state.firstVertex];
      FlatVertex& v = quads[count++];
      v.x = record.x;
      // Vertex records count y from the opposite edge to the flat draws: on a screen 240 high, 230
      // becomes 10. Rectangles need no such turn.
      v.y = height - record.y;
      v.u = 0.0f;
      v.v = 0.0f;
      v.colour[0] = ColourByte(record.red);
      v.colour[1] = ColourByte(record.green);
      v.colour[2] = ColourByte(record.blue);
      v.colour[3] = 255;
      v.depth = 0.0f;
    }
  }
  // A whole first triangle and a second that stopped after one corner give 5, and the command is
  // skipped. If the second stopped at its first corner the count is 4 and the first triangle is
  // still drawn.
  if (count == 0 || count % 4 != 0) {
    ++state.skippedCommands;
    return;
  }
  state.target->QueueFlatDraw(std::span(quads, count), PlainFlatStyle(), state.screen.projection.data(), false);
}

void DrawTexturedRectangle(HudDrawing& state, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  // The lookup happens here and not when the texture is selected, so the rectangle gets the
  // engine's texels as they are now. The engine record is needed as well, for the size in texels.
  const GpuTexture* texture = HudTexture(*state.hud, *state.target, state.textureId);
  const EngineTexture* engine = GetEngineTexture(state.textureId);
  if (texture == nullptr || engine == nullptr) {
    ++state.skippedCommands;
    return;
  }
  const auto x0 = static_cast<float>(left);
  const auto y0 = static_cast<float>(top);
  const auto x1 = static_cast<float>(right);
  const auto y1 = static_cast<float>(bottom);
  // Half a texel in from each edge, so that filtering never reaches across.
  const float su = 0.5f / static_cast<float>(engine->width);
  const float sv = 0.5f / static_cast<float>(engine->height);
  FlatVertex quad[4];
  // v runs against y: the top edge takes 1 - sv and the bottom edge sv. For a texture 64 wide, su
  // is 0.0078125, so u runs from 0.0078125 to 0.9921875.
  const float corners[4][4] = {
      {x0, y0, su, 1.0f - sv}, {x1, y0, 1.0f - su, 1.0f - sv}, {x1, y1, 1.0f - su, sv}, {x0, y1, su, sv}};
  for (int i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    quad[i].u = corners[i][2];
    quad[i].v = corners[i][3];
    quad[i].depth = 0.0f;
  }
  FlatStyle style = PlainFlatStyle();
  style.texture = texture;
  style.alphaCutoff = 0.5f;
  state.target->QueueFlatDraw(quad, style, state.screen.projection.data(), false);
}

// The pass's side of the engine's decoder: what each command does to the
// pass's state and draws.
class HudCommandDrawer final : public GfxVisitor {
 public:
  explicit HudCommandDrawer(HudDrawing& state) : state_(state) {}
  // Keeps the pointer and copies nothing, so the records must stay readable until the triangles
  // that use them are decoded. The block is held in HudDrawing and not in this visitor because
  // each drain builds a new visitor, and a text may fall between a vertex block and its triangles.
  void Vertices(uint32_t first, uint32_t count, const GfxVertex* records) override {
    state_.vertices = records;
    state_.firstVertex = first;
    state_.vertexCount = count;
  }
  void TwoTriangles(const uint8_t first[3], const uint8_t second[3]) override {
    DrawTwoTriangles(state_, first, second);
  }
  void SelectTexture(uint32_t id) override { state_.textureId = id; }
  void ReplaceTexels(uint32_t id, const uint16_t* texels) override {
    // A null texel pointer carries nothing to replace with.
    if (texels != nullptr) ReplaceEngineTexels(id, reinterpret_cast<const uint8_t*>(texels));
  }
  void Rectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) override {
    DrawTexturedRectangle(state_, x0, y0, x1, y1);
  }

 private:
  HudDrawing& state_;
};

// A number without a string prints nothing.
void PrintRaceString(int number, int x, int y) {
  if (const char* text = GetRaceString(number)) PrintText(text, x, y);
}

// Puts back every engine value the pass changed, however the pass ends.
struct HudRestore {
  // Holds a reference, so the HudDrawing must be declared first and have its saved values filled
  // in before this object exists.
  HudDrawing& state;
  ~HudRestore() {
    textState.textCallback = state.savedCallback;
    hudFrame.windowWidth = state.savedWindowWidth;
    hudFrame.windowHeight = state.savedWindowHeight;
    hudFrame.virtualWidth = state.savedVirtualWidth;
    hudFrame.virtualHeight = state.savedVirtualHeight;
    RestoreGfxCursor(state.savedCursor);
    const SDL_PropertiesID properties = SDL_GetGlobalProperties();
    // A pass that starts while another is running finds that pass's HudDrawing here and hands it
    // back; with none before it, the property is removed, so that no pointer to a dead HudDrawing
    // stays behind.
    if (state.savedProperty != nullptr) {
      SDL_SetPointerProperty(properties, kHudDrawingProperty, state.savedProperty);
    } else {
      SDL_ClearProperty(properties, kHudDrawingProperty);
    }
  }
};

void DrawView(int view, const std::array<ViewRecord, kMaxViews>& records, int32_t width, int32_t height,
              bool hudSwitch) {
  // A view without a valid vehicle is left before any engine value is set for it.
  const int32_t vehicleIndex = views[view].vehicle;
  if (vehicleIndex < 0 || vehicleIndex >= kMaxVehicles) return;
  Vehicle& vehicle = vehicles[vehicleIndex];
  currentView.view = view;
  hudFrame.currentView = view;
  currentView.camera = vehicle.activeView;

  // Tested ahead of the switch, so that this text appears with the display switched off.
  if (race.gameMode == kModeSeasonWinner) {
    ClearTextHighlight();
    SetTextAlignCentre();
    SetTextSize(40);
    PrintRaceString(playerSetups[0].season != 0 ? 240 : 241, width / 2, height - 30);
    return;
  }
  if (!hudSwitch || race.gameMode == kModeDemo) return;
  // Replay is tested before the camera, so a replay shows its two texts whichever camera is
  // active. Outside a replay, the trackside camera gets a message only once the driver has
  // finished, and the other cameras get the full driver display.
  if (racePhases.replayMode != 0) {
    ClearTextHighlight();
    SetTextAlignLeft();
    SetTextSize(15);
    PrintRaceString(242, 28, 32);
    SetTextAlignRight();
    PrintRaceString(244, width - 28, height - 24);
  } else if (vehicle.activeView == &vehicle.cameras[kCameraTrackside]) {
    if ((DriverFlags(vehicle) & kDriverFinished) != 0) DrawHudMessage(records.data(), vehicles);
  } else {
    DrawDriverHud(records.data(), vehicles);
  }
}

}  // namespace

std::array<ViewRecord, kMaxViews> ScreenViewRecords(int32_t width, int32_t height) {
  // Works on copies, so the engine's own records keep their units.
  std::array<ViewRecord, kMaxViews> records{views[0], views[1]};
  if (viewCount > 1) {
    // The widening to 64 bits keeps the products below from overflowing, and the floor of 1
    // prevents a division by zero.
    const int64_t ew = std::max(engineFrame.width, 1);
    const int64_t eh = std::max(engineFrame.height, 1);
    for (ViewRecord& r : records) {
      const int64_t x = r.x;
      const int64_t y = r.y;
      const auto sx = static_cast<int32_t>(width * x / ew);
      const auto sy = static_cast<int32_t>(height * y / eh);
      // Scales both edges and subtracts, so neighbouring views meet without a gap. With a screen
      // 427 wide and an engine frame 320 wide, views at 0 and 160, each 160 wide, become 0 to 213
      // and 213 to 427; scaling the widths alone would give 213 twice and lose a column.
      r.width = static_cast<int32_t>(width * (x + r.width) / ew) - sx;
      r.height = static_cast<int32_t>(height * (y + r.height) / eh) - sy;
      r.x = sx;
      r.y = sy;
    }
  } else {
    for (ViewRecord& r : records) r.x = 0, r.y = 0, r.width = width, r.height = height;
  }
  return records;
}

// The returned pointer belongs to the entry in hudTextures and holds until a later call remakes
// that entry.
const GpuTexture* HudTexture(RaceHudState& hud, RaceDrawTarget& target, uint32_t id) {
  const EngineTexture* engine = GetEngineTexture(id);
  if (engine == nullptr || engine->pixels.empty()) return nullptr;
  // Texels that do not cover the stated size would be read past on upload.
  if (engine->width <= 0 || engine->height <= 0 ||
      engine->pixels.size() != static_cast<std::size_t>(engine->width) * static_cast<std::size_t>(engine->height) * 4) {
    return nullptr;
  }
  // Reached after the checks above, so a bad id leaves no entry behind. An entry whose texture is
  // null is tried again at the next call, even if the version matches.
  HudTextureEntry& entry = hud.hudTextures[id];
  if (entry.texture == nullptr || entry.version != engine->version) {
    entry.texture = target.CreateTexture(engine->width, engine->height, std::as_bytes(std::span(engine->pixels)),
                                         true, false);
    entry.version = engine->version;
    ++hud.textureUploads;
  }
  return entry.texture.get();
}

// A null end, or one outside the buffer, draws nothing and leaves drawnUpTo as it was. The
// addresses are compared as integers because ordering pointers from different arrays has no
// defined result.
void DrainHudDisplayList(HudDrawing& state, const GfxCommand* end) {
  const auto begin = reinterpret_cast<std::uintptr_t>(state.commands.data());
  const auto limit = begin + state.commands.size_bytes();
  const auto at = reinterpret_cast<std::uintptr_t>(end);
  // A cursor that is not in this pass's buffer says nothing about it.
  if (end == nullptr || at < begin || at > limit) return;
  // Rounds down to whole commands, so a partly written one stays out of the range that is decoded.
  std::size_t upTo = (at - begin) / sizeof(GfxCommand);
  if ((at - begin) % sizeof(GfxCommand) != 0 && state.hud != nullptr) {
    ++state.hud->droppedCommands;  // a command cut short is not decoded
  }
  if (upTo < state.drawnUpTo) {
    state.drawnUpTo = upTo;  // the list started again
    return;
  }
  const std::size_t from = state.drawnUpTo;
  // With drawnUpTo at 10 and the cursor at 25, commands 10 to 24 are decoded and the next drain
  // begins at 25, so no command is drawn twice.
  state.drawnUpTo = upTo;
  HudCommandDrawer drawer(state);
  DecodeDisplayList(state.commands.subspan(from, upTo - from), drawer);
}

// The callback's signature has no room for a context, hence the lookup through the global
// property.
void DrawHudText(const char* text, int x, int y) {
  auto* state = static_cast<HudDrawing*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kHudDrawingProperty,
                                                                nullptr));
  if (state == nullptr || text == nullptr) return;
  // Must come before the text is queued, or shapes written earlier would land on top of it. It
  // also comes before the font check, so shapes are queued even when there are no fonts.
  DrainHudDisplayList(*state, gfxCursor.next);
  TextStyle style;
  style.size = textState.size;
  // The engine and the text drawer number two of the alignments the other way round: 1 becomes 2,
  // 2 becomes 1, and the rest become 0.
  style.align = textState.align == 1 ? 2 : textState.align == 2 ? 1 : 0;
  style.shadow = textState.altStyle != 0;
  style.highlight = textState.highlight != 0;
  if (textState.explicitColours != 0) {
    style.topColour = {textState.primColour[0], textState.primColour[1], textState.primColour[2]};
    style.bottomColour = {textState.envColour[0], textState.envColour[1], textState.envColour[2]};
    style.explicitColours = true;
  }
  const auto width = static_cast<float>(std::max(GetFrameWidth(), 1));
  const auto height = static_cast<float>(std::max(GetFrameHeight(), 1));
  // Column by column, maps frame units to clip space with y pointing down. For a width of 320, x =
  // 0 gives -1 and x = 320 gives 1; y = 0 gives 1 and y = height gives -1.
  const float matrix[16] = {2.0f / width, 0, 0, 0, 0, -2.0f / height, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  if (state->fonts == nullptr) return;
  DrawText(*state->fonts, *state->target, std::string_view(text), x, y, style, matrix);
}

void DrawHud(RaceDrawTarget& target, const FontSet& fonts, RaceHudState& hud, const VirtualScreen& screen,
             bool hudSwitch) {
  // The cursor is pointed at this buffer and drains check addresses against it, so its size is
  // settled before state.commands takes a span of it.
  if (hud.hudCommands.size() != kHudCommandCapacity) hud.hudCommands.resize(kHudCommandCapacity);
  HudDrawing state;
  state.target = &target;
  state.fonts = &fonts;
  state.hud = &hud;
  state.screen = screen;
  state.commands = hud.hudCommands;
  const SDL_PropertiesID properties = SDL_GetGlobalProperties();
  // The old values have to be read before anything below overwrites them, since HudRestore writes
  // back whatever is stored here.
  state.savedProperty = SDL_GetPointerProperty(properties, kHudDrawingProperty, nullptr);
  state.savedCallback = textState.textCallback;
  state.savedCursor = gfxCursor;
  state.savedWindowWidth = hudFrame.windowWidth;
  state.savedWindowHeight = hudFrame.windowHeight;
  state.savedVirtualWidth = hudFrame.virtualWidth;
  state.savedVirtualHeight = hudFrame.virtualHeight;
  // The engine's count keeps running from frame to frame, so this pass's share is a difference.
  const std::size_t droppedBefore = gfxDroppedCommands;
  {
    // The inner block ends the redirection: at its closing brace the engine's values return,
    // before the drops are counted.
    const HudRestore restore{state};
    SDL_SetPointerProperty(properties, kHudDrawingProperty, &state);
    PointGfxCursor(hud.hudCommands);
    // Drops are reported once a race below, not once a frame by the cursor.
    gfxCursor.overflowReported = true;
    // The display lays itself out in the virtual screen's units.
    hudFrame.windowWidth = screen.width;
    hudFrame.windowHeight = screen.height;
    hudFrame.virtualWidth = 0;
    hudFrame.virtualHeight = 0;
    textState.textCallback = DrawHudText;

    // Call order is layer order: the overlay is queued first, then the views, and the pause menu
    // last, over them all.
    DrawFpsOverlay();
    const auto records = ScreenViewRecords(screen.width, screen.height);
    const int count = viewCount > 1 ? kMaxViews : 1;
    for (int view = 0; view < count; ++view) DrawView(view, records, screen.width, screen.height, hudSwitch);
    if (race.pauseWord != 0) DrawPauseMenu(records.data());
    // Decodes what was written after the last text. It has to run inside the block, while
    // gfxCursor still points into this pass's buffer.
    DrainHudDisplayList(state, gfxCursor.next);
  }
  const std::size_t dropped = gfxDroppedCommands - droppedBefore;
  if (dropped != 0) {
    // Adds up over every frame, while the warning gives the number for the first frame that
    // dropped any.
    hud.droppedCommands += dropped;
    if (!hud.dropsReported) {
      hud.dropsReported = true;
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "The heads-up display wrote more than %zu commands in one frame; %zu were dropped.",
                  kHudCommandCapacity, dropped);
    }
  }
}

void DrawHud(SceneRenderer& renderer, const FontSet& fonts, RaceHudState& hud, const VirtualScreen& screen,
             bool hudSwitch) {
  // A local target is enough, because the property that leads to it is put back before DrawHud
  // returns.
  RendererDrawTarget target(renderer);
  DrawHud(target, fonts, hud, screen, hudSwitch);
}

}  // namespace brackwind
