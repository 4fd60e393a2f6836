/*
 * Checks how the main segment is read back once a cartridge has been extracted. The first test
 * covers the reads by address on ten handmade bytes. The others build synthetic cartridges,
 * extract them, save a cartridge.ini that records the release, and call LoadCartridgeSegments on
 * the directory. That record decides which release's manifest names the asset offsets, so the
 * matching tables must be installed before the segment is loaded.
 */
#include <gtest/gtest.h>

#include "convert/cartridge_segment.h"

#include <fmt/format.h>

#include "cartridge_test_tables.h"
#include "convert/import_files.h"
#include "convert/rom_image.h"
#include "support/cartridge_fixture.h"
#include "support/temp_dir.h"
#include "sdl/file_system.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

TEST(CartridgeSegmentTest, ReadsByAddress) {
  CartridgeSegment segment;
  segment.bytes = {0x3F, 0x80, 0x00, 0x00, 'H', 'i', 0, 'e', 'n', 'd'};
  const uint32_t base = kSegmentBaseAddress;
  // Reads outside the segment give zero instead of failing, just below the base as well as at the
  // first address past the end.
  EXPECT_EQ(segment.ReadByte(base - 1), 0);
  EXPECT_EQ(segment.ReadByte(base), 0x3F);
  EXPECT_EQ(segment.ReadByte(base + 10), 0);
  EXPECT_EQ(segment.ReadWord(base), 0x3F800000u);
  EXPECT_EQ(SegmentWordAt(&segment, base), 0x3F800000u);
  EXPECT_EQ(SegmentFloatAt(&segment, base), 1.0f);
  // A word that runs over the end keeps the bytes it has at the top and takes zeros for the rest:
  // 'n', 'd', 0, 0.
  EXPECT_EQ(segment.ReadWord(base + 8), uint32_t{'n'} << 24 | uint32_t{'d'} << 16);
  EXPECT_EQ(segment.ReadWord(base + 9), uint32_t{'d'} << 24);
  // The last two bytes of this word lie beyond the 32-bit range, and the read must not wrap round
  // into the segment.
  EXPECT_EQ(segment.ReadWord(0xFFFFFFFEu), 0u);
  EXPECT_EQ(segment.ReadString(base + 4), "Hi");
  EXPECT_EQ(segment.ReadString(base + 7), "end");  // runs to the end of the segment
  EXPECT_EQ(segment.ReadString(base - 4), "");
  EXPECT_EQ(segment.ReadString(base + 10), "");
  EXPECT_TRUE(segment.Contains(base, 10));
  EXPECT_FALSE(segment.Contains(base, 11));
  // An empty range at the very end counts as inside, though no byte can be read there.
  EXPECT_TRUE(segment.Contains(base + 10, 0));
  EXPECT_FALSE(segment.Contains(base - 1, 1));
}

struct Installed {
  test::SyntheticCartridge cartridge;
  // Kept so that a test can rebuild the cartridge with the same assets behind a segment of another
  // length.
  std::vector<test::SyntheticAsset> assets;
};

// The names and sizes are the same for each seed and only the contents differ, so two cartridges
// have their assets at different offsets only if their segments differ in length.
Installed MakeCartridge(uint32_t seed) {
  Installed installed;
  installed.assets.push_back({"segments/ghostRecording", test::PatternBytes(600, seed), true, 4096, 6, 6});
  installed.assets.push_back({"cars/type-ce/model", test::PatternBytes(3000, seed + 1), true, 1000, 6, 0});
  installed.assets.push_back({"data/g_texLogo", test::PatternBytes(32, seed + 2), false, 0, 0, 4});
  installed.cartridge = test::BuildSyntheticCartridge(test::PatternBytes(0x800, seed), installed.assets);
  return installed;
}

