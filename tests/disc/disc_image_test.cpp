/*
 * Each test writes small images into a temporary directory, has them read by file path, and checks
 * either the track list or the exact error sentence. The list of consulted files is compared as
 * well, since it shows which descriptor or sheet a read went to and in what order. A bare BIN gets
 * the most cases, as its tracks may come from a cue sheet, a known digest, a probe of its content
 * or its sibling files. The last test follows the temporary directory of a decoded image, which
 * must live as long as a track or reader still uses it.
 */
#include <gtest/gtest.h>

#include "disc/disc_image.h"

#include <fmt/format.h>

#include "disc/sector_reader.h"
#include "disc_test_util.h"
#include "sdl/sha1.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::TempDir;
using test::WriteFile;
using Paths = std::vector<std::filesystem::path>;

TEST(ReadDiscImage, PicksTheReaderByExtension) {
  // Files that are not images of their kind: each reaches its own reader,
  // which answers with its own sentence; the descriptor of a set is found
  // from any of its files and listed as consulted.
  TempDir dir("dispatch");
  // This is the one file that exists in the directory. The .mds, .b6t, .b5t and .bwt descriptors
  // are absent and must still be listed as consulted.
  WriteFile(dir / "x.ccd", "[CloneCD]\n");
  struct Case {
    const char* name;
    // The order counts, because the lists are compared element by element with the image first.
    // For x.MDS that means x.MDS and then x.mds, two different paths.
    std::vector<std::string> consulted;  // besides the image itself
    std::string error;
  };
  const std::string mds = "Invalid or unsupported Alcohol MDS metadata.";
  const std::string bw5 = "Invalid or unsupported BlindWrite 5/6 metadata.";
  const Case cases[] = {
      {"disc.xyz", {}, "Unsupported disc image format."},
      {"disc", {}, "Unsupported disc image format."},
      {"disc.isz", {}, "Invalid or unsupported ISZ image."},
      {"disc.PDI", {}, "Invalid or unsupported PDI image."},
      {"disc.cdi", {}, "Invalid or unsupported DiscJuggler CDI metadata."},
      {"disc.nrg", {}, "Invalid or unsupported Nero NRG metadata."},
      {"x.mdf", {"x.mds"}, mds},
      {"x.MDS", {"x.mds"}, mds},
      {"x.IMG", {"x.ccd"}, "Missing or truncated CloneCD image."},
      {"x.sub", {"x.ccd"}, "Missing or truncated CloneCD image."},
      {"x.b6i", {"x.b6t"}, bw5},
      {"x.b5i", {"x.b5t"}, bw5},
      {"x.bws", {"x.bwt"}, "Invalid or unsupported BlindWrite 4 metadata."},
  };
  for (const Case& c : cases) {
    // A fresh list for each case keeps the comparison to the paths of this read alone.
    Paths files;
    const auto result = ReadDiscImage(dir / c.name, {}, files);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    Paths expected{dir / c.name};
    for (const auto& name : c.consulted) expected.push_back(dir / name);
    EXPECT_EQ(files, expected) << c.name;
  }
}

TEST(ReadDiscImage, ReadsIsoImagesOfCookedSectorsOnly) {
  TempDir dir("isoimg");
  const auto volume = test::MinimalVolume(20);
  test::WriteBytes(dir / "DISC.ISO", volume);
  // Twenty raw sectors make 47040 bytes, which is not a multiple of 2048.
  test::WriteBytes(dir / "raw.iso", test::IsoToRawMode1(volume));
  auto odd = volume;
  // One byte more than 20 whole sectors, 40961 in all, so the size no longer divides into cooked
  // sectors.
  odd.push_back(0);
  test::WriteBytes(dir / "odd.iso", odd);

  Paths files;
  const auto tracks = ReadDiscImage(dir / "DISC.ISO", {}, files);
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 1u);
  EXPECT_EQ((*tracks)[0].sectorSize, 2048u);
  EXPECT_EQ((*tracks)[0].sectorCount, 20);
  // A raw image, a ragged size and an absent file all end in the same sentence.
  for (const char* name : {"raw.iso", "odd.iso", "missing.iso"}) {
    const auto refused = ReadDiscImage(dir / name, {}, files);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "Missing readable ISO 9660 data track.") << name;
  }
}

