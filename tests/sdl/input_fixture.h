#pragma once
// Headless input for tests: SDL with the dummy video driver, virtual
// gamepads that tests press and deflect, and a capture of SDL's log lines.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

namespace brackwind::test {

// Starts video (dummy), joystick, gamepad and haptic once per process.
inline void StartHeadlessInput() {
  static const bool started = [] {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_HAPTIC);
  }();
  ASSERT_TRUE(started) << SDL_GetError();
}

// A virtual gamepad with every standard button and axis.
class VirtualGamepad {
 public:
  explicit VirtualGamepad(const char* name, bool rumble = false) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1u;
    desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1u;
    desc.name = name;
    desc.userdata = this;
    if (rumble) {
      desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
        static_cast<VirtualGamepad*>(self)->rumbles.push_back({low, high});
        return true;
      };
    }
    id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    joystick_ = SDL_OpenJoystick(id);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    // Triggers rest at the low end of the joystick's axis range.
    SetAxis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    SetAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
  }
  ~VirtualGamepad() { Detach(); }
  VirtualGamepad(const VirtualGamepad&) = delete;
  VirtualGamepad& operator=(const VirtualGamepad&) = delete;

  void Detach() {
    if (joystick_) {
      SDL_CloseJoystick(joystick_);
      joystick_ = nullptr;
      SDL_DetachVirtualJoystick(id);
    }
  }

  void SetButton(SDL_GamepadButton button, bool down) {
    SDL_SetJoystickVirtualButton(joystick_, button, down);
    SDL_UpdateJoysticks();
  }
  void SetAxis(SDL_GamepadAxis axis, Sint16 value) {
    SDL_SetJoystickVirtualAxis(joystick_, axis, value);
    SDL_UpdateJoysticks();
  }
  // A trigger at a fraction of its travel, 0 to 1.
  void SetTrigger(SDL_GamepadAxis axis, double travel) {
    SetAxis(axis, static_cast<Sint16>(-32768.0 + travel * 65535.0));
  }

  SDL_JoystickID id = 0;
  struct Rumble {
    Uint16 low, high;
    bool operator==(const Rumble&) const = default;
  };
  std::vector<Rumble> rumbles;

 private:
  SDL_Joystick* joystick_ = nullptr;
};

// Collects the log lines of information and above written while it lives.
class InfoLogCapture {
 public:
  InfoLogCapture() {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_INFO);
    SDL_GetLogOutputFunction(&previous_, &previousData_);
    SDL_SetLogOutputFunction(
        [](void* self, int, SDL_LogPriority, const char* message) {
          static_cast<InfoLogCapture*>(self)->lines.emplace_back(message);
        },
        this);
  }
  ~InfoLogCapture() {
    SDL_SetLogOutputFunction(previous_, previousData_);
    SDL_ResetLogPriorities();
  }
  InfoLogCapture(const InfoLogCapture&) = delete;
  InfoLogCapture& operator=(const InfoLogCapture&) = delete;

  std::vector<std::string> lines;

 private:
  SDL_LogOutputFunction previous_ = nullptr;
  void* previousData_ = nullptr;
};

// Delivers the hot-plug events SDL queued to the service.
template <typename Service>
void PumpGamepadEvents(Service& service) {
  SDL_UpdateJoysticks();
  SDL_PumpEvents();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    service.HandleEvent(event);
  }
}

}  // namespace brackwind::test
