#pragma once
// The screen wipe and the audio fade that open and close a race: each moves
// its level towards a target over a given time, one step at a time (the
// host moves them on); a wipe asked to close while it opens closes once it
// is fully open.
#include <cstdint>

namespace brackwind {

struct WipeState {
  float level = 0;
  float target = 0;
  float rate = 0;
  std::int32_t hold = 0;
  std::int32_t reverse = 0;
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t top = 0;
  std::int32_t height = 0;
  std::int32_t frameWidth = 640;  // the engine's virtual frame
  std::int32_t frameHeight = 480;
};
extern WipeState wipe;

struct AudioFadeState {
  float level = 0;
  float target = 0;
  float rate = 0;
  std::int32_t hold = 0;
};
// The level x 255 goes to audioFadeLevel, which the mixer reads.
extern AudioFadeState audioFade;

void StartWipe(float target, float seconds);
void SetWipeLevel(float level);
void FadeAudioLevel(float target, float seconds);
std::uint8_t UpdateFades();
bool IsWipeClosing();
bool IsWipeDone();
bool IsWipeClosed();

}  // namespace brackwind
