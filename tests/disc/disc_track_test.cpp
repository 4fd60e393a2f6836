/*
 * Checks how a file name stored inside a disc image descriptor becomes a path, and how byte ranges
 * of image files are read and compared. The name tests create small files in a temporary folder,
 * because the result depends on what exists beside the descriptor, and then compare whole paths.
 * The remaining tests work in memory on track pieces, byte vectors and a string stream, and
 * concentrate on the limits where a read or a range must be refused.
 */
#include <gtest/gtest.h>

#include "disc/disc_track.h"

#include <sstream>

#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::TempDir;
using test::WriteFile;

// Adds no terminator. Callers that need one build a std::string with an explicit length, since the
// constructor taking only a pointer stops at the first zero byte.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Writes the low byte of each unit first, so the result is UTF-16LE on any host: 's' becomes 0x73
// 0x00. The two zero bytes that end a wide name are left to the caller.
std::vector<std::uint8_t> Utf16(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

TEST(FindCompanionFile, FindsNamesOfAnotherCaseAndFallsBackToTheQuestion) {
  TempDir dir("companion");
  WriteFile(dir / "game.cue", "x");
  // The expected path carries the spelling found on disk, not the one asked for.
  EXPECT_EQ(FindCompanionFile(dir / "GAME.CUE"), dir / "game.cue");
  EXPECT_EQ(FindCompanionFile(dir / "game.cue"), dir / "game.cue");
  EXPECT_EQ(FindCompanionFile(dir / "other.cue"), dir / "other.cue");
  std::filesystem::create_directory(dir / "folder.cue");  // not a regular file
  EXPECT_EQ(FindCompanionFile(dir / "FOLDER.CUE"), dir / "FOLDER.CUE");
  EXPECT_EQ(FindCompanionFile(dir / "missing" / "x.bin"), dir / "missing" / "x.bin");
}

TEST(ResolveDataFileName, LooksUpStoredNamesBesideTheDescriptor) {
  TempDir dir("resolve");
  WriteFile(dir / "disc.mdf", "x");
  WriteFile(dir / "sub" / "Data.bin", "x");
  const auto descriptor = dir / "disc.mds";

  // The relative folder does not exist, so the bare name is taken.
  auto bytes = Bytes(std::string("..\\images\\Disc.MDF\0", 19));
  EXPECT_EQ(ResolveDataFileName(bytes, 0, false, descriptor), dir / "disc.mdf");
  // A wildcard stands for the descriptor's own name.
  bytes = Bytes(std::string("*.mdf\0", 6));
  EXPECT_EQ(ResolveDataFileName(bytes, 0, false, descriptor), dir / "disc.mdf");
  // A stored relative path that exists is kept.
  bytes = Utf16(u"sub\\DATA.BIN");
  // A wide name ends with a whole zero unit, hence two bytes.
  bytes.insert(bytes.end(), {0, 0});
  EXPECT_EQ(ResolveDataFileName(bytes, 0, true, descriptor), dir / "sub" / "Data.bin");
  // A name that is missing everywhere still gives a path for the message.
  bytes = Bytes(std::string("nothing.bin\0", 12));
  EXPECT_EQ(ResolveDataFileName(bytes, 0, false, descriptor), dir / "nothing.bin");
}

TEST(ResolveDataFileName, NamesOutsideTheFolderLookBesideTheDescriptorFirst) {
  TempDir dir("resolveout");
  WriteFile(dir / "images" / "disc.mdf", "beside");
  WriteFile(dir / "elsewhere" / "disc.mdf", "elsewhere");
  WriteFile(dir / "elsewhere" / "only.mdf", "only there");
  const auto descriptor = dir / "images" / "disc.mds";
  // This file exists, yet the first case expects the one beside the descriptor.
  const std::string absolute = (dir / "elsewhere" / "disc.mdf").string();
  struct Case {
    std::string name;
    std::filesystem::path expected;
  };
  // The first three names each have a namesake in images, which wins even where the stored path
  // leads to an existing file. The fourth result keeps its ".." because paths are compared element
  // by element, without normalizing.
  const Case cases[] = {
      {absolute, dir / "images" / "disc.mdf"},
      {"..\\elsewhere\\disc.mdf", dir / "images" / "disc.mdf"},
      {"C:\\Images\\DISC.MDF", dir / "images" / "disc.mdf"},
      // Nothing of that name beside it: the stored path is followed.
      {"../elsewhere/only.mdf", dir / "images" / ".." / "elsewhere" / "only.mdf"},
      {(dir / "elsewhere" / "only.mdf").string(), dir / "elsewhere" / "only.mdf"},
  };
  for (const Case& c : cases) {
    auto bytes = Bytes(c.name);
    bytes.push_back(0);
    EXPECT_EQ(ResolveDataFileName(bytes, 0, false, descriptor), c.expected) << c.name;
  }
}

TEST(ResolveDataFileName, RefusesNamesThatCannotBeDecoded) {
  // The folder need not exist: refusals come from decoding the name, and a decoded name that is
  // found nowhere still yields a path beside the descriptor.
  const std::filesystem::path descriptor = "/nowhere/d.mds";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool wide;
  };
  // Both vectors hold 4096 bytes without a zero. Read as wide text, the same bytes are 2048 units
  // of 0x6161.
  std::vector<std::uint8_t> noTerminator(4096, 'a');
  std::vector<std::uint8_t> wideNoTerminator(4096, 'a');
  const Case cases[] = {
      {"empty narrow", {0}, false},
      {"narrow without terminator", Bytes("abc"), false},
      {"narrow longer than 4096 bytes", noTerminator, false},
      {"invalid UTF-8", {'a', 0xE9, 'b', 0}, false},
      {"empty wide", {0, 0}, true},
      {"odd wide length", {'a', 0, 'b'}, true},
      {"wide longer than 2048 units", wideNoTerminator, true},
      {"lone low surrogate", {0x00, 0xDC, 0, 0}, true},
      {"high surrogate without low", {0x00, 0xD8, 'a', 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ResolveDataFileName(c.bytes, 0, c.wide, descriptor)) << c.what;
  }
  // A proper pair decodes (U+1F600).
  EXPECT_EQ(ResolveDataFileName(std::vector<std::uint8_t>{0x3D, 0xD8, 0x00, 0xDE, 0, 0}, 0, true, descriptor),
            std::filesystem::path("/nowhere/\xF0\x9F\x98\x80"));
  // The offset moves the start of the name.
  EXPECT_EQ(ResolveDataFileName(Bytes(std::string("xxab\0", 5)), 2, false, descriptor),
            std::filesystem::path("/nowhere/ab"));
}

TEST(ResolveNarrowDataFileName, TriesWindows1252AfterUtf8) {
  TempDir dir("narrow");
  WriteFile(dir / "caf\xC3\xA9.bwi", "x");
  const auto descriptor = dir / "disc.bwt";
  // 0xE9 followed by '.' is not valid UTF-8, so the name is read again as Windows-1252, where 0xE9
  // is U+00E9. Its UTF-8 form is C3 A9, which matches the file on disk.
  EXPECT_EQ(ResolveNarrowDataFileName(descriptor, "caf\xE9.bwi"), dir / "caf\xC3\xA9.bwi");
  EXPECT_EQ(ResolveNarrowDataFileName(descriptor, "caf\xC3\xA9.bwi"), dir / "caf\xC3\xA9.bwi");
  // 0x80 is the euro sign in Windows-1252; nothing by that name exists and the
  // UTF-8 attempt failed, so there is no path at all.
  EXPECT_FALSE(ResolveNarrowDataFileName(descriptor, "\x80.bwi"));
  // A name that is valid UTF-8 gives a path even when no such file exists, unlike the Windows-1252
  // attempt above.
  EXPECT_EQ(ResolveNarrowDataFileName(descriptor, "gone.bwi"), dir / "gone.bwi");
  EXPECT_FALSE(ResolveNarrowDataFileName(descriptor, ""));
  EXPECT_FALSE(ResolveNarrowDataFileName(descriptor, std::string(4096, 'a')));
}

TEST(CheckTrackOverlap, AcceptsTouchingPiecesAndRefusesSharedBytes) {
  // Each piece is given as file, byte offset and sector count, so its length in bytes depends on
  // the sector size of its track.
  const auto track = [](std::uint32_t size, std::vector<DiscTrackPiece> pieces) {
    DiscTrack t;
    t.sectorSize = size;
    t.pieces = std::move(pieces);
    return t;
  };
  struct Case {
    const char* what;
    std::vector<DiscTrack> tracks;
    bool ok;
  };
  // Ten sectors of 2352 bytes cover bytes 0 to 23519. A piece at 23520 touches them, while one at
  // 21168 shares the last sector. In the last range case the offset is 2^64 - 101, so adding 2448
  // would wrap around to a small end.
  const Case cases[] = {
      {"touching", {track(2352, {{"/a.bin", 0, 10}}), track(2352, {{"/a.bin", 2352 * 10, 10}})}, true},
      {"overlapping", {track(2352, {{"/a.bin", 0, 10}}), track(2352, {{"/a.bin", 2352 * 9, 10}})}, false},
      {"same range, other files", {track(2352, {{"/a.bin", 0, 10}, {"/b.bin", 0, 10}})}, true},
      {"equal path spelled differently", {track(2048, {{"/x/a.bin", 0, 2}, {"/x/./a.bin", 2048, 1}})}, false},
      {"zero count", {track(2352, {{"/a.bin", 0, 0}})}, false},
      {"zero sector size", {track(0, {{"/a.bin", 0, 1}})}, false},
      {"range beyond 64 bits", {track(2448, {{"/a.bin", ~std::uint64_t{0} - 100, 1}})}, false},
      {"tracks without pieces", {track(2352, {})}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckTrackOverlap(c.tracks), c.ok) << c.what;
}

TEST(ByteReaders, ReadBothOrdersAndStopAtShortData) {
  const std::vector<std::uint8_t> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(ReadLittleEndian(b, 1, 4), 0x05040302u);
  EXPECT_EQ(ReadBigEndian(b, 1, 4), 0x02030405u);
  EXPECT_EQ(ReadLittleEndian(b, 0, 8), 0x0807060504030201u);
  // Reading zero bytes is allowed and gives 0.
  EXPECT_EQ(ReadBigEndian(b, 0, 0), 0u);

  // Taking 2 and then 3 of the 9 bytes leaves 4. The request for 8 returns 0, clears ok() and uses
  // up the rest. Since 0 can also be a real value, ok() is what tells the two apart.
  ByteCursor cursor(b);
  EXPECT_EQ(cursor.ReadLittleEndian(2), 0x0201u);
  EXPECT_EQ(cursor.Take(3).size(), 3u);
  EXPECT_TRUE(cursor.ok());
  EXPECT_EQ(cursor.ReadLittleEndian(8), 0u);  // 4 left
  EXPECT_FALSE(cursor.ok());
  EXPECT_EQ(cursor.remaining(), 0u);

  // Lengths are four bytes, little-endian. The first one, 3, is satisfied by "abc"; the second
  // promises 9 bytes where one is left, so the result is empty and the cursor fails.
  const std::vector<std::uint8_t> prefixed{3, 0, 0, 0, 'a', 'b', 'c', 9, 0, 0, 0, 'x'};
  ByteCursor p(prefixed);
  const auto first = p.TakeLengthPrefixed();
  EXPECT_EQ(std::string(first.begin(), first.end()), "abc");
  EXPECT_TRUE(p.TakeLengthPrefixed().empty());
  EXPECT_FALSE(p.ok());
}

TEST(ReadFileRange, ReadsInsideTheLimitOnly) {
  std::istringstream in(std::string("0123456789"));
  EXPECT_EQ(ReadFileRange(in, 2, 3), (std::vector<std::uint8_t>{'2', '3', '4'}));
  // The range would end at 11 in a stream of 10 bytes; it is refused whole rather than shortened
  // to two bytes.
  EXPECT_FALSE(ReadFileRange(in, 8, 3));  // past the end
  EXPECT_EQ(ReadFileRange(in, 0, 1), (std::vector<std::uint8_t>{'0'}));  // a failed read does not stick
  EXPECT_FALSE(ReadFileRange(in, -1, 1));
  EXPECT_FALSE(ReadFileRange(in, 0, kMaxFileRange + 1));
}

}  // namespace
}  // namespace brackwind
