/*
 * Runs the setup dialog as a state machine over screen_, drawn as text cells. HandleEvent edits
 * the focused field or passes a field id to Activate, which changes the screen, opens dialogs or
 * starts work. Field lists are not stored: LayerFields rebuilds them from the current state, and
 * the focus is remembered as an id for each layer. A message box lies over the browse dialog,
 * which lies over the screen, and the topmost one takes the keys. Search and import run on a
 * worker, whose progress and outcome PollWorker copies under a mutex for Render to show.
 */
#include "setup/wizard_colours.h"
#include "setup/setup_wizard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brackwind {

namespace fs = std::filesystem;
using namespace field_id;

namespace {

using namespace wizard_colours;
// Row 19 lies just under the rule that DrawSetupPanel draws on row 18.
constexpr int32_t kBottomRow = 19;
constexpr int32_t kTextColumn = 7;
// From column 7 this ends at column 72, which leaves two blank columns inside the panel's border
// on either side.
constexpr int32_t kWrapWidth = 66;

const char* Title(SetupScreen screen, bool searchFinished) {
  switch (screen) {
    case SetupScreen::kImportRequired: return "Import required";
    case SetupScreen::kFindGameFiles: return "Step 1 of 3: Find game files";
    case SetupScreen::kGameFiles: return "Step 1 of 3: Game files";
    case SetupScreen::kSearchDirectory: return "Search directory for assets";
    case SetupScreen::kSearchResults: return searchFinished ? "Asset search results" : "Searching for assets";
    case SetupScreen::kImport: return "Step 2 of 3: Import";
    case SetupScreen::kDone: return "Step 3 of 3: Done";
  }
  return "";
}

// The box covers columns 4 to 75 and rows 2 to 21. Title, rule and end pieces come after it
// because they overwrite parts of its border.
void DrawSetupPanel(TextScreen& screen, std::string_view title) {
  DrawScreenBox(screen, 4, 2, 72, 20, kGrey, kBlue, false);
  const std::string padded = " " + std::string(title) + " ";
  PutScreenText(screen, (72 - LabelWidth(padded)) / 2 + 4, 2, padded, kWhite, kBlue);
  FillScreenRect(screen, 5, 18, 70, 1, 196, kGrey, kBlue);
  screen.Cell(4, 18) = TextCell{195, kGrey, kBlue, 0};
  screen.Cell(75, 18) = TextCell{180, kGrey, kBlue, 0};
}

// Returns the row below the last line, so that callers can stack texts; empty text leaves the row
// as it was.
int32_t DrawWrappedText(TextScreen& screen, int32_t row, std::string_view text, uint8_t foreground) {
  for (const std::vector<char32_t>& line : WrapSetupText(text, kWrapWidth)) {
    PutScreenCodePoints(screen, kTextColumn, row, line, foreground, kBlue);
    ++row;
  }
  return row;
}

}  // namespace

// Opens on the notice screen when there is a reason to import again. The screen is chosen before
// FocusFirstField, which builds its list from screen_.
SetupWizard::SetupWizard(WizardServices services) : services_(std::move(services)) {
  screen_ = services_.reimportReason.empty() ? SetupScreen::kFindGameFiles : SetupScreen::kImportRequired;
  SetFieldPath(kDisc, services_.discImage);
  for (int32_t i = 0; i < 3; ++i) {
    SetFieldPath(kRom1 + i, services_.romImages[static_cast<size_t>(i)]);
  }
  SetFieldPath(kSearchDirectory, services_.searchDirectory);
  lastDirectory_ = services_.lastDirectory;
  FocusFirstField();
}

SetupWizard::~SetupWizard() {
  if (worker_.joinable()) {
    // The flag is raised before the join, so a worker that looks at it can stop early instead of
    // holding up the close.
    if (state_) {
      state_->cancel.store(true);
    }
    worker_.join();
  }
}

// ---- Layers and focus ---------------------------------------------------

SetupWizard::Layer SetupWizard::TopLayer() const {
  // The same order as Render stacks the layers, so the layer seen on top is the one that gets the
  // keys.
  if (message_.open) {
    return Layer::kMessage;
  }
  return browseOpen_ ? Layer::kBrowse : Layer::kScreen;
}

// Each layer remembers its own focus, so closing a dialog brings back the focus of what lies below
// it.
SetupWizard::FocusSlot& SetupWizard::LayerSlot() {
  switch (TopLayer()) {
    case Layer::kMessage: return messageFocus_;
    case Layer::kBrowse: return browseFocus_;
    case Layer::kScreen: break;
  }
  return screenFocus_;
}

const SetupWizard::FocusSlot& SetupWizard::LayerSlot() const {
  return const_cast<SetupWizard*>(this)->LayerSlot();
}

std::vector<SetupField> SetupWizard::LayerFields() const {
  switch (TopLayer()) {
    case Layer::kMessage: return BuildMessageButtons();
    case Layer::kBrowse: return BrowseDialog();
    case Layer::kScreen: break;
  }
  return BuildScreenFields();
}

// The pointer refers into `fields`, so the caller's list must outlive it. Null when the remembered
// field is absent or disabled now.
const SetupField* SetupWizard::Focused(const std::vector<SetupField>& fields) const {
  const FocusSlot& slot = LayerSlot();
  if (!slot.valid) {
    return nullptr;
  }
  for (const SetupField& field : fields) {
    if (field.id == slot.id && field.enabled) {
      return &field;
    }
  }
  return nullptr;
}

