#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "engine/checked_file.h"
#include "engine/fatal_error.h"
#include "support/engine_error.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// The file of the engine error `step` raised; "(no engine error)" when it
// returned normally.
template <typename Step>
fs::path FileOf(Step&& step) {
  try {
    step();
  } catch (const EngineError& error) {
    return error.File();
  }
  return "(no engine error)";
}

void Fail() { FatalError("Error: damaged\n"); }

// The engine's messages end in line ends of either kind; the player reads
// the words without them, and a line end inside a message stays.
TEST(FatalError, TheMessageLosesItsTrailingLineEndsOnly) {
  const struct {
    const char* message;
    const char* what;
  } cases[] = {
      {"Display list overflow.\n", "Display list overflow."},
      {"Bad track.\r\n", "Bad track."},
      {"two\nlines\n\n", "two\nlines"},
      {"no line end", "no line end"},
      {"\r\n", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::EngineErrorOf([&] { FatalError(c.message); }), c.what) << (c.message ? c.message : "(null)");
  }
}

// The file an error names is the path the engine opened (its file root and
// the name, an absolute name as it is), and it is the file that the thread
// raising the error reads: a file another thread reads at the same time is
// not this error's, and the other thread's error names its own.
TEST(FatalError, TheFileNamedIsTheOneThisThreadOpened) {
  SetEngineFileRoot(PackTreeRoot("/games/tree"));
  {
    const EngineFileScope car("cars/ce.rca");
    EXPECT_EQ(FileOf(Fail), fs::path("/games/tree/cars/ce.rca"));
    {
      const EngineFileScope elsewhere("/elsewhere/desert.trk");
      EXPECT_EQ(FileOf(Fail), fs::path("/elsewhere/desert.trk"));
    }

    std::promise<void> reading;
    std::promise<void> checked;
    fs::path otherThreadsFile;
    std::thread other([&] {
      const EngineFileScope track("tracks/desert.trk");
      reading.set_value();
      checked.get_future().wait();
      otherThreadsFile = FileOf(Fail);
    });
    reading.get_future().wait();
    EXPECT_EQ(FileOf(Fail), fs::path("/games/tree/cars/ce.rca"));
    checked.set_value();
    other.join();
    EXPECT_EQ(otherThreadsFile, fs::path("/games/tree/tracks/desert.trk"));
    EXPECT_EQ(FileOf(Fail), fs::path("/games/tree/cars/ce.rca"));
  }
  std::thread([] { EXPECT_EQ(FileOf(Fail), fs::path()); }).join();
  EXPECT_EQ(FileOf(Fail), fs::path());
  SetEngineFileRoot(PackTreeRoot({}));
}

}  // namespace
}  // namespace brackwind
