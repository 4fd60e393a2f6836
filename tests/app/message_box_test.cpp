// The player's message box: its text broken into lines a small window holds,
// and SIGTERM and SIGINT around it (with the window system's steps replaced,
// so that a signal can be sent at each point a box goes through).
#include <gtest/gtest.h>

#include <SDL3/SDL_log.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/message_box.h"

namespace brackwind {
namespace {

TEST(MessageBoxText, IsBrokenIntoLinesThatAWindowHolds) {
  std::string accents;
  for (int i = 0; i < 25; ++i) accents += "\xC3\xA9";  // é, two bytes each
  struct Case {
    std::string text;
    std::string lines;  // at 20 columns
  } cases[] = {
      {"", ""},
      {"Short text.", "Short text."},
      {"one two three four five six", "one two three four\nfive six"},
      {"aaaaa bbbbb ccccc dd", "aaaaa bbbbb ccccc dd"},  // exactly a line
      {"aaaaaaaaaa   bbbbbbbbbbbb   cc", "aaaaaaaaaa\nbbbbbbbbbbbb cc"},
      // A path breaks after its folders, a long name after a hyphen, a word
      // with neither where the line is full.
      {"file /home/player/.local/share/Brackwind/assets/x.json here",
       "file\n/home/player/.local/\nshare/Brackwind/\nassets/x.json here"},
      {"pack hexfield-winter-rally-mod is out", "pack\nhexfield-winter-\nrally-mod is out"},
      // A word whose only slash begins it is no path: it breaks at its hyphen.
      {"/abcdefgh-ijklmnopqrstuv", "/abcdefgh-\nijklmnopqrstuv"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst\nuvwxyz"},
      // Characters, not bytes, fill a line, and none is cut in two.
      {accents, accents.substr(0, 40) + "\n" + accents.substr(40)},
      {"First line.\n\nSecond line is longer than twenty.", "First line.\n\nSecond line is\nlonger than twenty."},
      // What a face may lack (past Latin-1, a control, a byte of no UTF-8)
      // is shown as its code point, and a long run of them breaks after one.
      {"pack \xE3\x81\x82\xE3\x81\x84 out", "pack\n<U+3042><U+3044> out"},
      {"\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82", "<U+3042><U+3042>\n<U+3042>"},
      {"a\xFF\tb \xE3\x81", "a<U+FFFD><U+0009>b\n<U+FFFD><U+FFFD>"},
      // DEL and the C1 controls (U+0080 to U+009F) are controls too; the
      // Latin-1 letters on either side of them are drawn.
      {"~\x7F\xC2\x80 \xC2\xA0", "~<U+007F><U+0080> \xC2\xA0"},
      {"\xC2\x9F \xC3\xBF", "<U+009F> \xC3\xBF"},
      // A Latin-1 byte is one unknown character: the letters after it stay.
      {"caf\xE9 au lait", "caf<U+FFFD> au lait"},
      {"\xE9t\xE9", "<U+FFFD>t<U+FFFD>"},
      // A place shortened in its middle keeps its mark in any face.
      {"n64/ba\xE2\x80\xA6/x.png", "n64/ba.../x.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapMessageBoxText(c.text, 20), c.lines) << c.text;
  }

  // A mod's message with a long name and path at the box's own width: every
  // line holds a box on a 640-pixel screen, counting each character as wide
  // as the widest letter, and no word is lost.
  for (const std::string& name : {std::string("hexfield-winter-rally-mod-with-night-stages"), std::string(132, 'W'),
                                 std::string("HEXFIELD WINTER RALLY MOD WITH NIGHT STAGES")}) {
    SCOPED_TRACE(name);
    const std::string message = "Asset pack " + name + " is left out: its file n64/base/lights.json cannot be used. "
                                "Mend the file, then choose the pack again in Options.";
    const std::string wrapped = WrapMessageBoxText(message);
    size_t longest = 0;
    for (size_t start = 0; start <= wrapped.size();) {
      const size_t end = std::min(wrapped.find('\n', start), wrapped.size());
      longest = std::max(longest, end - start);
      start = end + 1;
    }
    EXPECT_LE(longest * kMessageBoxWidestLetter + 2 * kMessageBoxSideMargin, 640u) << wrapped;
    EXPECT_GT(std::ranges::count(wrapped, '\n'), 1) << wrapped;
    const auto letters = [](std::string text) {
      std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
      return text;
    };
    EXPECT_EQ(letters(wrapped), letters(message));
  }
}

// However long the text, the box is never taller than a 360-pixel screen
// and its button stays on it: the middle lines give way to "...", the first
// and the last (what the player can do) stay.
TEST(MessageBoxText, KeepsToTheLinesAScreenHolds) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line" + std::to_string(i) + "\n";
  text += "last";
  EXPECT_EQ(WrapMessageBoxText(text, 20, 10), "line0\nline1\nline2\nline3\n...\nline26\nline27\nline28\nline29\nlast");
  // A text of exactly the lines is kept whole.
  EXPECT_EQ(WrapMessageBoxText("a\nb\nc\nd\ne\nf\ng", 20, 7), "a\nb\nc\nd\ne\nf\ng");
  // A notice with a long reason at the box's own size.
  const std::string notice = "Asset pack mymod is left out: its file n64/base/x.json cannot be used: " +
                             std::string(600, 'r') + ". Mend the file, then choose the pack again in Options.";
  const std::string wrapped = WrapMessageBoxText(notice);
  const size_t lines = static_cast<size_t>(std::ranges::count(wrapped, '\n')) + 1;
  EXPECT_EQ(lines, kMessageBoxLines);
  EXPECT_LE(lines * kMessageBoxLineHeight + 4 + kMessageBoxButtonRow + kMessageBoxTitleBar, 360u);
  EXPECT_TRUE(wrapped.starts_with("Asset pack mymod is left out: its\n")) << wrapped;
  EXPECT_TRUE(wrapped.ends_with("choose\nthe pack again in Options.")) << wrapped;
}

// What the steps saw and did.
struct Seen {
  int looks = 0;
  int shown = 0;
  int quits = 0;
};

// SDL's log lines, gathered from any thread.
class Log {
 public:
  Log() {
    SDL_GetLogOutputFunction(&previous_, &previousData_);
    SDL_SetLogOutputFunction(
        [](void* data, int, SDL_LogPriority, const char* message) {
          auto* self = static_cast<Log*>(data);
          const std::lock_guard lock(self->mutex_);
          self->lines_.emplace_back(message);
        },
        this);
  }
  ~Log() { SDL_SetLogOutputFunction(previous_, previousData_); }
  size_t Count(const std::string& part) const {
    const std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::ranges::count_if(lines_, [&](const std::string& line) { return line.find(part) != line.npos; }));
  }

 private:
  SDL_LogOutputFunction previous_ = nullptr;
  void* previousData_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::atomic<int> caughtBefore[NSIG];
extern "C" void CountSignal(int number) { caughtBefore[number].fetch_add(1); }

// Each test starts with SIGTERM and SIGINT counted by a handler of its own,
// as SDL's would take them: a signal that the box leaves to it is seen, and
// none ends the test run.
class MessageBoxSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction counting {};
    counting.sa_handler = CountSignal;
    sigemptyset(&counting.sa_mask);
    for (int s : {SIGTERM, SIGINT}) {
      sigaction(s, &counting, &before_[s == SIGTERM ? 0 : 1]);
      caughtBefore[s].store(0);
    }
  }
  void TearDown() override {
    sigaction(SIGTERM, &before_[0], nullptr);
    sigaction(SIGINT, &before_[1], nullptr);
  }

