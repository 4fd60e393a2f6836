/*
 * Builds the 2-D command lists through one shared cursor. BeginDisplayListMode aims the cursor at
 * the engine buffer picked by displayBufferIndex and writes the opening state; later calls append
 * after it, either singly or in reserved runs, until the buffer's end. Commands carry matrices,
 * viewports and light lists as anchor offsets, not copies, so that storage must stay unchanged
 * until the list has been decoded. Clip rectangles and viewports use the frame size current at the
 * call, so the layout must be set first.
 */
#include "engine/hud_display_list.h"

#include <SDL3/SDL_log.h>

#include <cstring>

#include "engine/engine_math.h"
#include "engine/hud_layout.h"
#include "engine/world_view.h"
#include "engine/offset_anchor.h"

namespace brackwind {

GfxCursor gfxCursor;
std::size_t gfxDroppedCommands = 0;
std::int32_t displayBufferIndex = 0;
EngineFrame engineFrame;
ViewportRecord viewportRing[kViewportRing];
std::int32_t viewportRingIndex = 0;

namespace {

// Static so that lists may name them by anchor offset.
GfxCommand engineBuffers[2][kEngineListCommands];
GfxCommand defaultLightList[1] = {GfxEndOfList()};
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Counts refused requests, not slots: a failed ReserveCommands(3) adds 1. A cursor with no buffer
// ends up here too.
void ReportOverflow() {
  ++gfxDroppedCommands;
  if (gfxCursor.overflowReported) return;
  gfxCursor.overflowReported = true;
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
              "Display list full: commands that do not fit are dropped until the list starts again.");
}

// Colour input source codes: 0 the zero source, 1 the one source, 1000 + k
// the console's source k.
std::uint32_t ColourSource(int code) {
  // Codes must be 0, 1 or at least 1000, since anything else wraps to a huge unsigned value in the
  // subtraction; 1004 gives source 4.
  if (code == 0) return 31;
  if (code == 1) return 6;
  return static_cast<std::uint32_t>(code - 1000);
}
// Alpha inputs name the zero source 7 and source 0 as code 1013.
std::uint32_t AlphaSource(int code) {
  if (code == 0) return 7;
  if (code == 1) return 6;
  if (code == 1013) return 0;
  return static_cast<std::uint32_t>(code - 1000);
}

}  // namespace

GfxCommand* engineLightList = defaultLightList;

// The old cursor is returned by value with its overflow flag, so a restored list resumes at its
// next free slot and does not log its overflow again. Nested passes must restore in reverse order.
GfxCursor PointGfxCursor(std::span<GfxCommand> buffer) {
  GfxCursor saved = gfxCursor;
  gfxCursor.next = buffer.data();
  gfxCursor.end = buffer.data() + buffer.size();
  gfxCursor.overflowReported = false;
  return saved;
}

void RestoreGfxCursor(const GfxCursor& saved) { gfxCursor = saved; }

// Valid only while the cursor still points into the buffer that begins at bufferStart, so call it
// before RestoreGfxCursor. Dropped commands are not counted.
std::size_t GfxCommandsWritten(const GfxCommand* bufferStart) {
  return static_cast<std::size_t>(gfxCursor.next - bufferStart);
}

bool EmitCommand(std::uint32_t w0, std::uint32_t w1) { return EmitCommand(GfxCommand{w0, w1}); }

bool EmitCommand(const GfxCommand& command) {
  if (gfxCursor.next == nullptr || gfxCursor.next >= gfxCursor.end) {
    ReportOverflow();
    return false;
  }
  *gfxCursor.next++ = command;
  return true;
}

GfxCommand* ReserveCommands(std::size_t count) {
  // Compares count with the room left instead of forming next + count, which could lie beyond the
  // buffer.
  if (gfxCursor.next == nullptr || static_cast<std::size_t>(gfxCursor.end - gfxCursor.next) < count) {
    ReportOverflow();
    return nullptr;
  }
  GfxCommand* slots = gfxCursor.next;
  // The cursor moves on before the slots are filled; a slot the caller skips keeps its old
  // contents and is still part of the list.
  gfxCursor.next += count;
  return slots;
}

