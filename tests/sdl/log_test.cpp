/*
 * Checks how log text is cleaned of the home directory, how a log line is laid out, and how a
 * logger behaves while it stands as SDL's log output. The fixture first makes a capturing callback
 * SDL's output, so a logger created in a test takes that callback as the previous output and
 * passes messages on to it. The logger tests can then compare two ends of the same path: the lines
 * in the file and the messages the callback received.
 */
#include <gtest/gtest.h>

#include "sdl/log.h"

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace brackwind {
namespace {

TEST(ScrubHomePath, ReplacesOnlyWholePathPrefixes) {
  struct Case {
    const char* home;
    const char* message;
    const char* expected;
  };
  // The separator after the home stays as the message wrote it, even when the home itself ends in
  // one: "/home/player/" turns "/home/player/.config" into "~/.config", and "\\SERVER\share\x"
  // keeps its backslash in "~\x".
  const Case cases[] = {
      // Windows-style homes: either separator, any ASCII case.
      {"C:\\Users\\player", "Reading settings from c:/users/player/AppData/game.ini.",
       "Reading settings from ~/AppData/game.ini."},
      {"C:\\Users\\player", "Using data directory C:\\Users\\players.", "Using data directory C:\\Users\\players."},
      {"C:\\Users\\player", "path=C:\\Users\\player.", "path=~."},
      {"//server/share", "at \\\\SERVER\\share\\x", "at ~\\x"},
      // POSIX homes are exact.
      {"/home/player/", "Using /home/player/.config/Brackwind.", "Using ~/.config/Brackwind."},
      {"/home/player", "Using /home/Player/x.", "Using /home/Player/x."},
      {"/home/player", "/home/player", "~"},
      {"/home/player", "(/home/player) [/home/player] '/home/player', \"/home/player\";",
       "(~) [~] '~', \"~\";"},
      {"/home/player", "x/home/player/a", "x/home/player/a"},           // not at a word start
      {"/home/player", "/home/player.bak/a", "/home/player.bak/a"},     // a dot inside a word
      {"/home/player", "in /home/player. Next", "in ~. Next"},          // a full stop after it
      {"/home/player", "two /home/player/a and /home/player/b", "two ~/a and ~/b"},
      {"/", "Using /home/player/x.", "Using /home/player/x."},          // one character: nothing
      {"", "Using /x.", "Using /x."},
      {"/home/player", "short /home/pla", "short /home/pla"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrubHomePath(c.message, c.home), c.expected) << c.home << " | " << c.message;
  }
}

TEST(LogLine, PriorityNamesAndUtcMillisecondStamp) {
  EXPECT_EQ(LogPriorityName(SDL_LOG_PRIORITY_TRACE), "trace");
  EXPECT_EQ(LogPriorityName(SDL_LOG_PRIORITY_WARN), "warning");
  EXPECT_EQ(LogPriorityName(SDL_LOG_PRIORITY_CRITICAL), "critical");
  EXPECT_EQ(LogPriorityName(static_cast<SDL_LogPriority>(0)), "unknown");
  // The count is one past the last real priority, so this and the zero above test both ends of the
  // range.
  EXPECT_EQ(LogPriorityName(static_cast<SDL_LogPriority>(SDL_LOG_PRIORITY_COUNT)), "unknown");

  // 2021-03-04 05:06:07.089 UTC, with sub-millisecond digits cut off.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1614834367)) +
                    std::chrono::microseconds(89'999);
  // 89,999 microseconds are 89.999 ms: cutting gives 089, while rounding would give 090.
  EXPECT_EQ(FormatLogLine(when, SDL_LOG_PRIORITY_INFO, "Hello."), "2021-03-04 05:06:07.089 [info] Hello.\n");
}

// Messages may arrive from a second thread, so the list is touched only under the mutex.
struct CapturedOutput {
  std::mutex mutex;
  std::vector<std::string> messages;
};

void SDLCALL Capture(void* userdata, int, SDL_LogPriority, const char* message) {
  auto* captured = static_cast<CapturedOutput*>(userdata);
  std::lock_guard lock(captured->mutex);
  // Stores a copy, as the text SDL passes is only good during the call.
  captured->messages.emplace_back(message);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_GetLogOutputFunction(&savedOutput_, &savedUserdata_);
    SDL_SetLogOutputFunction(Capture, &captured_);
    // Set for every category, because SDL by default drops audio warnings, which the two-thread
    // test logs.
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_INFO);
  }
  void TearDown() override {
    // SDL holds a pointer to captured_, so it must be put back before the fixture's members are
    // destroyed.
    SDL_SetLogOutputFunction(savedOutput_, savedUserdata_);
    SDL_ResetLogPriorities();
  }

  test::TempDir dir_{"log"};
  CapturedOutput captured_;
  SDL_LogOutputFunction savedOutput_ = nullptr;
  void* savedUserdata_ = nullptr;
};

TEST_F(LoggerTest, WritesScrubbedStampedLinesAndHandsThemOn) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::filesystem::path path = dir_ / "game.log";
  test::WriteFile(path, "old contents\n");
  {
    std::unique_ptr<Logger> logger = CreateLogger(path);
    ASSERT_TRUE(logger->IsOpen());
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot read %s/x.ini.", home);
    SDL_LogDebug(SDL_LOG_CATEGORY_APPLICATION, "filtered out by SDL");
  }
  // Shut down with the handle: the previous output is back.
  SDL_Log("after");

  const std::string text = test::ReadFile(path);
  // The pattern must match the whole file, so the old contents, the debug message or "after" would
  // each make it fail.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[warning\] Cannot read ~/x\.ini\.\n)")))
      << text;
  std::lock_guard lock(captured_.mutex);
  // The previous output gets the scrubbed message without stamp or priority.
  EXPECT_EQ(captured_.messages, (std::vector<std::string>{"Cannot read ~/x.ini.", "after"}));
}

TEST_F(LoggerTest, AnUnopenedFileStillReachesThePreviousOutput) {
  // Nothing creates the folder, so the file cannot be opened.
  std::unique_ptr<Logger> logger = CreateLogger(dir_ / "missing-dir" / "game.log");
  EXPECT_FALSE(logger->IsOpen());
  SDL_Log("still printed");
  RestoreLogOutput();  // closes the logger that is SDL's output, without its handle
  SDL_Log("restored");
  logger.reset();  // a second shutdown changes nothing
  std::lock_guard lock(captured_.mutex);
  EXPECT_EQ(captured_.messages, (std::vector<std::string>{"still printed", "restored"}));
}

TEST_F(LoggerTest, LinesFromTwoThreadsNeverInterleave) {
  const std::filesystem::path path = dir_ / "game.log";
  {
    std::unique_ptr<Logger> logger = CreateLogger(path);
    auto writer = [](const char* word) {
      for (int i = 0; i < 300; ++i) {
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s %d with a longer tail of text to widen the window", word, i);
      }
    };
    std::thread audio(writer, "audio");
    writer("main");
    // Joined while the logger still exists; destroying a thread that is still joinable would end
    // the program.
    audio.join();
  }
  std::istringstream lines(test::ReadFile(path));
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[warning\] (audio|main) \d+ with a longer tail of text to widen the window)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
  }
  // Two writers of 300 lines each: the shape check catches mixed lines, the count catches lost
  // ones.
  EXPECT_EQ(count, 600);
}

}  // namespace
}  // namespace brackwind
