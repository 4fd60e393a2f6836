// Path fields: editing, selection, word moves, clipboard, validation and its
// cache, and the small text helpers behind the fields.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_services.h"
#include "setup/setup_fields.h"
#include "setup/setup_wizard.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

std::string Utf8(const std::vector<char32_t>& text) { return CodePointsToUtf8(text); }

SetupEvent FieldsKey(SetupKey key, bool shift = false) {
  SetupEvent event;
  event.key = key;
  event.shift = shift;
  return event;
}

SetupEvent FieldsText(std::string text) {
  SetupEvent event;
  event.kind = SetupEventKind::kText;
  event.text = std::move(text);
  return event;
}

PathFieldState State(std::string_view text, uint64_t cursor) {
  PathFieldState state;
  state.text = Utf8ToCodePoints(text);
  state.cursor = cursor;
  return state;
}

TEST(PathEditing, SelectionAndTyping) {
  PathFieldState s = State("hello world", 5);
  EditPathText(s, FieldsKey(SetupKey::kLeft, true));
  EditPathText(s, FieldsKey(SetupKey::kLeft, true));
  EXPECT_TRUE(s.selecting);
  EXPECT_EQ(s.anchor, 5u);
  EXPECT_EQ(s.cursor, 3u);
  // Left without Shift collapses to the start and goes no further.
  PathFieldState collapse = s;
  EditPathText(collapse, FieldsKey(SetupKey::kLeft));
  EXPECT_EQ(collapse.cursor, 3u);
  EXPECT_FALSE(collapse.selecting);
  PathFieldState right = s;
  EditPathText(right, FieldsKey(SetupKey::kRight));
  EXPECT_EQ(right.cursor, 5u);
  // Control characters insert nothing, yet erase the selection.
  PathFieldState control = s;
  EditPathText(control, FieldsText("\r\n\t"));
  EXPECT_EQ(Utf8(control.text), "hel world");
  EXPECT_EQ(control.cursor, 3u);
  // Pasting replaces the selection.
  EditPathText(s, FieldsText("p\x7F!"));
  EXPECT_EQ(Utf8(s.text), "help! world");
  EXPECT_EQ(s.cursor, 5u);
  EXPECT_FALSE(s.selecting);
  // Backspace at 0 changes nothing but clears a selecting state.
  PathFieldState start = State("abc", 0);
  start.selecting = true;
  start.anchor = 0;
  EXPECT_TRUE(EditPathText(start, FieldsKey(SetupKey::kBackspace)));
  EXPECT_EQ(Utf8(start.text), "abc");
  EXPECT_FALSE(start.selecting);
  // Keys that do not edit are not handled.
  EXPECT_FALSE(EditPathText(start, FieldsKey(SetupKey::kTab)));
  EXPECT_FALSE(EditPathText(start, FieldsKey(SetupKey::kPageDown)));
}

TEST(PathEditing, WordsAndDeletion) {
  const std::vector<char32_t> text = Utf8ToCodePoints("/home/\xC3\xA9l\xC3\xA8ve/my_games  x");
  EXPECT_EQ(NextWordStart(text, 0), 1u);
  EXPECT_EQ(NextWordStart(text, 1), 6u);
  EXPECT_EQ(NextWordStart(text, 6), 12u);  // accented letters are word characters
  EXPECT_EQ(PreviousWordStart(text, text.size()), text.size() - 1);
  EXPECT_EQ(PreviousWordStart(text, text.size() - 1), 12u);
  EXPECT_EQ(PreviousWordStart(text, 0), 0u);

  PathFieldState s = State("one two three", 7);
  EditPathText(s, FieldsKey(SetupKey::kDeleteWordLeft));
  EXPECT_EQ(Utf8(s.text), "one  three");
  EXPECT_EQ(s.cursor, 4u);
  EditPathText(s, FieldsKey(SetupKey::kDeleteWordRight));
  EXPECT_EQ(Utf8(s.text), "one three");
  EditPathText(s, FieldsKey(SetupKey::kWordRight, true));
  EXPECT_EQ(s.cursor, 9u);
  EXPECT_EQ(s.anchor, 4u);
  EditPathText(s, FieldsKey(SetupKey::kDelete));
  EXPECT_EQ(Utf8(s.text), "one ");
  EditPathText(s, FieldsKey(SetupKey::kSelectAll));
  EXPECT_EQ(s.anchor, 0u);
  EXPECT_EQ(s.cursor, 4u);
  EditPathText(s, FieldsKey(SetupKey::kBackspace));
  EXPECT_TRUE(s.text.empty());

  // The box scrolls to keep the cursor visible.
  PathFieldState longText = State(std::string(50, 'a'), 50);
  longText.scroll = 11;
  EditPathText(longText, FieldsKey(SetupKey::kHome));
  EXPECT_EQ(longText.scroll, 0u);
  EditPathText(longText, FieldsKey(SetupKey::kEnd));
  EXPECT_EQ(longText.scroll, 11u);
}

