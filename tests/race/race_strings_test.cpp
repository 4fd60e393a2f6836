// The race engine's 302 texts filled from game text over JSON string tables
// written by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/hud_race_strings.h"
#include "race/race_strings.h"
#include "render/game_text.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::LogCapture;
using test::TempDir;
using test::WriteFile;

TEST(RaceStringsTest, RaceStringsAreFilledInOrderWithKeysForMissingTexts) {
  FreeRaceStrings();
  {
    LogCapture log;
    FillRaceStrings();  // nothing published
    EXPECT_EQ(log.Count("Missing race strings."), 1u);
    EXPECT_EQ(RaceStringBlockSize(), 0u);
  }

  TempDir pack("game-text-race");
  std::string json = "{";
  for (int n = 1; n <= kRaceStringCount; ++n) {
    if (n == 7) continue;  // one key absent
    json += (n > 1 ? ",\"" : "\"") + std::string(RaceStringKeyOf(n)) + "\":\"t" + std::to_string(n) + "\"";
  }
  WriteFile(pack / "strings/en-us.json", json + "}");
  const auto text = GameText::Load(PackTreeRoot(pack.path()), "en-us");
  LogCapture log;
  FillRaceStrings();
  EXPECT_EQ(log.Count("Missing string pc.menu.credits; import ROM images again."), 1u);
  size_t expectedSize = 0;
  for (int n = 1; n <= kRaceStringCount; ++n) {
    const std::string expected = n == 7 ? "pc.menu.credits" : "t" + std::to_string(n);
    const char* got = GetRaceString(n);
    ASSERT_NE(got, nullptr) << n;
    EXPECT_EQ(got, expected) << n;
    // Texts lie one after another in one block.
    if (n > 1) {
      EXPECT_EQ(got, GetRaceString(n - 1) + std::strlen(GetRaceString(n - 1)) + 1) << n;
    }
    expectedSize += expected.size() + 1;
  }
  EXPECT_EQ(RaceStringBlockSize(), expectedSize);
  EXPECT_EQ(RaceStringBlockUsed(), expectedSize);

  // A second fill replaces the block; the missing key is not reported again.
  FillRaceStrings();
  EXPECT_EQ(log.Count("Missing string pc.menu.credits;"), 1u);
  EXPECT_STREQ(GetRaceString(302), "t302");
  FreeRaceStrings();
}

TEST(RaceStringsTest, RaceStringsNeedATable) {
  TempDir pack("game-text-empty");
  WriteFile(pack / "strings/en-us.json", "{}");
  const auto text = GameText::Load(PackTreeRoot(pack.path()), "en-us");
  LogCapture log;
  FillRaceStrings();
  EXPECT_EQ(log.Count("Missing race strings."), 1u);
  EXPECT_EQ(RaceStringBlockSize(), 0u);
}

}  // namespace
}  // namespace brackwind
