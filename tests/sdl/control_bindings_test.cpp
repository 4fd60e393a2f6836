/*
 * Checks how the text of a [Controls] section becomes bindings, device settings and a dead zone,
 * and how these turn stick and button state into action values. Tests write the settings as INI
 * text, parse it, construct an InputBindings service from the result and read the service's
 * fields, with log lines captured wherever warnings matter. ReapplyControls, ActionValue and
 * HasAxisBinding are not handed a service, so their results depend on one being alive. A virtual
 * pad has to exist before the service that is to open it.
 */
#include <gtest/gtest.h>

#include "sdl/control_bindings.h"

#include <SDL3/SDL.h>

#include "input_fixture.h"
#include "sdl/input_bindings.h"

namespace brackwind {
namespace {

using test::InfoLogCapture;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not look inside an unnamed
// namespace, so it stands between the two unnamed blocks. Without it a failed comparison would not
// show bindings in this readable form.
void PrintTo(const ControlBinding& b, std::ostream* os) {
  *os << (b.isAxis ? "axis " : "button ") << b.index << (b.sign < 0 ? "-" : "+");
}

namespace {

using test::VirtualGamepad;

// A button has no direction, so its sign is filled with 1.
constexpr ControlBinding Button(SDL_GamepadButton b) { return {false, b, 1}; }
// The sign picks the half of the axis: "leftx-" is Axis(SDL_GAMEPAD_AXIS_LEFTX, -1).
constexpr ControlBinding Axis(SDL_GamepadAxis a, int sign) { return {true, a, sign}; }

// The settings as a user's file would give them: values may carry blanks
// that the settings writer itself would refuse to store.
GameConfig Controls(std::initializer_list<std::pair<const char*, const char*>> keys) {
  std::string text = "[Controls]\n";
  // A pair with an empty value still writes its key, as in "Accelerate=", which is not the same as
  // leaving the key out. An empty list leaves the bare section, so defaults apply.
  for (const auto& [key, value] : keys) text += std::string(key) + "=" + value + "\n";
  return ParseIni(std::string_view(text));
}

class ControlBindingsTest : public ::testing::Test {
 protected:
  // Runs before each test body, so SDL input is up before a body creates a pad or a service.
  void SetUp() override { test::StartHeadlessInput(); }
};

// Each comma-separated piece of a preset's text must yield one binding: a text with one comma
// needs two. An empty text counts as one piece but parses to none, so a preset that leaves an
// action blank fails here.
TEST_F(ControlBindingsTest, EveryPresetTextParsesCompletely) {
  for (const ControlPreset& preset : kControlPresets) {
    InfoLogCapture log;
    // The log capture is declared first so that it sees what this constructor logs. The temporary
    // string behind c_str() lives until the end of this statement, and Controls has copied it by
    // then.
    InputBindings service(Controls({{"Preset", std::string(preset.name).c_str()}}));
    for (int action = 0; action < kControlActionCount; ++action) {
      const std::string_view text = preset.texts[static_cast<size_t>(action)];
      const auto pieces = static_cast<size_t>(std::count(text.begin(), text.end(), ',') + 1);
      EXPECT_EQ(service.bindings[static_cast<size_t>(action)].size(), pieces)
          << preset.name << " " << ControlActionName(action) << " \"" << text << "\"";
    }
    for (const std::string& line : log.lines) {
      EXPECT_EQ(line.find("Ignoring"), std::string::npos) << preset.name << ": " << line;
      EXPECT_EQ(line.find("Unknown"), std::string::npos) << preset.name << ": " << line;
    }
  }
}

TEST_F(ControlBindingsTest, PresetsDifferWhereTheyShould) {
  struct Case {
    const char* preset;
    int action;
    std::vector<ControlBinding> expected;
  };
  const Case cases[] = {
      {"Default", ControlAction::Accelerate,
       {Button(SDL_GAMEPAD_BUTTON_SOUTH), Axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1)}},
      {"Default", ControlAction::SteerLeft, {Axis(SDL_GAMEPAD_AXIS_LEFTX, -1), Button(SDL_GAMEPAD_BUTTON_DPAD_LEFT)}},
      {"Default", ControlAction::MenuB, {Button(SDL_GAMEPAD_BUTTON_EAST), Button(SDL_GAMEPAD_BUTTON_WEST)}},
      // Kart swaps the face buttons of driving and menus.
      {"Kart", ControlAction::Accelerate, {Button(SDL_GAMEPAD_BUTTON_EAST)}},
      {"Kart", ControlAction::MenuA, {Button(SDL_GAMEPAD_BUTTON_EAST)}},
      {"Kart", ControlAction::Brake, {Button(SDL_GAMEPAD_BUTTON_SOUTH)}},
      // The pause menu confirms with the menus' accept button.
      {"Kart", ControlAction::PauseMenuSelect, {Button(SDL_GAMEPAD_BUTTON_EAST)}},
      {"Kart", ControlAction::GearDown,
       {Button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), Axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1)}},
      {"TypeA", ControlAction::Reverse, {Axis(SDL_GAMEPAD_AXIS_LEFTY, 1)}},
      {"TypeA", ControlAction::GearDown, {Axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1)}},
      {"TypeB", ControlAction::ChaseCamera, {Axis(SDL_GAMEPAD_AXIS_RIGHTX, 1)}},
      {"TypeC", ControlAction::SteerRight, {Button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT)}},
      {"TypeC", ControlAction::Reverse, {Button(SDL_GAMEPAD_BUTTON_DPAD_DOWN)}},
      {"TypeD", ControlAction::Accelerate, {Axis(SDL_GAMEPAD_AXIS_LEFTY, -1)}},
      {"TypeD", ControlAction::GearUp, {Button(SDL_GAMEPAD_BUTTON_EAST), Button(SDL_GAMEPAD_BUTTON_DPAD_UP)}},
      {"SteeringWheel", ControlAction::SteerLeft, {Axis(SDL_GAMEPAD_AXIS_LEFTX, -1)}},
      {"SteeringWheel", ControlAction::MenuStickDown, {Axis(SDL_GAMEPAD_AXIS_LEFTY, 1)}},
  };
  for (const Case& c : cases) {
    InputBindings service(Controls({{"Preset", c.preset}}));
    // Vectors compare in order, so the order of the bindings within an action counts too.
    EXPECT_EQ(service.bindings[static_cast<size_t>(c.action)], c.expected)
        << c.preset << " " << ControlActionName(c.action);
  }
}

