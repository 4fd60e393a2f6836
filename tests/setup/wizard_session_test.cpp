// Whole wizard sessions, headless: events in, screens out, against fake
// services; the import and the search run on the wizard's worker.
#include <gtest/gtest.h>

#include "setup/setup_wizard.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "fake_services.h"
#include "expected_screens.h"
#include "screen_dump.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

SetupEvent SessionKey(SetupKey key, bool shift = false) {
  SetupEvent event;
  event.kind = SetupEventKind::kKey;
  event.key = key;
  event.shift = shift;
  return event;
}

SetupEvent SessionText(std::string text) {
  SetupEvent event;
  event.kind = SetupEventKind::kText;
  event.text = std::move(text);
  return event;
}

SetupEvent SessionAlt(char c) {
  SetupEvent event;
  event.kind = SetupEventKind::kAccelerator;
  event.accelerator = c;
  return event;
}

// An import that reports until it is released or cancelled.
struct FakeImport {
  // Guards every field below: Run executes on the wizard's worker while the test's thread calls
  // WaitForSteps and Release. The tests read requests without it only after the worker has ended.
  std::mutex mutex;
  // Serves both directions: Run signals each counted step to WaitForSteps, and Release signals
  // Run. Each waiter therefore checks its own predicate, and the notifications go to all.
  std::condition_variable changed;
  bool release = false;
  std::optional<std::string> outcome;
  std::vector<WizardImport> requests;
  int steps = 0;

  // Returns nullopt for a successful import or the message of a failed one. The loop has two
  // exits: progress answers false, which means the wizard has cancelled, or a test has called
  // Release.
  std::optional<std::string> Run(const WizardImport& request, const WizardProgress& progress) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    for (int step = 0;; ++step) {
      // Called without holding the mutex, so a slow progress callback cannot block WaitForSteps or
      // Release. The step number in the text starts at 0 in each Run, while steps goes on counting
      // over all runs.
      if (!progress("Converting step " + std::to_string(step), 0.25)) {
        return "Import cancelled.";
      }
      std::unique_lock lock(mutex);
      ++steps;
      changed.notify_all();
      // The wait returns the value of release, so a timeout after 2 ms gives false and leads to
      // the next step. If release was set before Run began, the import still reports and counts
      // one step and then ends here.
      if (changed.wait_for(lock, std::chrono::milliseconds(2), [&] { return release; })) {
        return outcome;
      }
    }
  }
  // The count is a total over all runs of this object. The result of the wait is dropped: after 10
  // seconds the test simply goes on, and its later checks have to show the failure.
  void WaitForSteps(int count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return steps >= count; });
  }
  // Sets the outcome and the flag under one lock, so Run cannot see the release with an older
  // outcome. The flag stays set: a test that starts another import and wants to control its end
  // must clear it first.
  void Release(std::optional<std::string> result) {
    std::lock_guard lock(mutex);
    outcome = std::move(result);
    release = true;
    changed.notify_all();
  }
};

class WizardSessionTest : public ::testing::Test {
 protected:
  WizardSessionTest() {
    services_ = test::FakeServices(counters_, root_ / "extracted");
    // Makes the temporary directory the home, so that a typed "~/tree" means a folder in it and
    // found files show up in the fields as "~/...".
    services_.homeDirectory = root_.path();
    services_.runImport = [this](const WizardImport& request, const WizardProgress& progress) {
      return import_.Run(request, progress);
    };
    services_.openUrl = [this](const std::string& url) { opened_.push_back(url); };
  }

  // At 0.75 seconds the cursor's blink is in its off phase, so the default rendering has no
  // visible cursor.
  std::string Screen(SetupWizard& wizard, double seconds = 0.75) {
    TextScreen screen;
    wizard.Render(screen, seconds);
    return test::DumpScreen(screen);
  }

