/*
 * Checks how the keyboard, gamepads and mouse wheel reach the players, with virtual gamepads and
 * scripted keys standing in for real devices. A test builds an InputBindings from the settings
 * Devices returns, then reads the outcome through free functions that find the live service by
 * themselves. Gamepads attached before the service are open from its start; later ones need their
 * events delivered with PumpGamepadEvents. SDL stays up for the whole process, so gamepads and
 * services are scoped to end with their test.
 */
#include <gtest/gtest.h>

#include "sdl/input_bindings.h"

#include <SDL3/SDL.h>

#include <memory>

#include "input_fixture.h"
#include "sdl/race_input.h"

namespace brackwind {
namespace {

using test::InfoLogCapture;
using test::VirtualGamepad;

GameConfig Devices(const char* player1, const char* player2) {
  GameConfig config;
  SetIniValue(config, "Controls", "Player1", player1);
  SetIniValue(config, "Controls", "Player2", player2);
  return config;
}

class InputBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::StartHeadlessInput(); }

  std::array<ControllerPad, 4> Pads(int playerCount, bool inRace = false) {
    std::array<ControllerPad, 4> pads;
    // Non-zero buttons, stick and connected mark, so that a field ReadPlayerPads leaves unwritten
    // shows up in the comparisons.
    pads.fill(ControllerPad{0xFFFF, 1, 1, 1, 0});
    ReadPlayerPads(pads, playerCount, inRace);
    return pads;
  }
};

TEST_F(InputBindingsTest, DeviceAssignment) {
  struct Case {
    const char* player1;
    const char* player2;
    int pads;
    int count;
    const char* first;
    const char* second;
  };
  // With both on auto, gamepads are dealt in turn: of three, player 1 gets One and Three, player 2
  // gets Two. The keyboard goes to the player left without a gamepad, otherwise to player 1. When
  // one person plays, player 1 also gets what player 2's setting claims, so none/keyboard still
  // yields the keyboard. A setting that names a missing gamepad gives nothing rather than a
  // substitute; numbers start at 1.
  const Case cases[] = {
      {"auto", "auto", 0, 1, "the keyboard", "no input devices"},
      {"auto", "auto", 0, 2, "the keyboard", "no input devices"},
      {"auto", "auto", 1, 2, "Pad One", "the keyboard"},
      {"auto", "auto", 1, 1, "Pad One, the keyboard", "no input devices"},
      {"auto", "auto", 2, 2, "Pad One, the keyboard", "Pad Two"},
      {"auto", "auto", 3, 2, "Pad One, Pad Three, the keyboard", "Pad Two"},
      {"keyboard", "auto", 1, 2, "the keyboard", "Pad One"},
      {"gamepad2", "auto", 1, 2, "no input devices", "Pad One, the keyboard"},
      {"gamepad2", "gamepad1", 2, 2, "Pad Two", "Pad One"},
      {"gamepad1", "gamepad1", 2, 2, "Pad One", "no input devices"},
      {"gamepad0", "none", 1, 2, "no input devices", "no input devices"},
      {"gamepad99999999999", "auto", 1, 2, "no input devices", "Pad One, the keyboard"},
      // Name parts: lower-cased substrings, each gamepad taken once.
      {"pad t", "pad t", 3, 2, "Pad Two", "Pad Three"},
      {"three", "auto", 3, 2, "Pad Three", "Pad One, Pad Two, the keyboard"},
      {"gamepad", "none", 2, 2, "no input devices", "no input devices"},
      {"none", "keyboard", 1, 1, "the keyboard", "no input devices"},
      {"none", "auto", 2, 1, "Pad One, Pad Two, the keyboard", "no input devices"},
  };
  const char* names[] = {"Pad One", "Pad Two", "Pad Three"};
  for (const Case& c : cases) {
    // Declared before the service, so that it finds the gamepads at start-up and is destroyed
    // ahead of them; the next row starts with none attached.
    std::vector<std::unique_ptr<VirtualGamepad>> pads;
    for (int i = 0; i < c.pads; ++i) {
      pads.push_back(std::make_unique<VirtualGamepad>(names[i]));
    }
    InputBindings service(Devices(c.player1, c.player2));
    ASSERT_EQ(service.gamepads.size(), static_cast<size_t>(c.pads));
    const std::string label = std::string(c.player1) + "/" + c.player2 + " pads " + std::to_string(c.pads) +
                              " players " + std::to_string(c.count);
    EXPECT_EQ(DescribePlayerDevices(GetPlayerDevices(0, c.count)), c.first) << label;
    EXPECT_EQ(DescribePlayerDevices(GetPlayerDevices(1, c.count)), c.second) << label;
  }
  // No service is alive here, so even player 1 gets the empty set, not the keyboard.
  EXPECT_EQ(GetPlayerDevices(0, 1), PlayerDevices{});
}

