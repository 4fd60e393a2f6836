/*
 * Checks how the directory tree of an ISO 9660 volume is turned into a flat list of files with
 * relative path, first sector and size. The first tests build real images from a known set of
 * files, probe them and compare every name and content, with and without Joliet names. The tests
 * on the crafted fixture lay out descriptors and directory records by hand, so that damaged
 * records, deep trees and loops can be tried one at a time. There the volume is written to disk
 * and read through a track reader without probing.
 */
#include <gtest/gtest.h>

#include "disc/iso9660.h"

#include <cstring>
#include <functional>
#include <map>

#include "disc/plain_images.h"
#include "disc_test_util.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::IsoVolumeBuilder;
using test::TempDir;

// The sizes matter: 5000 bytes fill 3 sectors in part, 70000 need 35, and the empty file needs
// none. One name has no extension, and one is too long for the 8.3 form used without Joliet.
const test::VolumeFiles kFiles{
    {"HaleRally.pod", std::string(5000, 'p')},
    {"Readme", "no extension"},
    {"Data/Tracks/forest.trk", "forest"},
    {"Data/Cars/car01.rca", std::string(70000, 'c')},
    {"Data/empty.dat", ""},
};

DiscTrack TrackOf(const std::filesystem::path& path, std::uint32_t size, std::int64_t count) {
  DiscTrack t;
  t.number = 1;
  t.sectorSize = size;
  t.path = path;
  t.sectorCount = count;
  return t;
}

// Sectors are read whole, so the count is rounded up and the result cut back to the entry's size:
// (70000 + 2047) / 2048 gives 35. An empty file is not read at all. A failed read returns a marker
// text, which then shows up as a mismatch in the caller's comparison.
std::string ReadEntry(DataTrackReader& reader, const DiscEntry& entry) {
  std::vector<std::uint8_t> data;
  const std::uint32_t sectors = (entry.size + 2047) / 2048;
  if (sectors > 0 && !reader.ReadUserData(entry.firstSector, sectors, data)) return "<unreadable>";
  return std::string(data.begin(), data.begin() + entry.size);
}

// Returns a map from path to content. It uses EXPECT because gtest's ASSERT macros need a function
// returning void; after a failure it returns an empty map, so the caller's comparison fails as
// well.
std::map<std::string, std::string> ReadAll(const std::filesystem::path& image, std::uint32_t sectorSize) {
  const auto probe = ProbeIsoDataTrack(image);
  EXPECT_TRUE(probe);
  if (!probe) return {};
  EXPECT_EQ(probe->sectorSize, sectorSize);
  DataTrackReader reader(*probe);
  const auto entries = ReadIsoVolume(reader);
  // The message is evaluated only when the check fails, which matters because error() may not be
  // called on an expected that holds a value.
  EXPECT_TRUE(entries) << entries.error();
  std::map<std::string, std::string> files;
  if (!entries) return files;
  for (const DiscEntry& e : *entries) {
    EXPECT_TRUE(e.sourcePath.empty());
    files[e.relativePath.generic_string()] = ReadEntry(reader, e);
  }
  return files;
}

TEST(ReadIsoVolume, ReadsJolietNamesFromCookedAndRawImages) {
  TempDir dir("joliet");
  const auto iso = test::MakeIsoImage(dir.path(), kFiles, true);
  ASSERT_TRUE(iso) << "genisoimage failed";
  test::WriteBytes(dir / "disc.iso", *iso);
  // The same volume is wrapped in 2352-byte sectors, so both images must give identical names and
  // contents.
  test::WriteBytes(dir / "disc.bin", test::IsoToRawMode1(*iso));
  const auto cooked = ReadAll(dir / "disc.iso", 2048);
  std::map<std::string, std::string> expected(kFiles.begin(), kFiles.end());
  EXPECT_EQ(cooked, expected);
  EXPECT_EQ(ReadAll(dir / "disc.bin", 2352), expected);
}