  // Polls as the host does each frame until the worker is gone.
  void Settle(SetupWizard& wizard) {
    // Gives up after 20000 polls with a pause of at least 1 ms each, so a worker that hangs fails
    // the test after some 20 seconds or more instead of blocking it forever.
    for (int i = 0; i < 20000 && wizard.WorkerRunning(); ++i) {
      wizard.PollWorker();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A fatal failure here leaves only Settle, not the test that called it; the caller's next
    // checks still run.
    ASSERT_FALSE(wizard.WorkerRunning());
  }

  void Send(SetupWizard& wizard, std::initializer_list<SetupEvent> events) {
    for (const SetupEvent& event : events) {
      wizard.HandleEvent(event);
    }
  }

  // Members are destroyed in reverse order, so the closures in services_ go before import_,
  // counters_ and root_, which they were built on.
  test::TempDir root_{"wizard"};
  test::FakeCounters counters_;
  FakeImport import_;
  WizardServices services_;
  std::vector<std::string> opened_;
};

// Searching another directory after an incomplete search, by the
// question's Yes (the answer Enter takes), keeps what the first search
// found: a second folder with nothing in it takes nothing away.
TEST_F(WizardSessionTest, ASearchOfAnotherDirectoryKeepsWhatWasFound) {
  WriteFile(root_ / "tree" / "disc" / "game.cue", "FILE \"game.bin\" BINARY\n");
  fs::create_directories(root_ / "empty");
  SetupWizard wizard(services_);
  Send(wizard, {SessionKey(SetupKey::kEnter)});
  Send(wizard, {SessionKey(SetupKey::kSelectAll), SessionText("~/tree"), SessionKey(SetupKey::kEnter)});
  Settle(wizard);
  ASSERT_EQ(wizard.Screen(), SetupScreen::kSearchResults);
  Send(wizard, {SessionKey(SetupKey::kEnter)});
  ASSERT_EQ(wizard.Screen(), SetupScreen::kSearchDirectory);
  Send(wizard, {SessionKey(SetupKey::kSelectAll), SessionText("~/empty"), SessionKey(SetupKey::kEnter)});
  Settle(wizard);
  // With the question open, Alt+N answers No, which accepts what has been found so far. On the
  // game files screen the same key means Next.
  Send(wizard, {SessionAlt('n')});
  EXPECT_EQ(wizard.Screen(), SetupScreen::kGameFiles);
  EXPECT_EQ(wizard.FieldText(field_id::kDisc), "~/tree/disc/game.cue");
}

// Find game files, search, the results question, use found files, next,
// import: a failing import, back, and one that succeeds to the done screen.
TEST_F(WizardSessionTest, SearchThenImport) {
  WriteFile(root_ / "tree" / "disc" / "game.cue", "FILE \"game.bin\" BINARY\n");
  WriteFile(root_ / "tree" / "roms" / "usa.z64", "USA!-image");
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> fullChecksOnUi{0};
  // The init capture copies the present function before the assignment replaces it. Calling
  // services_.checkDiscSource inside the lambda instead would make it call itself without end.
  services_.checkDiscSource = [&, check = services_.checkDiscSource](const fs::path& path) {
    if (std::this_thread::get_id() == ui) {
      ++fullChecksOnUi;
    }
    return check(path);
  };
  SetupWizard wizard(services_);
  EXPECT_EQ(Screen(wizard), test::kFindGameFiles);
  EXPECT_EQ(wizard.FocusedField(), field_id::kSearchForAssets);

  Send(wizard, {SessionKey(SetupKey::kEnter)});
  EXPECT_EQ(Screen(wizard), test::kSearchDirectory);
  EXPECT_EQ(wizard.FieldText(field_id::kSearchDirectory), "~/Downloads");
  Send(wizard, {SessionKey(SetupKey::kSelectAll), SessionText("~/tree"), SessionKey(SetupKey::kEnter)});
  ASSERT_EQ(wizard.Screen(), SetupScreen::kSearchResults);
  // The results screen appears as soon as the search starts; the disc field is filled later, when
  // the question has been answered.
  EXPECT_TRUE(wizard.FieldText(field_id::kDisc).empty());
  Settle(wizard);
  EXPECT_EQ(Screen(wizard), test::kSearchQuestion);

  Send(wizard, {SessionAlt('n')});
  EXPECT_EQ(Screen(wizard), test::kGameFilesFound);
  EXPECT_EQ(wizard.FocusedField(), field_id::kNext);

  Send(wizard, {SessionKey(SetupKey::kEnter)});
  ASSERT_EQ(wizard.Screen(), SetupScreen::kImport);
  // A step is counted after its progress call has returned, so two counted steps mean that
  // "Converting step 1" has been reported by the time of the poll.
  import_.WaitForSteps(2);
  wizard.PollWorker();
  {
    const std::string running = Screen(wizard);
    // The step counter moves on while we look; the rest is fixed.
    const size_t at = running.find("Converting step ");
    ASSERT_NE(at, std::string::npos);
    std::string fixed = running;
    // The searched text is 16 characters long, so the number starts at at + 16 and ends before the
    // next blank. "Converting step 7" becomes "Converting step 1", the step in the expected
    // screen.
    fixed.replace(at + 16, running.find(' ', at + 16) - (at + 16), "1");
    EXPECT_EQ(fixed, test::kImportRunning);
  }
  import_.Release("The disc cannot be read.");
  Settle(wizard);
  EXPECT_EQ(Screen(wizard), test::kImportFailed);
  EXPECT_EQ(wizard.FocusedField(), field_id::kBack);
  ASSERT_EQ(import_.requests.size(), 1u);
  // The request carries full paths, although the fields show them with "~/", and the cartridge
  // kind that belongs to the image's content.
  EXPECT_EQ(import_.requests[0], (WizardImport{root_ / "tree" / "disc" / "game.cue", false,
                                               {{WizardCartridge::kUsa, root_ / "tree" / "roms" / "usa.z64"}}}));

  Send(wizard, {SessionKey(SetupKey::kEnter)});  // Back
  EXPECT_EQ(wizard.Screen(), SetupScreen::kGameFiles);
  {
    std::lock_guard lock(import_.mutex);
    // Without this the second import could see the old release and end with "The disc cannot be
    // read." before the test has released it with a success.
    import_.release = false;
  }
  Send(wizard, {SessionKey(SetupKey::kEnter)});  // the disc field is focused: Enter means Next
  ASSERT_EQ(wizard.Screen(), SetupScreen::kImport);
  import_.Release(std::nullopt);
  Settle(wizard);
  EXPECT_EQ(Screen(wizard), test::kDone);
  EXPECT_EQ(wizard.FocusedField(), field_id::kFinish);
  Send(wizard, {SessionKey(SetupKey::kEnter)});
  EXPECT_EQ(wizard.Result(), SetupResult::kFinished);
  Send(wizard, {SessionKey(SetupKey::kEscape)});  // ignored from now on
  EXPECT_EQ(wizard.Result(), SetupResult::kFinished);

  // The search checked the disc on the worker; the disc field checked the
  // found disc again when it took it.
  EXPECT_GT(fullChecksOnUi.load(), 0);
  // The wrapper passes each check on to the counting fake, whichever thread it runs on. A total
  // above the UI thread's own count therefore proves that at least one check ran on the worker.
  EXPECT_GT(counters_.discChecks.load(), fullChecksOnUi.load());
}

// Escape on a finished search keeps what was found: with every image found
// (no question) it is "Use found files"; with images missing it answers the
// question "No". Both lead to the game files with the found images.
TEST_F(WizardSessionTest, EscapeOnFinishedSearchResultsUsesTheFoundFiles) {
  struct Case {
    const char* tree;
    bool complete;
  };
  for (const Case& c : {Case{"complete", true}, Case{"partial", false}}) {
    SCOPED_TRACE(c.tree);
    // Both passes share one temporary root, so each case has a tree of its own and the search in
    // "partial" cannot find the images written for "complete".
    WriteFile(root_ / c.tree / "disc" / "game.cue", "FILE \"game.bin\" BINARY\n");
    WriteFile(root_ / c.tree / "roms" / "usa.z64", "USA!-image");
    if (c.complete) {
      WriteFile(root_ / c.tree / "roms" / "eur.z64", "EUR!-image");
      WriteFile(root_ / c.tree / "roms" / "jpn.z64", "JPN!-image");
    }
    SetupWizard wizard(services_);
    Send(wizard, {SessionKey(SetupKey::kEnter), SessionKey(SetupKey::kSelectAll), SessionText(std::string("~/") + c.tree),
                  SessionKey(SetupKey::kEnter)});
    ASSERT_EQ(wizard.Screen(), SetupScreen::kSearchResults);
    Settle(wizard);
    EXPECT_EQ(wizard.MessageOpen(), !c.complete);
    Send(wizard, {SessionKey(SetupKey::kEscape)});
    EXPECT_FALSE(wizard.MessageOpen());
    EXPECT_EQ(wizard.Screen(), SetupScreen::kGameFiles);
    EXPECT_NE(wizard.FieldText(field_id::kDisc).find("game.cue"), std::string::npos);
    EXPECT_NE(wizard.FieldText(field_id::kRom1).find("usa.z64"), std::string::npos);
    EXPECT_EQ(wizard.FieldText(field_id::kRom1 + 1).find("eur.z64") != std::string::npos, c.complete);
  }
}

TEST_F(WizardSessionTest, CancelledImportReturnsToTheGameFiles) {
  WriteFile(root_ / "disc.cue", "FILE x\n");
  WriteFile(root_ / "eur.z64", "EUR!");
  WriteFile(root_ / "asia.z64", "ASIA");
  WriteFile(root_ / "usa.z64", "USA!");
  services_.discImage = root_ / "disc.cue";
  services_.romImages = {root_ / "asia.z64", root_ / "eur.z64", root_ / "usa.z64"};
  SetupWizard wizard(services_);
  Send(wizard, {SessionAlt('p')});
  ASSERT_EQ(wizard.Screen(), SetupScreen::kGameFiles);
  Send(wizard, {SessionAlt('n')});
  ASSERT_EQ(wizard.Screen(), SetupScreen::kImport);
  // Makes sure that Run has recorded its request before Escape cancels; otherwise requests could
  // still be empty at the check below.
  import_.WaitForSteps(1);
  Send(wizard, {SessionKey(SetupKey::kEscape)});
  Settle(wizard);
  EXPECT_EQ(wizard.Screen(), SetupScreen::kGameFiles);
  // Run returns "Import cancelled." as its outcome, like any failure message, but a cancel by the
  // user must not be shown as a failed import.
  EXPECT_FALSE(Screen(wizard).find("The import failed.") != std::string::npos);
  // The first field of a cartridge wins: the Asian image stands for USA.
  ASSERT_EQ(import_.requests.size(), 1u);
  EXPECT_EQ(import_.requests[0].roms,
            (std::vector<WizardRomImage>{{WizardCartridge::kUsa, root_ / "asia.z64"},
                                         {WizardCartridge::kEuropean, root_ / "eur.z64"}}));
}

TEST_F(WizardSessionTest, ClosingDuringALongStepCancelsAndJoins) {
  WriteFile(root_ / "disc.cue", "FILE x\n");
  WriteFile(root_ / "usa.z64", "USA!");
  services_.discImage = root_ / "disc.cue";
  services_.romImages[0] = root_ / "usa.z64";
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner scope ends the wizard's life while the import is still running. Its destructor has
    // to cancel before it joins: Run loops until progress answers false or the test releases it,
    // so a join alone would never return.
    SetupWizard wizard(services_);
    Send(wizard, {SessionAlt('p'), SessionAlt('n')});
    ASSERT_TRUE(wizard.WorkerRunning());
    import_.WaitForSteps(1);
  }
  // The import never ends by itself: only the cancel ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(import_.release);
}