std::optional<int32_t> SetupWizard::FocusedField() const {
  const std::vector<SetupField> fields = LayerFields();
  const SetupField* field = Focused(fields);
  return field != nullptr ? std::optional<int32_t>(field->id) : std::nullopt;
}

void SetupWizard::FocusFirstField() {
  FocusSlot& slot = LayerSlot();
  slot.valid = false;
  for (const SetupField& field : LayerFields()) {
    if (field.enabled) {
      slot = {field.id, true};
      return;
    }
  }
}

// Sets the screen's focus even while a dialog is open, and checks neither that the field exists
// nor that it is enabled; Focused tests both at each use.
void SetupWizard::FocusScreenField(int32_t id) { screenFocus_ = {id, true}; }

void SetupWizard::CycleFocus(bool backwards) {
  std::vector<SetupField> enabled;
  for (const SetupField& field : LayerFields()) {
    if (field.enabled) {
      enabled.push_back(field);
    }
  }
  if (enabled.empty()) {
    return;
  }
  FocusSlot& slot = LayerSlot();
  const auto it = std::find_if(enabled.begin(), enabled.end(),
                               [&](const SetupField& f) { return slot.valid && f.id == slot.id; });
  size_t index = 0;
  // With no current field among the enabled ones, Tab starts at the first and Shift+Tab at the
  // last.
  if (it == enabled.end()) {
    index = backwards ? enabled.size() - 1 : 0;
  } else {
    const size_t at = static_cast<size_t>(it - enabled.begin());
    // Adding the size before subtracting keeps the unsigned index from wrapping: of 3 fields,
    // backwards from 0 gives (0 + 3 - 1) % 3 = 2.
    index = backwards ? (at + enabled.size() - 1) % enabled.size() : (at + 1) % enabled.size();
  }
  slot = {enabled[index].id, true};
}

// Picks the nearest row in the given direction, then the nearest column in it. From row 10, column
// 48, a field at row 7, column 63 beats one at row 7, column 7, being 15 columns away rather than
// 41.
void SetupWizard::MoveFocusVertical(bool up) {
  const std::vector<SetupField> fields = LayerFields();
  FocusSlot& slot = LayerSlot();
  const SetupField* current = nullptr;
  for (const SetupField& field : fields) {
    if (slot.valid && field.id == slot.id) {
      current = &field;
      break;
    }
  }
  if (current == nullptr) {
    FocusFirstField();
    return;
  }
  const SetupField* best = nullptr;
  bool otherRow = false;
  for (const SetupField& field : fields) {
    if (!field.enabled) {
      continue;
    }
    // Noted in either direction: at the top or bottom of a stacked layout the focus stays put, and
    // only a layer with its enabled fields all on one row falls back to cycling.
    if (field.row != current->row) {
      otherRow = true;
    }
    if (up ? field.row >= current->row : field.row <= current->row) {
      continue;
    }
    if (best == nullptr) {
      best = &field;
      continue;
    }
    const int32_t distance = std::abs(field.row - current->row);
    const int32_t bestDistance = std::abs(best->row - current->row);
    if (distance < bestDistance ||
        (distance == bestDistance &&
         std::abs(field.column - current->column) < std::abs(best->column - current->column))) {
      best = &field;
    }
  }
  if (best != nullptr) {
    slot = {best->id, true};
  } else if (!otherRow) {
    CycleFocus(up);
  }
}

// ---- Fields of each screen ----------------------------------------------