TEST(ReadDiscImage, BareBinTakesItsCueSheetFirst) {
  TempDir dir("barecue");
  test::WriteBytes(dir / "GAME.BIN", test::IsoToRawMode1(test::MinimalVolume(20)));
  // The sheet's name differs from the BIN's in case, so the companion must be found without regard
  // to case.
  WriteFile(dir / "game.cue", "FILE \"GAME.BIN\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  Paths files;
  const auto tracks = ReadDiscImage(dir / "GAME.BIN", {}, files);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(tracks->size(), 1u);
  EXPECT_EQ(files, (Paths{dir / "GAME.BIN", dir / "game.cue"}));

  // A faulty companion sheet fails the read; the BIN is not probed.
  WriteFile(dir / "game.cue", "FILE GAME.BIN\n");
  const auto refused = ReadDiscImage(dir / "GAME.BIN", {}, files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Missing quoted filename in CUE FILE line.");
}

TEST(ReadDiscImage, BareBinFindsTheSheetOfTheFolderThatNamesIt) {
  TempDir dir("barefolder");
  const auto raw = test::IsoToRawMode1(test::MinimalVolume(20));
  test::WriteBytes(dir / "mine.bin", raw);
  test::WriteBytes(dir / "other.bin", raw);
  // Only the third sheet names mine.bin. The first describes its neighbour and the second a file
  // that does not exist, and neither may be taken or make the read fail.
  WriteFile(dir / "a.cue", "FILE \"other.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  WriteFile(dir / "b.cue", "FILE \"broken.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  WriteFile(dir / "c.CUE",
            "FILE \"mine.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n");
  Paths files;
  const auto tracks = ReadDiscImage(dir / "mine.bin", {}, files);
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 2u);
  // Track 2 starts at 00:00:10, which is sector 10, so the data track keeps 10 of the 20 sectors.
  // A probe of the BIN alone could not give this split.
  EXPECT_EQ((*tracks)[0].sectorCount, 10);
  // The searched folder itself is listed between the image and the sheet that matched. The sheets
  // passed over are not listed.
  EXPECT_EQ(files, (Paths{dir / "mine.bin", dir.path(), dir / "c.CUE"}));
}

TEST(ReadDiscImage, BareBinFallsBackInOrder) {
  TempDir dir("barefall");
  const auto volume = test::MinimalVolume(20);
  Paths files;

  test::WriteBytes(dir / "plain.bin", test::IsoToRawMode1(volume));
  auto tracks = ReadDiscImage(dir / "plain.bin", {}, files);
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 1u);
  EXPECT_EQ((*tracks)[0].sectorSize, 2352u);

  // The known layout comes before the probe and needs no volume at all.
  WriteFile(dir / "known.bin", "any bytes");
  const std::string digest = Sha1Hex(std::string_view("any bytes"));
  // The view points into digest, which must therefore outlive the call below.
  const std::string_view known[] = {digest};
  tracks = ReadDiscImage(dir / "known.bin", {}, files, known);
  ASSERT_TRUE(tracks) << tracks.error();
  // Nine bytes of text cannot hold 13 tracks, so the list can only come from the digest. The same
  // file without the digest is refused just below.
  EXPECT_EQ(tracks->size(), 13u);
  const auto noVolume = ReadDiscImage(dir / "known.bin", {}, files);
  ASSERT_FALSE(noVolume);
  EXPECT_EQ(noVolume.error(), "Missing readable ISO 9660 data track in BIN image.");

  // A directory with the right extension exists but cannot be read as a file, and gets the same
  // sentence as a missing one.
  std::filesystem::create_directory(dir / "folder.bin");
  const auto unreadable = ReadDiscImage(dir / "folder.bin", {}, files);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), fmt::format("Cannot read BIN image {}.", (dir / "folder.bin").string()));
  const auto missing = ReadDiscImage(dir / "gone.bin", {}, files);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("Cannot read BIN image {}.", (dir / "gone.bin").string()));

  // Eleven gaps separate twelve songs, which with the data track makes 13 tracks. The separate
  // subdirectory keeps the BINs above out of this case.
  std::vector<std::size_t> gaps(11, 150);
  test::WriteBytes(dir / "split" / "whole.bin", test::RawDisc(gaps));
  tracks = ReadDiscImage(dir / "split" / "whole.bin", {}, files);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(tracks->size(), 13u);
  EXPECT_EQ(tracks->back().path, dir / "split" / "whole.bin");

  test::WriteBytes(dir / "folder" / "Game Track 1.bin", test::IsoToRawMode1(volume));
  // The numbers are not padded with zeros. Sorted as text, "Game Track 9.bin" would come last, so
  // the check on the last path below also proves numeric order.
  for (int n = 2; n <= 13; ++n) {
    test::WriteBytes(dir / "folder" / fmt::format("Game Track {}.bin", n),
                     test::MakeAudioSectors(300, static_cast<std::uint32_t>(n)));
  }
  tracks = ReadDiscImage(dir / "folder" / "Game Track 1.bin", {}, files);
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 13u);
  EXPECT_EQ(tracks->back().path, dir / "folder" / "Game Track 13.bin");
}

