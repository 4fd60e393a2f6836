/*
 * Runs the note dialog as a state machine that moves at most one state a call: Run opens it, hands
 * the frame's input to Step, then draws the state Step arrived at. A load goes from fade to read
 * to apply; saving the options goes from read straight to write when a note is already there, and
 * by the room check otherwise. A failure puts its cause in error_ and ends in kShowError, and both
 * message states wait for a press. note_ carries the bytes from the read state to the apply state,
 * so kApplyNote relies on kReadNote having run.
 */
#include "frontend/note_dialog.h"

#include <SDL3/SDL_log.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "frontend/layer_text.h"
#include "frontend/race_flow.h"
#include "menuscene/menu_layer.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"
#include "sdl/controller_pak.h"
#include "sdl/text.h"

namespace brackwind {

NoteDialogState NoteDialog::Step(MenuContext& context, NoteDialogKind kind, const ScreenStepInput& input,
                                 SceneRequests& requests) {
  using State = NoteDialogState;
  using Kind = NoteDialogKind;
  const bool press = input.buttons.select || input.buttons.back;
  // Loading and saving the options share one note name, so a save looks for the very note it would
  // overwrite.
  const std::string_view name = kind == Kind::kLoadSeason  ? kSeasonNoteName
                                : kind == Kind::kLoadGhost ? kGhostNoteName
                                                           : kOptionsNoteName;
  // Records the cause and returns the state to go to, so a failure can stand as one arm of a
  // conditional expression.
  auto fail = [this](NoteDialogError error) {
    error_ = error;
    return State::kShowError;
  };

  State next = state_;
  switch (state_) {
    case State::kFadeOut:
      requests.fadeTo = 0.0f;
      next = State::kFading;
      break;
    case State::kFading:
      // The && keeps waitSeconds_ at rest until the music fade is done, so the 4 steps are counted
      // from the end of the fade and not from the start of the dialog.
      if (input.musicFadeDone && MenuStepsElapsed(waitSeconds_ += input.seconds, 4)) next = State::kReadNote;
      break;
    case State::kReadNote: {
      auto read = ReadSavedNoteChecked(context, name);
      // Run does not clear note_ when it reopens the dialog; without this a note from an earlier
      // opening would pass for the one just read.
      note_.reset();
      if (read) note_ = std::move(*read);
      if (note_) {
        // A save needs only to know that the note exists; its old contents are not used.
        next = kind == Kind::kSaveOptions ? State::kWriteNote : State::kApplyNote;
      } else if (kind == Kind::kSaveOptions) {
        // For a save, a failed read of whatever cause leads to the room check; the read errors
        // below are shown for loads only.
        next = State::kCheckRoom;
      } else if (context.pak && SaveLeavesNote(read.error())) {
        // A note that is there but cannot be read (a lock of another
        // user's, a folder that cannot be looked in) is no missing one: the
        // player reads what the data screen says of it, and the log why.
        const std::filesystem::path folder = context.pak->DirectoryFor(name);
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The note %s in %s cannot be read: %s.",
                     PrintableText(std::string(name)).c_str(), PrintableText(folder.string()).c_str(),
                     UnreadableCause(folder / std::string(name)).c_str());
        next = fail(NoteDialogError::kUnreadable);
      } else {
        next = fail(NoteDialogError::kNotFound);
      }
      break;
    }
    case State::kApplyNote:
      if (kind == Kind::kLoadSeason) {
        // A season or ghost that was taken closes the dialog at once; kShowDone is reached only by
        // the options kinds.
        next = ApplySeasonNote(context, *note_, input.choosingPlayer, true) ? State::kClosed
                                                                            : fail(NoteDialogError::kNotFound);
      } else if (kind == Kind::kLoadGhost) {
        // Frames that are there but cannot be read are no missing ghost.
        bool framesUnreadable = false;
        next = LoadGhostNote(context, *note_, &framesUnreadable)
                   ? State::kClosed
                   : fail(framesUnreadable ? NoteDialogError::kUnreadable : NoteDialogError::kNotFound);
      } else if (note_->size() > 147) {
        // An options note needs at least 148 bytes to get here; one of 147 is answered as not
        // found, with nothing applied.
        ApplyOptionsNote(context, *note_, input.choosingPlayer);
        // These two get only the context, so they have to come after the note was applied to it.
        SaveUnitsSetting(context);
        SaveSfxVolumeSetting(context);
        next = State::kShowDone;
      } else {
        next = fail(NoteDialogError::kNotFound);
      }
      break;
    case State::kCheckRoom: {
      const std::optional<uint64_t> free = context.pak ? context.pak->FreeBytes() : std::nullopt;
      if (context.pak && !free) {
        // Not an empty pak: a folder that cannot be listed fails the save.
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The saves folder %s cannot be listed (%s); nothing is saved.",
                     PrintableText(context.pak->NotesDirectory().string()).c_str(), std::strerror(errno));
      }
      // 256 free bytes are enough and 255 are not.
      if (free && *free > 255) {
        next = State::kWriteNote;
      } else {
        // A known but too small amount means a full store; no amount at all, with no pak or an
        // unlistable folder, means a failed write.
        next = fail(free ? NoteDialogError::kStoreFull : NoteDialogError::kWriteFailed);
      }
      break;
    }
    case State::kWriteNote:
      next = WriteOptionsNote(context, input.choosingPlayer) ? State::kShowDone : fail(NoteDialogError::kWriteFailed);
      break;
    case State::kShowError:
      if (press) {
        error_ = NoteDialogError::kNone;
        next = State::kClosed;
      }
      break;
    case State::kShowDone:
      if (press) {
        // Happens on the closing press, not in kApplyNote; a dialog that saved closes without it.
        if (kind == Kind::kLoadOptions) context.ApplyVolumes();
        next = State::kClosed;
      }
      break;
    case State::kClosed: break;
  }
  state_ = next;
  return next;
}

