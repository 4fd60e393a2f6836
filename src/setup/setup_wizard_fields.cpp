// The wizard's path fields: their state, editing, validation and drawing.
#include <algorithm>
#include <limits>
#include <system_error>

#include "setup/wizard_colours.h"
#include "setup/setup_wizard.h"

namespace brackwind {

namespace fs = std::filesystem;
using namespace field_id;

namespace {

using namespace wizard_colours;

// Maps a path field and its browse and clear buttons to one slot of fields_, so a button's id
// reaches the state of its field. Slot 0 belongs to the disc and is also where an id not listed
// here ends up.
size_t StateIndex(int32_t id) {
  switch (id) {
    case kSearchDirectory: return 4;
    case kRom1:
    case kRomBrowse1:
    case kRomClear1: return 1;
    case kRom1 + 1:
    case kRomBrowse1 + 1:
    case kRomClear1 + 1: return 2;
    case kRom1 + 2:
    case kRomBrowse1 + 2:
    case kRomClear1 + 2: return 3;
    default: return 0;
  }
}

const char* CartridgeName(WizardCartridge cartridge) {
  switch (cartridge) {
    case WizardCartridge::kUsa: return "USA";
    case WizardCartridge::kEuropean: return "European";
    case WizardCartridge::kJapanese: return "Japanese";
  }
  return "";
}

}  // namespace

// Both overloads give a reference into fields_, so changes made through the first one are changes
// to the field itself.
PathFieldState& SetupWizard::FieldState(int32_t id) { return fields_[StateIndex(id)]; }
const PathFieldState& SetupWizard::FieldState(int32_t id) const { return fields_[StateIndex(id)]; }

// Expands the home directory at each call, while the text in the field stays as the user typed it.
fs::path SetupWizard::FieldPath(int32_t id) const {
  return ExpandHomePath(CodePointsToUtf8(FieldState(id).text), services_.homeDirectory);
}

std::string SetupWizard::FieldText(int32_t id) const { return CodePointsToUtf8(FieldState(id).text); }

void SetupWizard::AddPathField(std::vector<SetupField>& fields, int32_t id, std::string label, int32_t row) const {
  const PathFieldState& state = FieldState(id);
  SetupField field;
  field.id = id;
  field.kind = SetupFieldKind::kPathField;
  field.column = 7;
  field.row = row;
  field.width = kPathFieldWidth;
  field.label = std::move(label);
  // Empty text is invalid but not marked, so an untouched field does not appear as an error.
  field.errorMark = !state.valid && !state.text.empty();
  fields.push_back(std::move(field));
}

// Resets the whole state first, which drops the old selection and validation cache, then validates
// the new text by force.
void SetupWizard::SetFieldPath(int32_t id, const fs::path& path) {
  PathFieldState& state = FieldState(id);
  state = PathFieldState{};
  state.text = Utf8ToCodePoints(PathToNativeUtf8(path));
  state.cursor = state.text.size();
  // Shows the end of a long path and keeps one cell free for the cursor behind it. A text ten code
  // points longer than the field scrolls by eleven.
  state.scroll = state.text.size() < kPathFieldWidth ? 0 : state.text.size() - (kPathFieldWidth - 1);
  ValidateField(id, true);
}

// Goes through SetFieldPath with an empty path, so the status and cartridge are cleared as well as
// the text.
void SetupWizard::ClearField(int32_t id) {
  SetFieldPath(id, {});
  FocusScreenField(id);
}

// Validates only when EditPathText reports true, and without force, so that the cached result can
// serve if the text and file are unchanged.
void SetupWizard::EditText(int32_t id, const SetupEvent& event) {
  if (EditPathText(FieldState(id), event)) {
    ValidateField(id, false);
  }
}

// Looks up the path's kind, size and time on each call, but repeats the costly disc or ROM check
// only if one of them or the text differs from the cache, or if forced. The result lands in valid,
// status and cartridge, which drawing and StartImport read.
void SetupWizard::ValidateField(int32_t id, bool forced) {
  PathFieldState& state = FieldState(id);
  const fs::path path = FieldPath(id);
  std::error_code error;
  // A search directory needs just one cheap test, so it bypasses the cache and is looked up afresh
  // each time.
  if (id == kSearchDirectory) {
    state.valid = !state.text.empty() && fs::is_directory(path, error);
    state.status = state.text.empty() || state.valid ? "" : "Directory not found.";
    return;
  }
  const bool disc = id == kDisc;
  bool missing = state.text.empty();
  bool directory = false;
  bool romFolder = false;  // a folder named in a ROM field: missing, with its own reason
  uint64_t size = 0;
  int64_t time = 0;
  if (!missing) {
    // Only the disc field accepts a folder. For a ROM field a folder counts as missing, and
    // romFolder keeps the reason for the message.
    directory = disc && fs::is_directory(path, error);
    if (!directory && !fs::is_regular_file(path, error)) {
      missing = true;
      romFolder = !disc && fs::is_directory(path, error);
    } else {
      std::error_code sizeError;
      const uintmax_t bytes = directory ? 0 : fs::file_size(path, sizeError);
      // A failed size query stores the largest value, so that a later success compares as a
      // change. The time below uses the smallest value in the same way. A folder has size 0, so
      // only its time can show a change.
      size = sizeError ? std::numeric_limits<uint64_t>::max() : bytes;
      std::error_code timeError;
      const auto written = fs::last_write_time(path, timeError);
      time = timeError ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(written.time_since_epoch().count());
    }
  }
  // The validated flag tells a stored result from a state that was never checked. A missing file
  // is cached with size 0 and time 0, so when the file appears its own size or time prompts a new
  // check.
  if (!forced && state.validated && state.cachedText == state.text && state.cachedSize == size &&
      state.cachedTime == time) {
    return;
  }
  state.validated = true;
  state.cachedText = state.text;
  state.cachedSize = size;
  state.cachedTime = time;
  // Results are cleared before the checks, so each early return below leaves the field invalid
  // with just the status it has set.
  state.valid = false;
  state.cartridge.reset();
  state.status.clear();
  if (state.text.empty()) {
    return;
  }
  // A ROM field's message names why the image is refused: the player cannot
  // tell a mistyped name from a folder or a file of another kind otherwise.
  if (missing) {
    state.status = disc ? "File not found"
                   : romFolder ? "Invalid ROM image. This is a folder."
                               : "Invalid ROM image. File not found.";
    return;
  }
  if (disc) {
    // The cheap extension test comes before the service call. A folder skips it, having no image
    // extension to judge.
    if (!directory && !IsDiscImageExtension(LowerExtension(path))) {
      state.status = "Not a disc image or directory";
      return;
    }
    // The disc check itself, so that a folder or an image without the
    // game's files is marked here rather than refused by the import. The
    // validation cache keeps it from running again for an unchanged path.
    // A service that throws makes the field invalid, never the wizard fail.
    try {
      if (!services_.checkDiscSource) {
        state.status = "Not a disc image or directory";
        return;
      }
      // An empty optional means the source is accepted. A string is the reason, shown under the
      // field as it stands.
      if (std::optional<std::string> problem = services_.checkDiscSource(path)) {
        state.status = std::move(*problem);
        return;
      }
    } catch (const std::exception& failure) {
      state.status = failure.what();
      return;
    } catch (...) {
      state.status = "Not a disc image or directory";
      return;
    }
    state.valid = true;
    return;
  }
  std::optional<WizardCartridge> cartridge;
  // An exception counts as an unrecognised image: cartridge stays empty, and the message at the
  // end applies.
  try {
    if (services_.identifyRom) {
      cartridge = services_.identifyRom(path);
    }
  } catch (...) {
    cartridge.reset();
  }
  if (cartridge) {
    state.valid = true;
    // StartImport sorts the ROMs by this value, not by the field they were entered in.
    state.cartridge = cartridge;
    return;
  }
  state.status = "Invalid ROM image. Not a known cartridge image.";
}

// Gives the selected part of the focused path field as UTF-8, or an empty string when another kind
// of field has the focus or nothing is selected.
std::string SetupWizard::SelectedText() const {
  const std::vector<SetupField> fields = LayerFields();
  const SetupField* focused = Focused(fields);
  if (focused == nullptr || focused->kind != SetupFieldKind::kPathField) {
    return {};
  }
  const PathFieldState& state = FieldState(focused->id);
  if (!state.selecting) {
    return {};
  }
  // The anchor can lie on either side of the cursor, so the two are ordered first. Anchor 7 and
  // cursor 3 select code points 3 to 6, as the end is exclusive.
  const uint64_t from = std::min(state.anchor, state.cursor);
  const uint64_t to = std::min<uint64_t>(std::max(state.anchor, state.cursor), state.text.size());
  if (from >= to) {
    return {};
  }
  return CodePointsToUtf8(std::span(state.text).subspan(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

// Draws one field of any kind. The focus changes the colours, while topLayer only decides whether
// a path field may show the text cursor.
void SetupWizard::DrawField(TextScreen& screen, const SetupField& field, bool focused, bool topLayer) const {
  const uint8_t background = focused ? kGrey : kBlue;
  switch (field.kind) {
    case SetupFieldKind::kButton: {
      uint8_t foreground = focused ? kBlack : kGrey;
      uint8_t accelerator = focused ? kBlack : kWhite;
      std::string label = field.label;
      if (!field.enabled) {
        // A disabled button loses its accelerator marks, so it does not advertise a key.
        foreground = accelerator = kLightBlue;
        label = StripAccelerators(label);
      }
      PutScreenText(screen, field.column, field.row, "< ", foreground, background);
      DrawAccelLabel(screen, field.column + 2, field.row, label, foreground, background, accelerator);
      PutScreenText(screen, field.column + field.width - 2, field.row, " >", foreground, background);
      break;
    }
    case SetupFieldKind::kCheckBox: {
      const uint8_t foreground = focused ? kBlack : kGrey;
      PutScreenText(screen, field.column, field.row, field.checked ? "[X] " : "[ ] ", foreground, background);
      DrawAccelLabel(screen, field.column + 4, field.row, field.label, foreground, background,
                     focused ? kBlack : kWhite);
      break;
    }
    case SetupFieldKind::kPathField: {
      const PathFieldState& state = FieldState(field.id);
      DrawAccelLabel(screen, field.column, field.row - 1, field.label, field.errorMark ? kLightRed : kGrey, kBlue,
                     kWhite);
      uint8_t foreground = kWhite;
      uint8_t boxBackground = kBlue;
      // The error colour takes precedence over the focus colour. A focused field with an error is
      // then recognised by its cursor or selection.
      if (field.errorMark) {
        boxBackground = kRed;
      } else if (focused) {
        foreground = kBlack;
        boxBackground = kGrey;
      }
      FillScreenRect(screen, field.column, field.row, field.width, 1, ' ', foreground, boxBackground);
      // The scroll offset is limited to the text length, since subspan must not start beyond the
      // end.
      const uint64_t scroll = std::min<uint64_t>(state.scroll, state.text.size());
      PutScreenCodePoints(screen, field.column, field.row, std::span(state.text).subspan(static_cast<size_t>(scroll)),
                          foreground, boxBackground, field.width);
      if (focused) {
        if (state.selecting) {
          // Recolours only the selected cells in view. With scroll 10 and a selection from 5 up to
          // 14, i runs from 10 to 13 and touches the field's first four cells.
          const uint64_t from = std::max(std::min(state.anchor, state.cursor), scroll);
          const uint64_t to = std::min<uint64_t>(std::max(state.anchor, state.cursor),
                                                 std::min<uint64_t>(state.text.size(), scroll + field.width));
          for (uint64_t i = from; i < to; ++i) {
            TextCell& cell = screen.Cell(field.column + static_cast<int32_t>(i - scroll), field.row);
            cell.foreground = kWhite;
            cell.background = kBlack;
          }
        }
        // The cursor appears in the lit phase of the blink, on the top layer and with no
        // selection. It is stored in the screen and drawn later by BuildSetupDraws.
        if (blink_ && topLayer && !state.HasSelection()) {
          screen.cursorColumn = field.column + static_cast<int32_t>(state.cursor - scroll);
          screen.cursorRow = field.row;
          screen.cursorVisible = true;
        }
      }
      if (field.errorMark) {
        PutScreenText(screen, field.column, field.row + 1, state.status, kLightRed, kBlue, 54);
      } else if (state.valid && state.cartridge) {
        PutScreenText(screen, field.column, field.row + 1,
                      std::string(CartridgeName(*state.cartridge)) + " ROM image detected.", kGrey, kBlue);
      } else if (state.valid && field.id == kDisc) {
        const fs::path path = FieldPath(field.id);
        std::error_code error;
        // An .iso name settles the test without a file system query; other names need is_directory
        // at each drawing.
        if (LowerExtension(path) == ".iso" || fs::is_directory(path, error)) {
          PutScreenText(screen, field.column, field.row + 1, "ISO images and directories omit CD music.", kGrey,
                        kBlue);
        }
      }
      break;
    }
    case SetupFieldKind::kListBox: DrawList(screen, field); break;
    case SetupFieldKind::kChoice: {
      // The label has a fixed column because field.column is where the value box starts, not the
      // label.
      DrawAccelLabel(screen, 7, field.row, field.label, kGrey, kBlue, kWhite);
      const uint8_t foreground = focused ? kBlack : kGrey;
      FillScreenRect(screen, field.column, field.row, field.width, 1, ' ', foreground, background);
      // Width minus 3 leaves a margin and the arrow cell: in a box of 44 the text takes offsets 1
      // to 41, and the arrow sits at 42.
      PutScreenText(screen, field.column + 1, field.row, field.value, foreground, background, field.width - 3);
      screen.Cell(field.column + field.width - 2, field.row) = TextCell{25, foreground, background, 0};
      break;
    }
  }
}

}  // namespace brackwind
