// The browse dialog over temporary directories: listing, type-ahead, clicks,
// scrolling, failures and the choice of file types.
#include <gtest/gtest.h>

#include "fake_services.h"
#include "screen_dump.h"
#include "setup/setup_wizard.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

SetupEvent Key(SetupKey key) {
  SetupEvent event;
  event.key = key;
  return event;
}

SetupEvent Alt(char c) {
  SetupEvent event;
  event.kind = SetupEventKind::kAccelerator;
  event.accelerator = c;
  return event;
}

SetupEvent Typed(std::string text, uint64_t timeMs) {
  SetupEvent event;
  event.kind = SetupEventKind::kText;
  event.text = std::move(text);
  event.timeMs = timeMs;
  return event;
}

SetupEvent Pointer(SetupEventKind kind, int32_t column, int32_t row, uint64_t timeMs = 0, int32_t wheel = 0) {
  SetupEvent event;
  event.kind = kind;
  event.x = column * 8 + 3;
  event.y = row * 16 + 7;
  event.timeMs = timeMs;
  event.wheel = wheel;
  return event;
}

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() : services_(test::FakeServices(counters_, root_ / "x")) {
    services_.homeDirectory = root_.path();
    for (const char* file : {"alpha.z64", "Beta.z64", "gamma.z64", "gamut.n64", "readme.txt", ".hidden.z64"}) {
      WriteFile(Tree() / file, "USA!");
    }
    fs::create_directories(Tree() / "games");
    for (int i = 0; i < 20; ++i) {
      WriteFile(Tree() / "many" / ("rom" + std::to_string(10 + i) + ".z64"), "EUR!");
    }
    services_.lastDirectory = Tree();
  }

  fs::path Tree() const { return root_ / "tree"; }

  struct View {
    std::string directory;
    std::vector<std::string> rows;  // the visible list rows
    std::string selected;           // the highlighted row
    int32_t thumbRow = -1;
    std::string dump;
  };

  View Look(SetupWizard& wizard) {
    TextScreen screen;
    wizard.Render(screen, 0.75);
    View view;
    view.dump = test::DumpScreen(screen);
    for (int32_t c = 17; c < 80 && screen.Cell(c, 4).glyph != ' '; ++c) {
      view.directory.push_back(static_cast<char>(screen.Cell(c, 4).glyph));
    }
    for (int32_t row = 7; row < 16; ++row) {
      std::string text;
      for (int32_t c = 8; c < 69; ++c) {
        text.push_back(static_cast<char>(screen.Cell(c, row).glyph));
      }
      text = text.substr(0, text.find_last_not_of(' ') + 1);
      if (screen.Cell(8, row).background == 7) {
        view.selected = text;
      }
      if (!text.empty()) {
        view.rows.push_back(text);
      }
      if (screen.Cell(70, row).glyph == 219) {
        view.thumbRow = row;
      }
    }
    return view;
  }

  // GameFiles, then "B&rowse..." of ROM image 1.
  std::unique_ptr<SetupWizard> OpenForRom() {
    auto wizard = std::make_unique<SetupWizard>(services_);
    wizard->HandleEvent(Alt('p'));
    wizard->HandleEvent(Alt('r'));
    EXPECT_TRUE(wizard->BrowseOpen());
    return wizard;
  }

  test::TempDir root_{"browse"};
  test::FakeCounters counters_;
  WizardServices services_;
};

TEST_F(BrowserTest, ListsTheLastDirectoryAndTypesAhead) {
  auto wizard = OpenForRom();
  View view = Look(*wizard);
  EXPECT_EQ(view.directory, Tree().string());
  EXPECT_EQ(view.rows, (std::vector<std::string>{"..", "[games]", "[many]", "alpha.z64", "Beta.z64", "gamma.z64",
                                                 "gamut.n64"}));
  EXPECT_EQ(view.selected, "..");
  EXPECT_EQ(wizard->FocusedField(), field_id::kBrowseList);

  wizard->HandleEvent(Typed("g", 5000));
  EXPECT_EQ(Look(*wizard).selected, "[games]");
  wizard->HandleEvent(Typed("a", 5400));
  wizard->HandleEvent(Typed("mm", 5800));
  EXPECT_EQ(Look(*wizard).selected, "gamma.z64");
  wizard->HandleEvent(Typed(" B", 7000));  // a new search after a pause; blanks dropped
  EXPECT_EQ(Look(*wizard).selected, "Beta.z64");
  wizard->HandleEvent(Typed("x", 7100));  // no entry starts with "bx" or "x"
  EXPECT_EQ(Look(*wizard).selected, "Beta.z64");
  wizard->HandleEvent(Typed("a", 7200));  // "bxa" has no match: "a" alone does
  EXPECT_EQ(Look(*wizard).selected, "alpha.z64");

  // All files: relisted, selection back on the first entry.
  wizard->HandleEvent(Alt('t'));
  view = Look(*wizard);
  EXPECT_EQ(view.selected, "..");
  EXPECT_EQ(view.rows.size(), 8u);
  EXPECT_NE(view.dump.find("All files (*.*)"), std::string::npos);

  // Enter on a file fills the field and closes the dialog; Alt+T left
  // the focus on the file type, Alt+F brings it back to the list.
  wizard->HandleEvent(Key(SetupKey::kEnd));
  EXPECT_EQ(Look(*wizard).selected, "..");
  wizard->HandleEvent(Alt('f'));
  wizard->HandleEvent(Key(SetupKey::kEnd));
  EXPECT_EQ(Look(*wizard).selected, "readme.txt");
  wizard->HandleEvent(Key(SetupKey::kUp));
  wizard->HandleEvent(Key(SetupKey::kEnter));
  EXPECT_FALSE(wizard->BrowseOpen());
  EXPECT_EQ(wizard->FieldText(field_id::kRom1), (Tree() / "gamut.n64").string());
  EXPECT_EQ(wizard->FocusedField(), field_id::kRom1);
  EXPECT_EQ(wizard->LastDirectory(), Tree());
}