std::vector<SetupField> SetupWizard::BuildScreenFields() const {
  // The order of this list matters: it is the Tab order, and the first match wins for accelerators
  // and clicks.
  std::vector<SetupField> fields;
  const auto bottom = [&](int32_t id, const char* label, bool enabled = true) {
    SetupField button = MakeSetupButton(id, label, 0, kBottomRow);
    button.enabled = enabled;
    fields.push_back(std::move(button));
  };
  size_t firstBottom = 0;
  switch (screen_) {
    case SetupScreen::kFindGameFiles: {
      for (auto [id, label, row] : {std::tuple{kSearchForAssets, "&Search directory for assets ...", 10},
                                    std::tuple{kSpecifyPaths, "Specify &paths ...", 13}}) {
        SetupField button = MakeSetupButton(id, label, 0, row);
        // "Specify paths ..." is 17 columns, 21 as a button, and starts at (72 - 21) / 2 + 4 = 29.
        button.column = (72 - button.width) / 2 + 4;
        fields.push_back(std::move(button));
      }
      SetupField box;
      box.id = kPortable;
      box.kind = SetupFieldKind::kCheckBox;
      box.column = 7;
      box.row = 17;
      box.width = 66;
      box.label = "P&ortable installation (assets and settings beside the app)";
      box.enabled = services_.portableOffered;
      box.checked = services_.portableInUse;
      fields.push_back(std::move(box));
      // Returns before CenterButtons, which would set these stacked fields side by side.
      return fields;
    }
    case SetupScreen::kImportRequired:
      bottom(kNext, "&Start setup");
      bottom(kQuit, "&Quit");
      break;
    case SetupScreen::kGameFiles: {
      AddPathField(fields, kDisc, "Hale Vavaz &disc image or directory:", 7);
      fields.push_back(MakeSetupButton(kDiscBrowse, "&Browse...", 48, 7));
      fields.push_back(MakeSetupButton(kDiscClear, "Clear", 63, 7));
      static constexpr const char* kRomLabels[] = {"ROM image &1:", "ROM image &2:", "ROM image &3:"};
      static constexpr const char* kBrowseLabels[] = {"B&rowse...", "Bro&wse...", "Brows&e..."};
      // The slots sit on rows 10, 13 and 16, and adding i to each of the three base ids ties a
      // field to its two buttons.
      for (int32_t i = 0; i < 3; ++i) {
        const int32_t row = 10 + 3 * i;
        AddPathField(fields, kRom1 + i, kRomLabels[i], row);
        fields.push_back(MakeSetupButton(kRomBrowse1 + i, kBrowseLabels[i], 48, row));
        fields.push_back(MakeSetupButton(kRomClear1 + i, "Clear", 63, row));
      }
      firstBottom = fields.size();
      bottom(kBack, "&Back");
      bottom(kNext, "&Next", CanProceed());
      break;
    }
    case SetupScreen::kSearchDirectory:
      AddPathField(fields, kSearchDirectory, "&Directory:", 8);
      fields.push_back(MakeSetupButton(kSearchBrowse, "&Browse...", 48, 8));
      fields.push_back(MakeSetupButton(kSearchClear, "Clear", 63, 8));
      firstBottom = fields.size();
      bottom(kBack, "&Back");
      bottom(kSearch, "&Search", CanProceed());
      break;
    case SetupScreen::kSearchResults:
      // Disabled, so focus, accelerators and clicks pass over it and the first enabled button is
      // the one after it.
      bottom(kBack, "&Back", false);
      if (searchFinished_) {
        bottom(kSearchAgain, "&Search again");
        bottom(kUseFound, "&Use found files");
      } else {
        bottom(kCancel, "&Cancel");
      }
      break;
    case SetupScreen::kImport:
      // Exactly one of the two is enabled: Cancel while the import runs, Back once it has failed.
      bottom(kBack, "&Back", importError_.has_value());
      bottom(kCancel, "&Cancel", !importError_.has_value());
      break;
    case SetupScreen::kDone:
      bottom(kBack, "&Back", false);
      bottom(kFinish, "&Finish");
      break;
  }
  CenterButtons(fields, firstBottom);
  return fields;
}

bool SetupWizard::CanProceed() const {
  switch (screen_) {
    case SetupScreen::kImportRequired: return true;
    case SetupScreen::kGameFiles: {
      bool anyRom = false;
      for (int32_t i = 0; i < 3; ++i) {
        const PathFieldState& rom = FieldState(kRom1 + i);
        // A filled slot that is not valid blocks the step even when another image is good; an
        // empty slot does not count.
        if (!rom.text.empty() && !rom.valid) {
          return false;
        }
        anyRom = anyRom || (rom.valid && rom.cartridge.has_value());
      }
      return FieldState(kDisc).valid && anyRom;
    }
    case SetupScreen::kSearchDirectory: return FieldState(kSearchDirectory).valid;
    default: return false;
  }
}

// ---- Actions ---------------------------------------------------------------

