#include <gtest/gtest.h>

#include "sdl/menu_input.h"

#include <SDL3/SDL.h>

#include "input_fixture.h"
#include "sdl/input_bindings.h"
#include "sdl/script_input.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

ControllerPad Pad(uint16_t buttons, int8_t x = 0, int8_t y = 0) { return {buttons, x, y, 1, 0}; }

class MenuInputTest : public ::testing::Test {
 protected:
  void SetUp() override { test::StartHeadlessInput(); }
};

TEST_F(MenuInputTest, FlagTableRowByRow) {
  const std::pair<uint16_t, uint32_t> rows[] = {
      {0x0800, 0x0008}, {0x0400, 0x0002}, {0x0200, 0x0004}, {0x0100, 0x0001}, {0x8000, 0x0010},
      {0x4000, 0x0020}, {0x0020, 0x1000}, {0x0010, 0x2000}, {0x2000, 0x8000}, {0x1000, 0x4000},
      {0x0008, 0x0100}, {0x0001, 0x0200}, {0x0004, 0x0400}, {0x0002, 0x0800}, {0x0080, 0},
      {0x0040, 0},      {0xFFFF, 0xFF3F},
  };
  for (const auto& [bit, flag] : rows) {
    PointerState pointer;
    EXPECT_EQ(BuildMenuInput(Pad(bit), pointer).flags, flag) << std::hex << bit;
  }
  // The pointer's buttons add to the pad's.
  PointerState pointer;
  pointer.buttons = kPointerRight;
  EXPECT_EQ(BuildMenuInput(Pad(0x8000), pointer).flags, 0x0030u);
  pointer.buttons = kPointerLeft;
  EXPECT_EQ(BuildMenuInput(Pad(0), pointer).flags, 0x0010u);
}