TEST(SetupText, LabelsAndWrapping) {
  EXPECT_EQ(LabelWidth("&Browse..."), 9);
  EXPECT_EQ(LabelWidth("Clear"), 5);
  EXPECT_EQ(AcceleratorKey("B&rowse..."), 'r');
  EXPECT_EQ(AcceleratorKey("ROM image &1:"), '1');
  EXPECT_EQ(AcceleratorKey("&Quit"), 'q');
  EXPECT_EQ(AcceleratorKey("End&"), std::nullopt);
  EXPECT_EQ(AcceleratorKey("None"), std::nullopt);

  TextScreen screen;
  DrawAccelLabel(screen, 0, 0, "&&x", 7, 1, 15);
  EXPECT_EQ(screen.Cell(0, 0), (TextCell{'&', 15, 1, 0}));
  EXPECT_EQ(screen.Cell(1, 0), (TextCell{'x', 7, 1, 0}));
  DrawAccelLabel(screen, 0, 1, "a&", 7, 1, 15);
  EXPECT_EQ(screen.Cell(1, 1), (TextCell{'&', 7, 1, 0}));

  const auto lines = [](std::string_view text, int32_t width) {
    std::vector<std::string> result;
    for (const auto& line : WrapSetupText(text, width)) {
      result.push_back(CodePointsToUtf8(line));
    }
    return result;
  };
  EXPECT_EQ(lines("abcd efgh", 9), (std::vector<std::string>{"abcd efgh"}));
  EXPECT_EQ(lines("abcd efgh", 8), (std::vector<std::string>{"abcd", "efgh"}));
  EXPECT_EQ(lines("abcdefghijklmnopqrst", 8), (std::vector<std::string>{"abcdefgh", "ijklmnop", "qrst"}));
  EXPECT_EQ(lines("ab  cd", 10), (std::vector<std::string>{"ab  cd"}));
  EXPECT_TRUE(lines("", 10).empty());
}

class WizardFieldsTest : public ::testing::Test {
 protected:
  WizardFieldsTest() : services_(test::FakeServices(counters_, root_ / "x")) { services_.homeDirectory = root_.path(); }

