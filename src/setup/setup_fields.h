#pragma once
// The elements every wizard screen is made of: fields and their kinds, the
// editing state of a path field, '&'-accelerator labels and wrapped text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/text_screen.h"
#include "setup/wizard_types.h"

namespace brackwind {

// Ids of every field, button and dialog button of the wizard.
namespace field_id {
inline constexpr int32_t kDisc = 0;
inline constexpr int32_t kDiscBrowse = 1;
inline constexpr int32_t kDiscClear = 2;
inline constexpr int32_t kRom1 = 3;  // 3, 4, 5
inline constexpr int32_t kRomBrowse1 = 6;  // 6, 7, 8
inline constexpr int32_t kRomClear1 = 9;   // 9, 10, 11
inline constexpr int32_t kSearchForAssets = 12;
inline constexpr int32_t kSpecifyPaths = 13;
inline constexpr int32_t kPortable = 14;
inline constexpr int32_t kSearchDirectory = 15;
inline constexpr int32_t kSearchBrowse = 16;
inline constexpr int32_t kSearchClear = 17;
inline constexpr int32_t kSearch = 18;
inline constexpr int32_t kSearchAgain = 19;
inline constexpr int32_t kUseFound = 20;
inline constexpr int32_t kBack = 21;
inline constexpr int32_t kNext = 22;
inline constexpr int32_t kQuit = 23;
inline constexpr int32_t kCancel = 24;
inline constexpr int32_t kFinish = 25;
inline constexpr int32_t kBrowseList = 26;
inline constexpr int32_t kBrowseType = 27;
inline constexpr int32_t kBrowseOk = 28;
inline constexpr int32_t kBrowseUseDirectory = 29;
inline constexpr int32_t kBrowseCancel = 30;
inline constexpr int32_t kMessageOk = 31;
inline constexpr int32_t kMessageYes = 32;
inline constexpr int32_t kMessageNo = 33;
}  // namespace field_id

enum class SetupFieldKind : int32_t { kButton = 0, kCheckBox = 1, kPathField = 2, kListBox = 3, kChoice = 4 };

struct SetupField {
  int32_t id = 0;
  SetupFieldKind kind = SetupFieldKind::kButton;
  int32_t column = 0;
  int32_t row = 0;
  int32_t width = 0;
  int32_t height = 1;
  std::string label;
  std::string value;
  bool enabled = true;
  bool checked = false;
  bool errorMark = false;
};

struct PathFieldState {
  std::vector<char32_t> text;
  uint64_t cursor = 0;
  uint64_t scroll = 0;
  uint64_t anchor = 0;
  bool selecting = false;
  bool valid = false;
  std::optional<WizardCartridge> cartridge;
  std::string status;
  // What the last validation saw; an unchanged path is not checked again.
  std::vector<char32_t> cachedText;
  uint64_t cachedSize = 0;
  int64_t cachedTime = 0;
  bool validated = false;

  bool HasSelection() const { return selecting && anchor != cursor; }
};

inline constexpr int32_t kPathFieldWidth = 40;

SetupField MakeSetupButton(int32_t id, std::string label, int32_t column, int32_t row);

// Code points, one less when the label holds an '&'.
int32_t LabelWidth(std::string_view label);
// The lower-cased byte after the first '&', when there is one.
std::optional<char> AcceleratorKey(std::string_view label);
// The label without its accelerator marks, as a disabled button shows it.
std::string StripAccelerators(std::string_view label);
void DrawAccelLabel(TextScreen& screen, int32_t column, int32_t row, std::string_view label, uint8_t foreground,
                    uint8_t background, uint8_t acceleratorForeground);
// Splits at spaces; words longer than the width are cut.
std::vector<std::vector<char32_t>> WrapSetupText(std::string_view text, int32_t width);

// Lays out buttons on one row, centred in the panel, two columns apart.
void CenterButtons(std::vector<SetupField>& fields, size_t first);

bool IsWordChar(char32_t c);
uint64_t PreviousWordStart(const std::vector<char32_t>& text, uint64_t cursor);
uint64_t NextWordStart(const std::vector<char32_t>& text, uint64_t cursor);

// Applies a Text event or an editing key; false for keys that do not edit.
bool EditPathText(PathFieldState& state, const SetupEvent& event);

}  // namespace brackwind