  static MessageBoxSteps Steps(Seen& seen, std::function<bool()> look, std::function<bool()> show) {
    MessageBoxSteps steps;
    steps.quitQueued = [&seen, look] {
      ++seen.looks;
      return look ? look() : false;
    };
    steps.show = [&seen, show](std::string&) {
      ++seen.shown;
      return show ? show() : true;
    };
    steps.queueQuit = [&seen] { ++seen.quits; };
    return steps;
  }

  Log log_;

 private:
  struct sigaction before_[2] {};
};

// The box's process as the system starts it: a child of the showing thread
// that waits to be closed, and is waited for. Ten seconds bound a box that
// nothing closes. True when a signal of the run ended it.
bool BoxProcessEndedBySignal(int signal) {
  const pid_t box = fork();
  if (box == 0) {
    alarm(10);
    for (;;) pause();
  }
  raise(signal);
  int status = 0;
  while (waitpid(box, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Where a signal comes, with either signal: at the last look for a quit
// before the box, while the box is open, and after the player closed it.
TEST_F(MessageBoxSignals, ASignalEndsTheBoxWhereverItComesAndIsLeftAloneAfterIt) {
  enum class When { kAtTheLastLook, kWhileOpen, kAfterClosed };
  struct Case {
    const char* what;
    When when;
    int signal;
    int shown;         // boxes shown
    int quits;         // quits queued by the box
    int caughtBefore;  // the signal reached the handler the box found
  } cases[] = {
      {"SIGTERM at the last look", When::kAtTheLastLook, SIGTERM, 0, 1, 0},
      {"SIGINT at the last look", When::kAtTheLastLook, SIGINT, 0, 1, 0},
      {"SIGTERM while open", When::kWhileOpen, SIGTERM, 1, 1, 0},
      {"SIGINT while open", When::kWhileOpen, SIGINT, 1, 1, 0},
      {"SIGTERM after it was closed", When::kAfterClosed, SIGTERM, 1, 0, 1},
      {"SIGINT after it was closed", When::kAfterClosed, SIGINT, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    caughtBefore[c.signal].store(0);
    bool killed = false;
    const auto look = [&] {
      if (c.when == When::kAtTheLastLook) raise(c.signal);
      return false;
    };
    const auto show = [&] {
      if (c.when == When::kWhileOpen) killed = BoxProcessEndedBySignal(c.signal);
      return !killed;  // the system's call fails when its process is killed
    };
    Seen seen;
    const bool answer = ShowMessageBoxUntilQuit("A message.", Steps(seen, look, show));
    if (c.when == When::kAfterClosed) raise(c.signal);
    EXPECT_TRUE(answer);
    EXPECT_EQ(seen.looks, 1);
    EXPECT_EQ(seen.shown, c.shown);
    EXPECT_EQ(seen.quits, c.quits);
    EXPECT_EQ(caughtBefore[c.signal].load(), c.caughtBefore);
    EXPECT_EQ(killed, c.when == When::kWhileOpen);
  }
  EXPECT_EQ(log_.Count("Not shown as the program ends: A message."), 2u);
  EXPECT_EQ(log_.Count("The message box was closed: the program was asked to end."), 2u);
}

TEST_F(MessageBoxSignals, AQuitAlreadyQueuedShowsNoBox) {
  Seen seen;
  EXPECT_TRUE(ShowMessageBoxUntilQuit("Too late.", Steps(seen, [] { return true; }, {})));
  EXPECT_EQ(seen.shown, 0);
  EXPECT_EQ(seen.quits, 0);  // the queued quit ends the run
  EXPECT_EQ(log_.Count("Not shown as the program ends: Too late."), 1u);
}

// A program started with SIGINT ignored (as a shell starts one in the
// background) keeps it ignored while a box is open; SIGTERM still closes it.
TEST_F(MessageBoxSignals, ASignalTheProgramIgnoresStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  bool ignoredWhileOpen = false;
  const auto interrupted = [&] {
    raise(SIGINT);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    ignoredWhileOpen = now.sa_handler == SIG_IGN;
    return true;
  };
  Seen seen;
  EXPECT_TRUE(ShowMessageBoxUntilQuit("A message.", Steps(seen, {}, interrupted)));
  EXPECT_TRUE(ignoredWhileOpen);
  EXPECT_EQ(seen.quits, 0);
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);

  bool killed = false;
  const auto terminated = [&] {
    killed = BoxProcessEndedBySignal(SIGTERM);
    return !killed;
  };
  EXPECT_TRUE(ShowMessageBoxUntilQuit("A message.", Steps(seen, {}, terminated)));
  EXPECT_TRUE(killed);
  EXPECT_EQ(seen.quits, 1);
}

// A box that runs in no process of its own cannot be closed by a signal:
// the log says so, and the quit still follows once the player closes it.
TEST_F(MessageBoxSignals, ABoxWithoutAProcessIsNamedInTheLog) {
  const std::string line = "the message box's process cannot be found";
  // The player reads the box until the log has had its say.
  const auto readUntilLogged = [&] {
    raise(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log_.Count(line) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  Seen seen;
  EXPECT_TRUE(ShowMessageBoxUntilQuit("A message.", Steps(seen, {}, readUntilLogged)));
  EXPECT_EQ(log_.Count(line), 1u);
  EXPECT_EQ(seen.quits, 1);
}

// A program killed while its box is open (a crash, a kill by the system)
// takes the box's process with it: no box stays on screen as an orphan. The
// program is a child of the test, its box a process that its showing
// thread starts and waits for, as the system's is; the test takes in the
// orphans of its children, so that it sees how the box's process ends.
TEST_F(MessageBoxSignals, TheBoxsProcessEndsWithAKilledProgram) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  int boxPid[2] = {-1, -1};
  ASSERT_EQ(pipe(boxPid), 0);
  const pid_t program = fork();
  if (program == 0) {
    close(boxPid[0]);
    const auto show = [&] {
      const pid_t box = fork();
      if (box == 0) {
        alarm(30);  // a box nothing closes ends in time
        for (;;) pause();
      }
      (void)!write(boxPid[1], &box, sizeof box);
      int status = 0;
      while (waitpid(box, &status, 0) < 0 && errno == EINTR) {
      }
      return true;
    };
    Seen seen;
    ShowMessageBoxUntilQuit("A message.", Steps(seen, {}, show));
    _exit(0);
  }
  ASSERT_GT(program, 0);
  close(boxPid[1]);
  pid_t box = -1;
  ASSERT_EQ(read(boxPid[0], &box, sizeof box), static_cast<ssize_t>(sizeof box));
  close(boxPid[0]);
  kill(program, SIGKILL);
  int status = 0;
  waitpid(program, &status, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t done = 0;
  while ((done = waitpid(box, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(box, SIGKILL);
    waitpid(box, &status, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  EXPECT_EQ(done, box) << "the box outlived its program";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A signal handler must never wait: more signals than the wake pipe holds,
// before the thread that reads it has started, leave the program running.
// The run is a child process bound to ten seconds, so that a handler stuck
// on a full pipe fails the test at once.
TEST_F(MessageBoxSignals, ManySignalsBeforeTheBoxNeverBlockTheProgram) {
  const pid_t child = fork();
  if (child == 0) {
    const auto flood = [] {
      for (int i = 0; i < 100000; ++i) raise(SIGTERM);
      return false;
    };
    Seen seen;
    const bool answer = ShowMessageBoxUntilQuit("A message.", Steps(seen, flood, {}));
    _exit(answer && seen.shown == 0 && seen.quits == 1 ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the program was still held by its signals after ten seconds";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brackwind
