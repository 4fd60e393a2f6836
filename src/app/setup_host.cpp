/*
 * Runs the setup wizard in the game's window, from stored paths to saved settings. RunSetupWizard
 * builds the wizard's services, hands control to a frame loop and writes the entered paths back
 * into the config once the loop ends. In the loop, SDL events and scripted steps become setup
 * events stamped with the frame's time; the wizard handles them, then draws to a text screen that
 * the renderer presents. Key mapping and the scripted pointer are free functions that work from
 * their arguments alone. ROMs found in a zip are written to the cache folder before the wizard
 * hears of them.
 */
#include "app/setup_host.h"

#include "app/loop_rules.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <system_error>

#include "convert/disc_source.h"
#include "convert/pack_import.h"
#include "convert/rom_image.h"
#include "render/free_camera.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "sdl/native_path.h"
#include "sdl/portable.h"
#include "sdl/settings_keys.h"
#include "sdl/version.h"
#include "setup/setup_font.h"
#include "setup/setup_paths.h"
#include "setup/setup_wizard.h"
#include "setup/text_screen.h"
#include "setup/zip_scanner.h"

namespace brackwind {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSetupFrameInterval = 16'666'666;  // at most 60 frames a second

// The Asian release counts as a USA cartridge here; callers that must tell the two apart, as
// CheckRomPaths and WriteZipRom do, compare the release itself. The return after the switch covers
// a value outside the enumerators.
std::optional<WizardCartridge> CartridgeOf(RomRelease release) {
  switch (release) {
    case RomRelease::Usa:
    case RomRelease::Asia: return WizardCartridge::kUsa;
    case RomRelease::Eur: return WizardCartridge::kEuropean;
    case RomRelease::Jpn: return WizardCartridge::kJapanese;
  }
  return std::nullopt;
}

std::optional<WizardCartridge> IdentifyWizardRom(const fs::path& path) {
  std::expected<RomRelease, std::string> release = ProbeRomImage(path);
  if (!release) return std::nullopt;
  return CartridgeOf(*release);
}

// The order counts: the first path must hold the USA release and the second the Asian one, so the
// same two files swapped give false. The second file is not probed when the first does not fit.
bool CheckRomPaths(const fs::path& first, const fs::path& second) {
  std::expected<RomRelease, std::string> a = ProbeRomImage(first);
  if (!a || *a != RomRelease::Usa) return false;
  std::expected<RomRelease, std::string> b = ProbeRomImage(second);
  return b && *b == RomRelease::Asia;
}

fs::path HomeFolder() {
  const char* home = SDL_GetUserFolder(SDL_FOLDER_HOME);
  return home != nullptr ? Utf8ToPath(home) : fs::path();
}

// Builds the modifier state that scripted keys would give, since they do not pass through SDL's
// keyboard. Left and right keys set both side bits of their modifier: left Ctrl with right Shift
// gives 0x00C0 | 0x0003 = 0x00C3.
SDL_Keymod ModifierMaskOfHeldKeys(const std::vector<SDL_Scancode>& held) {
  SDL_Keymod mask = 0;
  for (SDL_Scancode code : held) {
    switch (code) {
      case SDL_SCANCODE_LSHIFT:
      case SDL_SCANCODE_RSHIFT: mask |= 0x0003; break;
      case SDL_SCANCODE_LCTRL:
      case SDL_SCANCODE_RCTRL: mask |= 0x00C0; break;
      case SDL_SCANCODE_LALT:
      case SDL_SCANCODE_RALT: mask |= 0x0300; break;
      case SDL_SCANCODE_LGUI:
      case SDL_SCANCODE_RGUI: mask |= 0x0C00; break;
      default: break;
    }
  }
  return mask;
}

SetupEvent KeyEvent(SetupKey key, bool shift) {
  SetupEvent event;
  event.kind = SetupEventKind::kKey;
  event.key = key;
  event.shift = shift;
  return event;
}

SetupEvent TextEvent(std::string text) {
  SetupEvent event;
  event.kind = SetupEventKind::kText;
  event.text = std::move(text);
  return event;
}

SetupEvent PointerEvent(SetupEventKind kind, int32_t x, int32_t y) {
  SetupEvent event;
  event.kind = kind;
  event.x = x;
  event.y = y;
  return event;
}

// The host's frame loop and what it keeps between frames.
class SetupHost {
 public:
  SetupHost(GpuWindow& window, SceneRenderer& renderer, const SetupFont& font, SetupWizard& wizard,
            GameConfig& config, const Script& script, std::span<const SDL_Scancode> scriptKeys,
            const fs::path& screenshots, bool scriptedTiming)
      : window_(window),
        config_(config),
        renderer_(renderer),
        font_(font),
        wizard_(wizard),
        script_(script),
        scriptKeys_(scriptKeys),
        screenshots_(screenshots),
        scriptedTiming_(scriptedTiming) {}

