/*
 * Checks raw sector reads, user data extraction and header decoding. The reader tests build known
 * bytes in memory, write them to a temporary directory, describe them with a DiscTrack and compare
 * what the reader returns with the source vector. The files have to exist before a reader is
 * constructed, because its validity is settled then and an invalid reader refuses reads. The
 * address test needs no files and works on sectors in memory.
 */
#include <gtest/gtest.h>

#include "disc/sector_reader.h"

#include <numeric>

#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::TempDir;

// Sectors whose every byte tells its sector number and position.
std::vector<std::uint8_t> NumberedSectors(std::size_t count, std::size_t size, std::uint8_t salt) {
  std::vector<std::uint8_t> bytes(count * size);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // i runs over the whole buffer, so the i % 251 pattern continues across sector boundaries.
    // With 2352-byte sectors and salt 1, byte 2352 is 7 + 93 + 1 = 101; larger sums wrap modulo
    // 256.
    bytes[i] = static_cast<std::uint8_t>((i / size) * 7 + i % 251 + salt);
  }
  return bytes;
}

DiscTrack PlainTrack(const std::filesystem::path& path, std::uint32_t size, std::int64_t first, std::int64_t count) {
  DiscTrack t;
  t.number = 1;
  t.sectorSize = size;
  t.path = path;
  t.firstSector = first;
  t.sectorCount = count;
  return t;
}

TEST(DiscSectorReader, ReadsAcrossPiecesInTwoFiles) {
  TempDir dir("pieces");
  const auto a = NumberedSectors(70, 2352, 1);  // the piece starts 10 sectors in
  const auto b = NumberedSectors(40, 2352, 2);
  test::WriteBytes(dir / "a.bin", a);
  test::WriteBytes(dir / "b.bin", b);
  DiscTrack track = PlainTrack(dir / "a.bin", 2352, 0, 100);
  // A piece is a path, a byte offset and a sector count. Track sectors 0 to 59 map to sectors 10
  // to 69 of a.bin and 60 to 99 to b.bin, so the counts add up to the track's 100.
  track.pieces = {{dir / "a.bin", 2352 * 10, 60}, {dir / "b.bin", 0, 40}};
  DiscSectorReader reader(track);
  ASSERT_TRUE(reader.valid());

  std::vector<std::uint8_t> out(20 * 2352);
  // Sectors 50 to 69 straddle the seam at 60: ten come from a.bin, starting at its sector 10 + 50
  // = 60, and ten from the start of b.bin.
  ASSERT_TRUE(reader.ReadSectors(50, 20, out));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10 * 2352, a.begin() + 60 * 2352));
  EXPECT_TRUE(std::equal(out.begin() + 10 * 2352, out.end(), b.begin()));

  // Back to the first file after reading the second, then the last sector.
  std::vector<std::uint8_t> one(2352);
  ASSERT_TRUE(reader.ReadSectors(0, 1, one));
  EXPECT_TRUE(std::equal(one.begin(), one.end(), a.begin() + 10 * 2352));
  ASSERT_TRUE(reader.ReadSectors(99, 1, one));
  EXPECT_TRUE(std::equal(one.begin(), one.end(), b.end() - 2352));

  EXPECT_FALSE(reader.ReadSectors(99, 2, std::span(out).first(2 * 2352)));  // past the track
  EXPECT_FALSE(reader.ReadSectors(101, 0, {}));
  EXPECT_FALSE(reader.ReadSectors(0, 1, std::span(out).first(2353)));  // span one byte too long
  // Sector 100 is one past the end, a legal start for an empty range, whereas 101 is refused even
  // with nothing to read.
  EXPECT_TRUE(reader.ReadSectors(100, 0, {}));
}

TEST(DiscSectorReader, ValidatesSizesAtConstruction) {
  TempDir dir("valid");
  test::WriteBytes(dir / "f.bin", NumberedSectors(10, 2448, 0));  // 24480 bytes
  const auto f = dir / "f.bin";
  struct Case {
    const char* what;
    DiscTrack track;
    bool valid;
  };
  DiscTrack piecesShort = PlainTrack(f, 2048, 0, 10);
  // Both this list and the next stay inside the 24480-byte file, so only their totals, 9 and 11
  // sectors against 10, make them invalid.
  piecesShort.pieces = {{f, 0, 5}, {f, 2048 * 5, 4}};
  DiscTrack piecesLong = PlainTrack(f, 2048, 0, 10);
  piecesLong.pieces = {{f, 0, 6}, {f, 2048 * 6, 5}};
  DiscTrack piecePastEnd = PlainTrack(f, 2448, 0, 1);
  piecePastEnd.pieces = {{f, 24480 - 2447, 1}};  // one byte short
  DiscTrack pieceZero = PlainTrack(f, 2448, 0, 1);
  // The counts add up to the track's one sector, which leaves the empty piece as the reason for
  // refusal.
  pieceZero.pieces = {{f, 0, 0}, {f, 0, 1}};
  DiscTrack missing = PlainTrack(dir / "gone.bin", 2352, 0, 1);
  // The 64-bit case guards the offset arithmetic: 2^62 * 2448 is a multiple of 2^64, so a wrapped
  // product would be 0 and look in range. Starting at sector 1, nine 2448-byte sectors end exactly
  // at byte 24480.
  const Case cases[] = {
      {"2448-byte sectors", PlainTrack(f, 2448, 0, 10), true},
      {"2047-byte sectors", PlainTrack(f, 2047, 0, 10), false},
      {"2449-byte sectors", PlainTrack(f, 2449, 0, 1), false},
      {"no sectors", PlainTrack(f, 2048, 0, 0), false},
      {"negative count", PlainTrack(f, 2048, 0, -1), false},
      {"last sector one byte short", PlainTrack(f, 2448, 1, 10), false},
      {"exactly to the end", PlainTrack(f, 2448, 1, 9), true},
      {"first sector beyond 64 bits", PlainTrack(f, 2448, std::int64_t{1} << 62, 1), false},
      {"pieces short of the count", piecesShort, false},
      {"pieces beyond the count", piecesLong, false},
      {"piece one byte short", piecePastEnd, false},
      {"empty piece", pieceZero, false},
      {"missing file", missing, false},
  };
  for (const Case& c : cases) {
    DiscSectorReader reader(c.track);
    EXPECT_EQ(reader.valid(), c.valid) << c.what;
    if (!c.valid) {
      std::vector<std::uint8_t> out(c.track.sectorSize);
      EXPECT_FALSE(reader.ReadSectors(0, c.track.sectorSize != 0 ? 1 : 0, out)) << c.what;
    }
  }
}