void InitDisplayBuffers() {
  displayBufferIndex = 0;
  std::memset(engineBuffers, 0, sizeof engineBuffers);
}

// The mask accepts any index: 2 selects the first buffer, 3 the second.
GfxCommand* EngineDisplayBuffer(int index) { return engineBuffers[index & 1]; }

void BeginDisplayList(ViewRecord* views) { BeginDisplayListMode(views, 0); }

void BeginDisplayListMode(ViewRecord* views, int /*mode*/) {
  if (views != nullptr) LayoutViews(views);
  GfxCommand* buffer = engineBuffers[displayBufferIndex & 1];
  // Stored directly because it sits in slot 63, just before the first slot the cursor covers. The
  // list itself has 12000 - 64 = 11936 slots.
  buffer[kEngineListStart - 1] = GfxCommand{0xBC000006u, 0};
  gfxCursor.next = buffer + kEngineListStart;
  gfxCursor.end = buffer + kEngineListCommands;
  gfxCursor.overflowReported = false;
  ResetScratchPools();

  EmitCommand(kGfxPipeSync, 0);
  SetClipRectangle(0, 0, engineFrame.width, engineFrame.height);
  EmitCommand(0xFCFFFFFFu, 0xFFFDF638u);
  EmitCommand(0xBA001001u, 0);
  EmitCommand(0xBA000E02u, 0);
  EmitCommand(0xBA001102u, 0);
  EmitCommand(0xBA001301u, 0x00080000u);
  EmitCommand(0xBA000C02u, kTextureFilterWord);
  EmitCommand(0xBA000903u, 0x00000C00u);
  EmitCommand(0xBA000801u, 0);
  EmitCommand(0xB9000002u, 1);
  EmitCommand(0xB900031Du, 0x0F0A4000u);
  EmitCommand(0xBA000602u, 0x40);
  EmitCommand(0xBA000602u, 0);
  EmitCommand(0xBA001402u, 0);
  EmitCommand(0xF9000000u, 0);
  EmitCommand(0x01020040u, static_cast<std::uint32_t>(AnchorOffset(kIdentity)));
  EmitCommand(0xB6000000u, 0x001F3204u);
  EmitCommand(0xB7000000u, 0x00002000u);
  EmitCommand(0xB7000000u, 0x00800000u);
  // The pointer is read here, so a newly installed light list takes effect at the next list start.
  EmitCommand(0x06000000u, static_cast<std::uint32_t>(AnchorOffset(engineLightList)));
  EmitCommand(0xBB000000u, 0);
}

// Intersects the rectangle, given in frame coordinates, with the engine's clip bounds, which are
// converted from window pixels first. A rectangle wholly outside is still written, with zero width
// or height.
void SetClipRectangle(int x, int y, int w, int h) {
  const int left = ToFrameX(engineFrame.clipLeft);
  const int right = ToFrameX(engineFrame.clipRight > 0 ? engineFrame.clipRight : hudFrame.windowWidth);
  const int top = ToFrameY(engineFrame.clipTop);
  const int bottom = ToFrameY(engineFrame.clipBottom > 0 ? engineFrame.clipBottom : hudFrame.windowHeight);
  if (x < left) {
    // The size shrinks by as much as the edge moves, which keeps the far edge in place: with left
    // 10, x 4 and w 20 become x 10 and w 14.
    w += x - left;
    x = left;
  }
  if (x + w > right) w = right - x;
  if (y < top) {
    h += y - top;
    y = top;
  }
  if (y + h > bottom) h = bottom - y;
  // A start beyond the right or bottom bound has made the size negative by now.
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  EmitCommand(kGfxPipeSync, 0);
  // The rectangle takes three slots: all or none, so that a decoder never
  // meets half of one at the end of a full list.
  GfxCommand* slots = ReserveCommands(3);
  if (slots == nullptr) return;
  // The second and third slots hold bare coordinates and no opcode, so a decoder has to consume
  // all three together.
  slots[0] = {kGfxClipRectangle, static_cast<std::uint32_t>(x)};
  slots[1] = {static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x + w)};
  slots[2] = {static_cast<std::uint32_t>(y + h), 0};
}