  SetupRun Run();

 private:
  void HandleSdlEvent(const SDL_Event& event);
  void PressKey(SDL_Keycode key, SDL_Keymod modifiers);
  void Send(SetupEvent event, bool pointerShift);
  void ToggleFreeLook();
  bool ScanHeld(SDL_Scancode code) const;
  std::vector<SDL_Scancode> ScriptKeysHeld() const;
  void RunScriptedKeys();
  void RunScriptedText();
  void MoveFreeLook();
  std::pair<int32_t, int32_t> MapToScreen(float x, float y) const;

  GpuWindow& window_;
  GameConfig& config_;
  SceneRenderer& renderer_;
  const SetupFont& font_;
  SetupWizard& wizard_;
  const Script& script_;
  std::span<const SDL_Scancode> scriptKeys_;
  fs::path screenshots_;
  bool scriptedTiming_;

  // Counts from 1, so a script step for frame 0 that lasts one frame is not met.
  int32_t frame_ = 1;
  uint64_t start_ = 0;
  uint64_t previous_ = 0;
  uint64_t now_ = 0;
  // The time PaceFrame measures the next wait from; it is set again when the frame rate mode is
  // switched.
  uint64_t pacing_ = 0;
  uint64_t timeMs_ = 0;
  bool quit_ = false;
  bool freeLook_ = false;
  FreeCamera camera_;
  // Set when Escape leaves free look, and cleared when the key is released. Until then the held
  // key's repeats are dropped, as they would otherwise reach the wizard as Escape.
  bool escapeLatch_ = false;
  ScriptedPointer scriptedPointer_;
  float windowWidth_ = 0;
  float windowHeight_ = 0;
  float aspect_ = 1;
  // Mouse motion and wheel summed over one frame's events for the free camera; Run clears them
  // before it polls.
  float motionX_ = 0;
  float motionY_ = 0;
  float wheel_ = 0;
  // The wheel's fraction not yet handed on as whole steps (SDL 3.2 reports
  // only the float amount).
  float wheelRemainder_ = 0;
  TextScreen screen_;
};

// Uses the window size and aspect that Run stored at the start of the frame, so those must be set
// before events are handled.
std::pair<int32_t, int32_t> SetupHost::MapToScreen(float x, float y) const {
  return WindowToScreenPixel(windowWidth_, windowHeight_, aspect_, x, y);
}

// Stamps the event with the frame's time, so events of one frame share it. With `pointerShift` the
// shift flag is read from the live keyboard; key events pass false and keep the flag they were
// made with.
void SetupHost::Send(SetupEvent event, bool pointerShift) {
  event.timeMs = timeMs_;
  if (pointerShift) {
    event.shift = (SDL_GetModState() & SDL_KMOD_SHIFT) != 0;
  }
  wizard_.HandleEvent(event);
}

// The camera starts afresh at each entry. Relative mouse mode keeps motion coming when the pointer
// would have met the window's edge, and is ended with the same call on the way out.
void SetupHost::ToggleFreeLook() {
  freeLook_ = !freeLook_;
  if (freeLook_) camera_.Reset();
  SDL_SetWindowRelativeMouseMode(window_.window(), freeLook_);
}

// Carries out what HandleSetupKey decided, in a fixed order: window, copy, paste, then events.
// Copy must come before the events, because a cut is a copy followed by a delete event that would
// take the selection away first.
void SetupHost::PressKey(SDL_Keycode key, SDL_Keymod modifiers) {
  const SetupKeyAction action = HandleSetupKey(key, modifiers, wizard_.SelectedText().empty());
  switch (action.window) {
    case SetupKeyAction::Window::kToggleUnlockedFrameRate: {
      const bool unlocked = !window_.options().unlockedFramerate;
      window_.SetUnlockedFrameRate(unlocked);
      // Stores the mode the window reports after the call, not the one asked for.
      SetIniValue(config_, ini::kVideo, "UnlockedFramerate", window_.options().unlockedFramerate ? "1" : "0");
      pacing_ = SDL_GetTicksNS();
      break;
    }
    case SetupKeyAction::Window::kToggleFullScreen: {
      const bool full = (SDL_GetWindowFlags(window_.window()) & SDL_WINDOW_FULLSCREEN) == 0;
      // The setting follows the window only when the switch succeeded, so a refused full screen is
      // not written to the config.
      if (window_.SetFullScreen(full)) SetIniValue(config_, ini::kVideo, "Fullscreen", full ? "1" : "0");
      break;
    }
    case SetupKeyAction::Window::kNone: break;
  }
  if (action.copySelection) {
    const std::string selected = wizard_.SelectedText();
    if (!selected.empty()) SDL_SetClipboardText(selected.c_str());
  }
  if (action.pasteClipboard) {
    // SDL hands over an allocated copy, released with SDL_free below; a null result is sent as
    // empty text.
    char* text = SDL_GetClipboardText();
    Send(TextEvent(text != nullptr ? text : ""), false);
    SDL_free(text);
  }
  for (const SetupEvent& event : action.events) Send(event, false);
}

// When the script has mouse steps, the real pointer is kept from the wizard so that it cannot
// disturb the scripted one. Real motion and wheel are still summed, because the free camera reads
// them.
void SetupHost::HandleSdlEvent(const SDL_Event& event) {
  const bool scriptedPointer = !script_.mouseSteps.empty();
  switch (event.type) {
    case SDL_EVENT_QUIT: quit_ = true; break;
    case SDL_EVENT_WINDOW_MOUSE_LEAVE:
      // Moves the pointer to a place no screen pixel has, so nothing stays under it once the mouse
      // has left.
      if (!scriptedPointer) Send(PointerEvent(SetupEventKind::kPointerMove, -1, -1), true);
      break;
    case SDL_EVENT_KEY_DOWN: {
      if (event.key.key == SDLK_ESCAPE && escapeLatch_) break;
      // Free look is switched on the first press alone. Repeats go on to PressKey, so a held arrow
      // or Backspace keeps acting.
      if (!event.key.repeat) {
        if (event.key.key == SDLK_F8) {
          ToggleFreeLook();
          break;
        }
        if (event.key.key == SDLK_ESCAPE && freeLook_) {
          ToggleFreeLook();
          escapeLatch_ = true;
          break;
        }
      }
      PressKey(event.key.key, event.key.mod);
      break;
    }
    case SDL_EVENT_KEY_UP:
      if (event.key.key == SDLK_ESCAPE) escapeLatch_ = false;
      break;
    case SDL_EVENT_TEXT_INPUT:
      // Alt with a letter or digit already went to the wizard as an accelerator from the key
      // event; without this check the character could be typed into a field as well.
      if ((SDL_GetModState() & SDL_KMOD_ALT) == 0) Send(TextEvent(event.text.text), false);
      break;
    case SDL_EVENT_MOUSE_MOTION:
      motionX_ += event.motion.xrel;
      motionY_ += event.motion.yrel;
      if (!freeLook_ && !scriptedPointer) {
        const auto [x, y] = MapToScreen(event.motion.x, event.motion.y);
        Send(PointerEvent(SetupEventKind::kPointerMove, x, y), true);
      }
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      if (event.button.button == SDL_BUTTON_LEFT && !freeLook_ && !scriptedPointer) {
        const auto [x, y] = MapToScreen(event.button.x, event.button.y);
        Send(PointerEvent(event.type == SDL_EVENT_MOUSE_BUTTON_DOWN ? SetupEventKind::kPointerDown
                                                                    : SetupEventKind::kPointerUp,
                          x, y),
             true);
      }
      break;
    case SDL_EVENT_MOUSE_WHEEL: {
      // A flipped wheel reports the opposite sign, so it is turned back to give one direction for
      // both settings.
      const float amount = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      wheel_ += amount;
      if (!freeLook_ && !scriptedPointer) {
        // Whole notches only; a smooth wheel's fractions add up.
        wheelRemainder_ += amount;
        // Three events of 0.4 add up to 1.2: one step is sent and about 0.2 stays for the next
        // event. Truncation goes toward zero, so -0.5 sends nothing yet and scrolling back works
        // the same way.
        const float steps = std::trunc(wheelRemainder_);
        wheelRemainder_ -= steps;
        if (steps != 0.0f) {
          const auto [x, y] = MapToScreen(event.wheel.mouse_x, event.wheel.mouse_y);
          SetupEvent wheel = PointerEvent(SetupEventKind::kWheel, x, y);
          wheel.wheel = static_cast<int32_t>(steps);
          Send(wheel, true);
        }
      }
      break;
    }
    default: break;
  }
}

// Step j and scan code j belong together, and the shorter list sets the limit. The end of a step
// is exclusive: one at frame 10 lasting 3 frames is held in frames 10, 11 and 12.
std::vector<SDL_Scancode> SetupHost::ScriptKeysHeld() const {
  std::vector<SDL_Scancode> held;
  const size_t count = std::min(script_.keySteps.size(), scriptKeys_.size());
  for (size_t j = 0; j < count; ++j) {
    const ScriptKeyStep& step = script_.keySteps[j];
    if (step.frame <= frame_ && frame_ < step.frame + step.frames) held.push_back(scriptKeys_[j]);
  }
  return held;
}

// Joins the real keyboard with the script's held keys, so free look can be steered by either.
bool SetupHost::ScanHeld(SDL_Scancode code) const {
  int count = 0;
  const bool* keys = SDL_GetKeyboardState(&count);
  if (keys != nullptr && code < count && keys[code]) return true;
  const std::vector<SDL_Scancode> held = ScriptKeysHeld();
  return std::find(held.begin(), held.end(), code) != held.end();
}

// A step presses its key once, on its first frame, while its modifiers come from the keys held in
// that frame. For Ctrl+U, a Ctrl step must therefore cover the frame in which the U step starts.
void SetupHost::RunScriptedKeys() {
  const SDL_Keymod mask = ModifierMaskOfHeldKeys(ScriptKeysHeld());
  const size_t count = std::min(script_.keySteps.size(), scriptKeys_.size());
  for (size_t j = 0; j < count; ++j) {
    if (script_.keySteps[j].frame != frame_) continue;
    // Asks for the unmodified key code, since HandleSetupKey compares with plain codes such as
    // SDLK_U and takes the modifiers from the mask.
    const SDL_Keycode key = SDL_GetKeyFromScancode(scriptKeys_[j], SDL_KMOD_NONE, false);
    if (key == SDLK_F8) {
      ToggleFreeLook();
    } else if (key == SDLK_ESCAPE && freeLook_) {
      ToggleFreeLook();
      escapeLatch_ = true;
    } else {
      PressKey(key, mask);
    }
  }
}

// Two spellings stand for key presses; other text is sent whole as a single text event on the
// step's frame.
void SetupHost::RunScriptedText() {
  for (const ScriptTextStep& step : script_.textSteps) {
    if (step.frame != frame_) continue;
    if (step.text == "<backspace>") {
      Send(KeyEvent(SetupKey::kBackspace, false), false);
    } else if (step.text == "<enter>") {
      Send(KeyEvent(SetupKey::kEnter, false), false);
    } else {
      Send(TextEvent(step.text), false);
    }
  }
}

void SetupHost::MoveFreeLook() {
  const float speed = ScanHeld(SDL_SCANCODE_LSHIFT) || ScanHeld(SDL_SCANCODE_RSHIFT) ? 200.0f : 20.0f;
  // Scripted timing moves by a fixed sixtieth of a second so that a run can be repeated. Otherwise
  // the time since the last frame is used, capped at 0.1 s so that a stall does not fling the
  // camera away.
  const float step =
      scriptedTiming_ ? 1.0f / 60.0f : std::min(static_cast<float>(static_cast<double>(now_ - previous_) / 1e9), 0.1f);
  auto key = [&](SDL_Scancode code) { return ScanHeld(code) ? 1.0f : 0.0f; };
  // Opposite keys cancel out: W and S together give 1 - 1 = 0.
  camera_.Update(step,
                 {(key(SDL_SCANCODE_W) - key(SDL_SCANCODE_S)) * speed, (key(SDL_SCANCODE_D) - key(SDL_SCANCODE_A)) * speed,
                  (key(SDL_SCANCODE_E) - key(SDL_SCANCODE_Q)) * speed},
                 {-0.003f * motionX_, -0.003f * motionY_});
  // A notch counts the same at each frame rate, because the step here is fixed. Without Shift, one
  // notch passes 20 * 1 * 1.5 = 30 as the forward speed.
  if (wheel_ != 0.0f) camera_.Update(0.1f, {speed * wheel_ * 1.5f, 0.0f, 0.0f}, {0.0f, 0.0f});
}

// Runs frames until the wizard has a result or a quit is asked for. A frame takes input first,
// then the worker's news, then draws, then waits. A wizard result ends the loop before drawing and
// wins over a quit from the same frame; a quit lets the frame be drawn and reports the setup as
// not finished.
SetupRun SetupHost::Run() {
  SetupRun result;
  start_ = previous_ = pacing_ = SDL_GetTicksNS();
  for (;;) {
    now_ = SDL_GetTicksNS();
    // Scripted time follows the frame number, not the clock: frame 1 is 16 ms, frame 60 is 1000
    // ms.
    timeMs_ = scriptedTiming_ ? static_cast<uint64_t>(frame_) * 1000 / 60 : now_ / 1'000'000;
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window_.window(), &w, &h);
    windowWidth_ = static_cast<float>(w);
    windowHeight_ = static_cast<float>(h);
    // A frame height of 0 is replaced by 1 to keep the division defined.
    aspect_ = static_cast<float>(window_.frameWidth()) /
              static_cast<float>(window_.frameHeight() != 0 ? window_.frameHeight() : 1);
    motionX_ = motionY_ = wheel_ = 0.0f;
    SDL_Event event;
    while (SDL_PollEvent(&event)) HandleSdlEvent(event);
    RunScriptedKeys();
    RunScriptedText();
    if (freeLook_) {
      MoveFreeLook();
    } else if (!script_.mouseSteps.empty()) {
      for (SetupEvent& e : StepScriptedPointer(scriptedPointer_, script_, frame_)) Send(e, true);
    }
    // Moved forward only after MoveFreeLook, which needs the time of the frame before.
    previous_ = now_;
    // Starts from the defaults in each frame, so the normal view returns as soon as free look
    // ends.
    RendererSettings settings;
    if (freeLook_) {
      settings.view = camera_.ViewMatrix();
      settings.freeCamera = true;
    }
    renderer_.SetSettings(settings);

    // Comes before the check of the result, so that an outcome the worker has just delivered can
    // end the loop in this frame.
    wizard_.PollWorker();
    if (wizard_.Result() != SetupResult::kRunning) {
      result.finished = wizard_.Result() == SetupResult::kFinished;
      result.frame = frame_;
      break;
    }
    SetupPointer pointer;
    if (freeLook_) {
      pointer.visible = false;
    } else if (!script_.mouseSteps.empty()) {
      // The position StepScriptedPointer left is shown, and stays hidden until the script's first
      // mouse step has begun.
      pointer = {scriptedPointer_.x, scriptedPointer_.y, scriptedPointer_.active};
    } else if (SDL_GetMouseFocus() == window_.window()) {
      float mx = 0;
      float my = 0;
      SDL_GetMouseState(&mx, &my);
      const auto [x, y] = MapToScreen(mx, my);
      pointer = {x, y, true};
    }
    window_.UpdateFrameSize();
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    renderer_.BeginScene(black);
    screen_.Reset();
    const double seconds = scriptedTiming_ ? frame_ / 60.0 : static_cast<double>(now_ - start_) / 1e9;
    wizard_.Render(screen_, seconds);
    ComposeSetupScreen(font_, renderer_, screen_, pointer);
    std::optional<fs::path> capture;
    if (ScriptScreenshotDue(script_, frame_)) {
      char name[32];
      SDL_snprintf(name, sizeof(name), "frame-%06d.png", frame_);
      capture = screenshots_ / name;
    }
    renderer_.RenderAndPresent(capture, {});
    // Checked after presenting, so the quit frame itself is still drawn and can be captured.
    if (script_.quitFrame && frame_ >= *script_.quitFrame) quit_ = true;
    result.frame = frame_;
    // The longer interval wins: a 144 Hz display, at about 6.9 ms, is held to 16.7 ms, while a 30
    // Hz display keeps its 33.3 ms. Unlocked, the interval is 0.
    const uint64_t interval =
        window_.options().unlockedFramerate ? 0 : std::max<uint64_t>(window_.DisplayFrameInterval(), kSetupFrameInterval);
    if (const uint64_t wait = PaceFrame(pacing_, interval, SDL_GetTicksNS()); wait > 0) SDL_DelayPrecise(wait);
    ++frame_;
    if (quit_) {
      result.finished = false;
      break;
    }
  }
  return result;
}

}  // namespace