void SetupWizard::Activate(int32_t id) {
  // The one place where a field id becomes an action, whether from a key, a click or another
  // method. Conditions are tested again here because ActivateDefault and HandleEscape pass ids
  // without looking at the enabled flags.
  switch (id) {
    case kDiscBrowse: OpenBrowseDialog(kDisc); break;
    case kDiscClear: ClearField(kDisc); break;
    // The offset within the button ids selects the field: 7 - 6 = 1 gives field 3 + 1 = 4, the
    // second ROM.
    case kRomBrowse1:
    case kRomBrowse1 + 1:
    case kRomBrowse1 + 2: OpenBrowseDialog(kRom1 + (id - kRomBrowse1)); break;
    case kRomClear1:
    case kRomClear1 + 1:
    case kRomClear1 + 2: ClearField(kRom1 + (id - kRomClear1)); break;
    case kSearchForAssets:
    case kSearchAgain:
      // Sets the finished results aside, so PollWorker can fill the gaps of the next search from
      // them. They already hold what earlier rounds kept, so finds add up over several searches.
      if (screen_ == SetupScreen::kSearchResults && searchFinished_) {
        searchKept_ = search_;
      }
      if (FieldState(kSearchDirectory).text.empty()) {
        SetFieldPath(kSearchDirectory, fs::path("~/Downloads"));
      }
      screen_ = SetupScreen::kSearchDirectory;
      ValidateField(kSearchDirectory, true);
      FocusFirstField();
      break;
    case kSpecifyPaths: ShowScreen(SetupScreen::kGameFiles); break;
    case kPortable:
      if (services_.portableOffered) {
        services_.portableInUse = !services_.portableInUse;
      }
      break;
    case kSearchBrowse: OpenBrowseDialog(kSearchDirectory); break;
    case kSearchClear: ClearField(kSearchDirectory); break;
    case kSearch:
      if (FieldState(kSearchDirectory).valid) {
        screen_ = SetupScreen::kSearchResults;
        FocusFirstField();
        StartSearch();
        // The buttons of this screen depend on searchFinished_, so the focus is chosen again after
        // the start.
        FocusFirstField();
      }
      break;
    case kUseFound: UseFoundFiles(); break;
    case kBack:
      if (screen_ == SetupScreen::kGameFiles || screen_ == SetupScreen::kSearchDirectory) {
        screen_ = SetupScreen::kFindGameFiles;
        FocusFirstField();
      } else if (screen_ == SetupScreen::kImport && importError_) {
        importError_.reset();
        ShowScreen(SetupScreen::kGameFiles);
      }
      break;
    case kNext:
      if (CanProceed()) {
        ShowScreen(screen_ == SetupScreen::kImportRequired ? SetupScreen::kFindGameFiles : SetupScreen::kImport);
      }
      break;
    case kQuit: result_ = SetupResult::kQuit; break;
    case kCancel: CancelWorker(); break;
    case kFinish: result_ = SetupResult::kFinished; break;
    case kBrowseType:
      browse_.allFiles = !browse_.allFiles;
      BrowseTo(browse_.directory);
      break;
    case kBrowseOk:
      // When a folder is wanted, OK takes the one being shown; for a file it acts on the selected
      // entry.
      if (browse_.target == kSearchDirectory) {
        UseBrowseDirectory();
      } else {
        OpenBrowseSelection();
      }
      break;
    case kBrowseUseDirectory: UseBrowseDirectory(); break;
    case kBrowseCancel: CloseBrowseDialog(); break;
    case kMessageOk: message_.open = false; break;
    case kMessageYes:
      // Closed before the nested Activate, because FocusFirstField works on the topmost layer and
      // would otherwise set the box's focus.
      message_.open = false;
      // The screen tells which question was asked: a finished search offers another one, elsewhere
      // Yes means quit.
      if (screen_ == SetupScreen::kSearchResults && searchFinished_) {
        Activate(kSearchAgain);
      } else {
        result_ = SetupResult::kQuit;
      }
      break;
    case kMessageNo:
      message_.open = false;
      if (screen_ == SetupScreen::kSearchResults && searchFinished_) {
        Activate(kUseFound);
      }
      break;
    default: break;
  }
}

// Entering a screen does more than change the drawing: paths are validated, and the import is
// started. Validation comes before the focus, because enabled flags depend on it.
void SetupWizard::ShowScreen(SetupScreen screen) {
  screen_ = screen;
  switch (screen) {
    case SetupScreen::kGameFiles:
      for (int32_t id : {kDisc, kRom1, kRom1 + 1, kRom1 + 2}) {
        ValidateField(id, true);
      }
      FocusFirstField();
      break;
    case SetupScreen::kSearchDirectory:
      ValidateField(kSearchDirectory, true);
      FocusFirstField();
      break;
    default:
      FocusFirstField();
      if (screen == SetupScreen::kDone) {
        FocusScreenField(kFinish);
      } else if (screen == SetupScreen::kImport) {
        // Showing this screen is what starts the import, so it must not be shown again while one
        // runs. The focus is set anew afterwards, as importError_ decides between Back and Cancel.
        StartImport();
        FocusFirstField();
      }
      break;
  }
}

// Closes one layer at a time. A yes/no box takes Escape as No, which after a search means going on
// with the images found.
void SetupWizard::HandleEscape() {
  if (message_.open) {
    if (message_.yesNo) {
      Activate(kMessageNo);
    } else {
      message_.open = false;
    }
    return;
  }
  if (browseOpen_) {
    CloseBrowseDialog();
    return;
  }
  switch (screen_) {
    case SetupScreen::kImportRequired: result_ = SetupResult::kQuit; break;
    case SetupScreen::kFindGameFiles:
      ShowMessage({"Quit?", "The game cannot start without its data."}, true);
      break;
    case SetupScreen::kSearchResults:
      if (searchFinished_) {
        UseFoundFiles();
      } else {
        Activate(kCancel);
      }
      break;
    case SetupScreen::kImport: Activate(importError_ ? kBack : kCancel); break;
    case SetupScreen::kGameFiles:
    case SetupScreen::kSearchDirectory:
    // On the last screen kBack meets no branch in Activate, so Escape does nothing there.
    case SetupScreen::kDone: Activate(kBack); break;
  }
}

void SetupWizard::ActivateDefault() {
  if (message_.open) {
    Activate(message_.yesNo ? kMessageYes : kMessageOk);
    return;
  }
  if (browseOpen_) {
    // Enter acts on the selected entry even when a folder is wanted, where the OK button takes the
    // shown folder instead.
    OpenBrowseSelection();
    return;
  }
  switch (screen_) {
    case SetupScreen::kDone: Activate(kFinish); break;
    case SetupScreen::kSearchDirectory: Activate(kSearch); break;
    case SetupScreen::kSearchResults:
      if (searchFinished_) {
        Activate(kUseFound);
      }
      break;
    // CanProceed turns this down on the screens without a Next button.
    default: Activate(kNext); break;
  }
}

