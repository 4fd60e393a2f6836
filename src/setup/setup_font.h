#pragma once
// The built-in 8 x 16 code page 437 font and the arrow pointer of the text
// screen, their textures, and the frame's draws on the scene renderer.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "setup/text_screen.h"

namespace brackwind {

class GpuTexture;
class SceneRenderer;

// 256 glyphs of 16 rows, one byte a row, bit 7 the leftmost pixel.
const std::array<uint8_t, 4096>& SetupGlyphTable();

// RGBA8 pixels: the 128 x 256 glyph atlas (white, alpha where a bit is set)
// and the 16 x 16 pointer.
std::vector<uint8_t> SetupGlyphAtlasPixels();
std::vector<uint8_t> SetupPointerPixels();

struct SetupFont {
  std::unique_ptr<GpuTexture> glyphs;
  std::unique_ptr<GpuTexture> pointer;
  SetupFont();
  SetupFont(SetupFont&&) noexcept;
  SetupFont& operator=(SetupFont&&) noexcept;
  ~SetupFont();
};

// Nothing when either texture cannot be created.
std::optional<SetupFont> CreateSetupFontTexture(SceneRenderer& renderer);

// Queues the frame's draws of the screen and the pointer.
void ComposeSetupScreen(const SetupFont& font, SceneRenderer& renderer, const TextScreen& screen,
                        const SetupPointer& pointer);

}  // namespace brackwind