// The order of the checks decides what a combination means: window shortcuts come first, plain
// keys last. A modified key that no earlier check takes still acts as its plain self, so Alt+Left
// is Left and Ctrl+Enter is Enter. Shift is not used to choose an action but travels in the event.
SetupKeyAction HandleSetupKey(SDL_Keycode key, SDL_Keymod modifiers, bool selectionEmpty) {
  SetupKeyAction action;
  const bool ctrl = (modifiers & SDL_KMOD_CTRL) != 0;
  const bool gui = (modifiers & SDL_KMOD_GUI) != 0;
  const bool alt = (modifiers & SDL_KMOD_ALT) != 0;
  const bool shift = (modifiers & SDL_KMOD_SHIFT) != 0;
  if (ctrl && key == SDLK_U) {
    action.window = SetupKeyAction::Window::kToggleUnlockedFrameRate;
    return action;
  }
  if (key == SDLK_F11 || (alt && (key == SDLK_RETURN || key == SDLK_KP_ENTER))) {
    action.window = SetupKeyAction::Window::kToggleFullScreen;
    return action;
  }
  auto send = [&](SetupKey k) {
    action.events.push_back(KeyEvent(k, shift));
    return action;
  };
  if (ctrl || gui) {
    if (key == SDLK_C || key == SDLK_X) {
      // With nothing selected, neither copy nor cut does anything; in particular a cut sends no
      // delete, which could otherwise remove the character at the cursor.
      action.copySelection = !selectionEmpty;
      if (key == SDLK_X && !selectionEmpty) return send(SetupKey::kDelete);
      return action;
    }
    if (key == SDLK_A) return send(SetupKey::kSelectAll);
  }
  if ((ctrl || gui || alt) && key == SDLK_BACKSPACE) return send(SetupKey::kDeleteWordLeft);
  if (ctrl || gui) {
    if (key == SDLK_DELETE) return send(SetupKey::kDeleteWordRight);
    if (key == SDLK_LEFT) return send(SetupKey::kWordLeft);
    if (key == SDLK_RIGHT) return send(SetupKey::kWordRight);
  }
  if (alt && ((key >= SDLK_0 && key <= SDLK_9) || (key >= SDLK_A && key <= SDLK_Z))) {
    SetupEvent event;
    event.kind = SetupEventKind::kAccelerator;
    // SDL's codes for these keys are their ASCII characters, letters in lower case, so the cast
    // gives 'f' for Alt+F even when Shift is held.
    event.accelerator = static_cast<char>(key);
    event.shift = shift;
    action.events.push_back(event);
    return action;
  }
  if ((ctrl || gui) && key == SDLK_V) {
    // The clipboard is left to PressKey, so this function neither reads nor changes state outside
    // its arguments.
    action.pasteClipboard = true;
    return action;
  }
  switch (key) {
    case SDLK_TAB: return send(SetupKey::kTab);
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return send(SetupKey::kEnter);
    case SDLK_SPACE: return send(SetupKey::kSpace);
    case SDLK_ESCAPE: return send(SetupKey::kEscape);
    case SDLK_UP: return send(SetupKey::kUp);
    case SDLK_DOWN: return send(SetupKey::kDown);
    case SDLK_LEFT: return send(SetupKey::kLeft);
    case SDLK_RIGHT: return send(SetupKey::kRight);
    case SDLK_PAGEUP: return send(SetupKey::kPageUp);
    case SDLK_PAGEDOWN: return send(SetupKey::kPageDown);
    case SDLK_HOME: return send(SetupKey::kHome);
    case SDLK_END: return send(SetupKey::kEnd);
    case SDLK_BACKSPACE: return send(SetupKey::kBackspace);
    case SDLK_DELETE: return send(SetupKey::kDelete);
    default: return action;
  }
}

