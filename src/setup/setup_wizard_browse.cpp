// The wizard's browse dialog: a directory listing to pick a path from.
#include <algorithm>
#include <system_error>

#include "setup/wizard_colours.h"
#include "setup/setup_wizard.h"
#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;
using namespace field_id;

namespace {

using namespace wizard_colours;
// BrowsePointer, and the page keys in ListKey, use literals that assume nine rows: list rows 7 to
// 15, a page step of 8 and six thumb steps. A change here must be carried into them.
constexpr int32_t kVisibleEntries = 9;
constexpr uint64_t kTypeAheadPause = 1000;
constexpr uint64_t kDoubleClick = 500;

}  // namespace

// Describes the dialog from browse_ alone. A directory search gets no file type choice, and only a
// disc target gets both a confirming button and a directory button, because ValidateField accepts
// a folder as a disc but not as a ROM.
std::vector<SetupField> SetupWizard::BrowseDialog() const {
  std::vector<SetupField> fields;
  const bool folders = browse_.target == kSearchDirectory;
  SetupField list;
  list.id = kBrowseList;
  list.kind = SetupFieldKind::kListBox;
  list.column = 7;
  list.row = 7;
  list.width = 64;
  list.height = kVisibleEntries;
  list.label = folders ? "&Folders:" : "&Files:";
  fields.push_back(std::move(list));
  if (!folders) {
    SetupField choice;
    choice.id = kBrowseType;
    choice.kind = SetupFieldKind::kChoice;
    // DrawField puts a choice's label at column 7, so adding 8 to the label's width leaves one
    // blank cell before the value box.
    choice.column = LabelWidth("File &type:") + 8;
    choice.row = 17;
    choice.width = 44;
    choice.label = "File &type:";
    choice.value = browse_.allFiles       ? "All files (*.*)"
                   : browse_.target == kDisc ? "Disc images (BIN/CUE, ISO, ISZ, PDI, CloneCD, CDI, MDS, NRG, BlindWrite)"
                                             : "ROM images (*.z64, *.n64, *.v64)";
    fields.push_back(std::move(choice));
  }
  // Remembers where the buttons start, so that CenterButtons is told to begin there and not at the
  // list or the choice. The buttons are made at column 0 until then.
  const size_t first = fields.size();
  fields.push_back(MakeSetupButton(kBrowseOk, folders ? "&Use this directory" : "&OK", 0, 19));
  if (browse_.target == kDisc) {
    fields.push_back(MakeSetupButton(kBrowseUseDirectory, "&Use this directory", 0, 19));
  }
  fields.push_back(MakeSetupButton(kBrowseCancel, "&Cancel", 0, 19));
  CenterButtons(fields, first);
  return fields;
}

// Replacing browse_ drops the filter choice, type-ahead and selection of an earlier visit.
// lastDirectory_ lies outside browse_ and so survives as a starting point.
void SetupWizard::OpenBrowseDialog(int32_t target) {
  browse_ = BrowseState{};
  browse_.target = target;
  browseOpen_ = true;
  fs::path start = FieldPath(target);
  std::error_code error;
  if (!start.empty()) {
    // A bare name such as disc.iso has an empty parent path. Made absolute, its parent is the
    // current directory, which the search below can open.
    start = fs::absolute(start, error);
  }
  fs::path chosen;
  // The first candidate that is a directory wins. With /games/disc.iso in the field, the file
  // itself is passed over and its parent /games is opened.
  for (const fs::path& candidate : {start, start.parent_path(), lastDirectory_, services_.homeDirectory}) {
    if (!candidate.empty() && fs::is_directory(candidate, error)) {
      chosen = candidate;
      break;
    }
  }
  BrowseTo(chosen);
  browseFocus_ = {kBrowseList, true};
}

// Lists the directory first and changes browse_ only on success, so an unreadable folder shows a
// message and leaves the previous listing, selection and lastDirectory_ as they were.
void SetupWizard::BrowseTo(const fs::path& directory) {
  std::span<const std::string_view> filter;
  if (!browse_.allFiles) {
    filter = browse_.target == kDisc ? std::span<const std::string_view>(kDiscImageExtensions)
                                     : std::span<const std::string_view>(kRomImageExtensions);
  }
  std::optional<std::vector<BrowserEntry>> entries =
      ListDirectory(directory, filter, browse_.target == kSearchDirectory);
  if (!entries) {
    ShowMessage({PathToNativeUtf8(directory) + " cannot be read."}, false);
    return;
  }
  fs::path normal = directory.lexically_normal();
  // A trailing separator leaves an empty file name after normalising: /games/ becomes /games here.
  // A root such as / has no relative part and is kept whole, since it has nothing to strip.
  if (normal.filename().empty() && normal.has_relative_path()) {
    normal = normal.parent_path();
  }
  browse_.directory = normal;
  lastDirectory_ = normal;
  browse_.entries = std::move(*entries);
  browse_.selected = 0;
  browse_.top = 0;
  // No row has index -1, so a click in the new listing cannot complete a double click begun in the
  // old one.
  browse_.lastClicked = -1;
}