// Draws something only in the two message states. Box sizes are given in units twice as fine as
// the text positions, so the scene path halves them while the text goes to both paths unchanged.
void NoteDialog::Draw(MenuLayer* layer, MenuScene& scene, SceneRenderer& renderer, NoteDialogKind kind) const {
  // In front of the calling screen, on the 2-D layer when there is one,
  // else on the menu scene.
  auto box = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    if (layer != nullptr) {
      layer->DrawPanel(x, y, w, h);
    } else {
      // Two overlapping shades make the panel, the outer one reaching 3 units past the box on each
      // side: a box at 165 and 310 wide gives 81 and 158 outside, 82 and 155 inside, as the
      // integer division drops halves.
      DrawMenuShade(renderer, 0.5f, (x - 3) / 2, (y - 3) / 2, (w + 6) / 2, (h + 6) / 2);
      DrawMenuShade(renderer, 0.2f, x / 2, y / 2, w / 2, h / 2);
    }
  };
  auto text = [&](std::string_view line, int32_t x, int32_t y, int32_t align, std::span<const int32_t> advances) {
    if (layer != nullptr) {
      DrawNoteText(*layer, line, x, y, 12, align, kNoteWhite, kNoteMessageBottom, 14, advances);
      return;
    }
    TextStyle style = MenuTextStyle(12, align);
    style.explicitColours = true;
    style.topColour = {255, 255, 255};
    style.bottomColour = {255, 245, 0};
    style.lineHeight = 14;
    style.lineAdvances = advances;
    const Matrix4 projection = MenuProjection(renderer);
    DrawText(scene.Font(), renderer, line, x, y, style, projection.data());
  };
  if (state_ == NoteDialogState::kShowError) {
    if (error_ == NoteDialogError::kStoreFull) {
      box(165, 165, 310, 189);
      text(LookupGameText("sdl.pakData.optionsPagesFull"), 90, 98, 0, kStoreFullLineAdvances);
    } else {
      box(175, 217, 290, 74);
      // Only a load can be told that its note was not found; what is left over gets the general
      // error text.
      const char* key = error_ == NoteDialogError::kUnreadable ? "sdl.saveLoad.saveFolderDataUnreadable"
                        : error_ == NoteDialogError::kNotFound && kind != NoteDialogKind::kSaveOptions
                            ? "sdl.pakData.saveFolderDataNotFound"
                            : "sdl.pakData.saveFolderError";
      text(LookupGameText(key), 95, 124, 0, {});
    }
  } else if (state_ == NoteDialogState::kShowDone) {
    box(216, 217, 208, 74);
    text(LookupGameText(kind == NoteDialogKind::kLoadOptions ? "n64.pakData.configurationLoaded"
                                                             : "n64.pakData.configurationSaved"),
         159, 124, 1, {});
  }
}

// The kind is not stored, so the caller has to pass the same one on every frame until this returns
// true.
bool NoteDialog::Run(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, NoteDialogKind kind,
                     const PlayerMenuButtons& buttons) {
  MenuScene& scene = context.Scene();
  // A dialog constructed in a given state is already open, so it skips this reset and resumes
  // where it was put.
  if (!open_) {
    open_ = true;
    state_ = NoteDialogState::kFadeOut;
    waitSeconds_ = 0.0f;
    error_ = NoteDialogError::kNone;
  }
  SceneRequests requests;
  Step(context, kind, ScreenStepInput::From(scene, buttons, context.frameSeconds), requests);
  requests.ApplyTo(scene);

  if (layer != nullptr) layer->BeginFrame(renderer);
  Draw(layer, scene, renderer, kind);
  if (layer != nullptr) layer->FlushQuads();

  if (state_ != NoteDialogState::kClosed) return false;
  // With open_ false the next Run starts again from the fade-out. The fade to 1 takes back the
  // fade to 0 asked for in kFadeOut.
  error_ = NoteDialogError::kNone;
  open_ = false;
  scene.FadeTo(1.0f);
  return true;
}

}  // namespace brackwind