TEST(DataTrackReader, TakesUserDataAtTheTracksOffset) {
  TempDir dir("userdata");
  std::vector<std::uint8_t> user(3 * 2048);
  std::iota(user.begin(), user.end(), std::uint8_t{0});
  std::vector<std::uint8_t> raw;
  for (int i = 0; i < 3; ++i) {
    const auto s = test::EncodeMode1Sector(150 + i, std::span(user).subspan(static_cast<std::size_t>(i) * 2048, 2048));
    raw.insert(raw.end(), s.begin(), s.end());
  }
  test::WriteBytes(dir / "raw.bin", raw);
  test::WriteBytes(dir / "cooked.iso", user);

  std::vector<std::uint8_t> out;
  DataTrackReader rawReader(PlainTrack(dir / "raw.bin", 2352, 0, 3));
  // PlainTrack sets no user data offset, so the reader supplies it: 12 sync bytes and 4 header
  // bytes precede the data in a raw Mode 1 sector.
  EXPECT_EQ(rawReader.userDataOffset(), 16u);
  ASSERT_TRUE(rawReader.ReadUserData(1, 2, out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), user.begin() + 2048));

  DataTrackReader cookedReader(PlainTrack(dir / "cooked.iso", 2048, 0, 3));
  EXPECT_EQ(cookedReader.userDataOffset(), 0u);
  ASSERT_TRUE(cookedReader.ReadUserData(0, 3, out));
  EXPECT_EQ(out, user);
  EXPECT_FALSE(cookedReader.ReadUserData(0, DataTrackReader::kMaxUserDataSectors + 1, out));
  EXPECT_FALSE(cookedReader.ReadUserData(2, 2, out));

  // An empty range is an empty result, also from a reader that has read
  // nothing yet (its buffers are unallocated; the sanitizer build checks
  // that no null pointer reaches a copy).
  DataTrackReader fresh(PlainTrack(dir / "cooked.iso", 2048, 0, 3));
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(fresh.ReadUserData(0, 0, none));
  EXPECT_TRUE(none.empty());
  // The stale bytes show that a successful empty read clears the output. Start 3 is the end of the
  // track and still accepted, 4 is not.
  out.assign(10, 1);
  EXPECT_TRUE(fresh.ReadUserData(3, 0, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(fresh.ReadUserData(4, 0, out));

  // Mode 2 Form 1 keeps its stated offset; one that leaves less than 2048
  // bytes is refused.
  DiscTrack form1 = PlainTrack(dir / "raw.bin", 2352, 0, 3);
  form1.userDataOffset = 24;
  DataTrackReader form1Reader(form1);
  ASSERT_TRUE(form1Reader.ReadUserData(0, 1, out));
  // The file holds Mode 1 sectors, so offset 24 does not line up with user and the expected bytes
  // come straight from raw.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), raw.begin() + 24));
  // 305 + 2048 = 2353, one byte more than the sector holds.
  form1.userDataOffset = 305;
  DataTrackReader badOffset(form1);
  EXPECT_FALSE(badOffset.ReadUserData(0, 1, out));
}

TEST(ReadSectorAddress, DecodesTheRawHeader) {
  const std::vector<std::uint8_t> zero(2048, 0);
  const auto header = [&](std::uint8_t m, std::uint8_t s, std::uint8_t f, std::uint8_t mode) {
    auto sector = test::EncodeMode1Sector(0, zero);
    sector[12] = m;
    sector[13] = s;
    sector[14] = f;
    sector[15] = mode;
    return sector;
  };
  struct Case {
    std::vector<std::uint8_t> sector;
    std::optional<std::int64_t> address;
  };
  auto broken = header(0x00, 0x02, 0x00, 1);
  // Byte 5 lies in the sync pattern, where it is normally 0xFF, so a single changed bit is enough
  // for refusal.
  broken[5] = 0xFE;
  auto shortSector = header(0x00, 0x02, 0x00, 1);
  shortSector.pop_back();
  // The address bytes are binary-coded decimal: 0x02 seconds give 2 * 75 = 150, with no pregap
  // subtracted. 0x1A contains a non-decimal digit, seconds stop at 59 and frames at 74.
  const Case cases[] = {
      {header(0x00, 0x02, 0x00, 1), 150},
      {header(0x00, 0x02, 0x00, 2), std::nullopt},
      {header(0x00, 0x1A, 0x00, 1), std::nullopt},
      {header(0x00, 0x60, 0x00, 1), std::nullopt},
      {header(0x00, 0x59, 0x74, 1), 59 * 75 + 74},
      {header(0x00, 0x00, 0x75, 1), std::nullopt},
      {header(0x99, 0x00, 0x00, 1), 99 * 60 * 75},
      {broken, std::nullopt},
      {shortSector, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ReadSectorAddress(cases[i].sector), cases[i].address) << "case " << i;
  }
}

}  // namespace
}  // namespace brackwind
