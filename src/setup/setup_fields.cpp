/*
 * Turns labels, paths and key presses into what the wizard's screens draw and edit. Labels carry
 * an '&' before their shortcut letter, and width, key lookup and drawing must agree on how that
 * mark counts, or buttons and their click areas drift apart. EditPathText changes a PathFieldState
 * in place: cursor and anchor are indexes into its code points, and scroll is the first one shown.
 * The word-boundary functions serve both its cursor moves and its deletions.
 */
#include "setup/setup_fields.h"

#include <algorithm>

namespace brackwind {

SetupField MakeSetupButton(int32_t id, std::string label, int32_t column, int32_t row) {
  SetupField field;
  field.id = id;
  field.kind = SetupFieldKind::kButton;
  field.column = column;
  field.row = row;
  // Measured before the label is moved from. "&Back" counts 4 columns and becomes 8 wide.
  field.width = LabelWidth(label) + 4;
  field.label = std::move(label);
  return field;
}

int32_t LabelWidth(std::string_view label) {
  const auto count = static_cast<int32_t>(Utf8ToCodePoints(label).size());
  return label.find('&') != std::string_view::npos ? count - 1 : count;
}

std::optional<char> AcceleratorKey(std::string_view label) {
  const size_t at = label.find('&');
  if (at == std::string_view::npos || at + 1 >= label.size()) {
    return std::nullopt;
  }
  char c = label[at + 1];
  if (c >= 'A' && c <= 'Z') {
    c = static_cast<char>(c - 'A' + 'a');
  }
  return c;
}

std::string StripAccelerators(std::string_view label) {
  std::string result;
  for (char c : label) {
    if (c != '&') {
      result.push_back(c);
    }
  }
  return result;
}

// An '&' takes no cell of its own: "&Next" at column 10 puts the N in column 10 in the accelerator
// colour. A last '&' has nothing to mark and is drawn as it is.
void DrawAccelLabel(TextScreen& screen, int32_t column, int32_t row, std::string_view label, uint8_t foreground,
                    uint8_t background, uint8_t acceleratorForeground) {
  const std::vector<char32_t> codePoints = Utf8ToCodePoints(label);
  int32_t at = column;
  for (size_t i = 0; i < codePoints.size(); ++i) {
    uint8_t colour = foreground;
    char32_t c = codePoints[i];
    if (c == U'&' && i + 1 < codePoints.size()) {
      c = codePoints[++i];
      colour = acceleratorForeground;
    }
    screen.Cell(at, row) = TextCell{GlyphForCodePoint(c), colour, background, 0};
    ++at;
  }
}

// Gathers words into the current line and flushes it when the next word, with its space, would
// pass the width. At width 5, "ab cdefghi" becomes "ab", "cdefg" and "hi". Empty text or a width
// below 1 gives no lines.
std::vector<std::vector<char32_t>> WrapSetupText(std::string_view text, int32_t width) {
  std::vector<std::vector<char32_t>> lines;
  if (text.empty() || width <= 0) {
    return lines;
  }
  const std::vector<char32_t> codePoints = Utf8ToCodePoints(text);
  const auto limit = static_cast<size_t>(width);
  std::vector<char32_t> line;
  auto start = codePoints.begin();
  for (;;) {
    const auto stop = std::find(start, codePoints.end(), U' ');
    std::vector<char32_t> word(start, stop);
    // An overlong word starts on a line of its own, and its remainder stays in `word` to be joined
    // with what follows.
    while (word.size() > limit) {
      if (!line.empty()) {
        lines.push_back(std::move(line));
        line.clear();
      }
      lines.emplace_back(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(limit));
      word.erase(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(limit));
    }
    if (!line.empty() && line.size() + 1 + word.size() > limit) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) {
      line.push_back(U' ');
    }
    line.insert(line.end(), word.begin(), word.end());
    if (stop == codePoints.end()) {
      break;
    }
    start = stop + 1;
  }
  if (!line.empty()) {
    lines.push_back(std::move(line));
  }
  return lines;
}

void CenterButtons(std::vector<SetupField>& fields, size_t first) {
  int32_t total = 0;
  for (size_t i = first; i < fields.size(); ++i) {
    total += fields[i].width + (i > first ? 2 : 0);
  }
  // The panel spans 72 columns from column 4. Two buttons of width 8 total 18, so they start at
  // (72 - 18) / 2 + 4 = 31 and at 41.
  int32_t column = (72 - total) / 2 + 4;
  for (size_t i = first; i < fields.size(); ++i) {
    fields[i].column = column;
    column += fields[i].width + 2;
  }
}