// Compares the script's state at `frame` with what `pointer` remembers and returns the
// differences, a move before a press. A one-button step at frame 5 lasting 2 frames gives move and
// down at 5, nothing at 6, and up at 7, where it was. Adjoining pressed steps give no release
// between them, which makes a drag. Where steps overlap, the later in the list wins.
std::vector<SetupEvent> StepScriptedPointer(ScriptedPointer& pointer, const Script& script, int32_t frame) {
  std::vector<SetupEvent> events;
  bool anyActive = false;
  int32_t x = pointer.x;
  int32_t y = pointer.y;
  bool pressed = false;
  for (const ScriptMouseStep& step : script.mouseSteps) {
    if (step.frame <= frame && frame < step.frame + step.frames) {
      anyActive = true;
      // Scales the script's coordinates to the setup screen's: (160, 120) becomes (320, 200).
      // Multiplying before dividing keeps the integer result from losing more than its fraction.
      x = step.x * 2;
      y = step.y * 400 / 240;
      pressed = step.button == 1;
    }
  }
  if (anyActive) {
    // The first active step sends a move even when it lies at the remembered position, since the
    // wizard has not been told of a pointer yet.
    if (!pointer.active || x != pointer.x || y != pointer.y) {
      events.push_back(PointerEvent(SetupEventKind::kPointerMove, x, y));
    }
    pointer.x = x;
    pointer.y = y;
    pointer.active = true;
  }
  if (pointer.active && pressed != pointer.pressed) {
    events.push_back(
        PointerEvent(pressed ? SetupEventKind::kPointerDown : SetupEventKind::kPointerUp, pointer.x, pointer.y));
    pointer.pressed = pressed;
  }
  return events;
}

