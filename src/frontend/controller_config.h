#pragma once
// The controller presets screen, opened from the options: five console
// layouts shown as a picture with labels, and two gamepad presets shown as
// text. Confirming a row stores the preset in the settings and applies it
// to the input bindings at once.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "render/gpu_texture.h"
#include "sdl/menu_input.h"

namespace brackwind {

class SceneRenderer;

// The controller layout preset names, by row.
std::string_view ControllerPresetName(int32_t row);

class ControllerConfigScreen {
 public:
  // The seven rows and the five layout pictures.
  bool Build(MenuScene& scene, SceneRenderer& renderer, const std::filesystem::path& menuAssetDirectory);
  void Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons);
  const std::vector<MenuItem>& Items() const { return items_; }
  int32_t Row() const { return row_; }

 private:
  void DrawRow(const MenuScene& scene, SceneRenderer& renderer, int32_t row) const;

  std::vector<MenuItem> items_;
  std::array<std::unique_ptr<GpuTexture>, 5> layoutTextures_;
  ScreenEntry entry_ = ScreenEntry::kAfresh;
  int32_t row_ = 0;
};

}  // namespace brackwind
