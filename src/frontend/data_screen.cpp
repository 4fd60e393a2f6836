/*
 * Runs the screen that loads and saves season, ghost and options notes, as a state machine over
 * six rows or as a single question about saving. Process enters the screen when needed, calls Step
 * once a frame, passes its requests to the scene and draws the result. Step handles one state per
 * call, so reading, applying and writing a note happen in separate frames. row_ picks the note and
 * the direction, note_ carries the bytes from reading to applying, and error_ picks the message.
 * Leave runs when the closing transition is done and chooses the next screen.
 */
#include <cerrno>
#include <cstring>
#include <SDL3/SDL_log.h>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "frontend/data_screen.h"

#include "convert/cartridge_texts.h"
#include "frontend/layer_text.h"
#include "menuscene/menu_layer.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"
#include "sdl/text.h"

namespace brackwind {

namespace {

// Even rows load and odd rows save, in pairs that share a note. ReadRowNote and NoteFor depend on
// this order.
constexpr std::array<const char*, 6> kRowTexts = {"LOAD SEASON DATA",    "SAVE SEASON DATA", "LOAD GHOST CAR DATA",
                                                  "SAVE GHOST CAR DATA", "LOAD OPTIONS",     "SAVE OPTIONS"};

struct NoteOfRow {
  std::string_view name;
  uint64_t size;
};
// Rows 0 and 1 give the season note, 2 and 3 the ghost note, 4 and 5 the options note. The size is
// the room a new note needs.
NoteOfRow NoteFor(int32_t row) {
  if (row <= 1) return {kSeasonNoteName, kSeasonNoteBytes};
  if (row <= 3) return {kGhostNoteName, kGhostNoteBytes};
  return {kOptionsNoteName, kOptionsNoteBytes};
}

}  // namespace

// Starts as already entered, so that Process does not call Enter and overwrite the given state and
// row.
DataScreen::DataScreen(Entry entry, DataScreenState state, int32_t row)
    : entered_(true), active_(state == DataScreenState::kMenu), entry_(entry), state_(state), row_(row) {}

void DataScreen::Enter(Entry entry) {
  entered_ = true;
  active_ = true;
  noteLoaded_ = false;
  entry_ = entry;
  error_ = NoteError::kNone;
  waitSeconds_ = 0.0f;
  // A question is tied to its save row, 1 for the season and 3 for the ghost; StepRows does not
  // move it.
  row_ = entry == Entry::kSeasonQuestion ? 1 : entry == Entry::kGhostQuestion ? 3 : 0;
  state_ = DataScreenState::kEntering;
  note_.reset();
}

// Touches the scene through requests alone, which the caller applies afterwards. The state set
// here is the one Draw shows in the same frame.
DataScreenState DataScreen::Step(MenuContext& context, const ScreenStepInput& input, SceneRequests& requests) {
  using State = DataScreenState;
  const PlayerMenuButtons& first = input.buttons;
  const bool press = first.select || first.back;

  State next = state_;
  switch (state_) {
    case State::kEntering:
      // Buttons have no effect until the entering transition is done.
      if (input.transitionDone) next = State::kMenu;
      break;
    case State::kMenu: next = StepRows(first); break;
    case State::kChosen:
      // The music is faded out before the note is read; the states that return to the menu or
      // leave fade it back in.
      requests.fadeTo = 0.0f;
      next = State::kFading;
      break;
    case State::kFading:
      // Five game steps after the fade, however fast the frames come.
      if (input.musicFadeDone && MenuStepsElapsed(waitSeconds_ += input.seconds, 5)) {
        // The wait starts after the fade, because the && skips the addition until then. It is
        // cleared so that the next chosen row waits its full time.
        waitSeconds_ = 0.0f;
        next = State::kReadNote;
      }
      break;
    case State::kReadNote: next = ReadRowNote(context); break;
    case State::kApplyNote: next = ApplyRowNote(context, input.choosingPlayer); break;
    case State::kCheckRoom: next = CheckRoomForNote(context); break;
    case State::kConfirmOverwrite:
      // StepRows sets this again, so the frame that returns to the menu still draws its rows
      // dimmed.
      active_ = false;
      // Select wins when both buttons are down.
      if (first.select) {
        next = State::kWriteNote;
      } else if (first.back) {
        next = BackToMenu(requests);
      }
      break;
    case State::kWriteNote: next = WriteRowNote(context, input.choosingPlayer); break;
    case State::kShowError:
      active_ = false;
      if (press) {
        error_ = NoteError::kNone;
        requests.fadeTo = 1.0f;
        // An error goes back to the menu state even for a question, so the player can answer it
        // again; a finished save goes through BackToMenu instead.
        next = State::kMenu;
      }
      break;
    case State::kShowDone:
      active_ = false;
      if (press) next = BackToMenu(requests);
      break;
    case State::kLeave:
      // This state lasts one step, so the leaving transition is requested once. kLeaving then
      // waits for Process to call Leave.
      requests.startLeave = true;
      requests.fadeTo = 1.0f;
      next = State::kLeaving;
      break;
    case State::kLeaving: break;
  }
  state_ = next;
  return next;
}

// A question has no menu to go back to, so it leaves the screen. No fade is requested on that path
// because kLeave does it.
DataScreenState DataScreen::BackToMenu(SceneRequests& requests) const {
  if (entry_ != Entry::kMenu) return DataScreenState::kLeave;
  requests.fadeTo = 1.0f;
  return DataScreenState::kMenu;
}

DataScreenState DataScreen::Fail(NoteError error) {
  error_ = error;
  return DataScreenState::kShowError;
}

DataScreenState DataScreen::StepRows(const PlayerMenuButtons& first) {
  active_ = true;
  if (entry_ == Entry::kMenu) {
    if (first.down) row_ = (row_ + 1) % kRowCount;
    // Adding the count less one keeps the value from going negative: with six rows, up from row 0
    // gives 5 % 6 = 5.
    if (first.up) row_ = (row_ + kRowCount - 1) % kRowCount;
  }
  if (first.select) return DataScreenState::kChosen;
  if (first.back) return DataScreenState::kLeave;
  return DataScreenState::kMenu;
}

// Save rows read the store as well, to learn whether a note is already there. The result decides
// between applying, asking, writing, checking the room and failing.
DataScreenState DataScreen::ReadRowNote(MenuContext& context) {
  using State = DataScreenState;
  const NoteOfRow note = NoteFor(row_);
  const bool loadRow = row_ % 2 == 0;
  // No ghost to save is told before anything touches the store, so no
  // overwrite question comes first and nothing is left in the folder.
  if (row_ == 3 && context.ghostLength <= 8) return Fail(NoteError::kNoGhost);
  auto read = ReadSavedNoteChecked(context, note.name);
  // Drops the bytes of an earlier row, so a failed read cannot pass them on.
  note_.reset();
  if (read) note_ = std::move(*read);
  // Saving the options replaces an existing note without asking; the season and ghost rows ask
  // first. None of them checks the room when the note exists.
  if (note_) return loadRow ? State::kApplyNote : row_ == 5 ? State::kWriteNote : State::kConfirmOverwrite;
  if (loadRow && SaveLeavesNote(read.error())) {
    // A note that is there but cannot be read is no missing one: the
    // player is told, and the log says why.
    const std::filesystem::path folder = context.pak->DirectoryFor(note.name);
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The note %s in %s cannot be read: %s.",
                 PrintableText(std::string(note.name)).c_str(), PrintableText(folder.string()).c_str(),
                 UnreadableCause(folder / note.name).c_str());
    return Fail(NoteError::kUnreadable);
  }
  if (loadRow) return Fail(NoteError::kNotFound);
  return State::kCheckRoom;
}