TEST(ReadIsoVolume, ReadsThePrimaryTreeWithoutJoliet) {
  TempDir dir("primary");
  const auto iso = test::MakeIsoImage(dir.path(), kFiles, false);
  ASSERT_TRUE(iso) << "genisoimage failed";
  test::WriteBytes(dir / "disc.iso", *iso);
  const auto files = ReadAll(dir / "disc.iso", 2048);
  // Level 1 names as the mastering tool recorded them, versions and the
  // dot of a name without extension removed.
  EXPECT_EQ(files.size(), kFiles.size());
  // HaleRally is cut to its first eight characters, HALERALL, to fit a level 1 name.
  EXPECT_EQ(files.count("HALERALL.POD"), 1u);
  EXPECT_EQ(files.count("README"), 1u);
  EXPECT_EQ(files.count("DATA/TRACKS/FOREST.TRK"), 1u);
  EXPECT_EQ(files.at("DATA/CARS/CAR01.RCA"), kFiles.at("Data/Cars/car01.rca"));
}

TEST(ReadIsoName, DecodesAndTrimsIdentifiers) {
  struct Case {
    std::string id;
    bool joliet;
    std::string name;
  };
  // In "A..;1" the version goes first and then a single trailing dot, leaving "A.". Joliet
  // identifiers are big-endian UTF-16, so 0x30 0x42 is U+3042. The surrogates D83D and DE00 are
  // not joined into one character but become three bytes each. In the long literal, "\0001" is a
  // zero byte followed by the digit 1.
  const Case cases[] = {
      {"FILE.;1", false, "FILE"},
      {"TRACK.BIN;1", false, "TRACK.BIN"},
      {"NOVERSION", false, "NOVERSION"},
      {"A..;1", false, "A."},
      {std::string("\0H\0a\0l\0e\0.\0p\0o\0d\0;\0001", 20), true, "Hale.pod"},
      {std::string("\0a\x01\x00\x30\x42\0x", 7), true, "a\xC4\x80\xE3\x81\x82"},  // odd last byte dropped
      {std::string("\xD8\x3D\xDE\x00", 4), true, "\xED\xA0\xBD\xED\xB8\x80"},     // halves stay apart
  };
  for (const Case& c : cases) {
    const std::span<const std::uint8_t> id(reinterpret_cast<const std::uint8_t*>(c.id.data()), c.id.size());
    EXPECT_EQ(ReadIsoName(id, c.joliet), c.name) << c.name;
  }
}

// A hand-made volume: descriptors from sector 16, root directory at 20.
class CraftedVolume : public ::testing::Test {
 protected:
  // A single zero byte is the identifier ISO 9660 reserves for the directory itself. The length is
  // passed explicitly because the view would otherwise end at that byte and be empty.
  static std::vector<std::uint8_t> Dot(std::uint32_t self) {
    return IsoVolumeBuilder::Record(std::string_view("\0", 1), self, 2048, true);
  }
  // The single byte 1 is the reserved identifier of the parent directory.
  static std::vector<std::uint8_t> DotDot(std::uint32_t parent) {
    return IsoVolumeBuilder::Record(std::string_view("\1", 1), parent, 2048, true);
  }
  // Each call overwrites v.iso. The track length is taken from the byte count, so the size given
  // to the builder also decides which sectors lie beyond the track.
  std::expected<std::vector<DiscEntry>, std::string> Read(const std::vector<std::uint8_t>& bytes) {
    test::WriteBytes(dir_ / "v.iso", bytes);
    DataTrackReader reader(TrackOf(dir_ / "v.iso", 2048, static_cast<std::int64_t>(bytes.size() / 2048)));
    return ReadIsoVolume(reader);
  }
  TempDir dir_{"crafted"};
};

