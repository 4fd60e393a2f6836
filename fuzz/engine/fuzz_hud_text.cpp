// Texts from the game text reach the engine's text output and the pause
// menu's level rows: arbitrary bytes are printed into a small command buffer
// and measured, and must neither read past the text nor write past the
// buffer's end (a guard command after it must stay as it was).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/hud_display_list.h"
#include "engine/hud_layout.h"
#include "engine/hud_pause_menu.h"
#include "engine/hud_race_strings.h"
#include "engine/hud_text.h"
#include "engine/race_globals.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwind;
  if (size < 2) return 0;
  const int textSize = 1 + data[0] % 60;
  const std::size_t capacity = 1 + data[1] % 128u;
  // An exactly sized copy with its terminator, so that a read past the end
  // is caught.
  auto* text = static_cast<char*>(std::malloc(size - 1));
  std::memcpy(text, data + 2, size - 2);
  text[size - 2] = '\0';

  std::vector<GfxCommand> storage(capacity + 1, GfxCommand{0x5A5A5A5Au, 0xA5A5A5A5u});
  const GfxCursor saved = PointGfxCursor(std::span(storage).first(capacity));
  textState = TextState{};
  textState.align = static_cast<std::uint8_t>(data[0] % 3);
  SetTextSize(textSize);
  if (TextWidth(text, textSize) < 0) std::abort();
  PrintText(text, 100, 100);

  // The same text as the music row's format.
  const char* texts[kRaceStringCount] = {};
  auto* block = static_cast<char*>(std::malloc(size - 1));
  std::memcpy(block, text, size - 1);
  texts[256] = block;
  AdoptRaceStrings(texts, block, size - 1, size - 1);
  hudFrame = HudFrameState{};
  pauseMenu = PauseMenuState{};
  race.pauseWord = 1;  // the menu page
  viewCount = 1;
  const ViewRecord views[1] = {MakeView(0, 0, 640, 480, 0)};
  DrawPauseMenu(views);
  race.pauseWord = 0;
  FreeRaceStrings();

  if (GfxCommandsWritten(storage.data()) > capacity) std::abort();
  if (storage[capacity].w0 != 0x5A5A5A5Au || storage[capacity].w1 != 0xA5A5A5A5u) std::abort();
  RestoreGfxCursor(saved);
  std::free(text);
  return 0;
}
