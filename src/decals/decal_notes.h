#pragma once
// Decal notes: a car's decals and paint palette as one note in the player's
// pak, in the console game's own layout, and the dialog that moves them a
// decal per tick. The paint shop's editor saves and loads through it; car
// select loads through it, at once or in its own dialog.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "decals/decal_car.h"
#include "engine/vehicle_pad.h"
#include "sdl/controller_pak.h"
#include "sdl/menu_input.h"

namespace brackwind {

class MenuLayer;
class MenuScene;
class SceneRenderer;

// Decal-note error codes. A damaged note (kept aside by the read) has a
// code of its own, so that the player is not told there were no decals.
inline constexpr int32_t kPakWriteFailed = 3, kPakNoNote = 5, kPakDamagedNote = 6, kPakNoSpace = 7,
                         kPakTooManyNotes = 8, kPakTransferFailed = 99999;

// The dialog's buttons, in the menu input's bit layout (MenuInputFlag).
inline constexpr uint32_t kNoteSelect = MenuInputFlag::Accept, kNoteCancel = MenuInputFlag::Cancel;
inline constexpr uint32_t kNoteConfirmError = MenuInputFlag::Z | kNoteSelect | kNoteCancel;

// Whether a dialog moves the decals from the note into the car or back.
enum class DecalNoteDirection : uint8_t { kLoad, kSave };

// The decal-note dialog's states. The paint shop's dialog asks first, car
// select's fades the music out and waits a few ticks instead.
enum class DecalNoteState : uint8_t {
  kFadeMusic,         // the music starts fading out
  kAwaitFade,         // the fade done, four ticks more
  kAsk,               // "LOAD DECALS?" or "SAVE DECALS?": OK goes on, CANCEL ends
  kBegin,             // a frame before the note is read
  kConfirmOverwrite,  // the save finds a note: OK overwrites it, CANCEL ends
  kOpenNote,          // reads the note, or finds room for a new one
  kTransfer,          // after two ticks, a decal each tick
  kPalette,           // the palette moves; a save writes the note
  kFinished,          // the transfer's counters are cleared
  kEnded,             // over: done, or with the error in `error`
  kCancelled,         // the question was cancelled: nothing read or written
};
// What the dialog shows in a frame.
enum class DecalNoteView : uint8_t { kNothing, kQuestion, kConfirmOverwrite, kTransfer };

// What one frame of the dialog came to.
struct DecalNoteFrame {
  int32_t error = 0;    // the error to show until the player confirms it; 0: none
  bool done = false;    // over without an error (or the question cancelled)
  bool closed = false;  // the paint shop's dialog is gone: its tool comes back
};

// The frame's clock as the dialogs count it: true when a 60 Hz tick falls
// in this frame (at most one a frame; the rest below a tick is carried).
bool AdvanceNoteTick(float& accumulator, float seconds);

class DecalNotes {
 public:
  DecalNotes();

  // ---- The note ---------------------------------------------------------------
  // The note store of the car's note: the pak itself, or its folder under
  // "custom-decals".
  std::optional<ControllerPak> PakFor(const DecalCar& decalCar) const;
  // The car's note, or nothing when it is missing, unreadable or not valid for the car.
  std::optional<std::vector<uint8_t>> ReadNote(const DecalCar& decalCar) const;
  // The same with the reason: missing, damaged (now kept aside) or refused
  // (a note this car cannot use, which stays where it is).
  std::expected<std::vector<uint8_t>, SaveReadFault> ReadNoteChecked(const DecalCar& decalCar) const;
  // Moves decal `decal` between `noteBytes` at `noteOffset` and the car;
  // sets `error` and moves nothing when it does not fit.
  void TransferDecal(DecalCar& decalCar, DecalNoteDirection direction);
  // The sixteen colours at `offset` of the note become image 2's palette.
  void ApplyNotePalette(DecalCar& decalCar, uint64_t offset);
  // Loads every decal and the palette at once; false, with the car
  // unchanged up to the failing decal, when the note is missing or short.
  bool LoadDecals(DecalCar& decalCar);

  // ---- The dialog ---------------------------------------------------------------
  // One frame of the load or save dialog: the step, then its drawing. The
  // buttons it takes are consumed from `pad`; `tick` is the frame's tick.
  DecalNoteFrame Run(DecalCar& decalCar, DecalNoteDirection direction, bool fromCarSelect, PadState& pad, bool tick);
  // The work of the dialog's current state: input, note reads and writes,
  // and the car's changes. Returns the next state; leaves in `view` and
  // `progress` what the frame shows. Draws nothing.
  DecalNoteState Step(DecalCar& decalCar, DecalNoteDirection direction, bool fromCarSelect, PadState& pad, bool tick);
  // Draws what the step left to show; changes nothing but the layer.
  void Draw(DecalNoteDirection direction, bool fromCarSelect) const;
  void DrawTransferBox(int32_t row, std::string_view text = {}, int32_t textX = 0, int32_t textY = 0) const;
  // The error message of a dialog.
  void ShowError(int32_t code, DecalNoteDirection direction, bool fromCarSelect) const;

  // The player's note store; none: no note is found and none is written.
  std::optional<ControllerPak> pak;
  // Where the dialog draws, and the front end's scene for the music's fade
  // (none in tests of the notes alone).
  MenuLayer* layer = nullptr;
  MenuScene* scene = nullptr;

  // ---- State ----------------------------------------------------------------
  std::vector<uint8_t> noteBytes;
  uint64_t noteOffset = 0, decalBytes = 0;
  int decal = 0;
  int32_t error = 0;
  DecalNoteState state = DecalNoteState::kFadeMusic;
  DecalNoteView view = DecalNoteView::kNothing;
  // The right edge of the transfer's progress bar this frame; -1: none.
  int32_t progress = -1;
  int frames = 0;
  bool active = false, newNote = false, listed = false;
  // The save replaces a note of the car's name that the car cannot use: its
  // pages do not count (the store keeps a copy of it beside the new one).
  bool replacesNote = false;
  // Set by the step for the editor: a load is about to change the car (the
  // editor keeps an undo step first), the car now matches its note, and
  // the car's texels or colours changed.
  bool loadBegins = false, carMatchesNote = false, carChanged = false;

 private:
  std::vector<uint8_t> scratch_;
};

// Car select's load dialog, drawn on the menus' layer: the notes with the
// frame input of their own and the outcome until the player has seen it.
class DecalNoteDialog {
 public:
  DecalNoteDialog(std::optional<ControllerPak> pak, MenuLayer* layer, MenuScene* scene);

  // Loads the car's decals at once; false when there is no usable note.
  bool LoadDecals(DecalCar& decalCar) { return notes.LoadDecals(decalCar); }
  // One frame; `finished` once the player has seen the outcome, and the
  // result is true when the decals loaded.
  bool Process(SceneRenderer& frameRenderer, float seconds, const MenuInput& input, DecalCar& decalCar, bool& finished);

  DecalNotes notes;
  // The error shown until confirmed; 0: none.
  int32_t result = 0;

 private:
  bool done_ = false;
  PadState pad_{};
  float tickAccumulator_ = 0.0f;
  bool escapeHeld_ = false;
};

}  // namespace brackwind
