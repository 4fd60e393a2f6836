// The wizard's workers: cancels at every point, failures of the services,
// and a thread that the system refuses to start.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "fake_services.h"
#include "setup/setup_wizard.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

// Sets the key alone and leaves the kind at SetupEvent's default, so these tests need that default
// to stand for a key press.
SetupEvent WorkersKey(SetupKey key) {
  SetupEvent event;
  event.key = key;
  return event;
}

SetupEvent WorkersAlt(char c) {
  SetupEvent event;
  event.kind = SetupEventKind::kAccelerator;
  event.accelerator = c;
  return event;
}

class WorkersTest : public ::testing::Test {
 protected:
  WorkersTest() : services_(test::FakeServices(counters_, root_ / "x")) {
    services_.homeDirectory = root_.path();
    WriteFile(root_ / "tree" / "disc.cue", "FILE x\n");
    WriteFile(root_ / "tree" / "usa.z64", "USA!");
    services_.searchDirectory = root_ / "tree";
    services_.discImage = root_ / "tree" / "disc.cue";
    services_.romImages[0] = root_ / "tree" / "usa.z64";
  }

  // Takes the place of the interface loop, which has to call PollWorker until the worker is gone.
  // The 20,000 rounds sleep at least 1 ms each, so a slow worker gets 20 seconds or more. A failed
  // ASSERT returns from this helper alone; the calling test goes on to its own checks.
  static void Settle(SetupWizard& wizard) {
    for (int i = 0; i < 20000 && wizard.WorkerRunning(); ++i) {
      wizard.PollWorker();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(wizard.WorkerRunning());
  }

  // FindGameFiles -> SearchDirectory -> Search.
  static void StartSearch(SetupWizard& wizard) {
    wizard.HandleEvent(WorkersKey(SetupKey::kEnter));
    wizard.HandleEvent(WorkersKey(SetupKey::kEnter));
    ASSERT_EQ(wizard.Screen(), SetupScreen::kSearchResults);
  }

  // Declared first because the initialiser of services_ uses root_ and counters_, and members are
  // constructed in the order of their declaration.
  test::TempDir root_{"workers"};
  test::FakeCounters counters_;
  WizardServices services_;
};

TEST_F(WorkersTest, CancelAtTheFirstReportReturnsToTheSearchDirectory) {
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  const std::thread::id ui = std::this_thread::get_id();
  // The wizard calls this service on both threads. On the worker it sets entered and then holds
  // the thread until go is set, which pins the cancel to the middle of a check.
  services_.checkDiscSource = [&](const fs::path&) -> std::optional<std::string> {
    // Without this return the interface thread would wait here for go, which the same thread sets
    // further down, and the test would hang.
    if (std::this_thread::get_id() == ui) return std::nullopt;  // the disc field's own check
    entered = true;
    while (!go) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  };
  SetupWizard wizard(services_);
  StartSearch(wizard);
  while (!entered) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  wizard.HandleEvent(WorkersKey(SetupKey::kEscape));  // Cancel while the worker is inside a check
  // Has to come before Settle: the cancel cannot break into the loop above, so the worker can end
  // only once the check returns.
  go = true;
  Settle(wizard);
  EXPECT_EQ(wizard.Screen(), SetupScreen::kSearchDirectory);
  EXPECT_FALSE(wizard.MessageOpen());
  // The fields the search cleared stay empty.
  EXPECT_TRUE(wizard.FieldText(field_id::kDisc).empty());
  EXPECT_TRUE(wizard.FieldText(field_id::kRom1).empty());
}

TEST_F(WorkersTest, CancelAfterTheOutcomeWasStoredDropsIt) {
  SetupWizard wizard(services_);
  StartSearch(wizard);
  // Let the worker finish without polling, then cancel before the poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // If the worker needs longer than the 200 ms, the key arrives while it is still running. The
  // expected end is the same, so a slow machine does not fail the test.
  wizard.HandleEvent(WorkersKey(SetupKey::kEscape));
  Settle(wizard);
  EXPECT_EQ(wizard.Screen(), SetupScreen::kSearchDirectory);
  EXPECT_FALSE(wizard.MessageOpen());
}

TEST_F(WorkersTest, ServiceFailuresBecomeMessages) {
  // Kept so that the import cases at the end can put the working service back.
  const auto identifyRom = services_.identifyRom;
  services_.identifyRom = [](const fs::path&) -> std::optional<WizardCartridge> {
    throw std::runtime_error("The image cannot be read.");
  };
  {
    SetupWizard wizard(services_);
    StartSearch(wizard);
    Settle(wizard);
    ASSERT_TRUE(wizard.MessageOpen());
    TextScreen screen;
    wizard.Render(screen, 0);
    std::string row;
    for (int32_t c = 0; c < 80; ++c) {
      row.push_back(static_cast<char>(screen.Cell(c, 10).glyph));
    }
    EXPECT_NE(row.find("The image cannot be read."), std::string::npos) << row;
    // What the search had found is dropped with the failure.
    wizard.HandleEvent(WorkersAlt('n'));
    EXPECT_EQ(wizard.Screen(), SetupScreen::kGameFiles);
    EXPECT_TRUE(wizard.FieldText(field_id::kDisc).empty());
  }
  // An int has no what(), so the wizard must fall back on a sentence of its own, which the check
  // below expects.
  services_.identifyRom = [](const fs::path&) -> std::optional<WizardCartridge> { throw 42; };
  SetupWizard wizard(services_);
  StartSearch(wizard);
  Settle(wizard);
  TextScreen screen;
  wizard.Render(screen, 0);
  std::string row;
  for (int32_t c = 0; c < 80; ++c) {
    row.push_back(static_cast<char>(screen.Cell(c, 10).glyph));
  }
  EXPECT_NE(row.find("The search failed."), std::string::npos) << row;

  // A missing service makes the search throw: the worker words that too,
  // and the wizard goes on.
  services_.identifyRom = nullptr;
  SetupWizard missing(services_);
  StartSearch(missing);
  Settle(missing);
  ASSERT_TRUE(missing.MessageOpen());
  TextScreen missingScreen;
  missing.Render(missingScreen, 0);
  std::string missingRow;
  for (int32_t c = 0; c < 80; ++c) {
    missingRow.push_back(static_cast<char>(missingScreen.Cell(c, 10).glyph));
  }
  // The text of std::bad_function_call differs between standard libraries, so it is taken from a
  // fresh exception instead of being written out.
  EXPECT_NE(missingRow.find(std::bad_function_call().what()), std::string::npos) << missingRow;

  // An import that throws fails with the exception's text or a sentence.
  services_.identifyRom = identifyRom;
  for (auto [thrower, text] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[] { throw std::runtime_error("Out of disk space."); }, "Out of disk space."},
           {[] { throw 7; }, "The import failed."}}) {
    services_.runImport = [thrower](const WizardImport&, const WizardProgress&) -> std::optional<std::string> {
      thrower();
      return std::nullopt;
    };
    SetupWizard importing(services_);
    importing.HandleEvent(WorkersAlt('p'));
    importing.HandleEvent(WorkersAlt('n'));
    Settle(importing);
    importing.Render(screen, 0);
    row.clear();
    for (int32_t c = 0; c < 80; ++c) {
      row.push_back(static_cast<char>(screen.Cell(c, 5).glyph));
    }
    EXPECT_NE(row.find(text), std::string::npos) << row;
  }
}

