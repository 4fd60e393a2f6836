#pragma once
// What a menu screen's step reads of the frame and asks of the menu scene,
// so that the step itself needs neither a renderer nor a scene: the caller
// gathers the input from the scene before the step and applies the
// requests right after it, before anything is drawn.
#include <cstdint>
#include <optional>

#include "menuscene/menu_scene.h"
#include "sdl/menu_input.h"

namespace brackwind {

struct ScreenStepInput {
  PlayerMenuButtons buttons;   // player 1's
  float seconds = 0.0f;        // this frame's time
  bool transitionDone = true;  // the scene's entry or exit wipe has finished
  bool musicFadeDone = true;
  int32_t choosingPlayer = 0;  // the player whose choice it is: 0 or 1

  // The frame's input with the scene's state.
  static ScreenStepInput From(const MenuScene& scene, const PlayerMenuButtons& buttons, float seconds) {
    return ScreenStepInput{buttons, seconds, scene.TransitionDone(), scene.MusicFadeDone(),
                           scene.ChoosingPlayer() == 1 ? 1 : 0};
  }
};

// What a choice list reported in a frame (MenuScene::RunChoiceList's code).
enum class ListResult : int32_t { kNone = 0, kChosen = 1, kLeft = 2, kUp = 3, kDown = 4 };
inline ListResult ToListResult(int32_t code) {
  return code >= 1 && code <= 4 ? static_cast<ListResult>(code) : ListResult::kNone;
}

struct SceneRequests {
  bool startLeave = false;
  std::optional<float> fadeTo;  // a music and picture fade to this level
  bool selectSound = false;     // the select sound, after the rest

  void ApplyTo(MenuScene& scene) const {
    if (startLeave) scene.StartLeave();
    if (fadeTo) scene.FadeTo(*fadeTo);
    if (selectSound) scene.PlaySelectSound();
  }
};

}  // namespace brackwind