TEST_F(CraftedVolume, ErrorTexts) {
  const std::string unreadable = "A directory of the volume cannot be read.";
  struct Case {
    const char* what;
    std::function<void(IsoVolumeBuilder&)> build;
    std::string error;
  };
  // The smallest usable set: a primary descriptor whose root is one sector at 20, then the
  // terminator.
  const auto standard = [](IsoVolumeBuilder& b) {
    b.Descriptor(16, 1, 20, 2048);
    b.Descriptor(17, 255);
  };
  const Case cases[] = {
      {"no CD001",
       [&](IsoVolumeBuilder& b) {
         standard(b);
         // The "CD001" mark starts at byte 1 of a descriptor. Here it is damaged in the
         // terminator, so that descriptor is checked too, not just the primary one.
         b.sector(17)[1] = 'X';
       },
       "The data track is not an ISO 9660 volume."},
      {"only a terminator", [](IsoVolumeBuilder& b) { b.Descriptor(16, 255); }, "Missing primary volume descriptor."},
      {"a supplementary without Joliet escapes",
       [](IsoVolumeBuilder& b) {
         // Joliet is announced by the escapes %/@, %/C or %/E. With any other sequence this
         // descriptor does not stand in for the primary one.
         b.Descriptor(16, 2, 20, 2048, "%/Z");
         b.Descriptor(17, 255);
       },
       "Missing primary volume descriptor."},
      {"record length 33",
       [&](IsoVolumeBuilder& b) {
         standard(b);
         // The fixed part of a record takes 33 bytes, so this length leaves no room for an
         // identifier.
         b.PutDirectory(20, {IsoVolumeBuilder::Record("A.TXT;1", 30, 5, false, 33)});
       },
       unreadable},
      {"identifier longer than its record",
       [&](IsoVolumeBuilder& b) {
         standard(b);
         auto r = IsoVolumeBuilder::Record("A.TXT;1", 30, 5, false);
         // Byte 32 holds the identifier length. The record has size - 33 bytes left for it, and
         // this claims one more.
         r[32] = static_cast<std::uint8_t>(r.size() - 32);
         b.PutDirectory(20, {r});
       },
       unreadable},
      {"empty identifier",
       [&](IsoVolumeBuilder& b) {
         standard(b);
         auto r = IsoVolumeBuilder::Record("A", 30, 5, false);
         r[32] = 0;
         b.PutDirectory(20, {r});
       },
       unreadable},
      {"record past the directory's length",
       [&](IsoVolumeBuilder& b) {
         // The root is said to be 30 bytes long, less than the fixed part of one record.
         b.Descriptor(16, 1, 20, 30);
         b.Descriptor(17, 255);
         b.PutDirectory(20, {IsoVolumeBuilder::Record("A.TXT;1", 30, 5, false)});
       },
       unreadable},
      {"directory beyond the track",
       [&](IsoVolumeBuilder& b) {
         b.Descriptor(16, 1, 200, 2048);
         b.Descriptor(17, 255);
       },
       unreadable},
      {"a name that climbs out",
       [&](IsoVolumeBuilder& b) {
         standard(b);
         // The reserved self and parent records are accepted and skipped; it is the ordinary name
         // spelled with dots that makes the whole volume fail.
         b.PutDirectory(20, {Dot(20), DotDot(20), IsoVolumeBuilder::Record("..;1", 30, 5, false)});
       },
       unreadable},
      {"a name with a separator",
       [&](IsoVolumeBuilder& b) {
         standard(b);
         b.PutDirectory(20, {IsoVolumeBuilder::Record("A/B;1", 30, 5, false)});
       },
       unreadable},
  };
  for (const Case& c : cases) {
    IsoVolumeBuilder b(40);
    c.build(b);
    const auto result = Read(b.bytes());
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // Descriptors without a terminator that run into the end of the track.
  IsoVolumeBuilder unterminated(20);
  // The track ends after sector 19, and none of the descriptors in 16 to 19 has type 255.
  unterminated.Descriptor(16, 1, 18, 2048);
  for (std::uint32_t sector = 17; sector < 20; ++sector) unterminated.Descriptor(sector, 0);
  const auto result = Read(unterminated.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The data track ends before its volume descriptors.");
}

TEST_F(CraftedVolume, WalksPaddingEmptyDirectoriesAndUnterminatedSets) {
  IsoVolumeBuilder b(70);
  b.Descriptor(16, 1, 30, 2048);  // replaced by the later primary descriptor
  b.Descriptor(17, 3);            // another type is passed over
  b.Descriptor(18, 1, 64, 4096);  // no terminator: read through sector 63
  // The search stops after sector 63 and works with what it has found, provided the track reaches
  // that far.
  for (std::uint32_t s = 19; s <= 63; ++s) b.Descriptor(s, 0);
  // The root spans two sectors; the first ends in padding.
  b.PutDirectory(64, {Dot(64), DotDot(64), IsoVolumeBuilder::Record("FIRST.TXT;1", 66, 3, false),
                      IsoVolumeBuilder::Record("EMPTY", 0, 0, true)});
  // A zero record length ends the records of one sector, not the directory. Its 4096 bytes cover
  // sectors 64 and 65, so SECOND must still be found.
  b.PutDirectory(65, {IsoVolumeBuilder::Record("SECOND.;1", 67, 4, false)});
  const auto entries = Read(b.bytes());
  ASSERT_TRUE(entries) << entries.error();
  // The directory with extent 0 and length 0 adds no entry and does not make the volume fail.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].relativePath, "FIRST.TXT");
  EXPECT_EQ((*entries)[0].firstSector, 66u);
  EXPECT_EQ((*entries)[0].size, 3u);
  EXPECT_EQ((*entries)[1].relativePath, "SECOND");
}

TEST_F(CraftedVolume, PrefersJolietAndLimitsTheDepth) {
  // Nine nested directories below the root are not walked; eight are read.
  // A Joliet tree too deep to walk gives way to the primary tree, where the
  // mastering tools relocate deep directories; without one the volume fails.
  for (const int levels : {8, 9}) {
   for (const bool withPrimary : {true, false}) {
    IsoVolumeBuilder b(80);
    // Type 3 is passed over, so without a primary descriptor the Joliet root at sector 20 is the
    // only tree.
    b.Descriptor(16, withPrimary ? 1 : 3, 50, 2048);
    b.Descriptor(17, 2, 20, 2048, "%/E");
    b.Descriptor(18, 255);
    b.PutDirectory(50, {IsoVolumeBuilder::Record("PRIMARY.TXT;1", 70, 1, false)});
    for (int i = 0; i < levels; ++i) {
      const auto at = static_cast<std::uint32_t>(20 + i);
      // Each directory holds one subdirectory, located in the next sector. "\0D" is the letter D
      // in big-endian UTF-16.
      b.PutDirectory(at, {Dot(at), IsoVolumeBuilder::Record(std::string("\0D", 2), at + 1, 2048, true)});
    }
    const auto last = static_cast<std::uint32_t>(20 + levels);
    // The file sits in the deepest directory: sector 28 with eight levels, 29 with nine.
    b.PutDirectory(last, {IsoVolumeBuilder::Record(std::string("\0f\0.\0t", 6), 70, 1, false)});
    const auto entries = Read(b.bytes());
    if (levels == 8) {
      ASSERT_TRUE(entries) << entries.error();
      ASSERT_EQ(entries->size(), 1u);
      EXPECT_EQ((*entries)[0].relativePath, "D/D/D/D/D/D/D/D/f.t");
    } else if (withPrimary) {
      ASSERT_TRUE(entries) << entries.error();
      ASSERT_EQ(entries->size(), 1u);
      EXPECT_EQ((*entries)[0].relativePath, "PRIMARY.TXT");
    } else {
      ASSERT_FALSE(entries);
      EXPECT_EQ(entries.error(), "A directory of the volume cannot be read.");
    }
   }
  }
}

TEST_F(CraftedVolume, DirectoriesThatLeadBackAreReadOnce) {
  // Every directory holds many records pointing back at the root and at each
  // other: walked naively, the tree is exponential in its depth.
  IsoVolumeBuilder b(40);
  b.Descriptor(16, 1, 20, 2048);
  b.Descriptor(17, 255);
  // Eight directories hold 40 subdirectory records each, and the records share the same eight
  // targets. Following each of them down eight levels would mean 40 to the eighth power visits.
  // The volume must be refused without that work.
  for (std::uint32_t d = 20; d < 28; ++d) {
    std::vector<std::vector<std::uint8_t>> records{Dot(d)};
    for (int i = 0; i < 40; ++i) {
      const std::string name = "L" + std::to_string(i);
      records.push_back(IsoVolumeBuilder::Record(name, 20 + static_cast<std::uint32_t>(i) % 8, 2048, true));
    }
    b.PutDirectory(d, records);
  }
  const auto result = Read(b.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "A directory of the volume cannot be read.");

  // A subdirectory record that points at its own extent.
  IsoVolumeBuilder self(40);
  self.Descriptor(16, 1, 20, 2048);
  self.Descriptor(17, 255);
  self.PutDirectory(20, {Dot(20), IsoVolumeBuilder::Record("SUB", 21, 2048, true)});
  // The loop starts below the root, so it is not enough to compare a directory's extent with that
  // of the root.
  self.PutDirectory(21, {Dot(21), IsoVolumeBuilder::Record("AGAIN", 21, 2048, true)});
  EXPECT_FALSE(Read(self.bytes()));
}

}  // namespace
}  // namespace brackwind