void SetupWizard::UseFoundFiles() {
  // Clears the kept images, so a later search starts without them.
  searchKept_ = WizardSearchResult{};
  SetFieldPath(kDisc, HomeRelativePath(search_.disc, services_.homeDirectory));
  for (int32_t i = 0; i < 3; ++i) {
    SetFieldPath(kRom1 + i, {});
  }
  int32_t next = kRom1;
  // Found images are packed into the first fields: with only the second and third slot filled,
  // they go to ROM fields 1 and 2, and field 3 stays empty.
  for (const fs::path& rom : search_.roms) {
    if (!rom.empty()) {
      SetFieldPath(next++, HomeRelativePath(rom, services_.homeDirectory));
    }
  }
  ShowScreen(SetupScreen::kGameFiles);
  const bool discValid = FieldState(kDisc).valid;
  bool romValid = false;
  for (int32_t i = 0; i < 3; ++i) {
    romValid = romValid || (FieldState(kRom1 + i).valid && FieldState(kRom1 + i).cartridge);
  }
  // The focus goes to what is still needed: Next when the disc and a ROM are good, else the first
  // ROM field or the disc field.
  FocusScreenField(discValid && romValid ? kNext : discValid ? kRom1 : kDisc);
}

// ---- Events ----------------------------------------------------------------

void SetupWizard::HandleEvent(const SetupEvent& event) {
  if (result_ != SetupResult::kRunning) {
    return;
  }
  switch (event.kind) {
    case SetupEventKind::kPointerDown:
    case SetupEventKind::kPointerUp:
    case SetupEventKind::kPointerMove:
    case SetupEventKind::kWheel: HandlePointer(event); return;
    default: break;
  }
  // `focused` points into this list, so it must stay alive until the event is done.
  const std::vector<SetupField> fields = LayerFields();
  const SetupField* focused = Focused(fields);
  // Without a focus the kind reads kButton, hence the added null tests below.
  const SetupFieldKind kind = focused != nullptr ? focused->kind : SetupFieldKind::kButton;
  const int32_t focusedId = focused != nullptr ? focused->id : -1;

  if (event.kind == SetupEventKind::kAccelerator) {
    for (const SetupField& field : fields) {
      // AcceleratorKey gives lower case, so the event must carry a lower-case letter. The shortcut
      // also moves the focus, before Activate can change the layer.
      if (field.enabled && AcceleratorKey(field.label) == event.accelerator) {
        LayerSlot() = {field.id, true};
        Activate(field.id);
        return;
      }
    }
    return;
  }
  if (event.kind == SetupEventKind::kText) {
    if (focused != nullptr && kind == SetupFieldKind::kPathField) {
      EditText(focusedId, event);
    } else if (focused != nullptr && kind == SetupFieldKind::kListBox) {
      TypeAhead(event.text, event.timeMs);
    }
    return;
  }
  switch (event.key) {
    case SetupKey::kTab: CycleFocus(event.shift); return;
    case SetupKey::kEnter:
      // A path field, list or choice passes Enter on to the default action.
      if (focused != nullptr && (kind == SetupFieldKind::kButton || kind == SetupFieldKind::kCheckBox)) {
        Activate(focusedId);
      } else {
        ActivateDefault();
      }
      return;
    case SetupKey::kSpace:
      if (focused != nullptr && (kind == SetupFieldKind::kButton || kind == SetupFieldKind::kCheckBox ||
                                 kind == SetupFieldKind::kChoice)) {
        Activate(focusedId);
      }
      return;
    case SetupKey::kEscape: HandleEscape(); return;
    case SetupKey::kUp:
    case SetupKey::kDown: {
      const bool up = event.key == SetupKey::kUp;
      if (focused != nullptr && kind == SetupFieldKind::kListBox) {
        const auto count = static_cast<int32_t>(browse_.entries.size());
        // The list keeps the arrow until its end: with 5 entries, Down on index 4 moves the focus
        // out instead.
        if (up ? browse_.selected > 0 : browse_.selected < count - 1) {
          ListKey(event.key);
          return;
        }
      }
      MoveFocusVertical(up);
      return;
    }
    default: break;
  }
  if (focused == nullptr) {
    return;
  }
  if (kind == SetupFieldKind::kPathField) {
    EditText(focusedId, event);
  } else if (kind == SetupFieldKind::kListBox) {
    ListKey(event.key);
  } else if (kind == SetupFieldKind::kChoice && (event.key == SetupKey::kLeft || event.key == SetupKey::kRight)) {
    Activate(focusedId);
  }
}