// Pieces are split at commas and stripped of spaces and tabs, and letter case is ignored. Empty
// pieces vanish silently, while a bad piece costs one warning and leaves its neighbours: "
// Start\t, bogus , y" gives START and NORTH and one line about bogus. An axis without a sign means
// its positive half.
TEST_F(ControlBindingsTest, BindingTextsAndTheirWarnings) {
  struct Case {
    const char* text;
    std::vector<ControlBinding> expected;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"leftx-, dpleft ,,", {Axis(SDL_GAMEPAD_AXIS_LEFTX, -1), Button(SDL_GAMEPAD_BUTTON_DPAD_LEFT)}, {}},
      {"leftx*", {}, {"Ignoring control SteerLeft with invalid gamepad binding leftx*."}},
      // A button with a direction is no axis.
      {"a+", {}, {"Ignoring control SteerLeft with invalid gamepad binding a+."}},
      {"righttrigger", {Axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1)}, {}},
      {"leftx", {Axis(SDL_GAMEPAD_AXIS_LEFTX, 1)}, {}},
      {"  Start\t, bogus , y", {Button(SDL_GAMEPAD_BUTTON_START), Button(SDL_GAMEPAD_BUTTON_NORTH)},
       {"Ignoring control SteerLeft with invalid gamepad binding bogus."}},
      {"-", {}, {"Ignoring control SteerLeft with invalid gamepad binding -."}},
      {"", {}, {}},
      {" , ,", {}, {}},
  };
  for (const Case& c : cases) {
    InfoLogCapture log;
    EXPECT_EQ(ParseControlBinding("SteerLeft", c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(log.lines, c.warnings) << '"' << c.text << '"';
  }
}

TEST_F(ControlBindingsTest, PresetChoiceIgnoresCaseButNotBlanks) {
  {
    InfoLogCapture log;
    InputBindings service(Controls({{"Preset", "typeb"}}));
    EXPECT_EQ(service.bindings[ControlAction::ChaseCamera],
              (std::vector<ControlBinding>{Axis(SDL_GAMEPAD_AXIS_RIGHTX, 1)}));
    for (const std::string& line : log.lines) {
      EXPECT_EQ(line.find("Unknown"), std::string::npos) << line;
    }
  }
  // Neither a blank inside the name nor a near match is accepted; both names fall back to Default.
  for (const char* name : {"Type B", "Defaults"}) {
    InfoLogCapture log;
    InputBindings service(Controls({{"Preset", name}}));
    // Default gives ChaseCamera two bindings and TypeB only one, so the size tells the fallback
    // from a lenient match.
    EXPECT_EQ(service.bindings[ControlAction::ChaseCamera].size(), 2u) << name;
    // Stops the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(), std::string("Unknown control preset ") + name + "; using Default.");
  }
}

// A key that is present replaces the preset's text whole, so an empty value unbinds the action.
// Key names ignore case: "brake" sets Brake.
TEST_F(ControlBindingsTest, ActionKeysOverrideThePresetEvenWhenEmpty) {
  InputBindings service(Controls({{"Preset", "Kart"}, {"Accelerate", ""}, {"brake", "x, righttrigger"}}));
  EXPECT_TRUE(service.bindings[ControlAction::Accelerate].empty());
  EXPECT_EQ(service.bindings[ControlAction::Brake],
            (std::vector<ControlBinding>{Button(SDL_GAMEPAD_BUTTON_WEST), Axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1)}));
  // Untouched actions keep the preset's text.
  EXPECT_EQ(service.bindings[ControlAction::MenuA], (std::vector<ControlBinding>{Button(SDL_GAMEPAD_BUTTON_EAST)}));
}