TEST_F(MenuInputTest, StickKeysAndPointerMoves) {
  PointerState pointer;
  pointer.x = 10;
  pointer.y = 20;
  MenuInput input = BuildMenuInput(Pad(0x2000, -80, 35), pointer);
  EXPECT_FLOAT_EQ(input.stickX, -80.0f / 70.0f);
  EXPECT_FLOAT_EQ(input.stickY, 0.5f);
  EXPECT_TRUE(input.shift);  // Z on the pad
  EXPECT_EQ(input.mouse, std::make_pair(10, 20));
  EXPECT_FALSE(BuildMenuInput(Pad(0), pointer).mouse.has_value());
  pointer.x = 11;
  EXPECT_EQ(BuildMenuInput(Pad(0), pointer).mouse, std::make_pair(11, 20));
  EXPECT_FALSE(BuildMenuInput(Pad(0), pointer).mouse.has_value());

  InputBindings service(GameConfig{});
  SetScriptedKeys(std::vector<int32_t>{SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RSHIFT});
  input = BuildMenuInput(Pad(0), pointer);
  EXPECT_TRUE(input.enter);
  EXPECT_TRUE(input.escape);
  EXPECT_TRUE(input.shift);
  SwallowKey(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(BuildMenuInput(Pad(0), pointer).escape);
  SetScriptedKeys({});
  input = BuildMenuInput(Pad(0), pointer);
  EXPECT_FALSE(input.enter || input.escape || input.shift);
  EXPECT_EQ(input.flags, 0u);
}

TEST_F(MenuInputTest, NewPressesFromHeldWordsAndTheStick) {
  MenuButtonTracker tracker;
  const ControllerPad idle = Pad(0);
  // Holding A: select in the first frame only, active in all of them.
  for (int frame = 0; frame < 3; ++frame) {
    const PlayerMenuButtons b = tracker.Update(Pad(0x8000), idle, false).players[0];
    EXPECT_EQ(b.select, frame == 0);
    EXPECT_TRUE(b.active);
    EXPECT_EQ(b.held, 0x8000);
  }
  EXPECT_EQ(tracker.Update(idle, idle, false).players[0], PlayerMenuButtons{});

  // The stick counts as the d-pad beyond 40.
  EXPECT_FALSE(tracker.Update(Pad(0, -40), idle, false).players[0].left);
  PlayerMenuButtons b = tracker.Update(Pad(0, -41), idle, false).players[0];
  EXPECT_TRUE(b.left);
  EXPECT_TRUE(b.active);
  EXPECT_EQ(b.held, 0);  // the stick is not a held button
  EXPECT_FALSE(tracker.Update(Pad(0, -41), idle, false).players[0].left);
  b = tracker.Update(Pad(0, 41, -41), idle, false).players[0];
  EXPECT_TRUE(b.right);
  EXPECT_TRUE(b.down);
  EXPECT_FALSE(b.left);
  EXPECT_EQ(b.stickY, -41);
  EXPECT_TRUE(tracker.Update(Pad(0, 0, 41), idle, false).players[0].up);

  // Start is select and start; Z is select only; B is back; C-down its own.
  tracker.Update(idle, idle, false);
  b = tracker.Update(Pad(0x1000), idle, false).players[0];
  EXPECT_TRUE(b.select && b.start);
  tracker.Update(idle, idle, false);
  b = tracker.Update(Pad(0x2000 | 0x4000 | 0x0004), idle, false).players[0];
  EXPECT_TRUE(b.select && b.back && b.cDown);
  EXPECT_FALSE(b.start);

  // Players are tracked apart; the free camera makes both active.
  const MenuButtons both = tracker.Update(idle, Pad(0x0800), true);
  EXPECT_TRUE(both.players[1].up);
  EXPECT_FALSE(both.players[0].up);
  EXPECT_TRUE(both.players[0].active);
}

TEST_F(MenuInputTest, WindowPositionsToMenuSpace) {
  struct Case {
    FrameGeometry geometry;
    float x, y;
    int32_t menuX, menuY;
  };
  const Case cases[] = {
      // A 16:9 frame filling a 16:9 window: the 4:3 area sits in the middle.
      {{1280, 720, 1920, 1080}, 160, 0, 0, 0},
      {{1280, 720, 1920, 1080}, 640, 720, 320, 480},
      {{1280, 720, 1920, 1080}, 1120, 360, 640, 240},
      {{1280, 720, 1920, 1080}, 0, 360, -106, 240},  // outside: not clamped
      // A 4:3 frame pillarboxed in a wide window, letterboxed in a tall one.
      {{1280, 720, 640, 480}, 160, 0, 0, 0},
      {{1280, 720, 640, 480}, 1120, 720, 640, 480},
      {{800, 1000, 640, 480}, 0, 200, 0, 0},
      {{800, 1000, 640, 480}, 400, 800, 320, 480},
      // An ultra-wide frame in a 4:3 window.
      {{1024, 768, 2560, 1080}, 512, 384, 320, 240},
      // Degenerate sizes count as 1 and do not divide by zero.
      {{0, 0, 640, 0}, 0, 0, -153280, -153360},
  };
  for (const Case& c : cases) {
    const auto [x, y] = MapMouseToVirtualFrame(c.geometry, c.x, c.y);
    EXPECT_EQ(x, c.menuX) << c.geometry.windowWidth << "x" << c.geometry.windowHeight << " at " << c.x;
    EXPECT_EQ(y, c.menuY) << c.geometry.windowWidth << "x" << c.geometry.windowHeight << " at " << c.y;
  }
}

TEST_F(MenuInputTest, RunScriptReachesPadsKeysAndPointer) {
  test::TempDir dir("menu-input");
  const auto path = dir / "run.txt";
  test::WriteFile(path,
                  "10 press a\n"
                  "12 press start 1 2\n"
                  "11 key Ctrl 2\n"
                  "11 key Return\n"
                  "3 mouse 10 20 left 2\n"
                  "4 mouse 30 40\n");
  const std::optional<LoadedScript> loaded = ReadRunScript(path.string());
  ASSERT_TRUE(loaded.has_value());

  InputBindings service(GameConfig{});
  MenuButtonTracker tracker;
  PointerState pointer;
  std::vector<MenuButtons> buttons;
  std::vector<PointerState> pointers;
  std::vector<std::vector<int32_t>> keys;
  std::vector<ControllerPad> second;
  for (int64_t frame = 1; frame <= 16; ++frame) {
    std::array<ControllerPad, 4> pads;
    ReadPlayerPads(pads, 1, false);
    const uint16_t port1 = ApplyScriptPresses(loaded->script, frame, pads);
    SetScriptedPad(pads[1]);
    keys.push_back(ScriptedKeysAt(*loaded, frame, false, port1));
    SetScriptedKeys(keys.back());
    ApplyScriptPointer(loaded->script, frame, pointer);
    pointers.push_back(pointer);
    buttons.push_back(tracker.Update(pads[0], pads[1], false));
    second.push_back(pads[1]);
  }
  // Frame 10: A pressed on port 1; held through frame 15.
  EXPECT_TRUE(buttons[9].players[0].select);
  EXPECT_FALSE(buttons[10].players[0].select);
  // The scripted Return key is the keyboard's Start.
  EXPECT_EQ(buttons[14].players[0].held, 0x8000 | 0x1000);
  EXPECT_EQ(buttons[15].players[0].held, 0x1000);
  // Port 2 is driven by the script from the first frame, pressed at 12.
  EXPECT_EQ(second[0], (ControllerPad{0, 0, 0, 1, 0}));
  EXPECT_TRUE(buttons[11].players[1].start);
  uint16_t padButtons = 0;
  EXPECT_TRUE(GetScriptedPad(&padButtons, nullptr, nullptr));
  EXPECT_EQ(padButtons, 0);  // frame 16: the press is over
  // Keys: Ctrl in frames 11 and 12, Return in 11 to 16.
  EXPECT_EQ(keys[10], (std::vector<int32_t>{SDL_SCANCODE_LCTRL, SDL_SCANCODE_RETURN}));
  EXPECT_EQ(keys[12], (std::vector<int32_t>{SDL_SCANCODE_RETURN}));
  EXPECT_TRUE(keys[9].empty());
  EXPECT_TRUE(IsKeyDown(SDL_SCANCODE_RETURN));
  EXPECT_FALSE(IsKeyDown(SDL_SCANCODE_LCTRL));
  // Pointer: doubled, the later step wins, buttons only while covered.
  EXPECT_EQ(pointers[1].buttons, 0u);
  EXPECT_EQ(std::make_pair(pointers[2].x, pointers[2].y), std::make_pair(20, 40));
  EXPECT_EQ(pointers[2].buttons, kPointerLeft);
  EXPECT_EQ(std::make_pair(pointers[3].x, pointers[3].y), std::make_pair(60, 80));
  EXPECT_EQ(pointers[3].buttons, 0u);
  EXPECT_EQ(std::make_pair(pointers[15].x, pointers[15].y), std::make_pair(60, 80));

  // In a race, port 1's buttons also hold the race keys.
  EXPECT_EQ(ScriptedKeysAt(*loaded, 10, true, 0x8000 | 0x1000 | 0x0001),
            (std::vector<int32_t>{SDL_SCANCODE_UP, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RETURN}));
}

// What scripted keys give the text being typed: a line end for Return, a
// rub-out for Backspace, once on the frame each goes down.
TEST_F(MenuInputTest, ScriptedEnterAndBackspaceReachTheTypedTextOnce) {
  test::TempDir dir("menu-input");
  const auto path = dir / "text.txt";
  test::WriteFile(path, "5 key Backspace 3\n5 key A\n6 key Return\n6 key Backspace\n7 key Return\n");
  const std::optional<LoadedScript> loaded = ReadRunScript(path.string());
  ASSERT_TRUE(loaded.has_value());
  const std::vector<std::pair<int64_t, std::string>> frames = {
      {4, ""}, {5, "\b"}, {6, "\r\b"}, {7, "\r"}, {8, ""}};
  for (const auto& [frame, typed] : frames) {
    EXPECT_EQ(ScriptedTextKeysAt(*loaded, frame), typed) << "frame " << frame;
  }
}

}  // namespace
}  // namespace brackwind