// The rectangle affects only the clip; the viewport covers the whole frame whatever x, y, w and h
// are.
void SetFullViewport(int x, int y, int w, int h, bool clip) {
  // The mask needs a power-of-two ring size. A record is reused 32 calls later, and commands still
  // naming it then see the new values.
  viewportRingIndex = (viewportRingIndex + 1) & (kViewportRing - 1);
  if (clip) {
    EmitCommand(kGfxPipeSync, 0);
    SetClipRectangle(x, y, w < 0 ? -w : w, h);
  }
  ViewportRecord& record = viewportRing[viewportRingIndex];
  const int fw = GetFrameWidth();
  const int fh = GetFrameHeight();
  // A 640 by 480 frame gives scale and translate 1280 and 960. Frame sizes above 16383 would not
  // fit the signed 16-bit fields.
  record.scale[0] = static_cast<std::int16_t>(fw * 2);
  record.scale[1] = static_cast<std::int16_t>(fh * 2);
  record.scale[2] = 511;
  record.scale[3] = 0;
  record.translate[0] = static_cast<std::int16_t>((fw / 2) * 4);
  record.translate[1] = static_cast<std::int16_t>((fh / 2) * 4);
  record.translate[2] = 511;
  record.translate[3] = 0;
  EmitCommand(0x03800010u, static_cast<std::uint32_t>(AnchorOffset(&record)));
}

void DrawTexturedRectangle(std::uint32_t texture, int x, int y, int w, int h) {
  // Keeps 12 bits, so coordinates must lie in 0 to 4095 and sizes in 1 to 1024: 32 is stored as
  // 126 and 1024 as 4094, but 1025 would wrap to 2.
  const auto field = [](int v) { return static_cast<std::uint32_t>(v) & 0xFFFu; };
  EmitCommand(GfxSelectTexture(texture));
  EmitCommand(GfxTileSize(field(w * 4 - 2), field(h * 4 - 2)));
  EmitCommand(GfxRectangle(field(x), field(y), field(x + w), field(y + h)));
}

// Maps x from 0..w and y from 0..h onto -1..1 and flattens z to 0; with w = 320, x = 160 lands on
// 0. Neither size may be 0.
void SetHudProjection(int w, int h) {
  float* matrix = NextScratchMatrix();
  const float m[16] = {2.0f / static_cast<float>(w), 0, 0, 0, 0, 2.0f / static_cast<float>(h), 0, 0,
                       0, 0, 0, 0, -1, -1, 0, 1};
  std::memcpy(matrix, m, sizeof m);
  EmitCommand(0xBC00000Eu, 0);
  EmitCommand(0x01030040u, static_cast<std::uint32_t>(AnchorOffset(matrix)));
}

void EncodeCombiner(GfxCommand* command, const int c[16]) {
  if (command == nullptr) return;
  // Inputs in order: a0 b0 c0 d0 Aa0 Ab0 Ac0 Ad0 a1 b1 c1 d1 Aa1 Ab1 Ac1 Ad1;
  // the second four of each eight are alpha inputs.
  std::uint32_t sources[16];
  for (int i = 0; i < 16; ++i) sources[i] = (i / 4) % 2 == 0 ? ColourSource(c[i]) : AlphaSource(c[i]);
  *command = GfxCombine(sources);
}

// On a full list the reservation is null and EncodeCombiner writes nothing.
void EmitCombiner(const int codes[16]) { EncodeCombiner(ReserveCommands(1), codes); }

// The same code can still encode differently by input kind: 0 becomes 31 for colour and 7 for
// alpha.
void EmitUniformCombiner(int code) {
  int codes[16];
  for (int& c : codes) c = code;
  EmitCombiner(codes);
}

}  // namespace brackwind
