/*
 * Small per-frame decisions for a main loop, computed from clock readings and key states passed
 * in. State that must outlast a frame (ring, counter, deadline, latches) belongs to the caller and
 * is updated in place, so each stateful rule expects one call per frame. SampleFrameTime has to
 * run before UpdateDisplayedRate, which reads the ring position it leaves.
 */
#include "app/loop_rules.h"

#include <SDL3/SDL_scancode.h>

#include "sdl/overlay_mode.h"

namespace brackwind {

DisplayFrameTimes& GetDisplayFrameTimes() {
  static DisplayFrameTimes ring;
  return ring;
}

void SampleFrameTime(FrameRateCounter& counter, DisplayFrameTimes& ring, uint32_t nowMs) {
  if (!counter.previousReading) {
    counter.previousReading = nowMs;
  }
  // Unsigned difference: the millisecond clock may wrap.
  const auto d = static_cast<int32_t>(nowMs - *counter.previousReading);
  counter.previousReading = nowMs;
  const auto length = static_cast<int32_t>(ring.times.size());
  if (ring.newest < 0) {
    ring.times.fill(d);
    // One past the end, so the step below wraps to entry 0 on the first frame too.
    ring.newest = length;
  }
  ring.newest = ring.newest + 1 < length ? ring.newest + 1 : 0;
  ring.times[static_cast<size_t>(ring.newest)] = d;
}

float UpdateDisplayedRate(FrameRateCounter& counter, const DisplayFrameTimes& ring) {
  if (ring.newest == 0) {
    int64_t sum = 0;
    for (int32_t t : ring.times) sum += t;
    // Five frames of 33 ms sum to 165, giving about 30.3. A zero sum, as after the first sample,
    // divides by 1 instead.
    counter.displayedRate = 5.0f * 1000.0f / static_cast<float>(sum != 0 ? sum : 1);
  }
  return counter.displayedRate;
}

// Unqualified, the name would find this method itself.
int LoopHudSource::OverlayMode() const { return brackwind::OverlayMode; }

float LoopHudSource::FrameTime(int i) const {
  return i >= 0 && i < FrameTimeCount() ? static_cast<float>(ring_.times[static_cast<size_t>(i)]) : 0.0f;
}

uint64_t PaceFrame(uint64_t& deadline, uint64_t intervalNs, uint64_t nowNs) {
  if (intervalNs == 0) {
    return 0;
  }
  // Advancing from the old deadline keeps wait errors from adding up. With deadline 100 and
  // interval 33, now 120 waits 13; now 140 waits 0 and moves the deadline to 140.
  deadline += intervalNs;
  if (nowNs < deadline) {
    return deadline - nowNs;
  }
  deadline = nowNs;
  return 0;
}

uint64_t FrameIntervalLimit(std::string_view preset, int32_t frameRateLimit) {
  constexpr uint64_t kSecond = 1'000'000'000;
  if (preset == "worst" || preset == "n64") return kSecond / 30;
  if (preset == "hr" || preset == "low-power") return kSecond / 60;
  if (preset == "ultra") return 0;
  // Reached by any other preset, including an empty one. The test keeps zero out of the division
  // and negatives out of the unsigned cast.
  return frameRateLimit > 0 ? kSecond / static_cast<uint64_t>(frameRateLimit) : 0;
}

bool EscapeQuit::Step(bool escapeDown, bool applies, float frameSeconds) {
  bool quit = false;
  if (applies) {
    // Runs down before the press is judged: a second press 0.3 s after the first finds 0.2 left
    // and quits.
    timer = timer - frameSeconds > 0.0f ? timer - frameSeconds : 0.0f;
    if (escapeDown && !held) {
      if (timer > 0.0f) {
        quit = true;
      } else {
        timer = 0.5f;
      }
    }
  } else {
    timer = 0.0f;
  }
  // Recorded even where quitting does not apply, so an Escape still held on arrival is not a new
  // press.
  held = escapeDown;
  return quit;
}

bool RestartKeysPressed(bool& latch, bool keysDown) {
  if (!keysDown) {
    latch = false;
    return false;
  }
  if (latch) {
    return false;
  }
  latch = true;
  return true;
}

WindowShortcut HandleWindowShortcuts(ShortcutKeys& held, bool lettersAllowed, bool vAllowed,
                                     const std::function<bool(int32_t)>& isDown,
                                     const std::function<void(int32_t)>& swallow) {
  const bool alt = isDown(SDL_SCANCODE_LALT) || isDown(SDL_SCANCODE_RALT);
  const bool ctrl = isDown(SDL_SCANCODE_LCTRL) || isDown(SDL_SCANCODE_RCTRL);
  const bool returnDown = isDown(SDL_SCANCODE_RETURN);
  const bool enterDown = isDown(SDL_SCANCODE_KP_ENTER);
  bool fullScreen = false;
  if (alt && (returnDown || enterDown)) {
    // The Return that made the combination must not also reach the game.
    if (returnDown) swallow(SDL_SCANCODE_RETURN);
    if (enterDown) swallow(SDL_SCANCODE_KP_ENTER);
    // Has no entry in `held`, so it fires on every call in which isDown still reports the
    // combination.
    fullScreen = true;
  }
  const bool f11 = isDown(SDL_SCANCODE_F11);
  fullScreen = fullScreen || (f11 && !held.f11);
  const bool ctrlU = ctrl && isDown(SDL_SCANCODE_U);
  const bool v = isDown(SDL_SCANCODE_V);
  const bool f = isDown(SDL_SCANCODE_F);
  WindowShortcut result = WindowShortcut::kNone;
  if (fullScreen) {
    result = WindowShortcut::kFullScreen;
  } else if (ctrlU && !held.ctrlU) {
    result = WindowShortcut::kUnlockedFrameRate;
  } else if (vAllowed && v && !held.v) {
    result = WindowShortcut::kVsync;
  } else if (lettersAllowed && f && !held.f) {
    result = WindowShortcut::kOverlay;
  }
  // Stored whatever was chosen or allowed: a press that loses to an earlier branch is dropped, not
  // deferred.
  held = ShortcutKeys{f11, f, v, ctrlU};
  return result;
}

std::array<float, 4> DiagnosticColour(const ControllerPad& port1) {
  return {static_cast<float>(port1.stickX) / 160.0f + 0.5f, static_cast<float>(port1.stickY) / 160.0f + 0.5f,
          port1.buttons != 0 ? 0.6f : 0.2f, 1.0f};
}

bool ScriptScreenshotDue(const Script& script, int32_t frame) {
  for (int32_t f : script.screenshotFrames) {
    if (f == frame) return true;
  }
  // The first test also guards the modulo against zero; frame 0 is due for any positive interval.
  return script.screenshotEvery > 0 && frame % script.screenshotEvery == 0;
}

}  // namespace brackwind
