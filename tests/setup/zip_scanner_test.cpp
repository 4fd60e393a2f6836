// The ZIP scanner on archives built in code: which entries it reads, which
// it skips, and how a damaged structure or a cancel ends the scan.
#include <gtest/gtest.h>

#include "setup/zip_scanner.h"

#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::BuildZipFixture;
using test::ZipFixtureEntry;
using test::ZipFixtureOptions;

// The values climb from the seed in steps of 7 and repeat after 251 bytes: Bytes(3, 1) is 1, 8,
// 15. As 65,536 is no multiple of 251, a 64 KiB step read twice or out of place changes the
// result.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(seed + (i * 7) % 251);
  }
  return bytes;
}

struct Scan {
  std::optional<std::string> error;
  std::vector<std::vector<uint8_t>> entries;
  std::vector<std::pair<std::string, double>> reports;
};

class ZipScannerTest : public ::testing::Test {
 protected:
  // The stop values count from 1 and name the call that answers false. The default of -1 matches
  // no size, so such a scan is not stopped by its callbacks.
  Scan Run(const std::vector<uint8_t>& archive, int stopAtReport = -1, int stopAtEntry = -1) {
    const fs::path path = dir_ / "a.zip";
    test::WriteFile(path, std::string(archive.begin(), archive.end()));
    return RunPath(path, stopAtReport, stopAtEntry);
  }
  Scan RunPath(const fs::path& path, int stopAtReport = -1, int stopAtEntry = -1) {
    Scan scan;
    scan.error = ScanZipForRoms(
        path,
        [&](std::vector<uint8_t>& bytes) {
          scan.entries.push_back(bytes);
          return static_cast<int>(scan.entries.size()) != stopAtEntry;
        },
        [&](const std::string& name, double fraction) {
          scan.reports.emplace_back(name, fraction);
          return static_cast<int>(scan.reports.size()) != stopAtReport;
        });
    return scan;
  }
  test::TempDir dir_{"zip"};
};

TEST_F(ZipScannerTest, PicksCartridgeEntriesStoredOrDeflated) {
  const auto stored = Bytes(1000, 1);
  const auto deflated = Bytes(70000, 2);
  const auto bin = Bytes(64, 3);
  // The names probe the extension rule: case does not matter and a folder is ignored, but the
  // extension must be the last one and follow a dot, which rules out game.z64.txt and z64.
  const Scan scan = Run(BuildZipFixture({
      {.name = "readme.txt", .data = Bytes(10, 0)},
      {.name = "GAME.Z64", .data = stored},
      {.name = "sub/game.n64", .data = deflated, .deflate = true},
      {.name = "game.z64.txt", .data = Bytes(10, 0)},
      {.name = "z64", .data = Bytes(10, 0)},
      {.name = "disc.bin", .data = bin, .deflate = true},
  }));
  EXPECT_EQ(scan.error, std::nullopt);
  ASSERT_EQ(scan.entries.size(), 3u);
  EXPECT_EQ(scan.entries[0], stored);
  EXPECT_EQ(scan.entries[1], deflated);
  EXPECT_EQ(scan.entries[2], bin);
  // Every entry is reported before it is examined, skipped ones too; the
  // 70,000-byte entry adds one report per 64 KiB step.
  std::vector<std::string> names;
  for (const auto& [name, fraction] : scan.reports) {
    names.push_back(name);
  }
  // The deflated 70,000 bytes take two steps, 65,536 and 4,464, hence three reports for
  // sub/game.n64. The deflated disc.bin fits in one step and has two, while the stored GAME.Z64
  // adds none to its first.
  EXPECT_EQ(names, (std::vector<std::string>{"readme.txt", "GAME.Z64", "sub/game.n64", "sub/game.n64",
                                             "sub/game.n64", "game.z64.txt", "z64", "disc.bin", "disc.bin"}));
  // Report 2 is the first one for the third entry, when two of the six entries lie behind it.
  EXPECT_DOUBLE_EQ(scan.reports[2].second, 2.0 / 6.0);
}

TEST_F(ZipScannerTest, SkippedEntries) {
  const auto good = Bytes(100, 9);
  // Each of the first seven entries is unusable in its own way, such as a wrong size or checksum,
  // the encryption flag, or a method that differs between its two headers. None of them is an
  // error, and the good entry comes last to show that the scan went on.
  const Scan scan = Run(BuildZipFixture({
      {.name = "sizes.z64", .data = Bytes(100, 1), .uncompressedSize = 99},
      {.name = "crc.z64", .data = Bytes(100, 2), .deflate = true, .crc = 1234},
      {.name = "locked.z64", .data = Bytes(100, 3), .flags = 1},
      {.name = "method.z64", .data = Bytes(100, 4), .localMethod = 8},
      {.name = "toolarge.z64", .data = Bytes(100, 5), .uncompressedSize = 0x2000001},
      {.name = "empty.z64", .data = {}},
      {.name = "short.z64", .data = Bytes(100, 6), .deflate = true, .uncompressedSize = 200},
      {.name = "good.v64", .data = good},
  }));
  EXPECT_EQ(scan.error, std::nullopt);
  ASSERT_EQ(scan.entries.size(), 1u);
  EXPECT_EQ(scan.entries[0], good);
}

