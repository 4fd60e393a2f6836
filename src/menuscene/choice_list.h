#pragma once
// The menu widget: a list of rows of which one at a time stands on a
// turntable as a turning model (or a coin, or its name), with the list's
// title above, the row's label below, a marker when there is more than one
// row to choose from, and the footer hints. Left and right move the cursor,
// select confirms, back leaves, and up and down change the value of an
// adjustable row. A confirm or a back press first closes the scene's wipe
// and only then reports its result.
//
// A screen describes its list every frame in a ChoiceList and hands it to
// MenuScene::RunChoiceList (menu_scene.h), which keeps the cursor.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "menuscene/menu_scene.h"

namespace brackwind {

struct MenuItemFlag {
  enum : uint32_t {
    Adjustable = 1,        // up and down report 3 and 4
    Immediate = 2,         // a confirm reports 1 at once, without the leave wipe
    FaceFront = 4,         // stands still facing front; a move spins it once
    Unavailable = 8,       // cannot be confirmed or adjusted
    Mirrored = 16,         // drawn mirrored left to right
    FirstPlayerOnly = 32,  // only the first player's confirm counts
    Disabled = 0x80000000u,  // cannot be confirmed or adjusted; grey coin
  };
};

struct MenuItem {
  std::string name;
  uint32_t flags = 0;
  SceneModel* model = nullptr;  // borrowed from the scene's model cache
  bool showCoin = false;        // the built-in coin instead of a model
  bool hideName = false;        // without model or coin, draw no text
};

struct ChoiceList {
  std::string_view title;
  std::span<const MenuItem> items;
  // The screen's own row: read when the list starts, written when a row is
  // confirmed or adjusted and when the list is left. Never null.
  int32_t* selected = nullptr;
  // Empty: every row may be moved to.
  std::function<bool(int32_t)> isSelectable;
  std::array<int32_t, 3> primaryColour{};
  std::array<int32_t, 3> environmentColour{};
};

// Whether the list may stand on `row` (its test, or every row without one).
bool ChoiceRowSelectable(const ChoiceList& list, int32_t row);

// One flat triangle of the coin, in world coordinates before the menu
// perspective: three corners and one colour (0xAABBGGRR).
struct CoinTriangle {
  std::array<Float3, 3> corners;
  uint32_t colour = 0;
};
// The coin at x turned by `angle`: its lit faces, bevels and rim, sorted
// farthest first. A disabled coin is grey.
std::vector<CoinTriangle> BuildChoiceCoin(float x, float angle, bool disabled);

}  // namespace brackwind