// Device names are trimmed and lowercased, keep their inner blanks, and become "auto" when nothing
// is left. The dead zone is a fraction limited to 0 through 0.9, scaled by 32768 and truncated:
// 1.5 becomes 0.9, and 29491.2 becomes 29491. Text that is no number gives the same 2293 as a
// missing key.
TEST_F(ControlBindingsTest, DeviceSettingsAndDeadZone) {
  struct Case {
    // An initializer_list does not own its pairs. They last as long as the cases array that is
    // initialised with them, so a Case must not outlive it.
    std::initializer_list<std::pair<const char*, const char*>> keys;
    const char* player1;
    const char* player2;
    int32_t deadZone;
  };
  const Case cases[] = {
      {{}, "auto", "auto", 2293},
      {{{"Player1", "  Keyboard\t"}, {"Player2", "   "}, {"DeadZone", "1.5"}}, "keyboard", "auto", 29491},
      {{{"Player1", "GamePad2"}, {"Player2", "None"}, {"DeadZone", "-0.2"}}, "gamepad2", "none", 0},
      {{{"Player2", "My Pad"}, {"DeadZone", "0.9"}}, "auto", "my pad", 29491},
      {{{"DeadZone", "lots"}}, "auto", "auto", 2293},
      {{{"DeadZone", "0.5"}}, "auto", "auto", 16384},
  };
  for (const Case& c : cases) {
    InputBindings service(Controls(c.keys));
    EXPECT_EQ(service.deviceSetting[0], c.player1);
    EXPECT_EQ(service.deviceSetting[1], c.player2);
    EXPECT_EQ(service.deadZone, c.deadZone) << c.player1 << "/" << c.player2;
  }
}

TEST_F(ControlBindingsTest, ReapplyingReplacesBindingsAndKeepsGamepadsOpen) {
  VirtualGamepad pad("Test Pad");
  InputBindings service(Controls({}));
  ASSERT_EQ(service.gamepads.size(), 1u);
  // Changes the living service in place: the new settings replace the old ones, while the pad
  // opened at construction stays in the list.
  ReapplyControls(Controls({{"Preset", "Kart"}, {"Player1", "keyboard"}, {"DeadZone", "0"}}));
  EXPECT_EQ(service.bindings[ControlAction::Accelerate],
            (std::vector<ControlBinding>{Button(SDL_GAMEPAD_BUTTON_EAST)}));
  EXPECT_EQ(service.deviceSetting[0], "keyboard");
  EXPECT_EQ(service.deadZone, 0);
  EXPECT_EQ(service.gamepads.size(), 1u);
}

TEST_F(ControlBindingsTest, ActionValueHonoursDeadZoneSignAndButtons) {
  VirtualGamepad pad("Test Pad");
  // With no service yet, a null gamepad reads as 0 and no action has an axis, although Default
  // binds Accelerate to the right trigger.
  EXPECT_EQ(ActionValue(nullptr, ControlAction::SteerRight), 0);
  EXPECT_FALSE(HasAxisBinding(ControlAction::Accelerate));
  InputBindings service(Controls({}));
  ASSERT_EQ(service.gamepads.size(), 1u);
  SDL_Gamepad* gamepad = service.gamepads[0];
  // The cases below sit right at this threshold, so a changed default must stop the test here.
  ASSERT_EQ(service.deadZone, 2293);

  struct Case {
    Sint16 leftX;
    int32_t steerRight;
    int32_t steerLeft;
  };
  // The threshold itself still counts as rest: 2293 gives 0, while 2294 passes unscaled as 2294.
  // Each direction reads only its own half of the axis. Negating -32768 gives 32768, which does
  // not fit a Sint16, hence the wider result type.
  const Case cases[] = {
      {0, 0, 0}, {2293, 0, 0}, {2294, 2294, 0}, {-2294, 0, 2294}, {32767, 32767, 0}, {-32768, 0, 32768},
  };
  for (const Case& c : cases) {
    pad.SetAxis(SDL_GAMEPAD_AXIS_LEFTX, c.leftX);
    EXPECT_EQ(ActionValue(gamepad, ControlAction::SteerRight), c.steerRight) << c.leftX;
    EXPECT_EQ(ActionValue(gamepad, ControlAction::SteerLeft), c.steerLeft) << c.leftX;
  }
  // The largest binding wins: the d-pad's full press over a small deflection.
  pad.SetAxis(SDL_GAMEPAD_AXIS_LEFTX, -5000);
  pad.SetButton(SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
  // The stick alone would give 5000; the pressed button counts as 0x8000, or 32768, and wins.
  EXPECT_EQ(ActionValue(gamepad, ControlAction::SteerLeft), 0x8000);

  EXPECT_TRUE(HasAxisBinding(ControlAction::Accelerate));
  EXPECT_FALSE(HasAxisBinding(ControlAction::Reverse));
  // The count is one past the last action and must be answered with false, not used as an index.
  EXPECT_FALSE(HasAxisBinding(kControlActionCount));
}

}  // namespace
}  // namespace brackwind