void SetupWizard::HandlePointer(const SetupEvent& event) {
  // Cells are 8 by 16 pixels: (100, 40) is column 12, row 2. Negative positions are set to -1,
  // since -3 / 8 would truncate to 0 and hit the first column.
  const int32_t column = event.x >= 0 ? event.x / 8 : -1;
  const int32_t row = event.y >= 0 ? event.y / 16 : -1;
  // The cells Render underlines for the link; both places must change together. The link works
  // while a dialog is open too.
  linkHovered_ = event.x >= 0 && event.y >= 0 && row == 22 && column >= 23 && column <= 56;
  switch (event.kind) {
    case SetupEventKind::kPointerDown:
      linkPressed_ = linkHovered_;
      if (linkHovered_) {
        dragging_ = false;
        return;
      }
      break;
    case SetupEventKind::kPointerUp:
      // A click counts only when press and release both fall on the link.
      if (linkPressed_ && linkHovered_ && services_.openUrl) {
        linkPressed_ = false;
        services_.openUrl(std::string(kSetupProjectUrl));
      }
      linkPressed_ = false;
      dragging_ = false;
      browse_.thumbDragging = false;
      return;
    case SetupEventKind::kPointerMove:
      if (dragging_) {
        PathFieldState& state = FieldState(dragField_);
        // Signed, so a pointer left of the field does not wrap round: scroll 11 and column 5 give
        // 11 + 5 - 7 = 9, and the scroll then follows to 9.
        const int64_t cursor = static_cast<int64_t>(state.scroll) + column - kTextColumn;
        state.cursor = static_cast<uint64_t>(std::clamp<int64_t>(cursor, 0, static_cast<int64_t>(state.text.size())));
        if (state.cursor < state.scroll) {
          state.scroll = state.cursor;
        } else if (state.cursor >= state.scroll + kPathFieldWidth) {
          state.scroll = state.cursor - (kPathFieldWidth - 1);
        }
      } else if (browseOpen_ && browse_.thumbDragging) {
        BrowsePointer(event, column, row);
      }
      return;
    case SetupEventKind::kWheel:
      if (browseOpen_ && !message_.open) {
        BrowsePointer(event, column, row);
      }
      return;
    default: return;
  }
  // A press elsewhere.
  dragging_ = false;
  const std::vector<SetupField> fields = LayerFields();
  const SetupField* hit = nullptr;
  for (const SetupField& field : fields) {
    // Tests the top layer's fields only, which makes dialogs modal. Both ends are inclusive:
    // column 48 and width 13 cover 48 to 60.
    if (field.enabled && column >= field.column && column <= field.column + field.width - 1 && row >= field.row &&
        row <= field.row + field.height - 1) {
      hit = &field;
      break;
    }
  }
  if (hit == nullptr) {
    return;
  }
  // Focus moves before the action, which may open a dialog or change the screen and set its own.
  LayerSlot() = {hit->id, true};
  switch (hit->kind) {
    case SetupFieldKind::kButton:
    case SetupFieldKind::kCheckBox:
    case SetupFieldKind::kChoice: Activate(hit->id); break;
    case SetupFieldKind::kPathField: {
      PathFieldState& state = FieldState(hit->id);
      const uint64_t old = state.cursor;
      state.cursor = std::min<uint64_t>(state.scroll + static_cast<uint64_t>(column - hit->column), state.text.size());
      // A plain click sets anchor and cursor alike, an empty selection that grows as the pointer
      // is dragged; with Shift the old cursor becomes the anchor unless a selection is under way.
      if (!event.shift) {
        state.anchor = state.cursor;
        state.selecting = true;
      } else if (!state.selecting) {
        state.anchor = old;
        state.selecting = true;
      }
      dragField_ = hit->id;
      dragging_ = true;
      break;
    }
    case SetupFieldKind::kListBox: BrowsePointer(event, column, row); break;
  }
}

// ---- Message dialog ------------------------------------------------------

void SetupWizard::ShowMessage(const std::vector<std::string>& lines, bool yesNo) {
  std::vector<std::vector<char32_t>> wrapped;
  for (const std::string& line : lines) {
    for (auto& piece : WrapSetupText(line, kWrapWidth)) {
      wrapped.push_back(std::move(piece));
    }
  }
  // At most 15 lines, the last an ellipsis when text was cut. With 15 the buttons fall on row 20
  // and the box spans rows 3 to 21, still above the link on row 22.
  if (wrapped.size() >= 16) {
    wrapped.resize(15);
    wrapped[14] = {U'.', U'.', U'.'};
  }
  message_.lines = std::move(wrapped);
  message_.yesNo = yesNo;
  message_.open = true;
  messageFocus_.valid = false;
  // Needs message_.open set above; before that the top layer, and so the focus set here, would be
  // the one below.
  FocusFirstField();
}

std::vector<SetupField> SetupWizard::BuildMessageButtons() const {
  // The buttons move down one row for every two lines, which keeps the box about centred;
  // DrawMessage derives the box from this row.
  const auto row = static_cast<int32_t>(message_.lines.size() / 2 + 13);
  std::vector<SetupField> fields;
  if (message_.yesNo) {
    fields.push_back(MakeSetupButton(kMessageYes, "&Yes", 0, row));
    fields.push_back(MakeSetupButton(kMessageNo, "&No", 0, row));
  } else {
    fields.push_back(MakeSetupButton(kMessageOk, "&OK", 0, row));
  }
  CenterButtons(fields, 0);
  return fields;
}

void SetupWizard::DrawMessage(TextScreen& screen) const {
  const std::vector<SetupField> buttons = BuildMessageButtons();
  int32_t widest = 0;
  for (const auto& line : message_.lines) {
    widest = std::max(widest, LabelWidth(CodePointsToUtf8(line)));
  }
  const int32_t width = std::max(20, widest + 6);
  const auto height = static_cast<int32_t>(message_.lines.size()) + 4;
  const int32_t left = (80 - width) / 2;
  // Places the buttons on the last row inside the border. 5 lines give row 15, height 9 and top 8:
  // text on rows 9 to 13, a blank row, the buttons, the border on 16.
  const int32_t top = buttons.front().row - height + 2;
  DrawScreenBox(screen, left, top, width, height, kWhite, kBlue, true);
  for (size_t i = 0; i < message_.lines.size(); ++i) {
    const int32_t lineWidth = LabelWidth(CodePointsToUtf8(message_.lines[i]));
    PutScreenCodePoints(screen, left + (width - lineWidth) / 2, top + 1 + static_cast<int32_t>(i), message_.lines[i],
                        kWhite, kBlue);
  }
  const SetupField* focused = Focused(buttons);
  for (const SetupField& button : buttons) {
    DrawField(screen, button, focused != nullptr && focused->id == button.id, true);
  }
}