// Needs note_ to be filled, which ReadRowNote ensures before it returns kApplyNote. A season or
// ghost load leaves the screen for a race, while an options load stays and shows a message.
DataScreenState DataScreen::ApplyRowNote(MenuContext& context, int32_t choosingPlayer) {
  bool accepted = false;
  bool framesUnreadable = false;
  if (row_ == 0) {
    accepted = ApplySeasonNote(context, *note_, choosingPlayer, entry_ == Entry::kMenu);
  } else if (row_ == 2) {
    accepted = LoadGhostNote(context, *note_, &framesUnreadable);
    // The first element of the ghost data is its track. It is taken over only after the note is
    // accepted, so a refused one leaves the track alone.
    if (accepted) context.track = context.ghostData[0];
  } else if (note_->size() > 147) {
    // Reached with 148 bytes or more; a shorter options note leaves accepted false and ends as
    // kNotFound. The note is applied before the settings are saved and the volumes set, so that
    // those steps see its values.
    ApplyOptionsNote(context, *note_, choosingPlayer);
    SaveUnitsSetting(context);
    SaveSfxVolumeSetting(context);
    context.ApplyVolumes();
    return DataScreenState::kShowDone;
  }
  if (!accepted) return Fail(framesUnreadable ? NoteError::kUnreadable : NoteError::kNotFound);
  // Tells Leave to start the race that belongs to the loaded row.
  noteLoaded_ = true;
  return DataScreenState::kLeave;
}