TEST_F(ZipScannerTest, LargestEntryAndCancelWithinOneStep) {
  std::vector<uint8_t> largest(kZipLargestEntry, 0);
  // With zeros everywhere else the archive stays small, while this last byte shows that the entry
  // was unpacked to its very end.
  largest.back() = 7;
  const std::vector<uint8_t> archive = BuildZipFixture({{.name = "big.z64", .data = largest, .deflate = true}});
  const Scan scan = Run(archive);
  EXPECT_EQ(scan.error, std::nullopt);
  ASSERT_EQ(scan.entries.size(), 1u);
  EXPECT_EQ(scan.entries[0].size(), kZipLargestEntry);
  EXPECT_EQ(scan.entries[0].back(), 7);
  EXPECT_EQ(scan.reports.size(), 1u + kZipLargestEntry / 65536);

  // The first report announces the entry and the next two are steps inside it, so the scan stops
  // in the middle of unpacking and the entry is not handed over.
  const Scan cancelled = Run(archive, 3);
  EXPECT_EQ(cancelled.error, "The search was cancelled.");
  EXPECT_EQ(cancelled.reports.size(), 3u);
  EXPECT_TRUE(cancelled.entries.empty());

  const Scan refused = Run(BuildZipFixture({{.name = "a.z64", .data = Bytes(9, 0)}, {.name = "b.z64", .data = Bytes(9, 1)}}),
                           -1, 1);
  EXPECT_EQ(refused.error, "The search was cancelled.");
  EXPECT_EQ(refused.entries.size(), 1u);
}

TEST_F(ZipScannerTest, DamagedArchives) {
  const ZipFixtureEntry entry{.name = "a.z64", .data = Bytes(50, 1)};
  const Scan commented = Run(BuildZipFixture({entry}, {.comment = "a comment"}));
  EXPECT_EQ(commented.error, std::nullopt);
  EXPECT_EQ(commented.entries.size(), 1u);

  const Scan empty = Run(BuildZipFixture({}));
  EXPECT_EQ(empty.error, std::nullopt);
  EXPECT_TRUE(empty.reports.empty());

  std::vector<uint8_t> badOffset = BuildZipFixture({entry});
  // The offset starts 16 bytes into the 22-byte end record and is little-endian, so this changes
  // its lowest byte.
  badOffset[badOffset.size() - 6] = 0xFF;  // the central directory offset, past the end record
  std::vector<uint8_t> badSignature = BuildZipFixture({entry});
  // Counts back over the end record and the single central header with its name: 22 + 46 + 5 = 73
  // bytes from the end. The position also serves longName, which is built from the same entry.
  const size_t central = badSignature.size() - 22 - 46 - entry.name.size();
  badSignature[central] = 'X';
  std::vector<uint8_t> longName = BuildZipFixture({entry});
  longName[central + 28] = 0xFF;  // the name runs past the central directory
  std::vector<uint8_t> zip64 = BuildZipFixture({});
  // An empty archive is the end record alone, so bytes 8 to 11 are its two entry counts, which
  // become 0xFFFF each.
  zip64[8] = zip64[9] = zip64[10] = zip64[11] = 0xFF;
  std::vector<uint8_t> multiDisk = BuildZipFixture({entry});
  multiDisk[multiDisk.size() - 22 + 4] = 1;
  for (const auto& [what, archive] : std::vector<std::pair<const char*, std::vector<uint8_t>>>{
           {"a byte after the comment", BuildZipFixture({entry}, {.comment = "c", .trailing = {0}})},
           {"entry counts that disagree", BuildZipFixture({entry}, {.entriesOnDisk = 2})},
           {"a directory past the end record", badOffset},
           {"a bad central signature", badSignature},
           {"a name past the directory", longName},
           {"the ZIP64 marker", zip64},
           {"a second disk", multiDisk},
           {"21 bytes", std::vector<uint8_t>(21, 0)},
           {"no end record", Bytes(500, 0)},
       }) {
    const Scan scan = Run(archive);
    EXPECT_EQ(scan.error, "The ZIP archive cannot be read.") << what;
    EXPECT_TRUE(scan.entries.empty()) << what;
  }
  // Uses RunPath because Run would first create the file.
  EXPECT_EQ(RunPath(dir_ / "missing.zip").error, "The ZIP archive cannot be read.");
}

}  // namespace
}  // namespace brackwind