// ---- Drawing -------------------------------------------------------------

void SetupWizard::DrawProgressBar(TextScreen& screen, int32_t row) const {
  const double fraction = std::clamp(progressFraction_, 0.0, 1.0);
  FillScreenRect(screen, kTextColumn, row, kWrapWidth, 1, 176, kGrey, kBlue);
  // Half done fills 33 of 66 columns, 7 to 39. Rounding down keeps the bar and the figure short of
  // full until the fraction reaches 1.
  const auto filled = static_cast<int32_t>(std::floor(fraction * kWrapWidth));
  FillScreenRect(screen, kTextColumn, row, filled, 1, ' ', kBlack, kGrey);
  const std::string percent = std::to_string(static_cast<int>(std::floor(fraction * 100.0))) + "%";
  const int32_t start = kTextColumn + (kWrapWidth - static_cast<int32_t>(percent.size())) / 2;
  for (size_t i = 0; i < percent.size(); ++i) {
    const int32_t column = start + static_cast<int32_t>(i);
    // Each character takes the colours of the cell it covers: at 50% the text starts at column 38,
    // so '5' and '0' are on the bar and '%' at 40 is not.
    const bool inside = column < kTextColumn + filled;
    screen.Cell(column, row) =
        TextCell{static_cast<uint8_t>(percent[i]), inside ? kBlack : kWhite, inside ? kGrey : kBlue, 0};
  }
}

// Draws the panel and the texts of the screen and chooses the key hints; Render draws the fields,
// and an open dialog replaces the hint.
void SetupWizard::DrawScreenContents(TextScreen& screen, std::string& hint) const {
  DrawSetupPanel(screen, Title(screen_, searchFinished_));
  switch (screen_) {
    case SetupScreen::kImportRequired: {
      int32_t row = DrawWrappedText(screen, 4, services_.reimportReason, kWhite) + 1;
      row = DrawWrappedText(screen, row,
                            "Start setup to select your Hale Vavaz disc source and at least one Hexfield Vavaz ROM "
                            "image.",
                            kGrey) +
            1;
      DrawWrappedText(screen, row, "You can also quit and run setup later.", kGrey);
      hint = " <Enter=Start setup>  <Alt+Q=Quit>  <Esc=Quit>";
      break;
    }
    case SetupScreen::kFindGameFiles:
      DrawWrappedText(screen, 4, "Choose how to find your Hale Vavaz disc source and Hexfield Vavaz ROM images.",
                      kWhite);
      DrawWrappedText(screen, 7, "Search a folder automatically, or enter the file paths yourself.", kGrey);
      hint = " <Up/Down=Choose>  <Enter=Open>  <Space=Toggle>  <Esc=Quit>";
      break;
    case SetupScreen::kGameFiles:
      DrawWrappedText(screen, 4, "Required: Hale Vavaz disc image/directory and at least one ROM.", kGrey);
      hint = " <Tab=Next Field>  <Alt+Letter=Choose>  <Enter=Next>  <Esc=Back>";
      break;
    case SetupScreen::kSearchDirectory:
      DrawWrappedText(screen, 4, "Choose a folder to search, including its subfolders.", kGrey);
      DrawWrappedText(screen, 5, "Type or paste a path, or browse. ~ means your home folder.", kGrey);
      DrawWrappedText(screen, 12, "A new search replaces the current file selection.", kGrey);
      hint = " <Tab=Next Field>  <Enter=Search>  <Esc=Back>";
      break;
    case SetupScreen::kSearchResults: {
      PutScreenText(screen, kTextColumn, 4, progressText_, kGrey, kBlue, kWrapWidth);
      // Same order as kLabels. PollWorker refreshes search_ while the worker runs, so the boxes
      // fill in as images turn up.
      const fs::path* found[] = {&search_.disc, &search_.roms[0], &search_.roms[1], &search_.roms[2]};
      static constexpr const char* kLabels[] = {"Hale Vavaz disc image", "USA ROM image", "European ROM image",
                                                "Japanese ROM image"};
      for (int32_t i = 0; i < 4; ++i) {
        const bool present = !found[i]->empty();
        PutScreenText(screen, 9, 7 + 2 * i, std::string(present ? "[X] " : "[ ] ") + kLabels[i],
                      present ? kWhite : kGrey, kBlue);
      }
      DrawProgressBar(screen, 15);
      hint = searchFinished_ ? " <Enter=Use Found Files>  <Esc=Back>" : " <Esc=Cancel>";
      break;
    }
    case SetupScreen::kImport:
      if (importError_) {
        PutScreenText(screen, kTextColumn, 4, "The import failed.", kLightRed, kBlue);
        DrawWrappedText(screen, 5, *importError_, kLightRed);
        hint = " <Enter=Back>  <Esc=Back>";
      } else {
        DrawWrappedText(screen, 4, "Importing the game data. This takes a few minutes.", kGrey);
        PutScreenText(screen, kTextColumn, 7, progressText_, kGrey, kBlue, kWrapWidth);
        DrawProgressBar(screen, 9);
        hint = " <Esc=Cancel>";
      }
      break;
    case SetupScreen::kDone:
      PutScreenText(screen, 29, 9, "Enjoy Hexfield Vavaz!", kWhite, kBlue);
      DrawWrappedText(screen, 12, "Press Finish to start the game.", kGrey);
      hint = " <Enter=Finish>";
      break;
  }
}