DataScreenState DataScreen::CheckRoomForNote(MenuContext& context) {
  // A saves folder that cannot be listed is no empty pak: the save
  // fails, and the log says why.
  const std::optional<uint64_t> free = context.pak->FreeBytes();
  if (!free) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The saves folder %s cannot be listed (%s); nothing is saved.",
                 PrintableText(context.pak->NotesDirectory().string()).c_str(), std::strerror(errno));
    return Fail(NoteError::kWriteFailed);
  }
  // A note that fits exactly is accepted.
  return *free < NoteFor(row_).size ? Fail(NoteError::kStoreFull) : DataScreenState::kWriteNote;
}

DataScreenState DataScreen::WriteRowNote(MenuContext& context, int32_t choosingPlayer) {
  if (row_ == 1) {
    const bool season = WriteSeasonNote(context, context.season1);
    // Both results are taken before they are combined, so the track records are written even when
    // the season note fails.
    const bool records = SaveExtraTrackRecords(context);
    error_ = season && records ? NoteError::kNone : NoteError::kWriteFailed;
  } else if (row_ == 3) {
    // The ghost writer returns its own error, so the message can name a more exact cause than a
    // failed write.
    error_ = WriteGhostNote(context);
  } else {
    error_ = WriteOptionsNote(context, choosingPlayer) ? NoteError::kNone : NoteError::kWriteFailed;
  }
  return error_ == NoteError::kNone ? DataScreenState::kShowDone : DataScreenState::kShowError;
}

