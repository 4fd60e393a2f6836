// The choice list's input and timing, as a table of short sessions on a
// scene without GPU resources (drawing is the screen tests' business):
// moves with wrap-around and slides, confirms (after the leave wipe, at
// once, by the first player only), back, the idle time-out, adjustable
// rows, refused rows, and lists in which nothing can be chosen, which must
// neither hang nor confirm.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "menuscene/choice_list.h"
#include "menuscene/menu_scene.h"

namespace brackwind {
namespace {

constexpr float kStep = 1.0f / 30.0f;

// One press (letters L R U D S B for the first player, lower case for the
// second; "" for none), then frames without input until the list reports
// something or `maxFrames` frames have passed.
struct Act {
  std::string press;
  int result;         // expected result (0: nothing within maxFrames)
  int current;        // expected cursor row afterwards; -1 unchecked
  int minFrames;      // the result may not come before this frame
  int maxFrames;
};

struct Case {
  std::string name;
  std::vector<uint32_t> flags;  // one per row
  int32_t selected = 0;
  std::function<bool(int32_t)> selectable;
  float idleTimeout = 0.0f;
  int players = 1;
  std::vector<Act> acts;
  bool timedOut = false;     // expected TimedOut() at the end
  int chooser = 0;           // expected ChoosingPlayer() at the end
  int32_t finalSelected = -1;  // expected value of the screen's row at the end; -1 unchecked
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Lets the opening wipe finish and any slide end.
const Act kSettle{"", 0, -1, 0, 20};

PlayerMenuButtons Press(char c) {
  PlayerMenuButtons b;
  b.active = true;
  switch (c) {
    case 'L': case 'l': b.left = true; break;
    case 'R': case 'r': b.right = true; break;
    case 'U': case 'u': b.up = true; break;
    case 'D': case 'd': b.down = true; break;
    case 'S': case 's': b.select = true; break;
    case 'B': case 'b': b.back = true; break;
    default: b.active = false;
  }
  return b;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"LeftWrapsToTheLastRowAndRightBack", {0, 0, 0}, 0, nullptr, 0, 1,
       {kSettle, {"L", 0, 2, 0, 1}, kSettle, {"R", 0, 0, 0, 1}}},
      {"MovesAreIgnoredWhileSliding", {0, 0, 0}, 0, nullptr, 0, 1,
       {kSettle, {"R", 0, 1, 0, 1}, {"R", 0, 1, 0, 1}, {"B", 0, 1, 0, 1}, {"", 0, 1, 0, 14}, {"R", 0, 2, 0, 1}}},
      {"SelectConfirmsDuringASlideAfterTheWipe", {0, 0, 0}, 0, nullptr, 0, 1,
       {kSettle, {"R", 0, 1, 0, 1}, {"S", 1, 1, 5, 12}}, false, 0, 1},
      {"ImmediateRowConfirmsInTheSameFrameAndStays", {MenuItemFlag::Immediate, 0}, 0, nullptr, 0, 1,
       {kSettle, {"S", 1, 0, 1, 1}, {"R", 0, 1, 0, 1}}, false, 0, 0},
      {"BackLeavesAfterTheWipe", {0, 0}, 1, nullptr, 0, 1, {kSettle, {"B", 2, 1, 5, 12}}, false, 0, 1},
      {"IdleTimeOutLeavesAndSaysSo", {0, 0}, 0, nullptr, 0.5f, 1, {{"", 2, 0, 20, 30}}, true},
      {"InputKeepsTheIdleTimeOutAway", {0, 0}, 0, nullptr, 0.5f, 1,
       {{"", 0, 0, 0, 10}, {"U", 0, 0, 0, 10}, {"U", 0, 0, 0, 10}, {"", 2, 0, 10, 20}}, true},
      {"NoIdleTimeOutWhenZero", {0, 0}, 0, nullptr, 0.0f, 1, {{"", 0, 0, 0, 300}}},
      {"FirstPlayerOnlyIgnoresTheSecondPlayer", {MenuItemFlag::FirstPlayerOnly, 0}, 0, nullptr, 0, 2,
       {kSettle, {"s", 0, 0, 0, 12}, {"S", 1, 0, 2, 12}}, false, 0},
      {"SecondPlayerConfirmsAnOrdinaryRow", {0, 0}, 0, nullptr, 0, 2, {kSettle, {"s", 1, 0, 2, 12}}, false, 1},
      {"UnavailableAndDisabledRowsRefuseConfirm", {MenuItemFlag::Unavailable, MenuItemFlag::Disabled}, 0, nullptr, 0,
       1, {kSettle, {"S", 0, 0, 0, 12}, {"R", 0, 1, 0, 1}, kSettle, {"S", 0, 1, 0, 12}}},
      {"UpAndDownOnAnAdjustableRow", {MenuItemFlag::Adjustable, 0}, 0, nullptr, 0, 1,
       {kSettle, {"U", 3, 0, 1, 1}, {"D", 4, 0, 1, 1}}, false, 0, 0},
      {"AdjustableButUnavailableIgnoresUpAndDown", {MenuItemFlag::Adjustable | MenuItemFlag::Unavailable}, 0,
       nullptr, 0, 1, {kSettle, {"U", 0, 0, 0, 3}, {"D", 0, 0, 0, 3}}},
      {"RefusedRowsAreSkippedBothWays", {0, 0, 0, 0}, 0, [](int32_t row) { return row % 2 == 0; }, 0, 1,
       {kSettle, {"R", 0, 2, 0, 1}, kSettle, {"R", 0, 0, 0, 1}, kSettle, {"L", 0, 2, 0, 1}}},
      {"StartingOnARefusedRowMovesToTheNextChoosableOne", {0, 0, 0, 0}, 1, [](int32_t row) { return row != 1 && row != 2; },
       0, 1, {kSettle, {"S", 0, 1, 0, 12}, {"R", 0, 3, 0, 1}, kSettle, {"S", 1, 3, 2, 12}}, false, 0, 3},
      {"OneChoosableRowDoesNotMove", {0, 0, 0}, 0, [](int32_t row) { return row == 0; }, 0, 1,
       {kSettle, {"R", 0, 0, 0, 1}, {"L", 0, 0, 0, 1}, {"S", 1, 0, 2, 12}}},
      {"NothingChoosableNeitherHangsNorConfirms", {0, 0, 0}, 1, [](int32_t) { return false; }, 0, 1,
       {kSettle, {"R", 0, 1, 0, 1}, {"L", 0, 1, 0, 1}, {"S", 0, 1, 0, 12}, {"B", 2, 1, 2, 12}}, false, 0, 1},
      {"AnEmptyListCanOnlyBeLeft", {}, 0, nullptr, 0, 1,
       {kSettle, {"R", 0, 0, 0, 1}, {"S", 0, 0, 0, 12}, {"U", 0, 0, 0, 3}, {"B", 2, 0, 2, 12}}},
      {"ARowPastTheListStartsAtTheFirst", {0, 0}, 7, nullptr, 0, 1, {kSettle, {"S", 1, 0, 2, 12}}, false, 0, 0},
  };
  return cases;
}

class ChoiceListTable : public testing::TestWithParam<Case> {};

TEST_P(ChoiceListTable, Session) {
  const Case& c = GetParam();
  MenuScene scene{MenuSceneResources{}};
  scene.idleTimeout = c.idleTimeout;
  std::vector<MenuItem> items;
  for (size_t i = 0; i < c.flags.size(); ++i) items.push_back({"ROW " + std::to_string(i), c.flags[i]});
  int32_t selected = c.selected;
  ChoiceList list;
  list.title = "TEST";
  list.items = items;
  list.selected = &selected;
  list.isSelectable = c.selectable;

  for (size_t a = 0; a < c.acts.size(); ++a) {
    const Act& act = c.acts[a];
    int result = 0;
    int frames = 0;
    for (int f = 0; f < act.maxFrames && result == 0; ++f) {
      std::vector<PlayerMenuButtons> buttons(static_cast<size_t>(c.players));
      if (f == 0) {
        for (char k : act.press) {
          const PlayerMenuButtons pressed = Press(k);
          buttons[k >= 'a' ? 1 : 0] = pressed;
        }
      }
      result = scene.AdvanceChoiceList(kStep, buttons, list);
      ++frames;
    }
    SCOPED_TRACE("act " + std::to_string(a) + " (\"" + act.press + "\")");
    EXPECT_EQ(result, act.result);
    if (act.result != 0) {
      EXPECT_GE(frames, act.minFrames);
    }
    if (act.current >= 0) {
      EXPECT_EQ(scene.Cursor().current, act.current);
    }
  }
  EXPECT_EQ(scene.TimedOut(), c.timedOut);
  EXPECT_EQ(scene.ChoosingPlayer(), c.chooser);
  if (c.finalSelected >= 0) {
    EXPECT_EQ(selected, c.finalSelected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChoiceListTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A list that was left starts afresh from the screen's row the next time.
TEST(ChoiceListTest, LeavingClearsTheStartSoTheNextListStartsFromItsRow) {
  MenuScene scene{MenuSceneResources{}};
  std::vector<MenuItem> items(4);
  int32_t selected = 2;
  ChoiceList list;
  list.items = items;
  list.selected = &selected;
  std::vector<PlayerMenuButtons> none(1);
  std::vector<PlayerMenuButtons> back(1);
  back[0].back = true;
  for (int f = 0; f < 20; ++f) scene.AdvanceChoiceList(kStep, none, list);
  EXPECT_EQ(scene.Cursor().current, 2);
  int result = scene.AdvanceChoiceList(kStep, back, list);
  for (int f = 0; f < 20 && result == 0; ++f) result = scene.AdvanceChoiceList(kStep, none, list);
  ASSERT_EQ(result, 2);
  EXPECT_FALSE(scene.Cursor().started);
  selected = 3;
  scene.AdvanceChoiceList(kStep, none, list);
  EXPECT_EQ(scene.Cursor().current, 3);
  // The wipe opens again from fully closed.
  EXPECT_TRUE(scene.Wipe().IsRising());
}

// SelectRow moves the cursor on the next step, with a slide from the right.
TEST(ChoiceListTest, SelectRowMovesOnTheNextStep) {
  MenuScene scene{MenuSceneResources{}};
  std::vector<MenuItem> items(5);
  int32_t selected = 0;
  ChoiceList list;
  list.items = items;
  list.selected = &selected;
  std::vector<PlayerMenuButtons> none(1);
  scene.AdvanceChoiceList(kStep, none, list);
  scene.SelectRow(4);
  EXPECT_EQ(scene.Cursor().current, 0);
  scene.AdvanceChoiceList(kStep, none, list);
  EXPECT_EQ(scene.Cursor().current, 4);
  EXPECT_EQ(scene.Cursor().previous, 0);
  EXPECT_LT(scene.Cursor().slide, 0.0f);
  // A row past the list is dropped.
  scene.SelectRow(9);
  scene.AdvanceChoiceList(kStep, none, list);
  EXPECT_EQ(scene.Cursor().current, 4);
}

// The coin's triangles come farthest first and a disabled coin is grey.
TEST(ChoiceListTest, CoinIsSortedBackToFrontAndGreyWhenDisabled) {
  const std::vector<CoinTriangle> coin = BuildChoiceCoin(160.0f, 0.7f, false);
  ASSERT_EQ(coin.size(), 32u * 8u);
  const float s = std::sin(0.20943952f), c = std::cos(0.20943952f);
  auto depth = [&](const CoinTriangle& t) {
    float d = 0;
    for (const auto& p : t.corners) d += p[1] * s + p[2] * c;
    return d;
  };
  for (size_t i = 1; i < coin.size(); ++i) EXPECT_LE(depth(coin[i - 1]), depth(coin[i])) << i;
  bool coloured = false;
  for (const CoinTriangle& t : coin) {
    const uint32_t r = t.colour & 0xFF, b = (t.colour >> 16) & 0xFF;
    coloured |= r > b + 50;  // gold: red well above blue
  }
  EXPECT_TRUE(coloured);
  for (const CoinTriangle& t : BuildChoiceCoin(160.0f, 0.7f, true)) {
    const uint32_t r = t.colour & 0xFF, g = (t.colour >> 8) & 0xFF, b = (t.colour >> 16) & 0xFF;
    EXPECT_EQ(r, g);
    EXPECT_EQ(g, b);
  }
}

}  // namespace
}  // namespace brackwind
