#pragma once
// The engine's 2-D display list: the command cursor every heads-up display
// writer stores through, the engine's own two list buffers, the start of a
// list, clip rectangles, the viewport ring, textured rectangles, the 2-D
// projection and the colour-combiner encoding.
//
// Every command goes through EmitCommand, which never stores past the end of
// the buffer the cursor points into: a command that does not fit is dropped,
// and the first drop of a buffer is logged once.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/display_list_commands.h"
#include "engine/race_view.h"

namespace brackwind {

// Opcodes the engine writes beside the ones the race view decodes.
inline constexpr std::uint32_t kGfxPipeSync = 0xE7000000u;
inline constexpr std::uint32_t kGfxTileSync = 0xE8000000u;
inline constexpr std::uint32_t kGfxLoadSync = 0xE6000000u;
inline constexpr std::uint32_t kGfxClipRectangle = 0xD7000000u;
inline constexpr std::uint32_t kGfxFrameSize = 0xD8000000u;
inline constexpr std::uint32_t kGfxScaleX = 0xDE000000u;
inline constexpr std::uint32_t kGfxScaleY = 0xDF000000u;

// The cursor of the list being written and the end of its buffer.
struct GfxCursor {
  GfxCommand* next = nullptr;
  GfxCommand* end = nullptr;
  bool overflowReported = false;
};
extern GfxCursor gfxCursor;

// Points the cursor at a buffer of the caller's (a heads-up display pass);
// returns the cursor that was in force so that it can be put back.
GfxCursor PointGfxCursor(std::span<GfxCommand> buffer);
void RestoreGfxCursor(const GfxCursor& saved);
// Commands written since the buffer start (for a caller's own buffer).
std::size_t GfxCommandsWritten(const GfxCommand* bufferStart);
// How many commands were dropped since the process started (tests read it).
extern std::size_t gfxDroppedCommands;

// Appends one command; false (and the command dropped) when the buffer is
// full or no buffer is set.
bool EmitCommand(std::uint32_t w0, std::uint32_t w1);
bool EmitCommand(const GfxCommand& command);
// Reserves count consecutive slots, or none (nullptr) when they do not all
// fit; the caller fills them.
GfxCommand* ReserveCommands(std::size_t count);

// The engine's own storage: two buffers of 12,000 commands, a list starting
// 512 bytes (64 commands) into its buffer.
inline constexpr std::size_t kEngineListCommands = 12000;
inline constexpr std::size_t kEngineListStart = 64;
extern std::int32_t displayBufferIndex;
void InitDisplayBuffers();
GfxCommand* EngineDisplayBuffer(int index);

// The texture filter word of the other-mode commands (bilinear).
inline constexpr std::uint32_t kTextureFilterWord = 0x2000;

// The engine frame's size (the list start clips to it and two views are laid
// out in it) and the clip bounds, in window pixels, that clip rectangles
// keep to; the race set-up sets them. A right or bottom bound of 0 is the
// window's own edge.
struct EngineFrame {
  std::int32_t width = 640;
  std::int32_t height = 480;
  std::int32_t clipLeft = 0;
  std::int32_t clipTop = 0;
  std::int32_t clipRight = 0;
  std::int32_t clipBottom = 0;
};
extern EngineFrame engineFrame;

// The first entry of the engine's light display lists; a list holding only
// an end command until the world installs its own.
extern GfxCommand* engineLightList;

// Lays the views out for the view count (none given: left alone), then
// starts the list.
void BeginDisplayList(ViewRecord* views);
void BeginDisplayListMode(ViewRecord* views, int mode);

void SetClipRectangle(int x, int y, int width, int height);

// The viewport ring: 32 records of eight signed 16-bit values.
struct ViewportRecord {
  std::int16_t scale[4];
  std::int16_t translate[4];
};
inline constexpr int kViewportRing = 32;
extern ViewportRecord viewportRing[kViewportRing];
extern std::int32_t viewportRingIndex;
void SetFullViewport(int x, int y, int width, int height, bool clip);

void DrawTexturedRectangle(std::uint32_t texture, int x, int y, int width, int height);
void SetHudProjection(int width, int height);

// Writes a two-cycle set-combine command into the slot given; see the source
// codes in the definition. Null writes nothing.
void EncodeCombiner(GfxCommand* command, const int codes[16]);
// The same, at the cursor.
void EmitCombiner(const int codes[16]);
// All sixteen inputs the same code.
void EmitUniformCombiner(int code);

}  // namespace brackwind
