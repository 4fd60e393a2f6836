// The disc's recorded races to JSON ghost files, checked by converting the
// written JSON back to the record's bytes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/attract_demo_ghost.h"
#include "convert/ghost_recordings.h"
#include "convert/import_files.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A ghost record: the older layout (length at 4) or the newer one (0 at 4,
// length at 8, two best-time words), frames of varied bytes, six settings
// and a slot name.
Bytes GhostRecord(bool newer, size_t frames, const std::string& slot) {
  Bytes body;
  if (newer) {
    Put32(body, 0x42C80000u);  // 100.0f
    Put32(body, 0x43FA0000u);  // 500.0f
  }
  for (int v : {3, 5, -1, 1, 2, 0, 200, -2}) body.push_back(static_cast<uint8_t>(v));
  Put32(body, 7);
  Put32(body, 0xDEADBEEFu);
  for (size_t f = 0; f < frames; ++f) {
    for (size_t i = 0; i < 24; ++i) body.push_back(static_cast<uint8_t>(f * 37 + i * 11 + (i >= 22 ? 0 : 1)));
  }
  const uint32_t adler = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), body.data(), static_cast<uInt>(body.size())));
  Bytes record{'R', 'G', 'h', 'o'};
  if (newer) Put32(record, 0);
  Put32(record, static_cast<uint32_t>(body.size() + 4));
  Put32(record, adler);
  record.insert(record.end(), body.begin(), body.end());
  for (int32_t v : {1, 2, 0, 5, -3, 4}) Put32(record, static_cast<uint32_t>(v));
  Bytes name(128, 0);
  std::copy(slot.begin(), slot.end(), name.begin());
  record.insert(record.end(), name.begin(), name.end());
  return record;
}

TEST(ConvertGhostRecordings, BothLayoutsBecomeJsonThatReadsBack) {
  TempDir dir("ghosts");
  const Bytes older = GhostRecord(false, 3, "PLAYER");
  const Bytes newer = GhostRecord(true, 2, "Intro");
  test::WriteBytes(dir / "RALLYOUTRO.DAT", older);
  test::WriteBytes(dir / "RallyIntro1.dat", newer);
  test::WriteBytes(dir / "Rally.dat", GhostRecord(false, 0, ""));
  test::WriteBytes(dir / "rallyintro1.dat.bak", Bytes{1});
  test::WriteBytes(dir / "myrally.dat", Bytes{2});
  test::WriteBytes(dir / "cars" / "rallyx.dat", Bytes{3});  // not searched below the folder
  ASSERT_EQ(ConvertGhostRecordings(dir.path()), std::nullopt);

  for (const auto& [name, record] : {std::pair{"RALLYOUTRO", older}, {"RallyIntro1", newer}}) {
    const fs::path json = dir / (std::string(name) + ".json");
    const std::string text = test::ReadFile(json);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_TRUE(text.ends_with("  ]\n}\n")) << name;
    const auto document = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(document.contains("bestLapTimeBits"), record == newer) << name;
    EXPECT_EQ(demo_ghost::GhostJsonToRecord(document), record) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "RALLYOUTRO.DAT"));
  EXPECT_FALSE(fs::exists(dir / "RallyIntro1.dat"));
  EXPECT_FALSE(fs::exists(dir / "Rally.dat"));
  EXPECT_TRUE(fs::exists(dir / "Rally.json"));
  for (const char* kept : {"rallyintro1.dat.bak", "myrally.dat", "cars/rallyx.dat"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }

  TempDir empty("no-ghosts");
  EXPECT_EQ(ConvertGhostRecordings(empty.path()), std::nullopt);
  EXPECT_EQ(ConvertGhostRecordings(empty / "missing"), std::nullopt);
}

TEST(ConvertGhostRecordings, DamagedRecordsStayInPlace) {
  Bytes badAdler = GhostRecord(false, 1, "A");
  badAdler[30] ^= 1;
  Bytes longer = GhostRecord(true, 1, "A");
  longer.push_back(0);
  Bytes badMagic = GhostRecord(false, 1, "A");
  badMagic[0] = 'X';
  for (const auto& [label, record] :
       {std::pair{"checksum", badAdler}, {"length", longer}, {"magic", badMagic}, {"empty", Bytes{}}}) {
    TempDir dir("ghost-bad");
    test::WriteBytes(dir / "RallyCredits.dat", record);
    EXPECT_EQ(ConvertGhostRecordings(dir.path()),
              (dir / "RallyCredits.dat").string() + " does not convert to JSON without loss.")
        << label;
    EXPECT_TRUE(fs::exists(dir / "RallyCredits.dat")) << label;
    EXPECT_FALSE(fs::exists(dir / "RallyCredits.json")) << label;
  }
}

}  // namespace
}  // namespace brackwind
