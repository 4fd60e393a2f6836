#pragma once
// The data screen: loading and saving the season, the ghost and the options
// as notes. From the main menu it offers six rows; after a race that was
// not saved automatically it asks to save the season or the ghost. Saving
// over a stored note asks first; a store without room and a failed write
// are reported, and the player may try again.
//
// Step runs the state machine and does the note reading and writing; Draw
// only reads the state. The transitions run without a renderer.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "frontend/menu_context.h"
#include "frontend/race_flow.h"
#include "frontend/screen_step.h"

namespace brackwind {

class MenuLayer;
class SceneRenderer;

enum class DataScreenState : int32_t {
  kEntering,          // the entry wipe runs
  kMenu,              // the rows (or the question) take input
  kChosen,            // a row was chosen: the fade starts
  kFading,            // a few steps after the fade, then the note is read
  kReadNote,          // the row's note is read from the store
  kApplyNote,         // a loaded note is checked and taken
  kCheckRoom,         // no note to overwrite: is there room for a new one?
  kConfirmOverwrite,  // the note is there: overwrite it?
  kWriteNote,
  kShowError,
  kShowDone,  // loaded or saved: shown until a press
  kLeave,     // the exit wipe starts
  kLeaving,   // the exit wipe runs; then the next screen
};

class DataScreen {
 public:
  using Entry = MenuContext::DataEntry;
  static constexpr int32_t kRowCount = 6;

  DataScreen() = default;
  // A screen resumed in `state` on `row`, as if it had got there by input.
  DataScreen(Entry entry, DataScreenState state, int32_t row);

  bool Entered() const { return entered_; }
  // A fresh start: the first row the entry offers, no error.
  void Enter(Entry entry);
  // One frame: reads the input and does the note I/O of the state; the
  // next state. The scene requests are for the caller to apply.
  DataScreenState Step(MenuContext& context, const ScreenStepInput& input, SceneRequests& requests);
  // Draws the rows or the question, and the state's message box, on the
  // 2-D layer (begun and flushed by the caller).
  void Draw(MenuLayer& layer) const;
  // After the exit wipe: the screen that comes next (a loaded season or
  // ghost starts its race's track menu). The screen is left.
  void Leave(MenuContext& context);

  // A whole frame: enters the screen afresh when it was left, steps it,
  // draws it on the layer and leaves it after its exit wipe. Without a layer
  // or a note store there is nothing to show: the main menu instead.
  void Process(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, float seconds,
               const MenuButtons& buttons);

  DataScreenState State() const { return state_; }
  int32_t Row() const { return row_; }
  NoteError Error() const { return error_; }
  // The game-text key of the message box in front of the rows: the
  // overwrite question, the error or what was done; empty when none.
  std::string_view MessageKey() const;
  // The message's text in the game's language. The save folder's own
  // messages are written into the text table by the import; one that an
  // older import did not write is read from the program's copy rather than
  // shown as its key.
  std::string_view MessageText() const;

 private:
  // The steps of the states that do more than wait for input. Each returns
  // the next state.
  // Back to the rows, or (after a race's question) out of the screen.
  DataScreenState BackToMenu(SceneRequests& requests) const;
  // The error told in front of the rows.
  DataScreenState Fail(NoteError error);
  // The rows take the first player's moves and choice.
  DataScreenState StepRows(const PlayerMenuButtons& first);
  // The chosen row's note is read from the store: applied, overwritten
  // after a question, or told missing or unreadable.
  DataScreenState ReadRowNote(MenuContext& context);
  DataScreenState ApplyRowNote(MenuContext& context, int32_t choosingPlayer);
  // No note to overwrite: a new one needs room in the store.
  DataScreenState CheckRoomForNote(MenuContext& context);
  DataScreenState WriteRowNote(MenuContext& context, int32_t choosingPlayer);

  bool entered_ = false;
  // Whether the rows are drawn as taking input: not in the frame that comes
  // back to them from a message.
  bool active_ = false;
  bool noteLoaded_ = false;
  Entry entry_ = Entry::kMenu;
  DataScreenState state_ = DataScreenState::kEntering;
  int32_t row_ = 0;
  NoteError error_ = NoteError::kNone;
  float waitSeconds_ = 0.0f;
  std::optional<std::vector<uint8_t>> note_;
};

}  // namespace brackwind