// The result is false only when `onRom` says so. Bytes that are no known ROM, a folder that cannot
// be made and a failed write all give true, without a call to `onRom`. The bytes are reordered in
// place, so the caller's buffer changes.
bool WriteZipRom(std::vector<uint8_t>& bytes, const fs::path& directory,
                 const std::function<bool(WizardCartridge, const fs::path&)>& onRom) {
  if (!NormalizeN64ByteOrder(bytes)) return true;
  std::expected<RomRelease, std::string> release = IdentifyRomRelease(bytes);
  if (!release) return true;
  const std::optional<WizardCartridge> cartridge = CartridgeOf(*release);
  if (!cartridge) return true;
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return true;
  // The Asian release gets its own name although it counts as a USA cartridge, so the pair
  // CheckRomPaths looks for can lie side by side. Two images of the same release share a name, and
  // the later replaces the earlier.
  const char* name = *release == RomRelease::Asia                 ? "Asia"
                     : *cartridge == WizardCartridge::kUsa       ? "USA"
                     : *cartridge == WizardCartridge::kEuropean  ? "European"
                                                                 : "Japanese";
  const fs::path file = directory / (std::string(name) + ".z64");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because a buffered write may fail only when it is flushed. The file
    // is complete by the time `onRom` is given its path.
    out.close();
    if (!out) return true;
  }
  return onRom ? onRom(*cartridge, file) : true;
}