  std::string StatusLine(SetupWizard& wizard, int32_t row) {
    TextScreen screen;
    wizard.Render(screen, 0.75);
    std::string text;
    for (int32_t c = 7; c < 61; ++c) {
      text.push_back(static_cast<char>(screen.Cell(c, row).glyph));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  test::TempDir root_{"fields"};
  test::FakeCounters counters_;
  WizardServices services_;
};

TEST_F(WizardFieldsTest, ValidationMessages) {
  WriteFile(root_ / "notes.txt", "x");
  WriteFile(root_ / "bad.img", "????");
  WriteFile(root_ / "disc.cue", "FILE");
  WriteFile(root_ / "game" / "HaleRally.pod", "POD");
  WriteFile(root_ / "jpn.z64", "JPN!");
  fs::create_directories(root_ / "folder");
  SetupWizard wizard(services_);
  wizard.HandleEvent([] {
    SetupEvent e;
    e.kind = SetupEventKind::kAccelerator;
    e.accelerator = 'p';
    return e;
  }());
  ASSERT_EQ(wizard.Screen(), SetupScreen::kGameFiles);
  struct Case {
    std::string text;
    std::string discStatus;
  };
  for (const Case& c : std::vector<Case>{
           {"~/missing.cue", "File not found"},
           {"~/notes.txt", "Not a disc image or directory"},
           // The disc check itself runs on the field: an image that is no
           // disc and a folder without the disc's files are marked here.
           {"~/bad.img", "Not a Hale Vavaz disc."},
           {"~/folder", std::string("Incomplete Hale Vavaz disc source. Missing HaleRally.pod.").substr(0, 54)},
           {"~/disc.cue", ""},
           {"~/game", "ISO images and directories omit CD music."},
       }) {
    wizard.HandleEvent(FieldsKey(SetupKey::kSelectAll));
    wizard.HandleEvent(FieldsText(c.text));
    EXPECT_EQ(StatusLine(wizard, 8), c.discStatus) << c.text;
  }
  wizard.HandleEvent(FieldsKey(SetupKey::kTab));
  wizard.HandleEvent(FieldsKey(SetupKey::kTab));
  wizard.HandleEvent(FieldsKey(SetupKey::kTab));
  ASSERT_EQ(wizard.FocusedField(), field_id::kRom1);
  // Each refusal says why.
  for (const Case& c : std::vector<Case>{{"~/folder", "Invalid ROM image. This is a folder."},
                                         {"~/nothing.z64", "Invalid ROM image. File not found."},
                                         {"~/notes.txt", "Invalid ROM image. Not a known cartridge image."},
                                         {"~/jpn.z64", "Japanese ROM image detected."}}) {
    wizard.HandleEvent(FieldsKey(SetupKey::kSelectAll));
    wizard.HandleEvent(FieldsText(c.text));
    EXPECT_EQ(StatusLine(wizard, 11), c.discStatus) << c.text;
  }
  // A valid disc (the folder with the disc's files) and a valid ROM: Next
  // is enabled.
  TextScreen screen;
  wizard.Render(screen, 0);
  EXPECT_EQ(screen.Cell(42, 19).foreground, 7);  // "< Next >" not dimmed
  // An invalid text in another ROM field blocks it again.
  wizard.HandleEvent(FieldsKey(SetupKey::kDown));  // the nearest row, the nearest column
  ASSERT_EQ(wizard.FocusedField(), field_id::kRom1 + 1);
  wizard.HandleEvent(FieldsText("~/nothing"));
  wizard.Render(screen, 0);
  EXPECT_EQ(screen.Cell(7, 13).background, 4);  // error mark: white on red
  EXPECT_EQ(screen.Cell(42, 19).foreground, 9);  // Next dimmed
}

TEST_F(WizardFieldsTest, ValidationCacheByTextSizeAndTime) {
  WriteFile(root_ / "usa.z64", "USA!");
  services_.romImages[0] = root_ / "usa.z64";
  SetupWizard wizard(services_);
  SetupEvent alt;
  alt.kind = SetupEventKind::kAccelerator;
  alt.accelerator = 'p';
  wizard.HandleEvent(alt);
  alt.accelerator = '1';
  wizard.HandleEvent(alt);
  ASSERT_EQ(wizard.FocusedField(), field_id::kRom1);
  const int before = counters_.romChecks.load();
  wizard.HandleEvent(FieldsKey(SetupKey::kHome));
  wizard.HandleEvent(FieldsKey(SetupKey::kEnd));
  EXPECT_EQ(counters_.romChecks.load(), before);  // nothing changed
  WriteFile(root_ / "usa.z64", "USA!-longer");
  wizard.HandleEvent(FieldsKey(SetupKey::kHome));
  EXPECT_EQ(counters_.romChecks.load(), before + 1);  // the size changed
  fs::last_write_time(root_ / "usa.z64", fs::last_write_time(root_ / "usa.z64") - std::chrono::hours(1));
  wizard.HandleEvent(FieldsKey(SetupKey::kEnd));
  EXPECT_EQ(counters_.romChecks.load(), before + 2);  // the time changed
  // Only the last validation is remembered: a missing file is not probed,
  // and going back to the earlier text probes it again.
  wizard.HandleEvent(FieldsText("x"));
  EXPECT_EQ(counters_.romChecks.load(), before + 2);
  wizard.HandleEvent(FieldsKey(SetupKey::kBackspace));
  EXPECT_EQ(counters_.romChecks.load(), before + 3);
}

TEST_F(WizardFieldsTest, ClipboardAndPointer) {
  services_.discImage = "/abc/def";
  SetupWizard wizard(services_);
  SetupEvent alt;
  alt.kind = SetupEventKind::kAccelerator;
  alt.accelerator = 'p';
  wizard.HandleEvent(alt);
  ASSERT_EQ(wizard.FocusedField(), field_id::kDisc);
  EXPECT_EQ(wizard.SelectedText(), "");
  wizard.HandleEvent(FieldsKey(SetupKey::kWordLeft, true));
  EXPECT_EQ(wizard.SelectedText(), "def");
  // A press in the fourth cell of the box and a drag to the seventh.
  SetupEvent press;
  press.kind = SetupEventKind::kPointerDown;
  press.x = (7 + 3) * 8 + 2;
  press.y = 7 * 16 + 5;
  SetupEvent move = press;
  move.kind = SetupEventKind::kPointerMove;
  move.x = (7 + 6) * 8;
  SetupEvent release = move;
  release.kind = SetupEventKind::kPointerUp;
  wizard.HandleEvent(press);
  EXPECT_EQ(wizard.SelectedText(), "");
  wizard.HandleEvent(move);
  wizard.HandleEvent(release);
  EXPECT_EQ(wizard.SelectedText(), "c/d");
  wizard.HandleEvent(FieldsText("X"));
  EXPECT_EQ(wizard.FieldText(field_id::kDisc), "/abXef");

  // A 45-character path shows its last 39 characters and the cursor in
  // the box's last column.
  const std::string longPath = "/" + std::string(44, 'p');
  services_.discImage = longPath;
  SetupWizard second(services_);
  second.HandleEvent(alt);
  TextScreen screen;
  second.Render(screen, 0.25);
  EXPECT_TRUE(screen.cursorVisible);
  EXPECT_EQ(screen.cursorColumn, 7 + 39);
  EXPECT_EQ(screen.Cell(7, 7).glyph, 'p');
  second.Render(screen, 0.75);  // the blink's off phase
  EXPECT_FALSE(screen.cursorVisible);
}

}  // namespace
}  // namespace brackwind
