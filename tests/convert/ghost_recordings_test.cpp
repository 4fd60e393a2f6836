// The disc's recorded races to JSON ghost files, checked by converting the
// written JSON back to the record's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/ghost_json.h"
#include "convert/ghost_recordings.h"
#include "convert/import_files.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

TEST(ConvertGhostRecordings, BothLayoutsBecomeJsonThatReadsBack) {
  TempDir dir("ghosts");
  // The first argument picks the layout; the JSON of the true one has the extra key
  // bestLapTimeBits.
  const Bytes older = test::MakeGhostRecord(false, 3, "PLAYER");
  const Bytes newer = test::MakeGhostRecord(true, 2, "Intro");
  test::WriteBytes(dir / "RALLYOUTRO.DAT", older);
  test::WriteBytes(dir / "RallyIntro1.dat", newer);
  // Nothing stands between "Rally" and the extension, and the file still counts as a recording.
  test::WriteBytes(dir / "Rally.dat", test::MakeGhostRecord(false, 0, ""));
  // None of these short files is a valid record, so picking one up would make the conversion below
  // fail. Together they pin the match: the name must start with rally and end in .dat, in any
  // case.
  test::WriteBytes(dir / "rallyintro1.dat.bak", Bytes{1});
  test::WriteBytes(dir / "myrally.dat", Bytes{2});
  test::WriteBytes(dir / "cars" / "rallyx.dat", Bytes{3});  // not searched below the folder
  ASSERT_EQ(ConvertGhostRecordings(dir.path()), std::nullopt);

  // The JSON file keeps the spelling of the recording's name and changes just the extension.
  for (const auto& [name, record] : {std::pair{"RALLYOUTRO", older}, {"RallyIntro1", newer}}) {
    const fs::path json = dir / (std::string(name) + ".json");
    const std::string text = test::ReadFile(json);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_TRUE(text.ends_with("  ]\n}\n")) << name;
    // ordered_json keeps the keys in file order, as the default json type would not.
    const auto document = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(document.contains("bestLapTimeBits"), record == newer) << name;
    EXPECT_EQ(GhostJsonToRecord(document), record) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "RALLYOUTRO.DAT"));
  EXPECT_FALSE(fs::exists(dir / "RallyIntro1.dat"));
  EXPECT_FALSE(fs::exists(dir / "Rally.dat"));
  EXPECT_TRUE(fs::exists(dir / "Rally.json"));
  for (const char* kept : {"rallyintro1.dat.bak", "myrally.dat", "cars/rallyx.dat"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }

  TempDir empty("no-ghosts");
  // A folder without recordings and one that does not exist both count as success.
  EXPECT_EQ(ConvertGhostRecordings(empty.path()), std::nullopt);
  EXPECT_EQ(ConvertGhostRecordings(empty / "missing"), std::nullopt);
}

TEST(ConvertGhostRecordings, DamagedRecordsStayInPlace) {
  Bytes badAdler = test::MakeGhostRecord(false, 1, "A");
  // Flipping a bit changes the byte whatever its value was, so the record cannot stay intact by
  // chance.
  badAdler[30] ^= 1;
  Bytes longer = test::MakeGhostRecord(true, 1, "A");
  // One byte too many is enough for a refusal, even when the record before it is whole.
  longer.push_back(0);
  Bytes badMagic = test::MakeGhostRecord(false, 1, "A");
  badMagic[0] = 'X';
  for (const auto& [label, record] :
       {std::pair{"checksum", badAdler}, {"length", longer}, {"magic", badMagic}, {"empty", Bytes{}}}) {
    TempDir dir("ghost-bad");
    test::WriteBytes(dir / "RallyCredits.dat", record);
    EXPECT_EQ(ConvertGhostRecordings(dir.path()),
              (dir / "RallyCredits.dat").string() + " does not convert to JSON without loss.")
        << label;
    // A failed conversion leaves the folder as it was: the recording is still there and no partial
    // JSON remains.
    EXPECT_TRUE(fs::exists(dir / "RallyCredits.dat")) << label;
    EXPECT_FALSE(fs::exists(dir / "RallyCredits.json")) << label;
  }
}

}  // namespace
}  // namespace brackwind
