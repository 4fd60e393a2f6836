#pragma once
// The note dialog of the options screen and the track menu: loads the
// season, the ghost or the options note, or saves the options note, in
// front of the calling screen, and shows what went wrong or that it was
// done until a press. Step does the note I/O; Draw only reads.
#include <cstdint>
#include <optional>
#include <vector>

#include "frontend/menu_context.h"
#include "frontend/screen_step.h"

namespace brackwind {

class MenuLayer;
class SceneRenderer;

enum class NoteDialogKind : int32_t { kLoadSeason, kLoadGhost, kLoadOptions, kSaveOptions };

enum class NoteDialogState : int32_t {
  kFadeOut,  // the fade starts
  kFading,   // a few steps after the fade
  kReadNote,
  kApplyNote,  // a loaded note is checked and taken
  kCheckRoom,  // saving without a note to overwrite: is there room?
  kWriteNote,
  kShowError,
  kShowDone,
  kClosed,
};

// Why the dialog failed; without a note store nothing can be written.
enum class NoteDialogError : int32_t { kNone, kNotFound, kStoreFull, kWriteFailed, kUnreadable };

class NoteDialog {
 public:
  NoteDialog() = default;
  // A dialog resumed in `state`, as if it had got there by input.
  explicit NoteDialog(NoteDialogState state) : open_(true), state_(state) {}

  bool IsOpen() const { return open_; }
  NoteDialogState Step(MenuContext& context, NoteDialogKind kind, const ScreenStepInput& input,
                       SceneRequests& requests);
  // The message of the state, on the 2-D layer when there is one, else on
  // the menu scene.
  void Draw(MenuLayer* layer, MenuScene& scene, SceneRenderer& renderer, NoteDialogKind kind) const;
  // A whole frame, opening the dialog when it is not open; true when it
  // is over (closed, the fade back started).
  bool Run(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, NoteDialogKind kind,
           const PlayerMenuButtons& buttons);

  NoteDialogState State() const { return state_; }
  NoteDialogError Error() const { return error_; }

 private:
  bool open_ = false;
  NoteDialogState state_ = NoteDialogState::kFadeOut;
  float waitSeconds_ = 0.0f;
  NoteDialogError error_ = NoteDialogError::kNone;
  std::optional<std::vector<uint8_t>> note_;
};

}  // namespace brackwind
