#pragma once
// The main loop's small rules, each apart from SDL so that it can be tested
// on its own: the frame-time ring shared with the heads-up display, the
// frame pacing against an absolute deadline, the double-Escape quit, the
// restart keys' latch, the window shortcuts and the diagnostic colour.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/hud_layout.h"
#include "sdl/controller_pad.h"
#include "sdl/run_script.h"

namespace brackwind {

// The durations of the last five presented frames in milliseconds, with the
// index of the newest (-1 before the first frame). One ring for the whole
// process: the loop writes it, the frame-rate read-outs read it.
struct DisplayFrameTimes {
  std::array<int32_t, 5> times{};
  int32_t newest = -1;
};
DisplayFrameTimes& GetDisplayFrameTimes();

// The loop's frame-rate counter: the previous clock reading and the rate
// the frame-rate read-out shows.
struct FrameRateCounter {
  std::optional<uint32_t> previousReading;
  float displayedRate = 30.0f;
};

// Takes the time since the previous reading (0 for the first) into the
// ring; the first frame fills every entry with it.
void SampleFrameTime(FrameRateCounter& counter, DisplayFrameTimes& ring, uint32_t nowMs);
// The rate the counter shows: recomputed whenever the ring wraps to entry 0
// (five frames over the sum of the five durations).
float UpdateDisplayedRate(FrameRateCounter& counter, const DisplayFrameTimes& ring);

// What the heads-up display reads of the loop: OverlayMode and the ring.
class LoopHudSource final : public HudLoopSource {
 public:
  explicit LoopHudSource(const DisplayFrameTimes& ring) : ring_(ring) {}
  int OverlayMode() const override;
  int FrameTimeCount() const override { return static_cast<int>(ring_.times.size()); }
  float FrameTime(int i) const override;
  int NewestFrameIndex() const override { return ring_.newest; }

 private:
  const DisplayFrameTimes& ring_;
};

// The pacing of one frame: with an interval, the deadline advances by it;
// returns how long to wait for it, or 0 when the frame is late, in which
// case the deadline becomes `now` (no catching up). Without an interval
// nothing is waited for and the deadline stays.
uint64_t PaceFrame(uint64_t& deadline, uint64_t intervalNs, uint64_t nowNs);

// The frame interval that the preset of the command line (or else
// [Video] FrameRateLimit) fixes, in nanoseconds; 0 for none.
uint64_t FrameIntervalLimit(std::string_view preset, int32_t frameRateLimit);

// Escape pressed twice within 0.5 s quits, where it applies (the intro,
// the attract demo and the menus' main screen).
struct EscapeQuit {
  float timer = 0.0f;
  bool held = false;
  // Returns true when this frame's Escape quits.
  bool Step(bool escapeDown, bool applies, float frameSeconds);
};

// Ctrl+Shift+R: true in the frame the keys are all down after they were
// not; held down it does not repeat.
bool RestartKeysPressed(bool& latch, bool keysDown);

// The window shortcuts over key states. The previous frame's state of F11,
// F, V and Ctrl+U is kept in `held`.
struct ShortcutKeys {
  bool f11 = false;
  bool f = false;
  bool v = false;
  bool ctrlU = false;
};
enum class WindowShortcut : int32_t { kNone = 0, kFullScreen = 1, kOverlay = 2, kVsync = 3, kUnlockedFrameRate = 4 };
WindowShortcut HandleWindowShortcuts(ShortcutKeys& held, bool lettersAllowed, bool vAllowed,
                                     const std::function<bool(int32_t scancode)>& isDown,
                                     const std::function<void(int32_t scancode)>& swallow);

// The colour of a frame without an intro: port 1's stick in red and green,
// blue 0.6 while any of its buttons is down, else 0.2.
std::array<float, 4> DiagnosticColour(const ControllerPad& port1);

// Whether the script takes a screenshot at `frame`.
bool ScriptScreenshotDue(const Script& script, int32_t frame);

}  // namespace brackwind