TEST_F(WizardSessionTest, QuitPaths) {
  services_.reimportReason = "The imported data is from an older version and must be imported again.";
  {
    SetupWizard wizard(services_);
    EXPECT_EQ(Screen(wizard), test::kImportRequired);
    // Up and Down cycle through one row of buttons.
    EXPECT_EQ(wizard.FocusedField(), field_id::kNext);
    Send(wizard, {SessionKey(SetupKey::kDown)});
    EXPECT_EQ(wizard.FocusedField(), field_id::kQuit);
    Send(wizard, {SessionKey(SetupKey::kDown)});
    EXPECT_EQ(wizard.FocusedField(), field_id::kNext);
    // On this screen Escape quits at once, whereas the start screen of the second wizard below
    // asks first.
    Send(wizard, {SessionKey(SetupKey::kEscape)});
    EXPECT_EQ(wizard.Result(), SetupResult::kQuit);
  }
  services_.reimportReason.clear();
  SetupWizard wizard(services_);
  Send(wizard, {SessionKey(SetupKey::kEscape)});
  EXPECT_EQ(Screen(wizard), test::kQuitQuestion);
  Send(wizard, {SessionKey(SetupKey::kEscape)});  // No
  EXPECT_FALSE(wizard.MessageOpen());
  EXPECT_EQ(wizard.Result(), SetupResult::kRunning);
  Send(wizard, {SessionKey(SetupKey::kEscape), SessionAlt('y')});
  EXPECT_EQ(wizard.Result(), SetupResult::kQuit);
}