TEST_F(InputBindingsTest, HotPlugOpensFollowsAndLogs) {
  VirtualGamepad first("Pad One");
  InputBindings service(Devices("auto", "auto"));
  ASSERT_EQ(service.gamepads.size(), 1u);
  test::PumpGamepadEvents(service);  // the start-up's own added events change nothing
  ASSERT_EQ(service.gamepads.size(), 1u);

  InfoLogCapture log;
  auto second = std::make_unique<VirtualGamepad>("Pad Two");
  test::PumpGamepadEvents(service);
  ASSERT_EQ(service.gamepads.size(), 2u);
  // Devices are dealt again for two players: the keyboard, which was player 2's while there was
  // one gamepad, moves to player 1.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Using gamepad 2 (Pad Two).", "Using Pad One, the keyboard for player 1.",
                                                 "Using Pad Two for player 2."}));

  log.lines.clear();
  first.Detach();
  test::PumpGamepadEvents(service);
  ASSERT_EQ(service.gamepads.size(), 1u);
  EXPECT_STREQ(SDL_GetGamepadName(service.gamepads[0]), "Pad Two");
  // Pad Two is now the first open gamepad, so it passes to player 1 and the keyboard fills the
  // gap.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Using Pad Two for player 1.", "Using the keyboard for player 2."}));

  // A removal of a gamepad that is not open is ignored.
  SDL_Event removed{};
  removed.type = SDL_EVENT_GAMEPAD_REMOVED;
  removed.gdevice.which = 0x7FFFFFF0;
  service.HandleEvent(removed);
  EXPECT_EQ(service.gamepads.size(), 1u);
}

TEST_F(InputBindingsTest, GamepadLayoutGivesTheConsoleButtonsAndStick) {
  VirtualGamepad pad("Pad One");
  InputBindings service(Devices("auto", "auto"));
  struct ButtonCase {
    SDL_GamepadButton button;
    uint16_t bits;
  };
  // The whole button word is compared, so a zero row shows that the button is unbound, and a stray
  // extra bit fails. East and west share one bit.
  const ButtonCase buttons[] = {
      {SDL_GAMEPAD_BUTTON_SOUTH, 0x8000},          {SDL_GAMEPAD_BUTTON_EAST, 0x4000},
      {SDL_GAMEPAD_BUTTON_WEST, 0x4000},           {SDL_GAMEPAD_BUTTON_START, 0x1000},
      {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0x0020},  {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 0x0010},
      {SDL_GAMEPAD_BUTTON_DPAD_UP, 0x0800},        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, 0x0400},
      {SDL_GAMEPAD_BUTTON_DPAD_LEFT, 0x0200},      {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, 0x0100},
      {SDL_GAMEPAD_BUTTON_NORTH, 0x0000},          {SDL_GAMEPAD_BUTTON_BACK, 0x0000},
  };
  for (const ButtonCase& c : buttons) {
    pad.SetButton(c.button, true);
    const auto pads = Pads(1);
    EXPECT_EQ(pads[0].buttons, c.bits) << SDL_GetGamepadStringForButton(c.button);
    pad.SetButton(c.button, false);
  }
  struct AxisCase {
    SDL_GamepadAxis axis;
    Sint16 value;
    uint16_t bits;
    int8_t stickX;
    int8_t stickY;
  };
  // The right stick acts as four buttons, the left as a stick from -80 to 80. SDL counts Y
  // downwards and the pad upwards, hence the opposite signs: 16384 is half of 32767, which gives
  // -40. A deflection of 2000 would be about 5 of 80, but small values read as 0.
  const AxisCase axes[] = {
      {SDL_GAMEPAD_AXIS_RIGHTY, -32768, 0x0008, 0, 0}, {SDL_GAMEPAD_AXIS_RIGHTY, 32767, 0x0004, 0, 0},
      {SDL_GAMEPAD_AXIS_RIGHTX, -32768, 0x0002, 0, 0}, {SDL_GAMEPAD_AXIS_RIGHTX, 32767, 0x0001, 0, 0},
      // Half a deflection is not a press.
      {SDL_GAMEPAD_AXIS_RIGHTX, 16384, 0x0000, 0, 0},  {SDL_GAMEPAD_AXIS_LEFTX, 32767, 0x0000, 80, 0},
      {SDL_GAMEPAD_AXIS_LEFTX, -32768, 0x0000, -80, 0}, {SDL_GAMEPAD_AXIS_LEFTY, -32768, 0x0000, 0, 80},
      {SDL_GAMEPAD_AXIS_LEFTY, 16384, 0x0000, 0, -40}, {SDL_GAMEPAD_AXIS_LEFTY, 2000, 0x0000, 0, 0},
  };
  for (const AxisCase& c : axes) {
    pad.SetAxis(c.axis, c.value);
    const auto pads = Pads(1);
    EXPECT_EQ(pads[0].buttons, c.bits) << SDL_GetGamepadStringForAxis(c.axis) << " " << c.value;
    EXPECT_EQ(pads[0].stickX, c.stickX) << SDL_GetGamepadStringForAxis(c.axis) << " " << c.value;
    EXPECT_EQ(pads[0].stickY, c.stickY) << SDL_GetGamepadStringForAxis(c.axis) << " " << c.value;
    pad.SetAxis(c.axis, 0);
  }
  pad.SetTrigger(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1.0);
  pad.SetTrigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1.0);
  // The right trigger shares its bit with the right shoulder; the left one has a bit that no
  // button above gives.
  EXPECT_EQ(Pads(1)[0].buttons, 0x2000 | 0x0010);
}