TEST_F(BrowserTest, ClicksScrollingAndFailures) {
  auto wizard = OpenForRom();
  // Two clicks on different entries only select; two on one entry within
  // 500 ms open it.
  wizard->HandleEvent(Pointer(SetupEventKind::kPointerDown, 20, 8, 1000));
  wizard->HandleEvent(Pointer(SetupEventKind::kPointerDown, 20, 9, 1100));
  EXPECT_EQ(Look(*wizard).selected, "[many]");
  EXPECT_EQ(Look(*wizard).directory, Tree().string());
  wizard->HandleEvent(Pointer(SetupEventKind::kPointerDown, 20, 9, 1700));
  EXPECT_EQ(Look(*wizard).directory, Tree().string());
  wizard->HandleEvent(Pointer(SetupEventKind::kPointerDown, 20, 9, 2100));
  View view = Look(*wizard);
  EXPECT_EQ(view.directory, (Tree() / "many").string());
  EXPECT_EQ(view.rows.front(), "..");
  EXPECT_EQ(view.thumbRow, 8);

  // 21 entries: the wheel and the arrows scroll; the thumb follows.
  wizard->HandleEvent(Pointer(SetupEventKind::kWheel, 30, 10, 0, -4));
  view = Look(*wizard);
  EXPECT_EQ(view.rows.front(), "rom21.z64");  // top 12, the last possible
  EXPECT_EQ(view.thumbRow, 8 + 6);
  EXPECT_EQ(view.selected, "");  // scrolling leaves the selection off screen
  wizard->HandleEvent(Pointer(SetupEventKind::kPointerDown, 70, 7));  // up arrow
  EXPECT_EQ(Look(*wizard).rows.front(), "rom20.z64");
  // Drag the thumb to the top.
  wizard->HandleEvent(Pointer(SetupEventKind::kPointerDown, 70, 13));
  wizard->HandleEvent(Pointer(SetupEventKind::kPointerMove, 70, 8));
  wizard->HandleEvent(Pointer(SetupEventKind::kPointerUp, 70, 8));
  EXPECT_EQ(Look(*wizard).rows.front(), "..");

  // A directory that has gone away: a message, and the dialog stays.
  wizard->HandleEvent(Key(SetupKey::kHome));
  wizard->HandleEvent(Key(SetupKey::kEnter));  // back to the tree
  wizard->HandleEvent(Key(SetupKey::kDown));
  EXPECT_EQ(Look(*wizard).selected, "[games]");
  fs::remove(Tree() / "games");
  wizard->HandleEvent(Key(SetupKey::kEnter));
  ASSERT_TRUE(wizard->MessageOpen());
  view = Look(*wizard);
  EXPECT_NE(view.dump.find((Tree() / "games").string() + " cannot be read."), std::string::npos) << view.dump;
  wizard->HandleEvent(Key(SetupKey::kEnter));
  EXPECT_FALSE(wizard->MessageOpen());
  EXPECT_TRUE(wizard->BrowseOpen());
  EXPECT_EQ(Look(*wizard).directory, Tree().string());
  wizard->HandleEvent(Key(SetupKey::kEscape));
  EXPECT_FALSE(wizard->BrowseOpen());
  EXPECT_TRUE(wizard->FieldText(field_id::kRom1).empty());
}

TEST_F(BrowserTest, FoldersForTheSearchDirectory) {
  const fs::path deep = root_ / std::string(30, 'd') / std::string(24, 'e');
  fs::create_directories(deep / "inner");
  services_.searchDirectory = deep;
  SetupWizard wizard(services_);
  wizard.HandleEvent(Key(SetupKey::kEnter));  // Search directory for assets
  ASSERT_EQ(wizard.Screen(), SetupScreen::kSearchDirectory);
  wizard.HandleEvent(Alt('b'));
  ASSERT_TRUE(wizard.BrowseOpen());
  View view = Look(wizard);
  EXPECT_NE(view.dump.find("Folders:"), std::string::npos);
  EXPECT_EQ(view.dump.find("File type:"), std::string::npos);
  EXPECT_EQ(view.rows, (std::vector<std::string>{"..", "[inner]"}));
  const std::string shown = deep.string();
  ASSERT_GT(shown.size(), 55u);
  EXPECT_EQ(view.directory, "..." + shown.substr(shown.size() - 52));
  // "Use this directory" takes the directory shown, not the selected entry.
  wizard.HandleEvent(Key(SetupKey::kDown));
  wizard.HandleEvent(Alt('u'));
  EXPECT_FALSE(wizard.BrowseOpen());
  EXPECT_EQ(wizard.FieldText(field_id::kSearchDirectory), deep.string());
}

}  // namespace
}  // namespace brackwind
