// The main loop of one pass: audio switches, events, shortcuts, pads and the
// run script's input, screenshots, the restart keys, the top-level states
// (or the diagnostic frame while a pass has none), the frame-time ring, the
// performance overlay's sample and the pacing.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/pass_state.h"
#include "audio/ear_mix_buffer.h"
#include "engine/engine_config.h"
#include "engine/fatal_error.h"
#include "engine/race_globals.h"
#include "render/free_camera.h"
#include "render/text_drawer.h"
#include "sdl/controller_pad.h"
#include "sdl/menu_input.h"
#include "sdl/overlay_mode.h"
#include "sdl/race_input.h"
#include "sdl/script_input.h"
#include "sdl/settings_keys.h"
#include "sdl/window_icon_files.h"

namespace brackwind {
namespace fs = std::filesystem;

namespace {

// Five seconds in nanoseconds, the unit of SDL_GetTicksNS. Run logs the average frame rate once at
// least this much time has passed since the last log line.
constexpr uint64_t kLogPeriodNs = 5'000'000'000;

// Run passes the text on only when the state differs from the one last reported. A value outside
// the enum gives an empty string, not null.
const char* PresenceText(TopLevelState state) {
  switch (state) {
    case TopLevelState::kIntro: return "Watching the intro";
    case TopLevelState::kAttract: return "Watching an attract demo";
    case TopLevelState::kMenus: return "In the menus";
    case TopLevelState::kRace: return "Racing";
    case TopLevelState::kCredits: return "Watching the credits";
  }
  return "";
}

// The attract demo and the credits count as race states here, so the race's effects level, its
// free look and AbortRace apply to them too. Pausing on a lost focus and the Z button's exemption
// test kRace alone.
bool InRaceStates(TopLevelState state) {
  return state == TopLevelState::kAttract || state == TopLevelState::kRace || state == TopLevelState::kCredits;
}

bool EitherDown(int32_t a, int32_t b) { return IsKeyDown(a) || IsKeyDown(b); }

// One line of text at (x, y) in the 640 x 480 virtual frame, or in a frame
// of the given size.
void DrawCenteredMessage(SceneRenderer& renderer, const FontSet& fonts, std::string_view text, int32_t y, int32_t x,
                         int32_t align, bool white, float frameWidth, float frameHeight, int32_t size) {
  TextStyle style;
  style.size = size;
  style.align = align;
  if (white) {
    style.explicitColours = true;
    style.topColour = {255, 255, 255};
    style.bottomColour = {255, 255, 255};
  }
  const float w = frameWidth > 0 ? frameWidth : 640.0f;
  const float h = frameHeight > 0 ? frameHeight : 480.0f;
  // Maps the frame's pixels to clip space with y pointing down; the last four elements hold the
  // translation. In a 640 x 480 frame, x = 320 gives 320 * 2 / 640 - 1 = 0, the centre, and y =
  // 480 gives 480 * -2 / 480 + 1 = -1, the bottom edge.
  const float matrix[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  DrawText(fonts, renderer, text, x, y, style, matrix);
}

class MainLoop {
 public:
  explicit MainLoop(PassState& pass)
      : pass_(pass),
        run_(pass.run),
        window_(*pass.run.window),
        loaded_(pass.run.run.script),
        script_(pass.run.run.script.script) {}

  PassEnd Run();

 private:
  // A pass without states reads as the intro. Code that goes on to use pass_.states must therefore
  // test the pointer as well as the state.
  TopLevelState State() const { return pass_.states ? pass_.states->State() : TopLevelState::kIntro; }
  void UpdateAudioSwitches();
  void HandleEvents();
  void ApplyShortcut(WindowShortcut shortcut);
  std::optional<fs::path> ScreenshotPath();
  void UpdateHeldUndo();
  void NormalFrame(const std::optional<fs::path>& screenshot, float frameSeconds);
  bool MessageFrame(const std::optional<fs::path>& screenshot);
  void UpdateOverlays();
  void FreeCameraStep(float frameSeconds);
  void SyncRaceFreeLook();

  PassState& pass_;
  RunState& run_;
  GpuWindow& window_;
  LoadedScript& loaded_;
  const Script& script_;

  // Cleared by a quit event, the menus' quit action or the script's quit frame. Run looks at it
  // after the events and again at the end of the frame, so a menu quit still finishes its frame.
  bool running_ = true;
  // The time from which the next frame's game time is measured. It is moved forward when a
  // settings message ends, so that the wait is not counted as play.
  uint64_t lastStep_ = 0;
  uint64_t deadline_ = 0;
  uint64_t logStart_ = 0;
  int32_t logCount_ = 0;
  EscapeQuit escape_;
  ShortcutKeys shortcuts_;
  bool screenshotKeyHeld_ = false;
  bool undoLatch_ = false;
  // The settings step after the options screen whose message is shown:
  // kApplySettings, kReinitialise, or kNone when no message is up.
  MenuAction messageMode_ = MenuAction::kNone;
  int32_t messageFrames_ = 0;
  uint64_t messageStart_ = 0;
  // Starts at the intro, so a pass that opens there reports nothing until it reaches another
  // state.
  TopLevelState lastReported_ = TopLevelState::kIntro;
  std::array<ControllerPad, 4> pads_{};
  // The held words of the last normal frame. Message frames leave them alone, so a button pressed
  // during a message and still held afterwards counts as a new press.
  std::array<uint16_t, 2> heldWords_{};
  std::array<uint16_t, 2> newPresses_{};
  PointerState pointer_;
  FrameRateCounter counter_;

  // Per frame.
  std::string typed_;
  bool undo_ = false;
  bool redo_ = false;
  bool screenshotRequested_ = false;
  float motionX_ = 0;
  float motionY_ = 0;
  float wheel_ = 0;
  bool focusLost_ = false;

  bool freeCameraOn_ = false;
  bool toggleHeld_ = false;
  FreeCamera freeCamera_;
};

void MainLoop::UpdateAudioSwitches() {
  UpdateMixerLevels();
  const N64MixerState* mixer = GetN64MixerState();
  // Effects need a mixer state with a volume above zero as well as the pass's own switch; a
  // missing mixer state turns them off.
  bool effects = pass_.playEffects && mixer != nullptr && mixer->sfxVolume != 0;
  // The running race's own level, which its pause menu steps (the saved
  // configuration only learns it when the race ends).
  if (InRaceStates(State())) effects = effects && race.effectsLevel != 0;
  if (pass_.mixerDevice) pass_.mixerDevice->SetEnabled(pass_.playMusic, effects);
  // The EAR engine mixes only while this is on: without it every race is
  // silent.
  ear::EarSetAudioRunning(effects);
}

void MainLoop::HandleEvents() {
  // Read once before the queue is drained, so all key events of this batch are treated alike.
  const bool textInput = SDL_TextInputActive(window_.window());
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_EVENT_QUIT: running_ = false; break;
      case SDL_EVENT_WINDOW_FOCUS_LOST: focusLost_ = true; break;
      case SDL_EVENT_WINDOW_HDR_STATE_CHANGED: window_.ConfigureSwapchain(window_.presentMode()); break;
      case SDL_EVENT_KEY_DOWN: {
        // Undo and screenshots ignore key repeats, while the Backspace and Return handling below
        // accepts them, so a held Backspace keeps erasing.
        if (!event.key.repeat) {
          const bool ctrl = (event.key.mod & SDL_KMOD_CTRL) != 0;
          if (event.key.key == SDLK_Z && ctrl) {
            ((event.key.mod & SDL_KMOD_SHIFT) != 0 ? redo_ : undo_) = true;
          }
          if (event.key.scancode == SDL_SCANCODE_F9 || event.key.scancode == SDL_SCANCODE_PRINTSCREEN) {
            screenshotRequested_ = true;
          }
        }
        if (textInput) {
          // SDL sends these keys as key events and not as text, so they join the typed text as
          // control characters, in order with the letters around them.
          if (event.key.key == SDLK_BACKSPACE) typed_.push_back('\b');
          if (event.key.key == SDLK_RETURN || event.key.key == SDLK_KP_ENTER) typed_.push_back('\r');
        }
        break;
      }
      case SDL_EVENT_TEXT_INPUT: typed_ += event.text.text; break;
      case SDL_EVENT_MOUSE_MOTION:
        motionX_ += event.motion.xrel;
        motionY_ += event.motion.yrel;
        break;
      case SDL_EVENT_MOUSE_WHEEL:
        // A flipped wheel reports the opposite sign, which is turned back here so that a positive
        // sum means the same on both kinds.
        wheel_ += event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        break;
      default: break;
    }
    // The bindings see every event, including those already handled above.
    if (pass_.inputBindings) pass_.inputBindings->HandleEvent(event);
  }
}

void MainLoop::ApplyShortcut(WindowShortcut shortcut) {
  GameConfig& settings = run_.settings;
  switch (shortcut) {
    case WindowShortcut::kFullScreen: {
      const bool full = (SDL_GetWindowFlags(window_.window()) & SDL_WINDOW_FULLSCREEN) == 0;
      // The setting is stored only when the window accepted the change, so a refused switch leaves
      // the configuration as it was.
      if (window_.SetFullScreen(full)) SetIniValue(settings, ini::kVideo, "Fullscreen", full ? "1" : "0");
      break;
    }
    // Steps 0, 1, 2 and back to 0. NormalFrame draws a plain rate for 1, and UpdateOverlays keeps
    // the performance statistics alive for 2.
    case WindowShortcut::kOverlay: OverlayMode = (OverlayMode + 1) % 3; break;
    case WindowShortcut::kVsync:
      // Present mode 1 is immediate and 0 waits for the display. Going back to 0 stores "fifo" or
      // "vsync" according to strictFifo, so the player's stricter choice survives a round trip.
      if (window_.presentMode() == 1) {
        window_.ConfigureSwapchain(0);
        SetIniValue(settings, ini::kVideo, "VSync", pass_.videoOptions.strictFifo ? "fifo" : "vsync");
      } else {
        window_.ConfigureSwapchain(1);
        SetIniValue(settings, ini::kVideo, "VSync", "immediate");
      }
      SetIniValue(settings, ini::kVideo, "GraphicsPreset", "custom");
      break;
    case WindowShortcut::kUnlockedFrameRate: {
      const bool unlocked = !window_.options().unlockedFramerate;
      window_.SetUnlockedFrameRate(unlocked);
      // Reads the option back from the window instead of using the requested value, so the
      // configuration records what is in force.
      SetIniValue(settings, ini::kVideo, "UnlockedFramerate", window_.options().unlockedFramerate ? "1" : "0");
      SetIniValue(settings, ini::kVideo, "GraphicsPreset", "custom");
      // Pacing starts again from now; the old deadline may be far behind after a stretch of
      // unpaced frames.
      deadline_ = SDL_GetTicksNS();
      break;
    }
    case WindowShortcut::kNone: break;
  }
}

// Returns the path for this frame's picture, or nothing. Both the key event and the key state are
// looked at: the event catches a tap that ends before the state is read, and the state catches a
// key held down without an event. The held flag keeps one long press from taking a picture on
// every frame.
std::optional<fs::path> MainLoop::ScreenshotPath() {
  const bool keyDown = EitherDown(SDL_SCANCODE_F9, SDL_SCANCODE_PRINTSCREEN);
  const bool requested = screenshotRequested_ || (keyDown && !screenshotKeyHeld_);
  screenshotKeyHeld_ = keyDown;
  // The script's picture comes first, and a player's request on the same frame is dropped. The
  // name carries the run's frame number: frame 42 gives frame-000042.png.
  if (ScriptScreenshotDue(script_, run_.frame)) {
    char name[32];
    SDL_snprintf(name, sizeof(name), "frame-%06d.png", run_.frame);
    return run_.screenshots / name;
  }
  if (requested) return NewScreenshotPath(run_.run.paths.dataDirectory / "screenshots");
  return std::nullopt;
}

// Finds the undo chord from the key state, beside the event path in HandleEvents. The latch lets a
// held chord fire once and is released when Z or Ctrl goes up. Both paths set the same flags, so a
// press seen by both on one frame is still one undo.
void MainLoop::UpdateHeldUndo() {
  if (IsKeyDown(SDL_SCANCODE_Z) && EitherDown(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL)) {
    if (!undoLatch_) {
      (EitherDown(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT) ? redo_ : undo_) = true;
      undoLatch_ = true;
    }
  } else {
    undoLatch_ = false;
  }
  // Outside a race the chord's Z must not act as the pad's Z button as well. The pads were already
  // read for this frame, so swallowing the key is not enough and the bit is cleared too.
  if ((undo_ || redo_) && State() != TopLevelState::kRace) {
    SwallowKey(SDL_SCANCODE_Z);
    pads_[0].buttons = static_cast<uint16_t>(pads_[0].buttons & ~pad_bits::kZ);
  }
}

// Creates and drops the overlay objects as they are needed. Leaving overlay mode 2 discards the
// statistics, so their history starts afresh next time. The renderer is shared by the intro's
// video controls and the performance text, and goes only when neither wants it.
void MainLoop::UpdateOverlays() {
  const bool wantPerformance = OverlayMode == 2 && pass_.fonts != nullptr;
  if (wantPerformance && !pass_.performance) {
    pass_.performance = std::make_unique<PerformanceStats>(window_.IsNvidiaGpu(), window_.DeviceName());
  } else if (!wantPerformance) {
    pass_.performance.reset();
  }
  const bool videoControls = State() == TopLevelState::kIntro && pass_.states && pass_.states->IntroShowsVideoControls();
  const bool wantOverlay = videoControls || (pass_.performance && pass_.fonts);
  if (wantOverlay && !pass_.overlayRenderer) {
    pass_.overlayRenderer = SceneRenderer::Create(window_, true);
  } else if (!wantOverlay) {
    pass_.overlayRenderer.reset();
  }
}

// Draws one frame of the message and returns true only when a reinitialisation is due. The work
// happens after the first present, so the message is on screen before applying the settings can
// stall the loop.
bool MainLoop::MessageFrame(const std::optional<fs::path>& screenshot) {
  const float black[4] = {0, 0, 0, 1};
  pass_.scene->BeginScene(black);
  if (pass_.fonts) {
    DrawCenteredMessage(*pass_.scene, *pass_.fonts,
                        messageMode_ == MenuAction::kApplySettings ? "Applying settings..." : "Reinitializing game...", 220, 320, 1, true, 0, 0,
                        15);
  }
  pass_.scene->RenderAndPresent(screenshot, {});
  const uint64_t now = SDL_GetTicksNS();
  if (messageFrames_++ == 0) {
    messageStart_ = now;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s",
                messageMode_ == MenuAction::kApplySettings ? "Applying settings after Options." : "Reinitializing game after Options.");
    if (messageMode_ == MenuAction::kApplySettings) {
      const VideoOptions options = BuildVideoOptions(run_.settings, run_.video, run_.scripted, false);
      // When the options cannot be applied to the open window, the message starts again as a
      // reinitialisation: the zero count makes the next call log it and restart its clock.
      if (!window_.ApplyOptions(options)) {
        messageMode_ = MenuAction::kReinitialise;
        messageFrames_ = 0;
      } else if (pass_.musicActive && pass_.menuMusic) {
        pass_.menuMusic->SetSource(SelectCdMusic(run_) ? kMusicSourceCd : kMusicSourceN64);
      }
    }
    return false;
  }
  // A player's run shows the message for at least 250 ms. A scripted run counts frames instead, so
  // it does not depend on the machine's speed: the count passes 15 on the sixteenth call.
  const bool done = run_.scripted ? messageFrames_ > 15 : now - messageStart_ >= 250'000'000;
  if (done) {
    if (messageMode_ == MenuAction::kReinitialise) return true;
    messageMode_ = MenuAction::kNone;
    lastStep_ = now;
  }
  return false;
}