TEST_F(InputBindingsTest, PadsAreClearedAndMarkedConnected) {
  {
    // With no gamepad attached the keyboard goes to player 1, so port 1 is connected with nothing
    // pressed and the other ports equal a default pad.
    InputBindings service(Devices("auto", "auto"));
    auto pads = Pads(2);
    EXPECT_EQ(pads[0], (ControllerPad{0, 0, 0, 1, 0}));
    EXPECT_EQ(pads[1], ControllerPad{});  // nobody left for player 2
    EXPECT_EQ(pads[2], ControllerPad{});
    EXPECT_EQ(pads[3], ControllerPad{});
  }
  {
    VirtualGamepad pad("Pad One");
    InputBindings service(Devices("auto", "auto"));
    // Player 2 holds the keyboard with two players, so port 2 is connected
    // even while the menus count one player.
    EXPECT_EQ(Pads(1)[1].connected, 1);
  }
  // Without the service only port 1 is marked.
  EXPECT_EQ(Pads(2)[0], (ControllerPad{0, 0, 0, 1, 0}));
}

TEST_F(InputBindingsTest, ScriptedKeysDriveTheKeyboardPadUnlessTextInputRuns) {
  InputBindings service(Devices("auto", "auto"));
  const std::vector<int32_t> keys = {SDL_SCANCODE_X, SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_4, SDL_SCANCODE_L,
                                     SDL_SCANCODE_RIGHT, SDL_SCANCODE_DOWN};
  SetScriptedKeys(keys);
  auto pads = Pads(1);
  EXPECT_EQ(pads[0].buttons, 0x8000 | 0x1000 | 0x0200 | 0x0001);
  EXPECT_EQ(pads[0].stickX, 80);
  EXPECT_EQ(pads[0].stickY, -80);

  // Both arrows of an axis cancel out.
  const std::vector<int32_t> both = {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};
  SetScriptedKeys(both);
  EXPECT_EQ(Pads(1)[0].stickX, 0);

  // SDL's text input belongs to a window, so one is needed even under the dummy driver. While it
  // runs, the keys bound to buttons are ignored but the arrows still move the stick.
  SDL_Window* window = SDL_CreateWindow("text", 64, 64, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_StartTextInput(window));
  SetScriptedKeys(keys);
  pads = Pads(1);
  EXPECT_EQ(pads[0].buttons, 0);
  EXPECT_EQ(pads[0].stickX, 80);
  EXPECT_EQ(pads[0].stickY, -80);
  SDL_StopTextInput(window);
  SDL_DestroyWindow(window);
}

