// The car select's drawing: each player's turntable with the option row's
// models, the title, and the texts and statistics over the stage.
#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/car_select.h"
#include "frontend/menu_data.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"

namespace brackwind {

namespace {

// Both corners are inclusive, so the far edges move out by one: x0 = x1 = 160 fills from 160 to
// 161, one column. Left and right are held to 0..640, while top and bottom pass through as given.
void FillCarSelectRect(SceneRenderer& renderer, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       const std::array<uint8_t, 4>& colour) {
  const float left = std::clamp(static_cast<float>(x0), 0.0f, 640.0f);
  const float right = std::clamp(static_cast<float>(x1 + 1), 0.0f, 640.0f);
  const float top = static_cast<float>(y0);
  const float bottom = static_cast<float>(y1 + 1);
  std::array<FlatVertex, 4> quad;
  const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  for (size_t i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    for (size_t k = 0; k < 4; ++k) quad[i].colour[k] = colour[k];
  }
  const Matrix4 projection = MenuProjection(renderer);
  renderer.QueueFlatDraw(quad, FlatStyle{}, projection.data(), false);
}

// Paints back to front: a black frame, a dark green bed inset by 3, then the bright part from the
// left, so the three calls must keep this order. With inclusive edges a height of 11 covers 12
// rows, the inside takes the 6 rows from y + 3 to y + 8, and a fill of 0 still leaves one bright
// column.
void DrawCarStatBar(SceneRenderer& renderer, int32_t x, int32_t y, int32_t width, int32_t height, float fraction) {
  FillCarSelectRect(renderer, x, y, x + width, y + height, {0, 0, 0, 255});
  FillCarSelectRect(renderer, x + 3, y + 3, x + width - 3, y + height - 3, {0, 28, 0, 255});
  const int32_t fill = CarStatBarFill(width, fraction);
  FillCarSelectRect(renderer, x + 3, y + 3, x + 3 + fill, y + height - 3, {0, 123, 0, 255});
}

}  // namespace

TurntableView CarSelectScreen::ViewOf(int32_t player) const {
  const CarSelectPlayer& pl = players_[static_cast<size_t>(player)];
  TurntableView view;
  view.slot = pl.slot;
  view.slide = pl.slide;
  view.ready = pl.row == CarSelectRow::kReady;
  // The range test leans on the order of CarSelectRow: the rows whose options are drawn as models
  // must stay between kHandling and kDecals. On other rows both option pointers stay null, and
  // CarStage::DrawItem then draws the slot's car.
  if (pl.row >= CarSelectRow::kHandling && pl.row <= CarSelectRow::kDecals) {
    const std::vector<MenuItem>& list = optionLists_[pl.optionList];
    // An option outside the list, such as -1, gives null, so the car takes that place on the
    // turntable. Both the current and the previous option are looked up in the same list.
    auto modelOf = [&list](int32_t option) {
      return option >= 0 && static_cast<size_t>(option) < list.size() ? list[static_cast<size_t>(option)].model
                                                                        : nullptr;
    };
    view.option = modelOf(pl.option);
    view.previousOption = modelOf(pl.previousOption);
  }
  return view;
}

// The order of the calls is the layering: turntables, title, texts, the notice if saving failed,
// the footer, and the wipe last so that it can cover the rest.
void CarSelectScreen::Draw(MenuContext& context, SceneRenderer& renderer) const {
  MenuScene& scene = context.Scene();
  if (context.stage) {
    // The clamp sends a count below 1 to the single turntable and one above 2 to the pair, so no
    // player beyond the second is asked for.
    if (std::clamp(context.playerCount, 1, 2) == 1) {
      context.stage->DrawTurntable(renderer, ViewOf(0), 45.0f, 240.0f, 8.0f);
    } else {
      // The two bands overlap from 71 to 216, where player 2's is drawn later. The slide distance
      // of 12 against 8 goes with DrawTurntable's two-player camera, set back 15 against 10: both
      // are 1.5 times as far.
      context.stage->DrawTurntable(renderer, ViewOf(0), 0.0f, 216.0f, 12.0f);
      context.stage->DrawTurntable(renderer, ViewOf(1), 71.0f, 240.0f, 12.0f);
    }
  }
  DrawMenuImage(renderer, scene.TitleBarTexture(), 22, 9, 280, 42);
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(scene.Font(), renderer, context.paintShopVisit ? "%ryPaint car select" : "%ryCar Select", 160, 38,
           context.MenusTextStyle(30, 1), projection.data());
  DrawTexts(context, renderer);
  if (context.optionsSaveFailed) {
    DrawMenuNotice(scene.Font(), renderer, "%wwCannot save options.", 160, 201, 9);
  }
  scene.DrawSelectBackFooter(renderer);
  scene.DrawWipe(renderer);
}

// The row decides the words: the shown car's name, the caller's ready text, or the row title with
// the option's name. An option N in a row titled T reads "%ryT: %iN". An index outside its list
// only leaves the name empty; the lead-in is still returned.
std::string CarSelectScreen::StatusText(const MenuContext& context, int32_t player, std::string_view readyText) const {
  const CarSelectPlayer& pl = players_[static_cast<size_t>(player)];
  if (pl.row == CarSelectRow::kCar) {
    const bool known = pl.shownCar >= 0 && static_cast<size_t>(pl.shownCar) < context.cars.size();
    return "%ry%i" + (known ? context.cars[static_cast<size_t>(pl.shownCar)].name : std::string());
  }
  if (pl.row == CarSelectRow::kReady) return std::string(readyText);
  const std::vector<MenuItem>& list = optionLists_[pl.optionList];
  const bool known = pl.option >= 0 && static_cast<size_t>(pl.option) < list.size();
  return "%ry" + pl.rowTitle + ": %i" + (known ? list[static_cast<size_t>(pl.option)].name : std::string());
}

// The engine layout and "<gears>-Speed <drive>" of the shown car; the
// indices were checked when the car select was built.
std::pair<std::string, std::string> CarSelectScreen::CarTexts(const MenuCar& car) const {
  return {engineLayouts_[static_cast<size_t>(car.engineLayout)],
          "%ww" + std::to_string(car.gearCount) + "-Speed " + driveTypes_[static_cast<size_t>(car.driveType)]};
}

// Labels and bars hang off separate base heights. Player 1 passes 60 and 120, which puts the
// labels at 62 and 54 and the bars at 97 and 114; player 2 passes 144 and 288, for 146 and 138,
// 265 and 282.
void CarSelectScreen::DrawStatistics2P(MenuContext& context, SceneRenderer& renderer, int32_t player, int32_t textY,
                                       int32_t barY, const Matrix4& projection) const {
  const int32_t shown = players_[static_cast<size_t>(player)].shownCar;
  // A position outside the car list drops the whole block, labels included.
  if (shown < 0 || static_cast<size_t>(shown) >= context.cars.size()) return;
  const MenuCar& car = context.cars[static_cast<size_t>(shown)];
  const FontSet& font = context.Scene().Font();
  const TextStyle right = context.MenusTextStyle(8, 2);
  const TextStyle centre = context.MenusTextStyle(8, 1);
  DrawText(font, renderer, "%wwAcceleration", 75, textY + 2, right, projection.data());
  DrawText(font, renderer, "%wwMax Speed", 75, textY - 6, right, projection.data());
  const auto [layout, gears] = CarTexts(car);
  DrawText(font, renderer, layout, 240, textY + 2, centre, projection.data());
  DrawText(font, renderer, gears, 240, textY - 6, centre, projection.data());
  // As with one player, the upper bar takes the acceleration although the upper label is "Max
  // Speed".
  DrawCarStatBar(renderer, 160, barY - 23, kStatBarWidth, 11, car.acceleration / kAccelerationScale);
  DrawCarStatBar(renderer, 160, barY - 6, kStatBarWidth, 11, car.maxSpeed / kMaxSpeedScale);
}

void CarSelectScreen::DrawTexts(MenuContext& context, SceneRenderer& renderer) const {
  const FontSet& font = context.Scene().Font();
  const Matrix4 projection = MenuProjection(renderer);
  // Exactly two players get the split layout, which returns at its end; any other count goes on to
  // the layout that reads player 1's state alone.
  if (context.playerCount == 2) {
    const TextStyle status = context.MenusTextStyle(17, 1);
    DrawText(font, renderer, StatusText(context, 0, "%ryREADY!"), 160, 60, status, projection.data());
    DrawText(font, renderer, StatusText(context, 1, "%ryREADY!"), 160, 144, status, projection.data());
    static constexpr std::array<int32_t, 4> kNoteAdvances = {9, 9, 8, 9};
    for (int32_t p = 0; p < 2; ++p) {
      const CarSelectPlayer& pl = players_[static_cast<size_t>(p)];
      // The note waits until the slide is exactly 0, so it stays away while the option models
      // move, and option 1 never shows it.
      if (pl.row == CarSelectRow::kDecals && pl.option != 1 && pl.slide == 0.0f) {
        TextStyle note = context.MenusTextStyle(8, 0);
        note.lineHeight = 12;
        note.lineAdvances = kNoteAdvances;
        // Each note sits 19 below its player's status line: 60 + 19 = 79 and 144 + 19 = 163.
        DrawText(font, renderer, LookupGameText("n64.carSelect.rumblePakNote"), 220, p == 0 ? 79 : 163, note,
                 projection.data());
      }
    }
    for (int32_t p = 0; p < 2; ++p) {
      if (players_[static_cast<size_t>(p)].row == CarSelectRow::kCar) {
        DrawStatistics2P(context, renderer, p, p == 0 ? 60 : 144, p == 0 ? 120 : 288, projection);
      }
    }
    return;
  }
  const CarSelectPlayer& pl = players_[0];
  const TextStyle status = context.MenusTextStyle(20, 1);
  // A paint shop visit shows the car's name whatever the row, and returns before the note and the
  // statistics.
  if (context.paintShopVisit) {
    const bool known = pl.shownCar >= 0 && static_cast<size_t>(pl.shownCar) < context.cars.size();
    DrawText(font, renderer, "%ry%i" + (known ? context.cars[static_cast<size_t>(pl.shownCar)].name : std::string()),
             160, 82, status, projection.data());
    return;
  }
  DrawText(font, renderer, StatusText(context, 0, "%ryLET'S GO!"), 160, 75, status, projection.data());
  if (pl.row == CarSelectRow::kDecals && pl.option != 1 && pl.slide == 0.0f) {
    const std::string_view note = LookupGameText("n64.carSelect.rumblePakNoteOneLine");
    // The text itself picks the layout: without a line break it is drawn larger from y 89, with
    // one it is smaller and starts at 84 to make room for the next line. Editing the text can
    // therefore switch the layout.
    const bool oneLine = note.find('\n') == std::string_view::npos;
    TextStyle style = context.MenusTextStyle(oneLine ? 14 : 8, 1);
    style.lineHeight = 8;
    DrawText(font, renderer, note, 160, oneLine ? 89 : 84, style, projection.data());
  }
  // The note above and these statistics share the space from y 84 down. They cannot meet, because
  // the row is never kDecals and kCar at once.
  if (pl.row == CarSelectRow::kCar && pl.shownCar >= 0 && static_cast<size_t>(pl.shownCar) < context.cars.size()) {
    const MenuCar& car = context.cars[static_cast<size_t>(pl.shownCar)];
    const TextStyle right = context.MenusTextStyle(8, 2);
    const TextStyle centre = context.MenusTextStyle(8, 1);
    DrawText(font, renderer, "%wwMax Speed", 120, 84, right, projection.data());
    DrawText(font, renderer, "%wwAcceleration", 120, 92, right, projection.data());
    const auto [layout, gears] = CarTexts(car);
    DrawText(font, renderer, layout, 220, 84, centre, projection.data());
    DrawText(font, renderer, gears, 220, 92, centre, projection.data());
    // The upper bar, beside "Max Speed", shows the acceleration: the
    // screen has always shown them so.
    DrawCarStatBar(renderer, kStatBarRightmostX, 157, kStatBarWidth, 11, car.acceleration / kAccelerationScale);
    DrawCarStatBar(renderer, kStatBarRightmostX, 174, kStatBarWidth, 11, car.maxSpeed / kMaxSpeedScale);
  }
}

}  // namespace brackwind