// Opposite keys held together cancel out to zero.
float KeyAxis(int32_t positive, int32_t negative) {
  const bool p = IsKeyDown(positive);
  const bool n = IsKeyDown(negative);
  return p && !n ? 1.0f : n && !p ? -1.0f : 0.0f;
}

float StickAxis(SDL_Gamepad* gamepad, SDL_GamepadAxis axis) {
  // Scales SDL's range of -32768 to 32767 to -1 up to just under 1. Values inside the dead zone
  // become zero: 4915 gives 0.14999 and is dropped, 4916 gives 0.15002 and is kept. The rest is
  // not rescaled, so the axis starts at about 0.15.
  const float value = static_cast<float>(SDL_GetGamepadAxis(gamepad, axis)) / 32768.0f;
  return value > -0.15f && value < 0.15f ? 0.0f : value;
}

// The states offer only a toggle, so it is called just when their free look differs from the flag
// here. Comparing on every frame also brings a race view that appears later into line.
void MainLoop::SyncRaceFreeLook() {
  if (pass_.states && InRaceStates(State()) && pass_.states->HasRaceView() &&
      pass_.states->RaceFreeLookActive() != freeCameraOn_) {
    pass_.states->ToggleRaceFreeLook();
  }
}

// Switches and moves the free camera. It must run after the pads and keys are read and before the
// Escape timer and NormalFrame, since it takes Escape and B away from both. The camera's view is
// handed to the scene at the end, in either state.
void MainLoop::FreeCameraStep(float frameSeconds) {
  const PlayerDevices devices = GetPlayerDevices(0, pass_.states ? pass_.states->PlayerCount() : 1);
  bool toggle = IsKeyDown(SDL_SCANCODE_F8);
  for (SDL_Gamepad* gamepad : devices.gamepads) toggle = toggle || SDL_GetGamepadButton(gamepad, SDL_GAMEPAD_BUTTON_BACK);
  // Only the press itself toggles: toggleHeld_ keeps the last frame's value until the end of this
  // method. Switching on resets the camera, so an earlier position is not resumed.
  if (toggle && !toggleHeld_) {
    freeCameraOn_ = !freeCameraOn_;
    if (freeCameraOn_) freeCamera_.Reset();
  }
  // This Escape only leaves the camera. It is swallowed, B is cleared on all pads already read,
  // and the quit timer is reset, so the same press neither steps a menu back nor counts towards
  // quitting.
  if (freeCameraOn_ && IsKeyDown(SDL_SCANCODE_ESCAPE)) {
    freeCameraOn_ = false;
    SwallowKey(SDL_SCANCODE_ESCAPE);
    for (ControllerPad& pad : pads_) pad.buttons = static_cast<uint16_t>(pad.buttons & ~pad_bits::kB);
    escape_.timer = 0.0f;
  }
  SyncRaceFreeLook();
  SDL_SetWindowRelativeMouseMode(window_.window(), freeCameraOn_);
  if (freeCameraOn_) {
    std::array<float, 3> move{KeyAxis(SDL_SCANCODE_W, SDL_SCANCODE_S), KeyAxis(SDL_SCANCODE_D, SDL_SCANCODE_A),
                              KeyAxis(SDL_SCANCODE_E, SDL_SCANCODE_Q)};
    // Mouse motion is already a distance for this frame, so it is not multiplied by the frame
    // time: 100 units to the right turn by -0.3. The sticks below give a rate and are: full
    // deflection for 1/60 s turns by about 0.033.
    float yaw = -0.003f * motionX_;
    float pitch = -0.003f * motionY_;
    bool boost = EitherDown(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT);
    for (SDL_Gamepad* gamepad : devices.gamepads) {
      // SDL's stick is negative when pushed up, so subtracting it makes up mean forwards.
      move[0] -= StickAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTY);
      move[1] += StickAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTX);
      move[2] += SDL_GetGamepadButton(gamepad, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER) ? 1.0f : 0.0f;
      move[2] -= SDL_GetGamepadButton(gamepad, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER) ? 1.0f : 0.0f;
      yaw -= 2.0f * frameSeconds * StickAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHTX);
      pitch -= 2.0f * frameSeconds * StickAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHTY);
      boost = boost || SDL_GetGamepadButton(gamepad, SDL_GAMEPAD_BUTTON_LEFT_STICK);
    }
    const bool raceView = pass_.states && InRaceStates(State()) && pass_.states->HasRaceView();
    const float speed = (raceView ? 100.0f : 20.0f) * (boost ? 10.0f : 1.0f);
    // Keys and pads are summed first and clamped per axis after, so using both is no faster than
    // one. The speed is 100 with a race view and 20 without, and boost makes that 1000 or 200.
    for (float& m : move) m = std::clamp(m, -1.0f, 1.0f) * speed;
    auto moveBy = [&](float seconds, const std::array<float, 3>& movement, float turnYaw, float turnPitch) {
      if (raceView) {
        pass_.states->MoveRaceFreeLook(seconds, movement, turnYaw, turnPitch);
      } else {
        freeCamera_.Update(seconds, movement, {turnYaw, turnPitch});
      }
    };
    moveBy(frameSeconds, move, yaw, pitch);
    // The wheel moves by a fixed step of 0.1 s whatever the frame rate. One notch in an unboosted
    // race view is that time at a speed of 150.
    if (wheel_ != 0.0f) moveBy(0.1f, {speed * wheel_ * 1.5f, 0.0f, 0.0f}, 0.0f, 0.0f);
  }
  RendererSettings settings = pass_.scene->Settings();
  settings.freeCamera = freeCameraOn_;
  if (freeCameraOn_) settings.view = freeCamera_.ViewMatrix();
  pass_.scene->SetSettings(settings);
  toggleHeld_ = toggle;
}