TEST_F(WizardSessionTest, LinkAndPortableBox) {
  services_.portableOffered = false;
  SetupWizard wizard(services_);
  Send(wizard, {SessionAlt('o')});
  EXPECT_FALSE(wizard.PortableChosen());
  SetupEvent down;
  down.kind = SetupEventKind::kPointerDown;
  // Cells are 8 by 16 pixels: x = 240 is column 30 and y = 355 is row 22, a point inside the
  // link's text.
  down.x = 30 * 8;
  down.y = 22 * 16 + 3;
  SetupEvent up = down;
  up.kind = SetupEventKind::kPointerUp;
  Send(wizard, {down, up});
  EXPECT_EQ(opened_, (std::vector<std::string>{std::string(kSetupProjectUrl)}));
  TextScreen screen;
  wizard.Render(screen, 0);
  EXPECT_EQ(screen.Cell(23, 22).underline, 1);
  EXPECT_EQ(screen.Cell(57, 22).underline, 0);

  services_.portableOffered = true;
  SetupWizard offered(services_);
  SetupEvent box;
  box.kind = SetupEventKind::kPointerDown;
  box.x = 8 * 8;
  box.y = 17 * 16;
  // The press alone ticks the box, with no release sent. It also moves the focus there, so that
  // Space can clear the box again.
  Send(offered, {box});
  EXPECT_TRUE(offered.PortableChosen());
  Send(offered, {SessionKey(SetupKey::kSpace)});
  EXPECT_FALSE(offered.PortableChosen());
}

}  // namespace
}  // namespace brackwind
