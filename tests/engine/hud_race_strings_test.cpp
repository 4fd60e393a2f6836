/*
 * Checks the numbered table of race texts: filling it through a lookup function, falling back to
 * the key when a text is missing, releasing it, and taking over a block prepared by the caller.
 * The table is global, so each test ends by freeing it.
 */
#include <gtest/gtest.h>

#include "engine/hud_race_strings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hud_test_decoder.h"

namespace brackwind {
namespace {

// Every text is "<key>!" except the place suffix for second, which the
// game text lacks.
const char* Lookup(std::string_view key) {
  // Rotating through one string more than there are texts keeps a returned pointer intact for the
  // next kRaceStringCount stored lookups.
  static std::string storage[kRaceStringCount + 1];
  static int next = 0;
  if (key == "race.placeSuffixNd") return nullptr;
  std::string& s = storage[next++ % (kRaceStringCount + 1)];
  s = std::string(key) + "!";
  return s.c_str();
}


TEST(RaceStrings, AllTextsByNumberAndAMissingKeyReportedOnce) {
  test::LogCapture log;
  FillRaceStringTable(Lookup);
  // The second fill must replace the first without reporting the missing key again.
  FillRaceStringTable(Lookup);
  for (int n = 1; n <= kRaceStringCount; ++n) {
    const std::string key(RaceStringKeyOf(n));
    ASSERT_FALSE(key.empty()) << n;
    const char* text = GetRaceString(n);
    ASSERT_NE(text, nullptr) << n;
    // Number 180 has no text, so its key stands in, without the "!" that Lookup adds.
    EXPECT_EQ(text, n == 180 ? key : key + "!") << n;
  }
  EXPECT_EQ(log.Count("race.placeSuffixNd"), 1u);
  // A few fixed points of the numbering.
  EXPECT_EQ(RaceStringKeyOf(1), "pc.menu.mainMenu");
  EXPECT_EQ(RaceStringKeyOf(179), "race.placeSuffixSt");
  EXPECT_EQ(RaceStringKeyOf(245), "race.pause.paused");
  EXPECT_EQ(RaceStringKeyOf(300), "pc.error.gearImageOverlap");
  EXPECT_EQ(RaceStringKeyOf(301), "pc.error.gearImagesTooLarge");
  EXPECT_EQ(RaceStringKeyOf(302), "pc.error.audioCardRequired");
  EXPECT_EQ(GetRaceString(0), nullptr);
  EXPECT_EQ(GetRaceString(303), nullptr);
  EXPECT_EQ(RaceStringBlockUsed(), RaceStringBlockSize());
  EXPECT_GT(RaceStringBlockSize(), 302u);

  // Freed: nothing held, and each number asked for is reported once.
  FreeRaceStrings();
  EXPECT_EQ(RaceStringBlockSize(), 0u);
  EXPECT_EQ(RaceStringBlockUsed(), 0u);
  EXPECT_EQ(GetRaceString(245), nullptr);
  EXPECT_EQ(GetRaceString(245), nullptr);
  EXPECT_EQ(log.Count("Race text 245"), 1u);
}

TEST(RaceStrings, AdoptsABlockFilledAbove) {
  const char* texts[kRaceStringCount] = {};
  // With both terminators the block is 8 bytes, and "two" starts at offset 4. Text numbers count
  // from 1, so index 301 is text 302.
  const char source[] = "one\0two";
  auto* block = static_cast<char*>(std::malloc(sizeof source));
  std::memcpy(block, source, sizeof source);
  texts[0] = block;
  texts[301] = block + 4;
  AdoptRaceStrings(texts, block, sizeof source, sizeof source);
  EXPECT_STREQ(GetRaceString(1), "one");
  EXPECT_STREQ(GetRaceString(302), "two");
  EXPECT_EQ(GetRaceString(2), nullptr);
  FreeRaceStrings();
}

}  // namespace
}  // namespace brackwind