// Texts are placed in 320 x 240 units but panels and images in 640 x 480: a panel at 213 that is
// 214 wide is centred on 320, the same place as text x 160.
void DataScreen::Draw(MenuLayer& flat) const {
  using State = DataScreenState;
  flat.DrawBackground({96, 0, 128});
  if (flat.panelImage != nullptr) flat.DrawImage(*flat.panelImage, flat.panelImage->x, flat.panelImage->y + 8);
  const bool question = entry_ != Entry::kMenu;
  DrawNoteText(flat, question ? "%ryDATA SAVE" : "%ryDATA LOAD/SAVE", 160, 41, 30, 1, kNoteWhite, kNoteWhite);

  // The menu, or the question after a race.
  const bool active = active_ && state_ == State::kMenu;
  // A missing image is skipped and its label is still drawn.
  auto footerImages = [&flat](int32_t selectX, int32_t backX) {
    if (flat.selectButtonImage != nullptr) flat.DrawImage(*flat.selectButtonImage, selectX, 432);
    if (flat.cancelButtonImage != nullptr) flat.DrawImage(*flat.cancelButtonImage, backX, 432);
  };
  if (!question) {
    for (int32_t row = 0; row < kRowCount; ++row) {
      const bool chosen = row == row_;
      // The chosen row has its own colours, and each pair is about half as bright while the menu
      // is not taking input.
      const NoteRgb top = active ? (chosen ? NoteRgb{255, 255, 255} : NoteRgb{255, 245, 0})
                                 : (chosen ? NoteRgb{128, 128, 128} : NoteRgb{128, 120, 0});
      const NoteRgb bottom = active ? (chosen ? NoteRgb{255, 255, 0} : NoteRgb{200, 0, 0})
                                    : (chosen ? NoteRgb{132, 124, 0} : NoteRgb{100, 0, 0});
      DrawNoteText(flat, kRowTexts[static_cast<size_t>(row)], 158, 87 + 18 * row, 16, 1, top, bottom);
    }
    footerImages(202, 322);
    DrawNoteText(flat, "%wwSelect", 116, 225, 11, 0, kNoteWhite, kNoteWhite);
    DrawNoteText(flat, "%wwGo Back", 176, 225, 11, 0, kNoteWhite, kNoteWhite);
  } else {
    const std::string_view text =
        LookupGameText(entry_ == Entry::kSeasonQuestion ? "n64.saveLoad.saveSeasonDataQuestion"
                                                        : "n64.saveLoad.saveGhostCarDataQuestion");
    DrawNoteText(flat, text, 158, 128, 20, 1, active ? kNoteWhite : NoteRgb{128, 128, 128},
                 active ? NoteRgb{255, 255, 0} : NoteRgb{132, 124, 0});
    footerImages(236, 340);
    DrawNoteText(flat, "%wwYES", 132, 225, 11, 0, kNoteWhite, kNoteWhite);
    DrawNoteText(flat, "%wwNO", 185, 225, 11, 0, kNoteWhite, kNoteWhite);
  }

  const std::string_view text = MessageText();
  if (state_ == State::kConfirmOverwrite) {
    // For a question the panel sits 10 units higher and its text 5, which is the same distance in
    // the two scales.
    const int32_t top = question ? 191 : 201;
    flat.DrawPanel(213, top, 214, 106);
    DrawNoteText(flat, text, 114, CentreTextLines(text, question ? 110 : 115, 2, 14), 13, 0, kNoteWhite,
                 kNoteMessageBottom, 14);
    // The two buttons 98 units below the box's top, less their height.
    const int32_t okWidth = flat.selectButtonImage != nullptr ? flat.selectButtonImage->width : 0;
    const int32_t cancelWidth = flat.cancelButtonImage != nullptr ? flat.cancelButtonImage->width : 0;
    const int32_t imageHeight = flat.selectButtonImage != nullptr ? flat.selectButtonImage->height : 0;
    flat.SetTextColours(1);
    flat.textStyle.align = 0;
    flat.DrawOkCancel(top + 98 - imageHeight, 231 + okWidth + 6, 309 + cancelWidth + 6, 231, 309);
  } else if (state_ == State::kShowError) {
    // The panel comes first in 640 x 480 units, then the text in 320 x 240. For kNotFound, tx 94
    // is 188 on the panel's scale, 15 units inside its left edge at 173.
    struct ErrorBox {
      int32_t x, y, w, h, tx, ty;
    };
    auto boxFor = [&](NoteError error) -> std::optional<ErrorBox> {
      switch (error) {
        case NoteError::kNotFound:
        case NoteError::kUnreadable:
        case NoteError::kNoGhost: return ErrorBox{173, 217, 293, 74, 94, 124};
        case NoteError::kStoreFull: return ErrorBox{165, 159, 310, 189, 90, 95};
        case NoteError::kWriteFailed: return ErrorBox{182, 217, 276, 74, 99, 124};
        case NoteError::kGhostTooLarge: return ErrorBox{117, 189, 406, 130, 66, 110};
        case NoteError::kNone: break;
      }
      return std::nullopt;
    };
    if (const std::optional<ErrorBox> box = boxFor(error_)) {
      flat.DrawPanel(box->x, box->y, box->w, box->h);
      // The store-full message brings its own line advances; the others pass an empty span.
      DrawNoteText(flat, text, box->tx, box->ty, 12, 0, kNoteWhite, kNoteMessageBottom, 14,
                   error_ == NoteError::kStoreFull ? std::span<const int32_t>(kStoreFullLineAdvances)
                                                   : std::span<const int32_t>());
    }
  } else if (state_ == State::kShowDone) {
    const int32_t y0 = question ? 206 : 217;
    // The saved season and ghost messages get the taller box. The other case serves rows 4 and 5,
    // as rows 0 and 2 leave without a message when they succeed.
    if (row_ == 1 || row_ == 3) {
      flat.DrawPanel(row_ == 1 ? 226 : 216, y0, row_ == 1 ? 188 : 208, 74);
      DrawNoteText(flat, text, 159, CentreTextLines(text, question ? 119 : 124, 2, 14), 12, 1, kNoteWhite,
                   kNoteMessageBottom, 14);
    } else {
      flat.DrawPanel(195, 231, 250, 46);
      DrawNoteText(flat, text, 159, 131, 12, 1, kNoteWhite, kNoteMessageBottom, 14);
    }
  }
}