TEST(OpenDiscImage, ListsTheImagesFilesSortedOnce) {
  TempDir dir("open");
  test::WriteBytes(dir / "z.bin", test::IsoToRawMode1(test::MinimalVolume(20)));
  test::WriteBytes(dir / "b.bin", test::MakeAudioSectors(10, 1));
  WriteFile(dir / "a.cue",
            "FILE \"z.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n"
            "FILE \"b.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
  // The stale entry must be gone after a successful read: the list is replaced, not extended.
  Paths files{"/left/over"};
  const auto tracks = OpenDiscImage(dir / "a.cue", {}, &files);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(tracks->size(), 3u);
  // The sheet names z.bin before b.bin and takes two tracks from it, yet the result is in path
  // order with z.bin once.
  EXPECT_EQ(files, (Paths{dir / "a.cue", dir / "b.bin", dir / "z.bin"}));

  EXPECT_TRUE(OpenDiscImage(dir / "a.cue"));
  const auto failed = OpenDiscImage(dir / "a.xyz", {}, &files);
  ASSERT_FALSE(failed);
  EXPECT_EQ(files.size(), 3u);  // left as it was
}

TEST(OpenDecodedDisc, TracksOwnTheDecodedImageAndListItsSources) {
  auto decoded = CreateTemporaryDisc(false, 0);
  ASSERT_TRUE(decoded) << decoded.error();
  test::WriteBytes(decoded->image, test::MinimalVolume(20));
  decoded->sources = {"/images/disc.isz", "/images/disc.i01"};
  // Noted before the move below, after which decoded may no longer hold its storage.
  const std::filesystem::path directory = decoded->storage->directory();

  // The first source is already in the list and must not show up twice.
  Paths files{"/images/disc.isz"};
  auto tracks = OpenDecodedDisc(std::move(*decoded), files);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(files, (Paths{"/images/disc.isz", "/images/disc.i01"}));
  ASSERT_EQ(tracks->size(), 1u);
  ASSERT_TRUE((*tracks)[0].storage);
  EXPECT_EQ((*tracks)[0].storage->directory(), directory);

  // Ownership is handed along one holder at a time: the list is cleared, then the copy is reset,
  // until the reader alone keeps the directory alive.
  DiscTrack copy = (*tracks)[0];
  tracks->clear();
  auto reader = std::make_unique<DiscSectorReader>(copy);
  copy = {};
  EXPECT_TRUE(std::filesystem::exists(directory));
  std::vector<std::uint8_t> sector(2048);
  // Sector 16 holds the volume descriptor, so this read touches the file on disk and not just the
  // path.
  EXPECT_TRUE(reader->ReadSectors(16, 1, sector));
  reader.reset();
  EXPECT_FALSE(std::filesystem::exists(directory));

  // A decoded image that cannot be read passes its error on and removes the
  // directory with the result.
  auto garbage = CreateTemporaryDisc(true, 0);
  ASSERT_TRUE(garbage);
  WriteFile(garbage->image, "not a disc");
  garbage->sources = {"/images/bad.pdi"};
  const std::filesystem::path garbageDir = garbage->storage->directory();
  const auto refused = OpenDecodedDisc(std::move(*garbage), files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Missing readable ISO 9660 data track in BIN image.");
  // The sources of the earlier image are gone, so the list is replaced even when the read fails.
  EXPECT_EQ(files, (Paths{"/images/bad.pdi"}));
  // Overwriting the moved-from value drops whatever share of the storage it might still hold
  // before the directory is checked.
  garbage = std::unexpected(std::string());
  EXPECT_FALSE(std::filesystem::exists(garbageDir));
}

}  // namespace
}  // namespace brackwind
