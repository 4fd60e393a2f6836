#include <gtest/gtest.h>

#include "engine/checked_file.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fatal_error.h"
#include "support/engine_error.h"
#include "support/engine_root.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// The engine's names start from the folder of the test, as they start from
// the pass's asset tree.
using test::EngineRootAt;

// Fatal paths run without a display, so that no message box can wait for a
// user.
std::vector<std::string> ReadLines(const std::string& path, int size) {
  CheckedFile* file = CHK_FReadOpen(path.c_str());
  std::vector<std::string> lines;
  std::vector<char> buffer(static_cast<std::size_t>(size), 'X');
  while (CHK_FReadLine(buffer.data(), size, file) != nullptr) lines.emplace_back(buffer.data());
  CHK_FClose(file);
  return lines;
}

TEST(CheckedFile, ReadLinesWithEveryLineEnd) {
  test::TempDir dir("chk");
  const EngineRootAt root(dir.path());
  struct Case {
    const char* what;
    std::string content;
    int size;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"line feeds", "one\ntwo\n", 64, {"one\n", "two\n"}},
      {"carriage returns", "one\rtwo\r", 64, {"one\n", "two\n"}},
      {"both", "one\r\ntwo\r\n", 64, {"one\n", "two\n"}},
      {"empty lines", "\n\r\n\r", 64, {"\n", "\n", "\n"}},
      {"no final line end", "one\ntwo", 64, {"one\n", "two"}},
      {"carriage return at the end", "one\r", 64, {"one\n"}},
      {"empty file", "", 64, {}},
      // Pieces of at most size - 1 characters; the line feed needs room too.
      {"long line", "abcdefgh\n", 4, {"abc", "def", "gh\n"}},
      {"line end after a full piece", "abc\nd\n", 4, {"abc", "\n", "d\n"}},
      {"tiny buffer", "ab\n", 2, {"a", "b", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "lines.txt";
    test::WriteFile(path, c.content);
    EXPECT_EQ(ReadLines("lines.txt", c.size), c.lines);
  }
}

TEST(CheckedFile, ReadLengthAndExistence) {
  test::TempDir dir("chk");
  const EngineRootAt root(dir.path());
  const std::string path = "data.bin";
  test::WriteFile(dir / path, "0123456789");
  EXPECT_EQ(CHK_FileExists(path.c_str()), 1);
  EXPECT_EQ(CHK_FileExists("missing"), 0);
  // A name that leaves the tree is none of its files.
  EXPECT_EQ(CHK_FileExists((dir / path).string().c_str()), 0);
  EXPECT_EQ(CHK_FileExists("../chk/data.bin"), 0);

  CheckedFile* file = CHK_FReadOpen(path.c_str());
  EXPECT_STREQ(file->name, path.c_str());
  char buffer[8] = {};
  CHK_FRead(buffer, 1, 3, file);
  EXPECT_EQ(std::string(buffer, 3), "012");
  EXPECT_EQ(CHK_FileLength(file), 10u);
  CHK_FRead(buffer, 2, 2, file);  // the position was kept
  EXPECT_EQ(std::string(buffer, 4), "3456");
  CHK_FClose(file);

  // Nothing to read: the file is not touched (it is not even open).
  CheckedFile none{};
  EXPECT_EQ(CHK_FRead(buffer, 4, 0, &none), buffer);
  EXPECT_EQ(CHK_FRead(buffer, 0, 9, &none), buffer);

  char fill[5];
  EXPECT_EQ(FillBytes(fill, sizeof fill, 0x5A), fill);
  EXPECT_EQ(std::string(fill, 5), "ZZZZZ");
}

// A failure raises the engine's error with its message; the handle of a
// failed read or close is freed (the sanitizer's leak check sees the rest).
TEST(CheckedFileErrors, FailuresRaiseTheEngineErrorWithTheirMessage) {
  test::TempDir dir("chk");
  const EngineRootAt root(dir.path());
  const std::string shortFile = "short.bin";
  test::WriteFile(dir / shortFile, "0123456789");
  const std::string emptyFile = "empty.bin";
  test::WriteFile(dir / emptyFile, "");

  EXPECT_EQ(test::EngineErrorOf([] { CHK_FReadOpen("/nonexistent/tracks/mine.trk"); }),
            "CHK_FReadOpen(): error opening file /nonexistent/tracks/mine.trk.");
  EXPECT_EQ(test::EngineErrorOf([&] {
              CheckedFile* file = CHK_FReadOpen(emptyFile.c_str());
              char buffer[8];
              CHK_FRead(buffer, 4, 2, file);
            }),
            "CHK_FRead(): trying to read 8 bytes, but got EOF.");
  EXPECT_EQ(test::EngineErrorOf([&] {
              CheckedFile* file = CHK_FReadOpen(shortFile.c_str());
              char buffer[100];
              CHK_FRead(buffer, 4, 25, file);
            }),
            "FCHK_FRead(): trying to read 100 bytes, but got only 8 bytes.");
}

TEST(CheckedFileErrors, LongMessagesAreCutAt1023Characters) {
  const std::string name(2000, 'a');
  const std::string prefix = "CHK_FReadOpen(): error opening file ";
  EXPECT_EQ(test::EngineErrorOf([&] { CHK_FReadOpen(name.c_str()); }),
            prefix + std::string(1023 - prefix.size(), 'a'));
}

TEST(CheckedFileErrors, PodFatalErrorGoesThroughTheFatalRoutine) {
  EXPECT_EQ(test::EngineErrorOf([] { PodFatalError("GetNumForName: %s not found!", "misc\\modelLights.blob"); }),
            "GetNumForName: misc\\modelLights.blob not found!");
  // The engine's own line ends are not part of the message.
  EXPECT_EQ(test::EngineErrorOf([] { FatalError("Display list overflow.\n"); }), "Display list overflow.");
}

}  // namespace
}  // namespace brackwind
