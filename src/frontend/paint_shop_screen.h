#pragma once
// The paint shop as the menus see it: a screen they open on a car and step
// once a frame until the player leaves it. The front end does not build
// the paint shop: the program's top, which sees both, hands the menus a
// builder (MenusSetup::paintShop), so that the front end, the car select
// and the data screen among it, builds and runs without the paint shop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "sdl/pack_file.h"

namespace brackwind {

class ControllerPak;
class MenuLayer;
class MenuScene;
class SceneRenderer;
struct MenuInput;

class PaintShopScreen {
 public:
  virtual ~PaintShopScreen() = default;
  // The car its next frame opens, by its number and folder.
  virtual void OpenOnCar(uint32_t carNumber, const PackEntry& carDirectory) = 0;
  // One frame; true once the player has left (the car is closed by then).
  virtual bool Process(SceneRenderer& renderer, float seconds, const MenuInput& input) = 0;
  // Whether typed text goes to it (its text stamp is being typed).
  virtual bool IsTypingText() const = 0;
};

// Builds the paint shop on the menus' scene and 2-D layer from the menu
// asset directory: `pak` is the player's note store, `workDirectory` where
// the painted copy of the car is written. Nothing, the reason logged, when
// it cannot be built.
using PaintShopBuilder = std::function<std::unique_ptr<PaintShopScreen>(
    SceneRenderer& renderer, const PackEntry& menuAssetDirectory, MenuScene& scene, MenuLayer& layer,
    const ControllerPak& pak, const std::filesystem::path& workDirectory)>;

}  // namespace brackwind
