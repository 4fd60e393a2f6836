#pragma once
// The paint shop handed to the menus: the front end only knows it as a
// screen it steps (frontend/paint_shop_screen.h).
#include "frontend/paint_shop_screen.h"

namespace brackwind {

class PaintShop;

// What the menus build their paint shop with.
PaintShopBuilder MenusPaintShop();
// The paint shop behind a screen MenusPaintShop built; none for another.
PaintShop* MenusPaintShopOf(PaintShopScreen* screen);

}  // namespace brackwind
