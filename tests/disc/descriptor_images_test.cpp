// The descriptor formats read through the dispatch, against the plain BIN
// of the same disc, and their damaged forms.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "disc/alcohol_mds.h"
#include "disc/blindwrite.h"
#include "disc/clone_cd.h"
#include "disc/disc_image.h"
#include "disc/disc_juggler.h"
#include "disc/iso9660.h"
#include "disc/nero_nrg.h"
#include "disc/sector_reader.h"
#include "disc_test_util.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::TempDir;
using test::WriteFile;

struct Format {
  const char* name;
  // Writes the image into the folder; returns the file a user would choose.
  std::function<std::filesystem::path(const std::filesystem::path&, const test::ImageDisc&)> write;
  // Left unset for CloneCD. The test compares the optional itself, so a reader that fills in an
  // offset there fails too.
  std::optional<std::uint32_t> dataUserOffset;  // of the data track
  std::uint32_t sectorSize = 2352;              // as stored, subchannel included
};

// The names double as keys for FormatNamed, and the file names written here are used again by the
// cut and damage tests. The path returned is sometimes the data file rather than the descriptor,
// so the dispatch has to find one from the other.
const Format kFormats[] = {
    {"clonecd",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteCloneCd(d / "Disc.ccd", disc);
       return d / "disc.IMG";  // the image, under another case: the descriptor is found
     },
     std::nullopt},
    {"alcohol",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteAlcohol(d / "disc.mds", d / "disc.md1", disc, 35);  // the second track spans both
       // The data file is chosen here, while the variant with subchannel returns the descriptor,
       // so both ways in are covered.
       return d / "disc.mdf";
     },
     16},
    {"nero new",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteNero(d / "disc.nrg", disc, true);
       return d / "disc.nrg";
     },
     16},
    {"alcohol with subchannel",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteAlcohol(d / "disc.mds", d / "disc.md1", disc, 35, 2448);
       return d / "disc.mds";
     },
     16, 2448},
    {"nero with subchannel",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteNero(d / "disc.nrg", disc, true, 2448);
       return d / "disc.nrg";
     },
     16, 2448},
    {"nero with pregaps",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteNero(d / "disc.nrg", disc, true, 2352, 150);  // each track starts at its index 1
       return d / "disc.nrg";
     },
     16},
    {"nero old",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       // The upper-case extension is part of the case: later tests must ask for disc.NRG to find
       // this file.
       test::WriteNero(d / "disc.NRG", disc, false);
       return d / "disc.NRG";
     },
     16},
    {"blindwrite 4",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteBlindWrite4(d / "disc.bwt", d / "disc.bwi", disc);
       return d / "disc.bwi";
     },
     16},
    {"blindwrite 5",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteBlindWrite5(d / "disc.b5t", disc);
       return d / "disc.b5i";
     },
     16},
    {"blindwrite 6",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       // The same writer serves versions 5 and 6; only the extension it is given differs.
       test::WriteBlindWrite5(d / "disc.b6t", disc);
       return d / "disc.b6t";
     },
     16},
    {"discjuggler 4",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteDiscJuggler(d / "disc.cdi", disc, 4, false);
       return d / "disc.cdi";
     },
     16},
    {"discjuggler 5",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteDiscJuggler(d / "disc.cdi", disc, 5, false);
       return d / "disc.cdi";
     },
     16},
    {"discjuggler 6",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       test::WriteDiscJuggler(d / "disc.cdi", disc, 6, false);
       return d / "disc.cdi";
     },
     16},
    {"discjuggler 6 compact",
     [](const std::filesystem::path& d, const test::ImageDisc& disc) {
       // The last argument selects the compact form, which the three DiscJuggler entries above
       // leave off.
       test::WriteDiscJuggler(d / "disc.cdi", disc, 6, true);
       return d / "disc.cdi";
     },
     16},
};

// A mistyped name throws and fails the test, instead of letting a case pass without having run.
// The comparison with the string_view goes by content, not by pointer.
const Format& FormatNamed(std::string_view name) {
  for (const Format& f : kFormats) {
    if (f.name == name) return f;
  }
  throw std::invalid_argument(std::string(name));
}

std::vector<std::uint8_t> ReadTrack(const DiscTrack& track) {
  DiscSectorReader reader(track);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(track.sectorCount) * track.sectorSize);
  // A failed read gives an empty vector, which cannot equal the sectors of a real track, so the
  // caller needs no separate error path.
  if (!reader.ReadSectors(0, static_cast<std::uint32_t>(track.sectorCount), bytes)) return {};
  return bytes;
}