bool IsWordChar(char32_t c) {
  // Code points from 128 up count as word characters, so an accented letter does not split a name.
  return c >= 128 || c == U'_' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Skips separators to the left, then the word before them: in "/home/games" the cursor goes from
// 11 to 6, then to 1.
uint64_t PreviousWordStart(const std::vector<char32_t>& text, uint64_t cursor) {
  uint64_t at = std::min<uint64_t>(cursor, text.size());
  while (at > 0 && !IsWordChar(text[at - 1])) {
    --at;
  }
  while (at > 0 && IsWordChar(text[at - 1])) {
    --at;
  }
  return at;
}

// Skips the rest of the word, then the separators: in "/home/games" the cursor goes from 1 to 6.
uint64_t NextWordStart(const std::vector<char32_t>& text, uint64_t cursor) {
  uint64_t at = std::min<uint64_t>(cursor, text.size());
  while (at < text.size() && IsWordChar(text[at])) {
    ++at;
  }
  while (at < text.size() && !IsWordChar(text[at])) {
    ++at;
  }
  return at;
}

namespace {

void EraseRange(PathFieldState& state, uint64_t from, uint64_t to) {
  state.text.erase(state.text.begin() + static_cast<std::ptrdiff_t>(from),
                   state.text.begin() + static_cast<std::ptrdiff_t>(to));
  state.cursor = from;
}

void EraseSelection(PathFieldState& state) {
  // Both bounds are computed before EraseRange moves the cursor, and the anchor may lie on either
  // side of it.
  EraseRange(state, std::min(state.anchor, state.cursor), std::max(state.anchor, state.cursor));
  state.selecting = false;
}

}  // namespace

bool EditPathText(PathFieldState& state, const SetupEvent& event) {
  const uint64_t length = state.text.size();
  if (event.kind == SetupEventKind::kText) {
    std::vector<char32_t> typed = Utf8ToCodePoints(event.text);
    // Drops control characters, such as line breaks in pasted text.
    std::erase_if(typed, [](char32_t c) { return c < 32 || c == 127; });
    if (state.HasSelection()) {
      EraseSelection(state);
    }
    // A click leaves `selecting` on with anchor equal to cursor; if it stayed on, the moving
    // cursor would turn the typed text into a selection.
    state.selecting = false;
    state.text.insert(state.text.begin() + static_cast<std::ptrdiff_t>(state.cursor), typed.begin(), typed.end());
    state.cursor += typed.size();
  } else if (event.kind == SetupEventKind::kKey) {
    // The place a Shift selection grows from, noted before the key moves the cursor.
    const uint64_t before = state.cursor;
    bool move = true;
    switch (event.key) {
      case SetupKey::kLeft:
        // Without Shift, a selection collapses to its left edge instead of the cursor moving by
        // one.
        if (event.shift || !state.HasSelection()) {
          state.cursor = state.cursor > 0 ? state.cursor - 1 : 0;
        } else {
          state.cursor = std::min(state.anchor, state.cursor);
        }
        break;
      case SetupKey::kRight:
        if (event.shift || !state.HasSelection()) {
          state.cursor = std::min(state.cursor + 1, length);
        } else {
          state.cursor = std::max(state.anchor, state.cursor);
        }
        break;
      case SetupKey::kHome: state.cursor = 0; break;
      case SetupKey::kEnd: state.cursor = length; break;
      case SetupKey::kWordLeft: state.cursor = PreviousWordStart(state.text, state.cursor); break;
      case SetupKey::kWordRight: state.cursor = NextWordStart(state.text, state.cursor); break;
      default: move = false; break;
    }
    if (move) {
      if (event.shift) {
        if (!state.selecting) {
          state.anchor = before;
          state.selecting = true;
        }
      } else {
        state.selecting = false;
      }
    } else {
      switch (event.key) {
        case SetupKey::kBackspace:
        case SetupKey::kDelete:
        case SetupKey::kDeleteWordLeft:
        case SetupKey::kDeleteWordRight:
          if (state.HasSelection()) {
            EraseSelection(state);
            break;
          }
          // Cleared as in the text case: erasing can move the cursor off an anchor it was equal
          // to.
          state.selecting = false;
          if (event.key == SetupKey::kBackspace && state.cursor > 0) {
            EraseRange(state, state.cursor - 1, state.cursor);
          } else if (event.key == SetupKey::kDelete && state.cursor < length) {
            state.text.erase(state.text.begin() + static_cast<std::ptrdiff_t>(state.cursor));
          } else if (event.key == SetupKey::kDeleteWordLeft) {
            EraseRange(state, PreviousWordStart(state.text, state.cursor), state.cursor);
          } else if (event.key == SetupKey::kDeleteWordRight) {
            const uint64_t cursor = state.cursor;
            EraseRange(state, cursor, NextWordStart(state.text, cursor));
          }
          break;
        case SetupKey::kSelectAll:
          state.anchor = 0;
          state.selecting = true;
          state.cursor = length;
          break;
        default: return false;
      }
    }
  } else {
    return false;
  }
  // Keeps the cursor within the 40 visible columns: cursor 50 with scroll 0 moves scroll to 50 -
  // 39 = 11, which puts the cursor in the last column.
  if (state.cursor < state.scroll) {
    state.scroll = state.cursor;
  } else if (state.cursor >= state.scroll + kPathFieldWidth) {
    state.scroll = state.cursor - (kPathFieldWidth - 1);
  }
  return true;
}

}  // namespace brackwind