// The callbacks capture their folders by value, so they do not depend on `paths` staying alive or
// unchanged. Where the wizard passes no progress callback, the adapters answer true for it.
WizardServices MakeHostWizardServices(const GamePaths& paths, const fs::path& portableDirectory) {
  WizardServices services;
  services.checkDiscSource = [](const fs::path& path) { return CheckDiscSourceAt(path); };
  services.identifyRom = IdentifyWizardRom;
  services.checkRomPaths = CheckRomPaths;
  const fs::path zipDirectory = paths.cacheDirectory / "asset-search";
  services.scanZip = [zipDirectory](const fs::path& zip,
                                    const std::function<bool(WizardCartridge, const fs::path&)>& onRom,
                                    const WizardProgress& progress) {
    ScanZipForRoms(
        zip, [&](std::vector<uint8_t>& bytes) { return WriteZipRom(bytes, zipDirectory, onRom); },
        [&](const std::string& text, double fraction) { return !progress || progress(text, fraction); });
  };
  const fs::path dataDirectory = paths.dataDirectory;
  services.runImport = [dataDirectory, portableDirectory](const WizardImport& request, const WizardProgress& progress) {
    std::vector<fs::path> roms;
    for (const WizardRomImage& rom : request.roms) roms.push_back(rom.path);
    // The folder is picked when the import runs, since the player chooses between a portable and a
    // normal installation inside the wizard.
    return ImportAssetImages(
        request.portable ? portableDirectory : dataDirectory, request.disc, roms,
        [&](std::string_view label, double fraction) { return !progress || progress(std::string(label), fraction); },
        nullptr);
  };
  services.openUrl = [](const std::string& url) {
    if (!SDL_OpenURL(url.c_str())) SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot open browser: %s", SDL_GetError());
  };
  return services;
}