TEST_F(InputBindingsTest, SwallowedKeyReadsUpUntilReleasedOnce) {
  InputBindings service(Devices("auto", "auto"));
  const int32_t f9[] = {SDL_SCANCODE_F9};
  SetScriptedKeys(f9);
  EXPECT_TRUE(IsKeyDown(SDL_SCANCODE_F9));
  SwallowKey(SDL_SCANCODE_F9);
  // A second swallow adds nothing: one release undoes both.
  SwallowKey(SDL_SCANCODE_F9);
  // Reading the key does not use up the swallow, which lasts while the key stays down.
  EXPECT_FALSE(IsKeyDown(SDL_SCANCODE_F9));
  EXPECT_FALSE(IsKeyDown(SDL_SCANCODE_F9));
  SetScriptedKeys({});
  EXPECT_FALSE(IsKeyDown(SDL_SCANCODE_F9));  // the release clears the swallow
  EXPECT_TRUE(service.swallowedKeys.empty());
  SetScriptedKeys(f9);
  EXPECT_TRUE(IsKeyDown(SDL_SCANCODE_F9));
  // Codes outside SDL's scancode range read as up.
  EXPECT_FALSE(IsKeyDown(-1));
  EXPECT_FALSE(IsKeyDown(100000));
}

TEST_F(InputBindingsTest, MouseWheelAccumulatesWholeSteps) {
  // Without a service there is no wheel to read, and the answer is 0.
  EXPECT_EQ(DropMouseWheelSteps(), 0);
  InputBindings service(Devices("auto", "auto"));
  const auto wheel = [&](float y, SDL_MouseWheelDirection direction = SDL_MOUSEWHEEL_NORMAL) {
    SDL_Event event{};
    event.type = SDL_EVENT_MOUSE_WHEEL;
    event.wheel.y = y;
    event.wheel.direction = direction;
    service.HandleEvent(event);
  };
  wheel(1.0f);
  wheel(1.5f);
  // One notch counts 120: 1.0 + 1.5 = 2.5 notches make 300.
  EXPECT_EQ(DropMouseWheelSteps(), 300);
  EXPECT_EQ(service.wheelAmount, 0.0f);
  wheel(-0.01f);
  // -0.01 * 120 = -1.2: the whole part is handed out and -0.2 is kept, so slow scrolling still
  // adds up.
  EXPECT_EQ(DropMouseWheelSteps(), -1);
  EXPECT_NEAR(service.wheelAmount, -0.2f, 1e-4f);
  wheel(1.0f, SDL_MOUSEWHEEL_FLIPPED);
  // A flipped event counts with the opposite sign: -0.2 - 120 = -120.2, of which -120 is handed
  // out.
  EXPECT_EQ(DropMouseWheelSteps(), -120);
  wheel(3.0f);
  ResetMouseWheel();
  EXPECT_EQ(DropMouseWheelSteps(), 0);
}

TEST_F(InputBindingsTest, SecondPadIsStoredForTheEngine) {
  // Starts at 1 to show that the buttons are cleared even when the call returns false.
  uint16_t buttons = 1;
  int8_t x = 1;
  int8_t y = 1;
  EXPECT_FALSE(GetScriptedPad(&buttons, &x, &y));
  EXPECT_EQ(buttons, 0);
  InputBindings service(Devices("auto", "auto"));
  SetScriptedPad(ControllerPad{0x9001, -5, 70, 1, 0});
  EXPECT_TRUE(GetScriptedPad(&buttons, &x, &y));
  EXPECT_EQ(buttons, 0x9001);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 70);
  // The return value follows the pad's connected mark; buttons and stick are delivered all the
  // same.
  SetScriptedPad(ControllerPad{0x0004, -80, -80, 0, 0});
  EXPECT_FALSE(GetScriptedPad(&buttons, &x, &y));
  EXPECT_EQ(buttons, 0x0004);
  EXPECT_EQ(x, -80);
  EXPECT_EQ(y, -80);
}

TEST_F(InputBindingsTest, ServiceAndRaceControlsArePublishedForThePass) {
  EXPECT_EQ(GetInputBindings(), nullptr);
  EXPECT_EQ(GetRaceInput(), nullptr);
  {
    // Both pointers last only as long as the service, so a caller must fetch them again rather
    // than keep them.
    InputBindings service(Devices("auto", "auto"));
    EXPECT_EQ(GetInputBindings(), &service);
    EXPECT_EQ(GetRaceInput(), service.raceInput.get());
  }
  EXPECT_EQ(GetInputBindings(), nullptr);
  EXPECT_EQ(GetRaceInput(), nullptr);
}

}  // namespace
}  // namespace brackwind