TEST(DescriptorImages, EveryFormatGivesTheTracksAndBytesOfThePlainBin) {
  const test::ImageDisc disc = test::ReferenceDisc();
  for (const Format& format : kFormats) {
    TempDir dir("formats");
    const std::filesystem::path chosen = format.write(dir.path(), disc);
    std::vector<std::filesystem::path> files;
    const auto tracks = OpenDiscImage(chosen, {}, &files);
    ASSERT_TRUE(tracks) << format.name << ": " << tracks.error();
    // Ends the test on a wrong track count, since the loop below indexes the tracks by the disc's
    // own size.
    ASSERT_EQ(tracks->size(), disc.size()) << format.name;
    for (std::size_t i = 0; i < disc.size(); ++i) {
      const DiscTrack& t = (*tracks)[i];
      SCOPED_TRACE(fmt::format("{} track {}", format.name, i + 1));
      EXPECT_EQ(t.number, static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(t.audio, disc[i].audio);
      EXPECT_EQ(t.sectorSize, format.sectorSize);
      EXPECT_EQ(t.sectorCount, disc[i].sectorCount());
      // The expected bytes are the reference sectors brought to the size the format stores, so any
      // subchannel bytes are compared along with the main data.
      EXPECT_TRUE(ReadTrack(t) == test::WithSubchannel(disc[i].sectors, format.sectorSize));
      // A track may be spread over several files, as with Alcohol's second data file, and each of
      // them has to appear in the list given to the caller.
      for (const auto& piece : t.pieces) {
        EXPECT_TRUE(std::find(files.begin(), files.end(), piece.path) != files.end());
      }
    }
    EXPECT_EQ((*tracks)[0].userDataOffset, format.dataUserOffset) << format.name;
    // Track 1 is the data track. Opening its volume shows that the user data is found in every
    // format, including the one that gives no offset.
    DataTrackReader data((*tracks)[0]);
    const auto volume = ReadIsoVolume(data);
    EXPECT_TRUE(volume) << format.name << ": " << volume.error();
  }
}

TEST(DescriptorImages, EveryCutOfABinaryDescriptorIsRefused) {
  // Counts, offsets and lengths are outside input: a descriptor that ends
  // early, anywhere, fails with its format's sentence.
  const test::ImageDisc disc = test::ReferenceDisc();
  struct Case {
    const char* format;
    std::string descriptor;  // the file that is cut
    std::string message;
    std::uint64_t keep;  // bytes never cut (the sector data in front)
  };
  const std::uint64_t data = test::PlainBin(disc).size();
  // The DiscJuggler writer puts 150 pregap sectors before each of the three tracks: 176400 + 3 *
  // 150 * 2352 = 1234800 bytes of sector data in front of the descriptor.
  const std::uint64_t cdiData = data + 3 * 150 * 2352;
  // Nero and DiscJuggler keep the descriptor behind the sector data in the same file, so their
  // cuts stop where that data ends. The others have a descriptor file of their own and are cut
  // down to nothing.
  const Case cases[] = {
      {"alcohol", "disc.mds", "Invalid or unsupported Alcohol MDS metadata.", 0},
      {"nero new", "disc.nrg", "Invalid or unsupported Nero NRG metadata.", data},
      {"nero old", "disc.NRG", "Invalid or unsupported Nero NRG metadata.", data},
      {"blindwrite 4", "disc.bwt", "Invalid or unsupported BlindWrite 4 metadata.", 0},
      {"blindwrite 5", "disc.b5t", "Invalid or unsupported BlindWrite 5/6 metadata.", 0},
      {"discjuggler 5", "disc.cdi", "Invalid or unsupported DiscJuggler CDI metadata.", cdiData},
      {"discjuggler 6 compact", "disc.cdi", "Invalid or unsupported DiscJuggler CDI metadata.", cdiData},
  };
  for (const Case& c : cases) {
    TempDir dir("cuts");
    FormatNamed(c.format).write(dir.path(), disc);
    const std::filesystem::path path = dir / c.descriptor;
    const std::uint64_t size = std::filesystem::file_size(path);
    // The test compares before it decrements, so the body sees size - 1 first and keep last. With
    // keep 0 the final length is 0, and the unsigned wrap happens only as the loop ends. Each turn
    // shortens the same file further, so nothing has to be written again.
    for (std::uint64_t length = size; length-- > c.keep;) {
      std::filesystem::resize_file(path, length);
      std::vector<std::filesystem::path> files;
      const auto result = ReadDiscImage(path, {}, files);
      // ASSERT rather than EXPECT: the first cut that is accepted ends the test instead of being
      // repeated for every shorter length.
      ASSERT_FALSE(result) << c.format << " cut to " << length;
      ASSERT_EQ(result.error(), c.message) << c.format << " cut to " << length;
    }
  }
}

// Rewrites bytes of a file in place.
void Patch(const std::filesystem::path& path, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(CloneCd, ReadsTrackSectionsAndRefusesDamagedOnes) {
  TempDir dir("ccd");
  // Exactly 30000 sectors, about 70 MB of zeros. The track extents below are measured against this
  // size, and the image stays in place while read replaces only the descriptor.
  WriteFile(dir / "d.img", std::string(30000ull * 2352, '\0'));
  const auto read = [&](const std::string& text) {
    WriteFile(dir / "d.ccd", text);
    return ReadCloneCd(dir / "d.ccd");
  };
  // Keys in any case; the pregap of track 2 (INDEX 0 to INDEX 1) belongs to
  // neither track.
  const auto tracks = read("[CloneCD]\nVersion=3\n[TRACK 1]\nMode=1\nINDEX 1=0\n[Entry 1]\nMODE=7\n"
                           "[TRACK 2]\r\nMODE = 0\r\nINDEX 0=20000\r\nINDEX 1=20150\r\n");
  // The MODE=7 under [Entry 1] must not reach track 1, whose section has already ended. The second
  // section also covers CRLF line ends and spaces around the equals sign.
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 2u);
  // Track 1 ends at INDEX 0 of track 2, sector 20000, and not at its INDEX 1.
  EXPECT_EQ((*tracks)[0].sectorCount, 20000);
  EXPECT_EQ((*tracks)[1].firstSector, 20150);
  // The last track runs to the end of the image: 30000 - 20150 = 9850.
  EXPECT_EQ((*tracks)[1].sectorCount, 9850);
  EXPECT_TRUE((*tracks)[1].audio);

  // A valid data track on its own, so that cases built on it fail only because of the second
  // section.
  const std::string one = "[TRACK 1]\nMODE=1\nINDEX 1=0\n";
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing INDEX 1 counts as incomplete metadata in track 1 but as a bad boundary in track 2.
  // An INDEX 1 of 30000 lies just behind the last sector, 29999, and leaves the track empty. A
  // disc with audio only, or with no track section at all, fails for want of a data track.
  const Case cases[] = {
      {"[TRACK 1\nMODE=1\n", "Invalid CloneCD track section."},
      {"[TRACK 100]\n", "Invalid CloneCD track number."},
      {"[TRACK x]\n", "Invalid CloneCD track number."},
      {"[TRACK 1]\nMODE=one\n", "Invalid CloneCD track value."},
      {one + "[TRACK 3]\nMODE=0\nINDEX 1=100\n", "Incomplete or unsupported CloneCD track metadata."},
      {"[TRACK 1]\nMODE=2\nINDEX 1=0\n", "Incomplete or unsupported CloneCD track metadata."},
      {"[TRACK 1]\nMODE=1\n", "Incomplete or unsupported CloneCD track metadata."},
      {one + "[TRACK 2]\nMODE=0\n", "Invalid CloneCD track boundary."},
      {one + "[TRACK 2]\nMODE=0\nINDEX 0=-1\nINDEX 1=5\n", "Invalid CloneCD track boundary."},
      {"[TRACK 1]\nMODE=1\nINDEX 1=30000\n", "CloneCD track extent exceeds its image."},
      {"[TRACK 1]\nMODE=0\nINDEX 1=0\n", "Missing CloneCD data track."},
      {"[CloneCD]\n", "Missing CloneCD data track."},
  };
  for (const Case& c : cases) {
    const auto result = read(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
  // One byte more than a sector. This replaces the large image, so it has to come after the cases
  // that need 30000 sectors.
  WriteFile(dir / "d.img", std::string(2353, '\0'));
  EXPECT_EQ(read(one).error(), "Missing or truncated CloneCD image.");
  // This file was never written. The message names the full path, so it is built from the folder
  // at run time.
  EXPECT_EQ(ReadCloneCd(dir / "none.ccd").error(), fmt::format("Cannot read CloneCD metadata {}.", (dir / "none.ccd").string()));
}

TEST(DescriptorImages, RefuseDamagedContent) {
  const test::ImageDisc disc = test::ReferenceDisc();
  struct Case {
    const char* what;
    const char* format;
    std::function<void(const std::filesystem::path&)> damage;
    std::string read;  // the file given to the dispatch
    // A function rather than a string, because some messages contain a path that is known only
    // once the case's folder exists.
    std::function<std::string(const std::filesystem::path&)> message;
  };
  // Wraps a constant sentence in that form. The inner lambda captures m by value, since it
  // outlives the call that made it.
  const auto fixed = [](std::string m) { return [m](const std::filesystem::path&) { return m; }; };
  // The Alcohol patch goes to 112 + 5 * 80 + 4 = 516, byte 4 of the sixth 80-byte record. The
  // BlindWrite 5 patch goes to 278 + 72 + 1 = 351, one 72-byte step and one byte past offset 278.
  const Case cases[] = {
      {"alcohol without its second file", "alcohol", [](const auto& d) { std::filesystem::remove(d / "disc.md1"); }, "disc.mds",
       [](const auto& d) { return fmt::format("Missing MDS data file {}.", (d / "disc.md1").string()); }},
      {"alcohol track 6 of a session that ends at 3", "alcohol",
       [&](const auto& d) { Patch(d / "disc.mds", 112 + 5 * 80 + 4, std::array<std::uint8_t, 1>{6}); }, "disc.mds",
       fixed("Invalid or unsupported Alcohol MDS metadata.")},
      {"nero END! followed by a byte", "nero new",
       [&](const auto& d) {
         const auto p = d / "disc.nrg";
         auto bytes = test::ReadFile(p);
         // The last 12 bytes are the footer that points to the first chunk, so the extra byte
         // lands between END! and the footer. It lies behind the chunks, so the offset in the
         // footer stays right.
         bytes.insert(bytes.size() - 12, 1, '\0');
         WriteFile(p, bytes);
       },
       "disc.nrg", fixed("Invalid or unsupported Nero NRG metadata.")},
      {"nero session count that differs from the DAO entries", "nero old",
       [&](const auto& d) {
         const auto p = d / "disc.NRG";
         const auto bytes = test::ReadFile(p);
         // Searched from the end, because the sector data in front could hold the same four
         // letters by chance.
         const auto sinf = bytes.rfind("SINF");
         // Four bytes of name and four of length come before the count, a big-endian number in
         // bytes 8 to 11. Byte 11 is its lowest, so the session now claims 2 tracks on a disc of
         // three.
         Patch(p, sinf + 11, std::array<std::uint8_t, 1>{2});
       },
       "disc.NRG", fixed("Invalid or unsupported Nero NRG metadata.")},
      // The header names the data file, so its absence is a size that
      // cannot be queried.
      {"blindwrite 4 without its data file", "blindwrite 4", [](const auto& d) { std::filesystem::remove(d / "disc.bwi"); },
       "disc.bwt", fixed("Invalid or unsupported BlindWrite 4 metadata.")},
      {"blindwrite 5 without a data file", "blindwrite 5", [](const auto& d) { std::filesystem::remove(d / "disc-b.b5i"); },
       "disc.b5t", [](const auto& d) { return fmt::format("Missing BlindWrite data file {}.", (d / "disc-b.b5i").string()); }},
      {"blindwrite 4 tracks 1, 2 and 4", "blindwrite 4",
       [&](const auto& d) {
         // The point of the last record (track 3), 100 bytes before the end.
         const auto p = d / "disc.bwt";
         // The numbers then run 1, 2, 4, and the gap has to be refused.
         Patch(p, std::filesystem::file_size(p) - 100, std::array<std::uint8_t, 1>{4});
       },
       "disc.bwt", fixed("Invalid or unsupported BlindWrite 4 metadata.")},
      {"blindwrite 5 audio in a file without the audio flag", "blindwrite 5",
       [&](const auto& d) { Patch(d / "disc.b5t", 278 + 72 + 1, std::array<std::uint8_t, 1>{0}); }, "disc.b5t",
       fixed("Invalid or unsupported BlindWrite 5/6 metadata.")},
      {"discjuggler of an unknown version", "discjuggler 5",
       [&](const auto& d) {
         const auto p = d / "disc.cdi";
         // The footer is the last 8 bytes: first the version, then the descriptor's position. The
         // low byte of the version becomes 3, where the formats written here use 4, 5 and 6.
         Patch(p, std::filesystem::file_size(p) - 8, std::array<std::uint8_t, 1>{3});
       },
       "disc.cdi", fixed("Invalid or unsupported DiscJuggler CDI metadata.")},
      {"discjuggler descriptor inside the footer", "discjuggler 5",
       [&](const auto& d) {
         const auto p = d / "disc.cdi";
         // The footer starts at size - 8, so size - 6 points into the footer itself, where no
         // descriptor can begin.
         const std::uint64_t at = std::filesystem::file_size(p) - 6;
         // Stored with the low byte first: a position of 0x12D770 would be written as 70 D7 12 00.
         Patch(p, std::filesystem::file_size(p) - 4,
               std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
                                           static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 24)});
       },
       "disc.cdi", fixed("Invalid or unsupported DiscJuggler CDI metadata.")},
  };
  for (const Case& c : cases) {
    // Each case gets a new folder and a freshly written image, so no damage carries over to the
    // next one.
    TempDir dir("damaged");
    FormatNamed(c.format).write(dir.path(), disc);
    c.damage(dir.path());
    std::vector<std::filesystem::path> files;
    const auto result = ReadDiscImage(dir / c.read, {}, files);
    ASSERT_FALSE(result) << c.what;
    // The message is built from the same folder that was damaged, so a path in it matches exactly.
    EXPECT_EQ(result.error(), c.message(dir.path())) << c.what;
  }
}

}  // namespace
}  // namespace brackwind