// Paints from back to front, so later calls cover earlier ones, and the hint of the topmost layer
// is the one left at the end.
void SetupWizard::Render(TextScreen& screen, double seconds) {
  screen.cursorVisible = false;
  // True in the first half of each second: at 3.2 it is on, at 3.7 off.
  blink_ = seconds - std::floor(seconds) < 0.5;
  FillScreenRect(screen, 0, 0, kScreenColumns, kScreenRows, ' ', kGrey, kBlue);
  PutScreenText(screen, 1, 0, "Brackwind Setup", kWhite, kBlue);
  FillScreenRect(screen, 0, 1, kScreenColumns, 1, 196, kGrey, kBlue);

  std::string hint;
  DrawScreenContents(screen, hint);
  const std::vector<SetupField> fields = BuildScreenFields();
  const bool screenTop = TopLayer() == Layer::kScreen;
  for (const SetupField& field : fields) {
    const bool focused =
        screenTop && screenFocus_.valid && screenFocus_.id == field.id && field.enabled;
    DrawField(screen, field, focused, screenTop);
  }
  if (browseOpen_) {
    DrawBrowse(screen, BrowseDialog(), !message_.open);
    hint = " <Enter=Open>  <Tab=Next Field>  <Alt+Letter=Choose>  <Esc=Cancel>";
  }
  if (message_.open) {
    DrawMessage(screen);
    hint = message_.yesNo ? " <Alt+Y=Yes>  <Alt+N=No>  <Esc=No>" : " <Enter=OK>  <Esc=OK>";
  }
  PutScreenText(screen, 23, 22, kSetupProjectUrl, kGrey, kBlue);
  for (int32_t column = 23; column <= 56; ++column) {
    screen.Cell(column, 22).underline = linkHovered_ ? 1 : 0;
  }
  std::string version = services_.version.empty() ? "Development build" : services_.version;
  if (!services_.buildTime.empty()) {
    version += " | Built " + services_.buildTime;
  }
  PutScreenText(screen, std::max(0, (80 - LabelWidth(version)) / 2), 23, version, kGrey, kBlue, 80);
  FillScreenRect(screen, 0, 24, kScreenColumns, 1, ' ', kBlack, kGrey);
  PutScreenText(screen, 0, 24, hint, kBlack, kGrey);
}

// ---- Worker outcome ----------------------------------------------------

void SetupWizard::PollWorker() {
  // Does nothing without a worker. A finished run is handled once: state_ is dropped below, and
  // the next call returns here.
  if (!state_) {
    return;
  }
  bool finished = false;
  {
    // The lock ends before the join and the reset: a worker still waiting for the mutex could not
    // finish, and the mutex itself lives in state_.
    std::lock_guard lock(state_->mutex);
    progressText_ = state_->text;
    progressFraction_ = state_->fraction;
    if (screen_ == SetupScreen::kSearchResults) {
      search_ = state_->search;
      // An image an earlier search found stays found where this one found none.
      if (search_.disc.empty()) {
        search_.disc = searchKept_.disc;
      }
      for (size_t i = 0; i < search_.roms.size(); ++i) {
        if (search_.roms[i].empty()) {
          search_.roms[i] = searchKept_.roms[i];
        }
      }
    }
    finished = state_->finished;
    if (finished) {
      importError_ = state_->result;
    }
  }
  if (!finished) {
    return;
  }
  if (worker_.joinable()) {
    worker_.join();
  }
  // Read before state_ is dropped. A cancel wins even when the worker had already finished its
  // work.
  const bool cancelled = state_->cancel.load();
  state_.reset();
  if (cancelled) {
    importError_.reset();
    ShowScreen(workerIsSearch_ ? SetupScreen::kSearchDirectory : SetupScreen::kGameFiles);
    return;
  }
  if (workerIsSearch_) {
    searchFinished_ = true;
    progressFraction_ = 1.0;
    // Goes to the screen's own slot, so it is there when the message box opened below is closed.
    FocusScreenField(kUseFound);
    // Anything less than the disc and every ROM image, or a search with an error, leads to the
    // question.
    const bool complete = !search_.error && !search_.disc.empty() &&
                          std::all_of(search_.roms.begin(), search_.roms.end(), [](const fs::path& p) { return !p.empty(); });
    if (!complete) {
      std::vector<std::string> lines;
      if (search_.error) {
        lines.push_back(*search_.error);
      }
      lines.push_back("Not every image was found. Extra ROM images are optional.");
      lines.push_back("Search another directory too? Yes keeps the images found.");
      lines.push_back("No returns to the setup fields with the images found.");
      ShowMessage(lines, true);
    }
    return;
  }
  if (importError_) {
    // Back has just become enabled, so the focus leaves the disabled Cancel.
    FocusFirstField();
    return;
  }
  screen_ = SetupScreen::kDone;
  FocusFirstField();
  FocusScreenField(kFinish);
}

}  // namespace brackwind
