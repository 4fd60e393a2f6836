/*
 * Wraps a PaintShop in the screen interface that the menus step, and gives them a builder that
 * sets one up on demand. The wrapper owns the shop and forwards each call to it.
 */
#include "app/menus_paint_shop.h"

#include "paintshop/paint_shop.h"

namespace brackwind {
namespace {

class PaintShopForMenus final : public PaintShopScreen {
 public:
  explicit PaintShopForMenus(std::unique_ptr<PaintShop> shop) : shop_(std::move(shop)) {}
  void OpenOnCar(uint32_t carNumber, const PackEntry& carDirectory) override {
    shop_->SetCar(carNumber, carDirectory);
  }
  bool Process(SceneRenderer& renderer, float seconds, const MenuInput& input) override {
    return PaintShopProcess(*shop_, renderer, seconds, input);
  }
  bool IsTypingText() const override { return shop_->IsTypingText(); }
  PaintShop& Shop() { return *shop_; }

 private:
  std::unique_ptr<PaintShop> shop_;
};

}  // namespace

PaintShop* MenusPaintShopOf(PaintShopScreen* screen) {
  // The cast gives null for a null screen as well as for another type. The returned shop still
  // belongs to the screen.
  auto* adapter = dynamic_cast<PaintShopForMenus*>(screen);
  return adapter != nullptr ? &adapter->Shop() : nullptr;
}

PaintShopBuilder MenusPaintShop() {
  return [](SceneRenderer& renderer, const PackEntry& menuAssetDirectory, MenuScene& scene,
            MenuLayer& layer, const ControllerPak& pak,
            const std::filesystem::path& workDirectory) -> std::unique_ptr<PaintShopScreen> {
    std::unique_ptr<PaintShop> shop = PaintShopSetUp(renderer, menuAssetDirectory, &scene, &layer, pak, workDirectory);
    // A failed set-up is passed on as null, since the wrapper uses its shop without a test.
    if (!shop) return nullptr;
    return std::make_unique<PaintShopForMenus>(std::move(shop));
  };
}

}  // namespace brackwind