void MainLoop::NormalFrame(const std::optional<fs::path>& screenshot, float frameSeconds) {
  // Held words: the buttons with the stick's directions.
  for (size_t p = 0; p < 2; ++p) {
    const uint16_t held = StickToDpadBits(pads_[p]);
    // Bits held now but not on the last normal frame: 0101 followed by 0110 leaves 0010.
    newPresses_[p] = static_cast<uint16_t>(held & ~heldWords_[p]);
    heldWords_[p] = held;
  }
  StateFrame frame;
  frame.frame = run_.frame;
  frame.frameSeconds = frameSeconds;
  frame.pads = &pads_;
  frame.heldWords = heldWords_;
  frame.newPresses = newPresses_;
  frame.skipRequest = (newPresses_[0] & pad_bits::kSelectButtons) != 0;
  frame.pointer = pointer_;
  frame.typedText = typed_;
  frame.undo = undo_;
  frame.redo = redo_;
  frame.wheel = wheel_;
  frame.freeCamera = freeCameraOn_;
  SyncRaceFreeLook();
  // The action is kept until after the present below, so the frame that chose it is still shown.
  const MenuAction action = pass_.states->StepAndDraw(*pass_.scene, frame);
  // The window takes typed text only while a menu screen wants it.
  if (const bool wanted = pass_.states->WantsTextInput(); wanted != SDL_TextInputActive(window_.window())) {
    if (wanted) {
      SDL_StartTextInput(window_.window());
    } else {
      SDL_StopTextInput(window_.window());
    }
  }

  const TopLevelState state = State();
  if (OverlayMode == 1 && pass_.fonts && (state == TopLevelState::kIntro || state == TopLevelState::kMenus)) {
    char text[32];
    SDL_snprintf(text, sizeof(text), "%6.2f FPS",
                 static_cast<double>(UpdateDisplayedRate(counter_, GetDisplayFrameTimes())));
    TextStyle style;
    style.size = 15;
    style.align = 1;
    const float matrix[16] = {2.0f / 640, 0, 0, 0, 0, -2.0f / 480, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    DrawText(*pass_.fonts, *pass_.scene, text, 320, 470, style, matrix);
  }
  UpdateOverlays();
  OverlayCallback overlay;
  if (pass_.overlayRenderer) {
    // Without an overlay renderer the callback stays empty. The state is captured by value, so the
    // overlay matches the frame it is drawn over.
    overlay = [this, state](SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture, uint32_t width, uint32_t height) {
      SceneRenderer& renderer = *pass_.overlayRenderer;
      const float clear[4] = {0, 0, 0, 0};
      renderer.BeginScene(clear);
      if (state == TopLevelState::kIntro && pass_.states) {
        pass_.states->DrawVideoControls(renderer, width, height, window_.options().aspectRatio);
      }
      if (pass_.performance && pass_.fonts) {
        float scale = SDL_GetWindowDisplayScale(window_.window());
        // SDL returns 0 when the scale cannot be read, and dividing by that would ruin the sizes
        // below.
        if (!std::isfinite(scale) || scale <= 0) scale = 1;
        // Lays the text out in unscaled units: a texture 3840 wide at scale 2 becomes 1920, so the
        // text keeps its apparent size.
        const float w = static_cast<float>(width) / scale;
        const float h = static_cast<float>(height) / scale;
        // Starts below the top twelfth of the picture, and never above 80: a height of 1080 gives
        // 90 + 20 = 110, while 480 gives 60 and is raised to 80.
        int32_t y = std::max(static_cast<int32_t>(std::ceil(h / 12.0f)) + 20, 80);
        for (const std::string& line : BuildPerfOverlayLines(*pass_.performance, window_.allocatedBytes())) {
          DrawCenteredMessage(renderer, *pass_.fonts, line, y, 16, 0, true, w, h, 20);
          y += 22;
        }
      }
      // Loading keeps the game's picture that is already in the texture; clearing would leave only
      // the overlay.
      renderer.RenderFrame(commands, texture, width, height, SDL_GPU_LOADOP_LOAD);
    };
  }
  if (pass_.menuMusic) {
    if (const N64MixerState* mixer = GetN64MixerState()) pass_.menuMusic->SetVolume(mixer->musicVolume);
  }
  pass_.scene->RenderAndPresent(screenshot, overlay);
  pass_.states->AfterPresent();
  switch (action) {
    case MenuAction::kQuit: running_ = false; break;
    case MenuAction::kApplySettings:
    case MenuAction::kReinitialise:
      // The message begins on the next frame, when Run calls MessageFrame in place of NormalFrame.
      messageMode_ = action;
      messageFrames_ = 0;
      break;
    default: break;
  }
}

// Runs frames until the pass ends and returns why. Input is gathered in a fixed order: events,
// shortcuts, pads, script, then what is derived from them. The frame number belongs to the run and
// goes on in the next pass, so the restart paths, which leave before the increment at the bottom,
// raise it themselves.
PassEnd MainLoop::Run() {
  const uint64_t start = SDL_GetTicksNS();
  lastStep_ = deadline_ = logStart_ = start;
  // Read once, so a changed frame rate limit takes effect with the next pass.
  const uint64_t intervalLimit =
      FrameIntervalLimit(run_.video.preset.value_or(""), GetIniInt(run_.settings, ini::kVideo, "FrameRateLimit", 0));
  GetDisplayFrameTimes() = DisplayFrameTimes{};
  int32_t& frame = run_.frame;

  for (;;) {
    const uint64_t frameStart = SDL_GetTicksNS();
    const uint64_t waitBefore = window_.gpuWaitNanoseconds();
    UpdateAudioSwitches();
    ReplayScriptTextInput(script_.textSteps, frame, window_.window());
    // Cleared before HandleEvents, which adds to these values over all events of the frame.
    typed_.clear();
    undo_ = redo_ = screenshotRequested_ = focusLost_ = false;
    motionX_ = motionY_ = wheel_ = 0;

    const TopLevelState state = State();
    if (state != lastReported_) {
      SetDiscordActivity(pass_.presence, PresenceText(state), "");
      lastReported_ = state;
    }
    if (state == TopLevelState::kMenus && pass_.states) PassReachedMenus(pass_);
    HandleEvents();
    // A closed window or an end signal is honoured before this frame is
    // drawn: a frame of a heavy race can take seconds on a software
    // renderer, and the player who closed the window is not kept waiting
    // for a picture nobody will see.
    if (!running_) return PassEnd::kQuit;
    // A race that is already paused or showing a replay is left alone.
    if (focusLost_ && pass_.pauseOnFocusLoss && State() == TopLevelState::kRace && race.pauseWord == 0 &&
        race.replayState == 0) {
      if (RaceInput* input = GetRaceInput()) input->pauseRequest = 1;
    }

    const bool textInput = SDL_TextInputActive(window_.window());
    const bool letters = (State() == TopLevelState::kIntro || State() == TopLevelState::kMenus) && !textInput;
    ApplyShortcut(HandleWindowShortcuts(shortcuts_, letters, !textInput, IsKeyDown, SwallowKey));

    // The pads start empty, take the players' input and then the script's presses, so a script
    // adds to the frame's input after the devices have been read.
    pads_ = {};
    const int32_t players = pass_.states ? pass_.states->PlayerCount() : 1;
    ReadPlayerPads(pads_, players, State() == TopLevelState::kRace);
    const uint16_t port1Bits = ApplyScriptPresses(script_, frame, pads_);
    SetScriptedPad(pads_[1]);
    // A script with mouse steps owns the pointer; otherwise the real mouse is mapped from the
    // window's size to the virtual frame.
    if (script_.mouseSteps.empty()) {
      float mx = 0;
      float my = 0;
      pointer_.buttons = SDL_GetMouseState(&mx, &my);
      int w = 0;
      int h = 0;
      SDL_GetWindowSize(window_.window(), &w, &h);
      const FrameGeometry geometry{static_cast<float>(w), static_cast<float>(h),
                                   static_cast<float>(window_.frameWidth()), static_cast<float>(window_.frameHeight())};
      std::tie(pointer_.x, pointer_.y) = MapMouseToVirtualFrame(geometry, mx, my);
    } else {
      ApplyScriptPointer(script_, frame, pointer_);
    }
    const std::vector<int32_t> keys = ScriptedKeysAt(loaded_, frame, State() == TopLevelState::kRace, port1Bits);
    SetScriptedKeys(keys);
    // A scripted key goes down as a real one does: Return and Backspace
    // reach the text being typed on the frame they are pressed.
    if (textInput) typed_ += ScriptedTextKeysAt(loaded_, frame);
    UpdateHeldUndo();
    const std::optional<fs::path> screenshot = ScreenshotPath();
    window_.UpdateFrameSize();

    const bool restartKeys = IsKeyDown(SDL_SCANCODE_R) && EitherDown(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL) &&
                             EitherDown(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT);
    // The latch lives in the run and not in this loop, so it carries over to the pass that
    // follows. The window outlives the pass too, which is why text input and the captured mouse
    // are switched off here.
    if (RestartKeysPressed(run_.restartLatch, restartKeys)) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Restarting the game.");
      if (pass_.states && InRaceStates(State())) pass_.states->AbortRace();
      SDL_StopTextInput(window_.window());
      SDL_SetWindowRelativeMouseMode(window_.window(), false);
      frame = frame + 1;
      return PassEnd::kRestart;
    }

    bool reinitialise = false;
    if (pass_.states && messageMode_ != MenuAction::kNone) {
      reinitialise = MessageFrame(screenshot);
    } else {
      // The frame's game time: exactly 1/60 s in a scripted run.
      const uint64_t now = SDL_GetTicksNS();
      // A stall counts as at most 0.1 s, so a frame that took 2 s does not make the game leap
      // ahead.
      const float frameSeconds =
          run_.scripted ? 1.0f / 60.0f : std::min(static_cast<float>(static_cast<double>(now - lastStep_) / 1e9), 0.1f);
      lastStep_ = now;
      if (pass_.states && pass_.scene) FreeCameraStep(frameSeconds);
      const TopLevelState current = State();
      const bool escapeApplies = current == TopLevelState::kIntro || current == TopLevelState::kAttract ||
                                 (current == TopLevelState::kMenus && pass_.states && pass_.states->MainMenuShown());
      // Comes after FreeCameraStep, so an Escape that left the camera has been swallowed by now.
      if (escape_.Step(IsKeyDown(SDL_SCANCODE_ESCAPE), escapeApplies, frameSeconds)) {
        return PassEnd::kQuit;  // this frame is not drawn
      }
      if (pass_.states && pass_.scene) {
        try {
          NormalFrame(screenshot, frameSeconds);
        } catch (const EngineError& error) {
          // An engine error that the states could not recover from: the
          // pass ends through its own steps and the run with status 1.
          SDL_LogCritical(SDL_LOG_CATEGORY_APPLICATION, "%s", error.what());
          SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The game cannot go on after the race engine's error.");
          return PassEnd::kFailed;
        }
        // A file that a screen refused in this frame (the car select's car,
        // say) is put right at once, as one refused at the pass's start.
        if (std::optional<FrontEndRefusal> refused = pass_.states->TakeRefusal()) {
          if (const std::optional<PassEnd> end = TakeRefusalInPass(pass_, *refused)) {
            frame = frame + 1;
            return *end;
          }
        }
      } else {
        // No intro: the frame shows port 1's input as a colour.
        window_.PresentClear(DiagnosticColour(pads_[0]), screenshot);
      }
    }
    if (reinitialise) {
      frame = frame + 1;
      return PassEnd::kRestart;
    }

    SampleFrameTime(counter_, GetDisplayFrameTimes(), static_cast<uint32_t>(MillisecondClock()));
    if (pass_.performance) {
      // The frame's own work without the time spent waiting for the GPU: 16 ms with 12 ms of
      // waiting records 4. It is taken before the pacing delay, and the comparison keeps the
      // unsigned difference from wrapping.
      const uint64_t elapsed = SDL_GetTicksNS() - frameStart;
      const uint64_t waited = window_.gpuWaitNanoseconds() - waitBefore;
      pass_.performance->RecordFrame(elapsed > waited ? elapsed - waited : 0);
    }
    ++logCount_;
    if (const uint64_t now = SDL_GetTicksNS(); now - logStart_ >= kLogPeriodNs) {
      SDL_LogDebug(SDL_LOG_CATEGORY_RENDER, "%.2f frames a second.",
                   static_cast<double>(logCount_) * 1e9 / static_cast<double>(now - logStart_));
      logCount_ = 0;
      logStart_ = now;
    }
    if (!window_.options().unlockedFramerate) {
      // The longer interval wins: a limit of 33 ms on a display of 17 ms paces at 33 ms.
      const uint64_t interval = std::max(intervalLimit, window_.DisplayFrameInterval());
      if (const uint64_t wait = PaceFrame(deadline_, interval, SDL_GetTicksNS()); wait > 0) SDL_DelayPrecise(wait);
    }
    // Compared before the increment, so the script's quit frame runs in full before the pass ends.
    if (script_.quitFrame && *script_.quitFrame == frame) running_ = false;
    ++frame;
    if (!running_) return PassEnd::kQuit;
  }
}

}  // namespace

PassEnd RunMainLoop(PassState& pass) { return MainLoop(pass).Run(); }

}  // namespace brackwind