TEST_F(WorkersTest, ALongMessageIsCutToFifteenLines) {
  std::string longText;
  // The pieces are 37 or 38 characters long, 1,510 in all, while 15 lines of 80 columns hold at
  // most 1,200, so the text cannot fit however it is wrapped.
  for (int i = 0; i < 40; ++i) {
    longText += "word" + std::to_string(i) + " is part of a long failure text ";
  }
  services_.identifyRom = [&](const fs::path& path) -> std::optional<WizardCartridge> {
    if (path.extension() == ".z64") {
      throw std::runtime_error(longText);
    }
    return std::nullopt;
  };
  SetupWizard wizard(services_);
  StartSearch(wizard);
  Settle(wizard);
  ASSERT_TRUE(wizard.MessageOpen());
  TextScreen screen;
  wizard.Render(screen, 0);
  // 15 lines: buttons on row 15 / 2 + 13 = 20, a box 19 rows high from
  // row 3, its lines on rows 4 to 18.
  const auto text = [&](int32_t row) {
    std::string line;
    for (int32_t c = 0; c < 80; ++c) {
      line.push_back(static_cast<char>(screen.Cell(c, row).glyph));
    }
    return line;
  };
  EXPECT_NE(text(20).find("< Yes >  < No >"), std::string::npos) << text(20);
  EXPECT_NE(text(4).find("word0 is part"), std::string::npos) << text(4);
  const std::string last = text(18);
  EXPECT_NE(last.find(" ... "), std::string::npos) << last;
  EXPECT_EQ(last.find("word"), std::string::npos) << last;
}

// In a child process whose address space has no room left for a thread's
// stack, starting the import or the search must not end the program.
TEST_F(WorkersTest, AThreadThatCannotStartIsAnError) {
  // An import that did get its thread would succeed, so a failure seen below has to come from
  // starting the thread.
  services_.runImport = [](const WizardImport&, const WizardProgress&) -> std::optional<std::string> {
    return std::nullopt;
  };
  // The limits set below hold for a whole process, so they are confined to a child, which reports
  // back through its exit status.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Both wizards are built and brought to one key before the start while memory is still
    // plentiful. After the limit, only the event that starts the thread is left to handle.
    SetupWizard importing(services_);
    SetupWizard searching(services_);
    importing.HandleEvent(WorkersAlt('p'));
    searching.HandleEvent(WorkersKey(SetupKey::kEnter));
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first number in statm is the size of the address space in pages: 50,000 pages of 4,096
    // bytes give 204,800,000 bytes.
    const rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    // Leaves 4 MiB above what is already mapped, room for the small allocations of event handling
    // but not for a thread's stack.
    const rlimit limit{size + (4u << 20), size + (4u << 20)};
    // Threads of earlier tests leave stacks in the C library's cache; a
    // default stack larger than any of them cannot be taken from it.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size_t{1} << 40);
    if (setrlimit(RLIMIT_AS, &limit) != 0 || pthread_setattr_default_np(&attributes) != 0) {
      // _exit ends the child at once, without running the exit handlers or flushing the output
      // buffers it inherited from the parent.
      _exit(3);
    }
    importing.HandleEvent(WorkersAlt('n'));
    searching.HandleEvent(WorkersKey(SetupKey::kEnter));
    // After a failed start the wizard must be on the import screen with no worker and with the
    // focus on Back.
    const bool importFailed = importing.Screen() == SetupScreen::kImport && !importing.WorkerRunning() &&
                              importing.FocusedField() == field_id::kBack;
    const bool searchFailed = searching.Screen() == SetupScreen::kSearchResults && !searching.WorkerRunning() &&
                              searching.MessageOpen();
    // Each bit stands for one finding, so the status tells them apart: 2 means that the search
    // alone missed its expected state, and 5 that the import's worker is running, since that also
    // makes importFailed false.
    _exit((importFailed ? 0 : 1) | (searchFailed ? 0 : 2) | (importing.WorkerRunning() ? 4 : 0) | (searching.WorkerRunning() ? 8 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal: " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brackwind