// `paths` is changed only after the folders exist and the settings are written, so on failure the
// caller keeps its old paths. The config must already hold the wizard's values, as this call
// writes it out.
bool SavePortableInstallation(GamePaths& paths, const GameConfig& config, const fs::path& portableDirectory,
                              const fs::path& keepFile) {
  GamePaths portable{portableDirectory, portableDirectory, portableDirectory / "state", portableDirectory / "cache",
                     true, true};
  const fs::path settingsFile = portableDirectory / kSettingsFileName;
  // A damaged settings file that could not be kept aside is never
  // written over.
  const bool protectedFile = !keepFile.empty() && ComparePaths(settingsFile, keepFile) == 0;
  if (!protectedFile && CreateGamePathDirectories(portable) && SaveIni(config, settingsFile)) {
    paths = portable;
    return true;
  }
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot save the portable installation.");
  return false;
}

// Returns the default result when the renderer or font cannot be made. After the loop, the entered
// paths go into `config` even if the player quit, so a later setup can offer them again. `paths`
// changes only when a portable installation was chosen and saved.
SetupRun RunSetupWizard(GpuWindow& window, GamePaths& paths, GameConfig& config, const Script& script,
                        std::span<const SDL_Scancode> scriptKeys, const fs::path& screenshots, bool scriptedTiming,
                        const std::string& reimportReason, const fs::path& portableDirectoryArgument,
                        const fs::path& keepFile) {
  SetupRun result;
  std::unique_ptr<SceneRenderer> renderer = SceneRenderer::Create(window, false);
  if (!renderer) return result;
  std::optional<SetupFont> font = CreateSetupFontTexture(*renderer);
  if (!font) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot create setup font.");
    return result;
  }

  const bool configPortable = paths.portableConfig;
  const bool dataPortable = paths.portableData;
  // Stored paths are taken as relative when either the settings or the data are portable; the
  // settings' folder is the base if it is portable, else the data folder.
  const bool storedRelative = configPortable || dataPortable;
  const fs::path storedBase = configPortable ? paths.configDirectory : paths.dataDirectory;
  // Both parts must be portable and lie in the same folder; a mixed setup does not count, and can
  // still be offered portable mode below.
  const bool inPortable = configPortable && dataPortable && ComparePaths(paths.configDirectory, paths.dataDirectory) == 0;
  const fs::path portableDirectory = dataPortable     ? paths.dataDirectory
                                     : configPortable ? paths.configDirectory
                                                      : portableDirectoryArgument;
  const fs::path home = HomeFolder();

  auto loadPath = [&](std::string_view key) {
    const fs::path stored = Utf8ToPath(GetIniString(config, ini::kSetupWizard, key).value_or(""));
    return storedRelative && !stored.empty() ? ResolveSettingPath(stored, storedBase, home) : stored;
  };

  WizardServices services = MakeHostWizardServices(paths, portableDirectory);
  services.homeDirectory = home;
  services.lastDirectory = loadPath("LastDirectory");
  services.discImage = loadPath("DiscImage");
  for (int i = 0; i < 3; ++i) services.romImages[static_cast<size_t>(i)] = loadPath("RomImage" + std::to_string(i + 1));
  services.searchDirectory = loadPath("SearchDirectory");
  services.version = BannerVersion();
  services.buildTime = BuildTimeText();
  services.reimportReason = reimportReason;
  services.portableInUse = inPortable && !portableDirectory.empty();
  services.portableOffered = PortableModeSupported() && !inPortable && !portableDirectory.empty();

  auto wizard = std::make_unique<SetupWizard>(std::move(services));
  SDL_Log("%s", reimportReason.empty() ? "Missing game data; starting setup." : "Re-import required; opening setup.");
  // SDL sends text input events only after this call, and the wizard's fields are filled from
  // them.
  SDL_StartTextInput(window.window());
  // The host draws its own pointer with the setup screen, so the system's would be a second one.
  SDL_HideCursor();

  SetupHost host(window, *renderer, *font, *wizard, config, script, scriptKeys, screenshots, scriptedTiming);
  SetupRun loop = host.Run();
  result.finished = loop.finished;
  result.frame = loop.frame;

  // The loop may have ended during free look, which would leave the mouse captured.
  SDL_SetWindowRelativeMouseMode(window.window(), false);
  const bool portableChosen = result.finished && wizard->PortableChosen();
  const bool relative = storedRelative || portableChosen;
  const fs::path base = portableChosen ? portableDirectory : storedBase;
  // Writes a path the way loadPath will read it: relative to the base for a portable installation,
  // unchanged otherwise. The home folder is expanded first, so that a real path is made relative.
  // Empty text is stored empty.
  auto storePath = [&](std::string_view key, const std::string& text) {
    std::string value = text;
    if (relative && !text.empty()) {
      value = PathToNativeUtf8(RelativizeSettingPath(ExpandHomePath(text, home), base, home));
    }
    SetIniValue(config, ini::kSetupWizard, key, value);
  };
  // An empty last folder leaves the stored one alone, while the fields below are written even when
  // empty, so clearing a field clears its setting.
  if (!wizard->LastDirectory().empty()) storePath("LastDirectory", PathToNativeUtf8(wizard->LastDirectory()));
  storePath("DiscImage", wizard->FieldText(field_id::kDisc));
  // Relies on the three ROM fields having consecutive ids from kRom1.
  for (int i = 0; i < 3; ++i) storePath("RomImage" + std::to_string(i + 1), wizard->FieldText(field_id::kRom1 + i));
  storePath("SearchDirectory", wizard->FieldText(field_id::kSearchDirectory));

  // Must follow the storePath calls, since the portable settings file is written from `config`
  // here. A failed save also takes back the finished result.
  if (portableChosen) {
    result.portableSaved = SavePortableInstallation(paths, config, portableDirectory, keepFile);
    if (!result.portableSaved) result.finished = false;
  }
  SDL_StopTextInput(window.window());
  // The wizard goes first, then the font, whose texture was made with the renderer, and the
  // renderer last. `host` still refers to all three and must not be used from here on.
  wizard.reset();
  font.reset();
  renderer.reset();
  return result;
}

}  // namespace brackwind