// A file fills the target field and ends the dialog, while a folder or the parent entry only moves
// the listing there.
void SetupWizard::OpenBrowseSelection() {
  if (browse_.entries.empty()) {
    return;
  }
  // Taken as a copy, because BrowseTo replaces browse_.entries, where the original lives.
  const BrowserEntry entry = browse_.entries[static_cast<size_t>(browse_.selected)];
  if (entry.kind == BrowserEntryKind::kFile) {
    SetFieldPath(browse_.target, entry.path);
    lastDirectory_ = browse_.directory;
    FocusScreenField(browse_.target);
    ValidateField(browse_.target, true);
    browseOpen_ = false;
    return;
  }
  BrowseTo(entry.path);
}

// Takes the directory being listed, not the highlighted entry. SetFieldPath validates it as part
// of storing it.
void SetupWizard::UseBrowseDirectory() {
  SetFieldPath(browse_.target, browse_.directory);
  FocusScreenField(browse_.target);
  browseOpen_ = false;
}

// Leaves the target field untouched. lastDirectory_ is kept too, so the next dialog can start from
// the folder last listed.
void SetupWizard::CloseBrowseDialog() {
  browse_.typeAhead.clear();
  browse_.entries.clear();
  browse_.directory.clear();
  browseOpen_ = false;
}

// Clamps the index, then scrolls just far enough to show it: with top at 0, choosing index 9 makes
// top 1, and rows 1 to 9 are visible. The empty test must come first, since std::clamp needs an
// upper bound not below the lower one.
void SetupWizard::SelectBrowseEntry(int32_t index) {
  if (browse_.entries.empty()) {
    return;
  }
  index = std::clamp(index, 0, static_cast<int32_t>(browse_.entries.size()) - 1);
  browse_.selected = index;
  if (index < browse_.top) {
    browse_.top = index;
  } else if (index >= browse_.top + kVisibleEntries) {
    browse_.top = index - (kVisibleEntries - 1);
  }
}

// Out-of-range targets are left to SelectBrowseEntry to clamp. Paging moves by 8, one less than
// the visible rows, so a row of context remains.
void SetupWizard::ListKey(SetupKey key) {
  const auto last = static_cast<int32_t>(browse_.entries.size()) - 1;
  switch (key) {
    case SetupKey::kUp: SelectBrowseEntry(browse_.selected - 1); break;
    case SetupKey::kDown: SelectBrowseEntry(browse_.selected + 1); break;
    case SetupKey::kPageUp: SelectBrowseEntry(browse_.selected - 8); break;
    case SetupKey::kPageDown: SelectBrowseEntry(browse_.selected + 8); break;
    case SetupKey::kHome: SelectBrowseEntry(0); break;
    case SetupKey::kEnd: SelectBrowseEntry(last); break;
    default: break;
  }
}

// Jumps to the first entry whose name starts with the typed letters, ignoring case. Whitespace is
// removed first, and input of nothing else leaves the buffer and its time alone.
void SetupWizard::TypeAhead(const std::string& text, uint64_t timeMs) {
  std::string typed;
  for (char c : LowerAscii(text)) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
      typed.push_back(c);
    }
  }
  if (typed.empty()) {
    return;
  }
  // A pause above one second starts a new prefix, and so does a time earlier than the last one.
  if (timeMs - browse_.typeAheadTime > kTypeAheadPause || timeMs < browse_.typeAheadTime) {
    browse_.typeAhead.clear();
  }
  browse_.typeAheadTime = timeMs;
  browse_.typeAhead += typed;
  // Tries the whole buffer, then only the newest input. After "d" and a quick "o" it looks for
  // "do", and if no name fits, for "o".
  for (const std::string& prefix : {browse_.typeAhead, typed}) {
    for (size_t i = 0; i < browse_.entries.size(); ++i) {
      const BrowserEntry& entry = browse_.entries[i];
      if (entry.kind != BrowserEntryKind::kParent && LowerAscii(entry.name).starts_with(prefix)) {
        SelectBrowseEntry(static_cast<int32_t>(i));
        return;
      }
    }
  }
}

