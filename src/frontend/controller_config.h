#pragma once
// The controller presets screen, opened from the options: five console
// layouts shown as a picture with labels, and two gamepad presets shown as
// text. Confirming a row stores the preset in the settings and applies it
// to the input bindings at once.
//
// Enter and Step change only the screen, the context and the settings; the
// list runs in Process between them, so the transitions run without a
// renderer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "frontend/screen_step.h"
#include "render/gpu_texture.h"
#include "sdl/menu_input.h"

namespace brackwind {

class SceneRenderer;

// The controller layout preset names, by row.
std::string_view ControllerPresetName(int32_t row);

class ControllerConfigScreen {
 public:
  ControllerConfigScreen() = default;
  // A screen resumed in `entry` on `row`, as if it had got there by input.
  ControllerConfigScreen(ScreenEntry entry, int32_t row) : entry_(entry), row_(row) {}

  // The seven rows and the five layout pictures.
  bool Build(MenuScene& scene, SceneRenderer& renderer, const PackEntry& menuAssetDirectory);
  // Entering for `player` (0 or 1, whose confirm opened the screen): the
  // row of the saved preset, else of the player's controller layout.
  void Enter(const MenuContext& context, int32_t player);
  // What the list's result leads to: a confirmed row is stored (the layout
  // in the player's season data, the preset in the settings, applied at
  // once); confirmed or left, back to the options.
  ScreenEntry Step(MenuContext& context, ListResult result, int32_t player);
  void Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  const std::vector<MenuItem>& Items() const { return items_; }
  ScreenEntry Entry() const { return entry_; }
  int32_t Row() const { return row_; }

 private:
  void DrawRow(const MenuScene& scene, SceneRenderer& renderer, int32_t row) const;

  std::vector<MenuItem> items_;
  std::array<std::unique_ptr<GpuTexture>, 5> layoutTextures_;
  ScreenEntry entry_ = ScreenEntry::kAfresh;
  int32_t row_ = 0;
};

}  // namespace brackwind