// Gives an empty key in states without a message, which MessageText turns into an empty text.
std::string_view DataScreen::MessageKey() const {
  using State = DataScreenState;
  switch (state_) {
    case State::kConfirmOverwrite: return "n64.saveLoad.confirmOverwrite";
    case State::kShowError: {
      const NoteOfRow note = NoteFor(row_);
      switch (error_) {
        case NoteError::kNotFound: return "sdl.saveLoad.saveFolderDataNotFound";
        case NoteError::kUnreadable: return "sdl.saveLoad.saveFolderDataUnreadable";
        case NoteError::kStoreFull:
          // The notes are told apart by size, so the season and ghost sizes must differ.
          return note.size == kSeasonNoteBytes  ? "sdl.saveLoad.seasonPagesFull"
                 : note.size == kGhostNoteBytes ? "sdl.saveLoad.ghostCarPagesFull"
                                                : "sdl.saveLoad.optionsPagesFull";
        case NoteError::kWriteFailed: return "sdl.saveLoad.saveFolderWriteFailed";
        case NoteError::kGhostTooLarge: return "sdl.saveLoad.ghostCarTooLarge";
        case NoteError::kNoGhost: return "sdl.saveLoad.noGhostCar";
        case NoteError::kNone: break;
      }
      return {};
    }
    case State::kShowDone:
      switch (row_) {
        case 1: return "n64.saveLoad.seasonSaved";
        case 3: return "n64.saveLoad.ghostCarSaved";
        case 4: return "n64.saveLoad.optionsLoaded";
        // Stands for row 5, the one remaining row that reaches this state.
        default: return "n64.saveLoad.optionsSaved";
      }
    default: return {};
  }
}

std::string_view DataScreen::MessageText() const {
  const std::string_view key = MessageKey();
  if (key.empty()) return {};
  const GameText* table = GetGameText();
  // The loaded text table comes first. The built-in texts are searched when there is no table or
  // it lacks the key, and a key in neither still goes to LookupGameText.
  if (table == nullptr || table->Find(key) == nullptr) {
    for (const auto& [builtInKey, builtInText] : SaveFolderTexts) {
      if (builtInKey == key) return builtInText;
    }
  }
  return LookupGameText(key);
}

void DataScreen::Leave(MenuContext& context) {
  // Makes the next Process call enter the screen afresh.
  entered_ = false;
  error_ = NoteError::kNone;
  // The flag is cleared before the race starts, so it does not carry over to a later visit.
  // Without a loaded note, a season question returns to the track menu and the other entries to
  // the main menu.
  if (noteLoaded_ && row_ == 2) {
    noteLoaded_ = false;
    context.EnterTimeAttack();
  } else if (noteLoaded_ && row_ == 0) {
    noteLoaded_ = false;
    context.EnterSeasonRace();
  } else {
    row_ = 0;
    context.SetScreen(entry_ == Entry::kSeasonQuestion ? MenuScreen::kTrackMenu : MenuScreen::kMainMenu);
  }
}

void DataScreen::Process(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, float seconds,
                         const MenuButtons& buttons) {
  // The screen draws on the 2-D layer; without it (or without a note
  // store) there is nothing to show.
  if (layer == nullptr || !context.pak) {
    context.SetScreen(MenuScreen::kMainMenu);
    return;
  }
  MenuScene& scene = context.Scene();
  if (!entered_) {
    // Whoever opens this screen must set dataEntry beforehand, as it decides between the menu and
    // a question.
    Enter(context.dataEntry);
    for (LayerImage* image : {layer->backgroundImage, layer->panelImage}) {
      if (image != nullptr) layer->LoadImage(*image);
    }
    scene.ResetScreen();
    scene.StartEnter(false, false);
  }
  // The scene moves on first, so the input built from it for Step reflects this frame's
  // transition.
  scene.Update(seconds);
  SceneRequests requests;
  Step(context, ScreenStepInput::From(scene, buttons.players[0], seconds), requests);
  requests.ApplyTo(scene);

  layer->BeginFrame(renderer);
  Draw(*layer);
  // The layer's quads go out before the wipe, so that the wipe covers them.
  layer->FlushQuads();
  scene.DrawWipe(renderer);

  // Comes after drawing because Leave switches screens. IsLeaving is tested too, since a finished
  // entering transition also counts as done.
  if (state_ == DataScreenState::kLeaving && scene.IsLeaving() && scene.TransitionDone()) Leave(context);
}

}  // namespace brackwind
