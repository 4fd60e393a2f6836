#include "engine/world_wipe.h"

#include "engine/race_globals.h"

namespace brackwind {

WipeState wipe;
AudioFadeState audioFade;

void StartWipe(float target, float seconds) {
  wipe.hold = 1;
  if (target >= wipe.level && target != 0.0f) {
    wipe.target = target;
    wipe.rate = 1.0f / seconds;
  } else if (wipe.level != 1.0f && wipe.rate > 0.0f) {
    wipe.reverse = 1;
  } else {
    wipe.target = target;
    wipe.rate = -1.0f / seconds;
  }
}

void SetWipeLevel(float level) {
  wipe.target = level;
  wipe.level = level;
}

void FadeAudioLevel(float target, float seconds) {
  audioFade.hold = 1;
  audioFade.target = target;
  audioFade.rate = target >= audioFade.level && target != 0.0f ? 1.0f / seconds : -1.0f / seconds;
}

std::uint8_t UpdateFades() {
  const float dt = race.stepTime;
  if (wipe.hold != 0) {
    wipe.hold = 0;
  } else if (wipe.level != wipe.target) {
    wipe.level += dt * wipe.rate;
    if (wipe.rate >= 0.0f) {
      if (wipe.level >= wipe.target) {
        wipe.level = wipe.target;
        if (wipe.reverse != 0) {
          wipe.rate = -wipe.rate;
          wipe.target = 0.0f;
          wipe.reverse = 0;
        }
      }
    } else if (wipe.level < wipe.target) {
      wipe.level = wipe.target;
    }
  }
  wipe.top = 0;
  wipe.height = wipe.frameHeight;
  const std::int32_t w = wipe.frameWidth;
  const auto covered = static_cast<std::int32_t>(static_cast<float>(w) * wipe.level);
  if (wipe.rate > 0.0f) {
    wipe.left = 0;
    wipe.right = (covered + 3) & ~3;
  } else if (wipe.rate == 0.0f) {
    wipe.left = 0;
    wipe.right = w;
  } else {
    const std::int32_t f = (w - covered - wipe.left + 3) & ~3;
    wipe.left += f;
    wipe.right += f;
    if (wipe.right > w) wipe.right = w;
  }

  if (audioFade.hold != 0) {
    audioFade.hold = 0;
  } else if (audioFade.level != audioFade.target) {
    audioFade.level += dt * audioFade.rate;
    if (audioFade.rate >= 0.0f ? audioFade.level >= audioFade.target : audioFade.level < audioFade.target) {
      audioFade.level = audioFade.target;
    }
  }
  audioFadeLevel = static_cast<std::uint8_t>(static_cast<std::int32_t>(audioFade.level * 255.0f));
  return audioFadeLevel;
}

bool IsWipeClosing() { return wipe.rate < 0.0f || wipe.reverse != 0; }
bool IsWipeDone() { return wipe.level == wipe.target && wipe.reverse == 0; }
bool IsWipeClosed() { return wipe.rate < 0.0f && wipe.level == 0.0f && wipe.reverse == 0; }

}  // namespace brackwind
