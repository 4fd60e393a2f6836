// Child processes with time-out and cancellation; file digests beside
// sha256sum's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "convert/tool_process.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::TempDir;

// Runs real programs through RunToolProcess and checks its true or false result for normal exits,
// a time limit and a cancelling progress callback. Sha256FileHex is then compared with what the
// sha256sum tool prints for the same files. The tests need the usual Unix commands on the path.
TEST(RunToolProcess, ExitStatusDecides) {
  EXPECT_TRUE(RunToolProcess({"true"}, {}));
  EXPECT_FALSE(RunToolProcess({"false"}, {}));
  EXPECT_FALSE(RunToolProcess({"brackwind-no-such-program"}, {}));
  EXPECT_FALSE(RunToolProcess({}, {}));
  // Arguments reach the child as they are, never through a shell.
  TempDir dir("tool");
  // A shell would split this name at the semicolon and expand the rest, so the exact file would
  // not appear.
  EXPECT_TRUE(RunToolProcess({"touch", (dir / "a;b $(x)").string()}, {}));
  EXPECT_TRUE(std::filesystem::exists(dir / "a;b $(x)"));
}

TEST(RunToolProcess, TimeOutAndCancelKillTheChild) {
  using Clock = std::chrono::steady_clock;
  int calls = 0;
  const ImportProgress keepGoing = [&](std::string_view label, double fraction) {
    EXPECT_EQ(label, "Converting the intro movie");
    EXPECT_EQ(fraction, 0.5);
    ++calls;
    return true;
  };
  auto start = Clock::now();
  EXPECT_FALSE(RunToolProcess({"sleep", "30"}, keepGoing, 300));
  // The bound lies under the child's 30 seconds, so waiting for the child to finish would fail
  // here.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_GT(calls, 1);

  // Both callbacks count into this variable, so it restarts before the cancel case.
  calls = 0;
  const ImportProgress cancel = [&](std::string_view, double) {
    ++calls;
    return false;
  };
  start = Clock::now();
  EXPECT_FALSE(RunToolProcess({"sleep", "30"}, cancel));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(calls, 1);

  EXPECT_TRUE(RunToolProcess({"sleep", "0.2"}, keepGoing));
}

TEST(Sha256FileHex, MatchesSha256sumExactly) {
  ASSERT_TRUE(test::HaveTool("sha256sum"));
  TempDir dir("sha");
  std::string big(200000, '\0');
  // Without i / 251 the bytes would repeat every 256; with it, i = 0 gives 0 but i = 256 gives
  // 1793, stored as 1.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  for (const auto& [name, content] : {std::pair<std::string, std::string>{"empty", ""}, {"small", "abc"},
                                      {"big", big}}) {
    const auto path = dir / name;
    test::WriteFile(path, content);
    const auto out = test::RunTool({"sha256sum", path.string()});
    ASSERT_TRUE(out);
    // sha256sum prints 64 hex digits first, then the file name.
    const std::string digest = out->substr(0, 64);
    EXPECT_TRUE(Sha256FileHex(path, digest)) << name;
    std::string altered = digest;
    altered[10] = altered[10] == '0' ? '1' : '0';
    EXPECT_FALSE(Sha256FileHex(path, altered)) << name;
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    // A digest without letters has no different upper-case form, and would rightly match.
    if (upper != digest) {
      EXPECT_FALSE(Sha256FileHex(path, upper)) << name;
    }
    EXPECT_FALSE(Sha256FileHex(path, digest.substr(0, 63))) << name;
  }
  EXPECT_FALSE(Sha256FileHex(dir / "missing", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_FALSE(Sha256FileHex(dir.path(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

}  // namespace
}  // namespace brackwind