// Probe, extract and load the segment, the way an import and then the game
// do, for each byte order; NameAt answers only exact asset offsets.
TEST(CartridgeSegmentTest, LoadsAnExtractedImportWithItsNames) {
  const Installed usa = MakeCartridge(40);
  const ScopedCartridgeTables tables(test::TablesFor(RomRelease::Usa, usa.cartridge));
  const std::vector<ManifestEntry> entries = ReadManifestEntries(usa.cartridge.manifest);
  for (test::N64ByteOrder order : test::kAllByteOrders) {
    test::TempDir dir("segment");
    const fs::path imagePath = dir / fmt::format("rom{}", test::ByteOrderExtension(order));
    const std::vector<uint8_t> bytes = test::ToByteOrder(usa.cartridge.image, order);
    test::WriteFile(imagePath, std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(ProbeRomImage(imagePath), RomRelease::Usa);
    // The image is loaded and normalized again here because the extraction works on the big-endian
    // form, whatever order the file has.
    std::vector<uint8_t> image = *LoadFileBytes(imagePath);
    ASSERT_TRUE(NormalizeN64ByteOrder(image));
    const RomReleaseInfo& row = *FindRomReleaseInfo(RomRelease::Usa);
    const fs::path region = dir / "n64" / row.region;
    ASSERT_EQ(ExtractRomImage(image, row.manifest, row.segmentLength, region, {}), std::nullopt);
    GameConfig ini;
    // The record has to be saved beside the extracted files before the load, since the reader
    // learns the release from it.
    RecordCartridgeRelease(ini, RomRelease::Usa);
    ASSERT_TRUE(SaveIni(ini, region / "cartridge.ini"));

    const std::optional<CartridgeSegment> segment = LoadCartridgeSegments(PackTreeRoot(region));
    ASSERT_TRUE(segment.has_value());
    // The segment has 0x800 bytes and starts at 0x1000 in the image, so it ends at 0x1800.
    // Comparing with the big-endian original shows that each byte order leads to the same bytes.
    EXPECT_EQ(segment->bytes, std::vector<uint8_t>(usa.cartridge.image.begin() + 0x1000,
                                                   usa.cartridge.image.begin() + 0x1800));
    ASSERT_EQ(entries.size(), 3u);
    for (const ManifestEntry& entry : entries) {
      EXPECT_EQ(segment->NameAt(entry.offset), entry.name);
      EXPECT_EQ(segment->NameAt(entry.offset + 1), std::nullopt);
    }
    EXPECT_EQ(segment->NameAt(entries[0].end - 6), std::nullopt);  // the padding line
  }
}

// The asia release is recorded under the usa region, and its own record
// makes the reader take asia's names rather than usa's.
TEST(CartridgeSegmentTest, AsiaImportReadsItsOwnManifest) {
  const Installed usa = MakeCartridge(50);
  Installed asia = MakeCartridge(60);
  // Asia's assets lie lower in its image than usa's do.
  asia.cartridge = test::BuildSyntheticCartridge(test::PatternBytes(0x7C0, 60), asia.assets);
  CartridgeTables tables = test::TablesFor(RomRelease::Usa, usa.cartridge);
  // Row 3 is asia. Its digest is left alone, because this test extracts the image directly and
  // never probes it.
  tables.releases[3].manifest = asia.cartridge.manifest;
  tables.releases[3].segmentLength = asia.cartridge.segmentLength;
  const ScopedCartridgeTables installed(tables);

  test::TempDir dir("asia");
  ASSERT_EQ(ExtractRomImage(asia.cartridge.image, asia.cartridge.manifest, asia.cartridge.segmentLength, dir.path(), {}),
            std::nullopt);
  GameConfig ini;
  RecordCartridgeRelease(ini, RomRelease::Asia);
  EXPECT_EQ(GetIniString(ini, "Cartridge", "Region"), "usa");
  EXPECT_EQ(GetIniString(ini, "Cartridge", "Release"), "asia");
  ASSERT_TRUE(SaveIni(ini, dir / "cartridge.ini"));
  const std::optional<CartridgeSegment> segment = LoadCartridgeSegments(PackTreeRoot(dir.path()));
  ASSERT_TRUE(segment.has_value());
  for (const ManifestEntry& entry : ReadManifestEntries(asia.cartridge.manifest)) {
    EXPECT_EQ(segment->NameAt(entry.offset), entry.name);
  }
  // Entry 1 is the car model. Its offset in usa's image is not the start of an asset in asia's, so
  // a name found here would have come from usa's manifest.
  const uint32_t usaModel = ReadManifestEntries(usa.cartridge.manifest)[1].offset;
  EXPECT_EQ(segment->NameAt(usaModel), std::nullopt);
}

TEST(CartridgeSegmentTest, RefusesUnknownRegionsAndMissingSegments) {
  test::TempDir dir("segment-bad");
  // The first three cases have a segment, so the record alone is at fault: asia is a release but
  // not a region, then the region is missing, then the whole file. The last has a good record and
  // no segment.
  const struct {
    const char* ini;
    bool segment;
  } cases[] = {
      {"[Cartridge]\r\nRegion=asia\r\n", true},
      {"[Cartridge]\r\n", true},
      {"", true},
      {"[Cartridge]\r\nRegion=eur\r\n", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "r");
    // An empty string stands for no cartridge.ini at all, not for an empty one.
    if (*c.ini != 0) {
      test::WriteFile(dir / "r" / "cartridge.ini", c.ini);
    }
    if (c.segment) {
      test::WriteFile(dir / "r" / "segment.bin", "abcd");
    }
    EXPECT_EQ(LoadCartridgeSegments(PackTreeRoot(dir / "r")), std::nullopt) << c.ini;
  }
  // This builds on the last case of the loop, which left a valid record behind, so the empty
  // segment is the only reason to refuse. A case added after it would change that.
  test::WriteFile(dir / "r" / "segment.bin", "");
  EXPECT_EQ(LoadCartridgeSegments(PackTreeRoot(dir / "r")), std::nullopt) << "empty segment";
}

}  // namespace
}  // namespace brackwind