// Handles the wheel, thumb movement and clicks. Scrolling changes only top, so the selected entry
// may move out of view.
void SetupWizard::BrowsePointer(const SetupEvent& event, int32_t column, int32_t row) {
  const auto count = static_cast<int32_t>(browse_.entries.size());
  const int32_t maxTop = std::max(0, count - kVisibleEntries);
  switch (event.kind) {
    case SetupEventKind::kWheel:
      browse_.top = std::clamp(browse_.top - 3 * event.wheel, 0, maxTop);
      return;
    case SetupEventKind::kPointerMove:
      // Inverse of the thumb position: track rows 8 to 14 map onto 0 to maxTop, with 3 added to
      // round to the nearest. For maxTop 10, row 9 gives (10 + 3) / 6 = 2.
      browse_.top = std::clamp(((row - 8) * maxTop + 3) / 6, 0, maxTop);
      return;
    case SetupEventKind::kPointerDown: break;
    default: return;
  }
  // Column 70 is the last column of the list, 7 + 64 - 1, where DrawList draws the scroll bar.
  if (column == 70) {
    if (row == 7) {
      browse_.top -= 1;
    } else if (row == 15) {
      browse_.top += 1;
    } else {
      // Must agree with the thumb in DrawList, or a press would miss it. For maxTop 12 and top 6
      // it lies on row 8 + 3 = 11.
      const int32_t thumb = 8 + (maxTop > 0 ? browse_.top * 6 / maxTop : 0);
      if (row == thumb) {
        browse_.thumbDragging = true;
      } else {
        browse_.top += row < thumb ? -8 : 8;
      }
    }
    browse_.top = std::clamp(browse_.top, 0, maxTop);
    return;
  }
  // Row 7 shows the entry at top, so row 9 with top 20 means entry 22.
  const int32_t index = row + browse_.top - 7;
  if (index < 0 || index >= count) {
    return;
  }
  const bool second = index == browse_.lastClicked && event.timeMs >= browse_.lastClickTime &&
                      event.timeMs - browse_.lastClickTime <= kDoubleClick;
  SelectBrowseEntry(index);
  // Stored before the entry is opened, because BrowseTo resets lastClicked for the new listing and
  // that reset must come last.
  browse_.lastClicked = index;
  browse_.lastClickTime = event.timeMs;
  if (second) {
    OpenBrowseSelection();
  }
}

void SetupWizard::DrawBrowse(TextScreen& screen, const std::vector<SetupField>& fields, bool focusable) const {
  DrawScreenBox(screen, 4, 2, 72, 20, kWhite, kBlue, true);
  PutScreenText(screen, 36, 2, " Browse ", kWhite, kBlue);
  PutScreenText(screen, 6, 4, "Directory:", kGrey, kBlue);
  std::vector<char32_t> shown = Utf8ToCodePoints(PathToNativeUtf8(browse_.directory));
  // Keeps the end of a long path, which tells folders apart best: three dots and the last 52 code
  // points fill the 55 cells.
  if (shown.size() > 55) {
    std::vector<char32_t> cut = {U'.', U'.', U'.'};
    cut.insert(cut.end(), shown.end() - 52, shown.end());
    shown = std::move(cut);
  }
  PutScreenCodePoints(screen, 17, 4, shown, kWhite, kBlue);
  // Draws a single line across the double frame, with glyphs 199 and 182 as the tees that join it
  // to the left and right borders.
  FillScreenRect(screen, 5, 18, 70, 1, 196, kGrey, kBlue);
  screen.Cell(4, 18) = TextCell{199, kGrey, kBlue, 0};
  screen.Cell(75, 18) = TextCell{182, kGrey, kBlue, 0};
  for (const SetupField& field : fields) {
    const bool focused = focusable && browseFocus_.valid && browseFocus_.id == field.id && field.enabled;
    DrawField(screen, field, focused, focusable);
  }
}

void SetupWizard::DrawList(TextScreen& screen, const SetupField& field) const {
  const int32_t x = field.column;
  const int32_t y = field.row;
  const int32_t w = field.width;
  const int32_t h = field.height;
  DrawAccelLabel(screen, x - 1, y - 2, field.label, kGrey, kBlue, kWhite);
  DrawScreenBox(screen, x - 1, y - 1, w + 2, h + 2, kGrey, kBlue, false);
  const auto count = static_cast<int32_t>(browse_.entries.size());
  for (int32_t i = 0; i < h && browse_.top + i < count; ++i) {
    const int32_t index = browse_.top + i;
    const bool selected = index == browse_.selected;
    const uint8_t foreground = selected ? kBlack : kGrey;
    const uint8_t background = selected ? kGrey : kBlue;
    if (selected) {
      // The bar is one cell short of the list's width, leaving the last column to the scroll bar.
      FillScreenRect(screen, x, y + i, w - 1, 1, ' ', kBlack, kGrey);
    }
    PutScreenText(screen, x + 1, y + i, browse_.entries[static_cast<size_t>(index)].display, foreground, background,
                  w - 3);
  }
  FillScreenRect(screen, x + w - 1, y + 1, 1, h - 2, 176, kGrey, kBlue);
  screen.Cell(x + w - 1, y) = TextCell{24, kGrey, kBlue, 0};
  screen.Cell(x + w - 1, y + h - 1) = TextCell{25, kGrey, kBlue, 0};
  // The thumb has h - 3 steps between the arrows. For 21 entries and top 6 it is 6 * 6 / 12 = 3. A
  // list that fits takes 0 and avoids dividing by zero.
  const int32_t thumb = count <= h ? 0 : (h - 3) * browse_.top / (count - h);
  screen.Cell(x + w - 1, y + 1 + thumb) = TextCell{219, kWhite, kBlue, 0};
}

}  // namespace brackwind
