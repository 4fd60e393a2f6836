/*
 * Checks the readers that turn plain image files into a list of tracks: CUE sheets, a probe for an
 * ISO volume in a single file, a table of known digests, a folder with one file per track, and a
 * raw image split at its silent gaps. Each test writes its input to a temporary folder and
 * compares sector sizes, first sectors and counts. The folder reader and the splitter both start
 * from the track the probe returns, so their helpers probe first. Several tests also read sectors
 * back, to show that the positions lead to the right bytes.
 */
#include <gtest/gtest.h>

#include "disc/plain_images.h"

#include <fmt/format.h>

#include "disc/sector_reader.h"
#include "disc_test_util.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::TempDir;
using test::WriteFile;

// A file of the given size whose content does not matter (sparse).
void SizedFile(const std::filesystem::path& path, std::uintmax_t bytes) {
  // The file has to exist before resize_file can extend it; the added bytes read as zero.
  WriteFile(path, "");
  std::filesystem::resize_file(path, bytes);
}

TEST(ReadCueSheet, PregapOfTheNextTrackBelongsToNeitherTrack) {
  TempDir dir("cue");
  SizedFile(dir / "game.bin", 46000ull * 2352);
  // CUE positions are minutes, seconds and frames, with 75 frames to the second. INDEX 00 at
  // 10:00:00 is sector 600 * 75 = 45000, where track 1 ends, and INDEX 01 is sector 45150, where
  // the song starts. PREGAP stands for silence that is not stored in the file, so it must not
  // shift either position.
  WriteFile(dir / "game.cue",
            "REM a comment\r\nFILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    PREGAP 00:00:01\r\n    INDEX 00 10:00:00\r\n    INDEX 01 10:02:00\r\n");
  const auto tracks = ReadCueSheet(dir / "game.cue");
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 2u);
  const DiscTrack& data = (*tracks)[0];
  const DiscTrack& song = (*tracks)[1];
  EXPECT_EQ(data.number, 1);
  EXPECT_FALSE(data.audio);
  EXPECT_EQ(data.sectorSize, 2352u);
  EXPECT_EQ(data.path, dir / "game.bin");  // found under its real case
  EXPECT_EQ(data.firstSector, 0);
  EXPECT_EQ(data.sectorCount, 45000);
  // No offset is set here, which leaves the place of the user data to the default rule for the
  // sector size.
  EXPECT_FALSE(data.userDataOffset);
  EXPECT_EQ(song.number, 2);
  EXPECT_TRUE(song.audio);
  EXPECT_EQ(song.firstSector, 45150);
  EXPECT_EQ(song.sectorCount, 46000 - 45150);
}

TEST(ReadCueSheet, OneFilePerTrackEndsEachAtItsFilesEnd) {
  TempDir dir("cue2");
  SizedFile(dir / "t1.iso", 100 * 2048);
  SizedFile(dir / "t2.bin", 400 * 2352 + 100);  // a partial last sector is not counted
  SizedFile(dir / "t3.bin", 10 * 2352);
  // Positions count from the start of the current file. Track 2 starts at 2 * 75 = 150 of 400
  // whole sectors and keeps 250; track 3 starts at 5 of 10 and keeps 5. Track and index numbers of
  // a single digit are accepted.
  WriteFile(dir / "x.cue",
            "FILE \"t1.iso\" BINARY\nTRACK 1 MODE1/2048\nINDEX 1 00:00:00\n"
            "FILE \"t2.bin\" BINARY\nTRACK 2 AUDIO\nINDEX 0 00:00:00\nINDEX 1 00:02:00\n"
            "FILE \"t3.bin\" BINARY\nTRACK 3 MODE2/2336\nINDEX 1 00:00:05\n");
  const auto tracks = ReadCueSheet(dir / "x.cue");
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 3u);
  EXPECT_EQ((*tracks)[0].sectorSize, 2048u);
  EXPECT_EQ((*tracks)[0].sectorCount, 100);
  EXPECT_EQ((*tracks)[1].path, dir / "t2.bin");
  EXPECT_EQ((*tracks)[1].firstSector, 150);
  EXPECT_EQ((*tracks)[1].sectorCount, 250);
  EXPECT_EQ((*tracks)[2].sectorSize, 2352u);  // MODE2/2336 is stored raw
  EXPECT_FALSE((*tracks)[2].audio);
  EXPECT_EQ((*tracks)[2].sectorCount, 5);
}

TEST(ReadCueSheet, TrackTypesGiveSectorSizes) {
  TempDir dir("cuetypes");
  SizedFile(dir / "a.bin", 2352 * 2048);  // a multiple of both sizes
  struct Case {
    const char* type;
    std::uint32_t size;
    bool audio;
    std::optional<std::uint32_t> userDataOffset;  // absent: the default rule
  };
  // Mode 2 Form 1 raw sectors hold their user data after the subheader, at
  // 24; MODE2/2336 keeps the plain rule.
  const Case cases[] = {{"MODE1/2048", 2048, false, {}}, {"MODE2/2048", 2048, false, {}},
                        {"MODE1/2352", 2352, false, {}}, {"MODE2/2352", 2352, false, 24},
                        {"MODE2/2336", 2352, false, {}}, {"AUDIO", 2352, true, {}},
                        {"audio", 2352, false, {}},      {"CDG", 2352, false, {}},
                        {"/2048", 2048, false, {}}};
  // Only the exact text AUDIO gives an audio track; "audio" and "CDG" count as data. The size
  // follows from the ending, so even a bare "/2048" gives 2048, and types without it fall back to
  // 2352.
  for (const Case& c : cases) {
    WriteFile(dir / "a.cue", fmt::format("FILE \"a.bin\" BINARY\nTRACK 01 {}\nINDEX 01 00:00:00\n", c.type));
    const auto tracks = ReadCueSheet(dir / "a.cue");
    ASSERT_TRUE(tracks) << c.type;
    EXPECT_EQ((*tracks)[0].sectorSize, c.size) << c.type;
    EXPECT_EQ((*tracks)[0].audio, c.audio) << c.type;
    EXPECT_EQ((*tracks)[0].userDataOffset, c.userDataOffset) << c.type;
  }
}

TEST(ReadCueSheet, ErrorTexts) {
  TempDir dir("cueerr");
  SizedFile(dir / "a.bin", 1000 * 2352);
  // Contains 1000 sectors of 2352 bytes, the length the cases below are measured against.
  const std::string bin = "FILE \"a.bin\" BINARY\n";
  struct Case {
    const char* what;
    std::string sheet;
    std::string error;
  };
  // Keywords are matched in upper case only. An INDEX without a position leaves two spaces in its
  // message, because the empty text is inserted as it is. The index 00:14:00 is sector 14 * 75 =
  // 1050, past the 1000 sectors of the file.
  const Case cases[] = {
      {"unquoted name", "FILE a.bin BINARY\nTRACK 01 AUDIO\n", "Missing quoted filename in CUE FILE line."},
      {"one quote", "FILE \"a.bin BINARY\n", "Missing quoted filename in CUE FILE line."},
      {"index of two parts", bin + "TRACK 01 AUDIO\nINDEX 01 00:02\n", "The index 00:02 cannot be read."},
      {"index with dashes", bin + "TRACK 01 AUDIO\nINDEX 01 00-02-00\n", "The index 00-02-00 cannot be read."},
      {"index without position", bin + "TRACK 01 AUDIO\nINDEX 01\n", "The index  cannot be read."},
      {"no tracks", bin + "REM nothing\n", "The CUE sheet does not list tracks."},
      {"lower-case keywords", "file \"a.bin\" binary\ntrack 01 audio\nindex 01 00:00:00\n",
       "The CUE sheet does not list tracks."},
      {"start past the end", bin + "TRACK 07 AUDIO\nINDEX 01 00:14:00\n", "Track 7 ends before it starts."},
      {"missing data file", "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       fmt::format("{} cannot be read.", (dir / "gone.bin").string())},
      {"track before any file", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n" + bin,
       "The CUE sheet lists a track before any FILE line."},
      {"wave file that is raw sectors", "FILE \"a.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       fmt::format("{} is not a WAVE file of CD audio (16-bit stereo PCM at 44100 Hz).", (dir / "a.bin").string())},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "e.cue", c.sheet);
    const auto tracks = ReadCueSheet(dir / "e.cue");
    ASSERT_FALSE(tracks) << c.what;
    EXPECT_EQ(tracks.error(), c.error) << c.what;
  }
  // A sheet that cannot be opened gives the same text as a missing data file, with its own path.
  const auto missing = ReadCueSheet(dir / "none.cue");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("{} cannot be read.", (dir / "none.cue").string()));
  // An INDEX before any TRACK is ignored, whatever it holds; characters
  // after the frames are not looked at.
  WriteFile(dir / "ok.cue", bin + "INDEX 01 garbage\nTRACK 01 AUDIO\nINDEX 01 00:00:10xyz\n");
  const auto ok = ReadCueSheet(dir / "ok.cue");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)[0].firstSector, 10);
}

TEST(ReadCueSheet, ReadsSheetsWrittenOnOtherSystems) {
  // A byte-order mark before the first keyword and a backslash between
  // folder and file name.
  TempDir dir("cueforeign");
  SizedFile(dir / "Images" / "game.bin", 100 * 2352);
  // The mark is a literal of its own because a hex escape takes in all hex digits that follow, and
  // the F of FILE is one. The stored name needs both its separator and its case translated to
  // reach Images/game.bin.
  WriteFile(dir / "game.cue",
            "\xEF\xBB\xBF" "FILE \"Images\\GAME.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n");
  const auto tracks = ReadCueSheet(dir / "game.cue");
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 1u);
  EXPECT_EQ((*tracks)[0].path, dir / "Images" / "game.bin");
  EXPECT_EQ((*tracks)[0].sectorCount, 100);
}

TEST(ReadCueSheet, Mode2Form1TrackGivesItsVolume) {
  TempDir dir("cuemode2");
  const auto volume = test::MinimalVolume(20);
  std::vector<std::uint8_t> bin;
  // The sector addresses start at 150 because the first two seconds of a disc, 2 * 75 sectors,
  // come before the first sector of an image.
  for (std::size_t i = 0; i < 20; ++i) {
    test::Append(bin, test::EncodeMode2Form1Sector(static_cast<std::int64_t>(150 + i),
                                                   std::span(volume).subspan(i * 2048, 2048)));
  }
  test::WriteBytes(dir / "xa.bin", bin);
  WriteFile(dir / "xa.cue", "FILE \"xa.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  const auto tracks = ReadCueSheet(dir / "xa.cue");
  ASSERT_TRUE(tracks) << tracks.error();
  // User data starts at byte 24, after 12 bytes of sync, 4 of header and 8 of subheader. Reading
  // from 16 would return the subheader and shift the whole volume by 8 bytes.
  DataTrackReader reader((*tracks)[0]);
  std::vector<std::uint8_t> user;
  ASSERT_TRUE(reader.ReadUserData(0, 20, user));
  EXPECT_EQ(user, volume);
}

// A RIFF WAVE file: the format chunk, an odd-sized chunk before the samples
// (padded to an even size), then the data chunk.
std::vector<std::uint8_t> WaveFile(const std::vector<std::uint8_t>& samples, std::uint16_t channels = 2) {
  // Appends the low n bytes of v, lowest first, as RIFF stores numbers: 44100 in four bytes
  // becomes 44 AC 00 00.
  const auto le = [](std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  std::vector<std::uint8_t> body;
  const auto tag = [&](std::string_view id) { body.insert(body.end(), id.begin(), id.end()); };
  tag("WAVE");
  tag("fmt ");
  // A format chunk of 16 bytes: PCM, channels, sample rate, bytes per second, bytes per frame and
  // bits per sample. For stereo that is 176400 bytes per second and 4 bytes per frame.
  le(body, 16, 4);
  le(body, 1, 2);
  le(body, channels, 2);
  le(body, 44100, 4);
  le(body, 44100u * 2 * channels, 4);
  le(body, 2u * channels, 2);
  le(body, 16, 2);
  tag("LIST");
  // The stored length is 3 and leaves out the padding byte. A reader that skips just 3 bytes lands
  // one byte before the "data" tag and loses the samples.
  le(body, 3, 4);
  tag("abc");
  body.push_back(0);
  tag("data");
  le(body, samples.size(), 4);
  body.insert(body.end(), samples.begin(), samples.end());
  std::vector<std::uint8_t> file{'R', 'I', 'F', 'F'};
  // The RIFF length counts everything after itself, beginning with "WAVE", which makes it 8 less
  // than the file size.
  le(file, body.size(), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST(ReadCueSheet, WaveFilesGiveTheirSamples) {
  TempDir dir("cuewave");
  const auto samples = test::MakeAudioSectors(5, 7);
  test::WriteBytes(dir / "song.wav", WaveFile(samples));
  // Differs from song.wav just in the fields that depend on the channel count, so the refusal
  // below rests on the format and not on the samples.
  test::WriteBytes(dir / "mono.wav", WaveFile(samples, 1));
  WriteFile(dir / "w.cue",
            "FILE \"song.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n");
  const auto tracks = ReadCueSheet(dir / "w.cue");
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ((*tracks)[0].sectorCount, 2);
  EXPECT_EQ((*tracks)[1].sectorCount, 3);
  std::vector<std::uint8_t> read;
  // Both tracks are read from their own sector 0 and joined. The result equals the samples only if
  // the header is skipped and no sector is lost or repeated at the border between the tracks.
  for (const DiscTrack& track : *tracks) {
    DiscSectorReader reader(track);
    std::vector<std::uint8_t> sectors(static_cast<std::size_t>(track.sectorCount) * 2352);
    ASSERT_TRUE(reader.ReadSectors(0, static_cast<std::uint32_t>(track.sectorCount), sectors));
    test::Append(read, sectors);
  }
  EXPECT_EQ(read, samples);

  WriteFile(dir / "m.cue", "FILE \"mono.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  const auto mono = ReadCueSheet(dir / "m.cue");
  ASSERT_FALSE(mono);
  EXPECT_EQ(mono.error(),
            fmt::format("{} is not a WAVE file of CD audio (16-bit stereo PCM at 44100 Hz).", (dir / "mono.wav").string()));
}

TEST(ReadCueSheet, TrackWithoutEndIsRefusedByTheSectorReader) {
  TempDir dir("cueend");
  SizedFile(dir / "a.bin", 1000 * 2352);
  // Track 2 has no INDEX line, so nothing tells where track 1 ends.
  WriteFile(dir / "a.cue", "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n");
  const auto tracks = ReadCueSheet(dir / "a.cue");
  ASSERT_TRUE(tracks) << tracks.error();
  // The sheet itself is accepted and the unknown length is passed on as a negative count. Callers
  // learn of it from valid() on the sector reader.
  EXPECT_LT((*tracks)[0].sectorCount, 0);
  DiscSectorReader reader((*tracks)[0]);
  EXPECT_FALSE(reader.valid());
  // The last track, without any INDEX, starts at 0 and runs to the end.
  EXPECT_EQ((*tracks)[1].sectorCount, 1000);
}

TEST(ProbeIsoDataTrack, FindsTheVolumeInEveryLayout) {
  TempDir dir("probe");
  const auto volume = test::MinimalVolume(20);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<std::pair<std::uint32_t, std::int64_t>> found;  // sector size, first sector
  };
  auto cooked = volume;
  // The zeroed sectors move the volume to sector 150, so the probe has to look for it there as
  // well as at the start.
  auto cookedPregap = std::vector<std::uint8_t>(150 * 2048, 0);
  test::Append(cookedPregap, volume);
  auto raw = test::IsoToRawMode1(volume);
  auto rawPregap = test::IsoToRawMode1(volume, 150);
  auto rawBadHeader = raw;
  // Byte 15 of a raw sector is its mode, after 12 bytes of sync and 3 of address. Sector 16 is
  // where the first volume descriptor lies.
  rawBadHeader[16 * 2352 + 15] = 2;  // mode 2 header
  auto oddSize = volume;
  oddSize.push_back(0);
  auto shortVolume = volume;
  // The descriptor still announces 20 sectors while the file now holds 19.
  shortVolume.resize(19 * 2048);
  auto rawShort = raw;
  rawShort.resize(raw.size() - 2352);
  // A volume that ends with sector 15 could not contain its own descriptor, which lies in sector
  // 16.
  auto tinyVolume = test::MinimalVolume(20, 16);
  const Case cases[] = {
      {"cooked", cooked, std::pair{2048u, std::int64_t{0}}},
      {"cooked after a pregap", cookedPregap, std::pair{2048u, std::int64_t{150}}},
      {"raw", raw, std::pair{2352u, std::int64_t{0}}},
      {"raw after a pregap", rawPregap, std::pair{2352u, std::int64_t{150}}},
      {"raw with a mode 2 header", rawBadHeader, std::nullopt},
      {"not whole sectors", oddSize, std::nullopt},
      {"shorter than the volume", shortVolume, std::nullopt},
      {"raw shorter than the volume", rawShort, std::nullopt},
      {"volume of 16 sectors", tinyVolume, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    test::WriteBytes(dir / "image.bin", c.bytes);
    const auto track = ProbeIsoDataTrack(dir / "image.bin");
    // Compares presence first, so that a wrongly found or wrongly refused volume stops the test
    // before either optional is read.
    ASSERT_EQ(track.has_value(), c.found.has_value()) << c.what;
    if (!track) continue;
    EXPECT_EQ(track->number, 1) << c.what;
    EXPECT_FALSE(track->audio) << c.what;
    EXPECT_EQ(track->sectorSize, c.found->first) << c.what;
    EXPECT_EQ(track->firstSector, c.found->second) << c.what;
    // The count is the length of the volume and does not include the pregap in front of it.
    EXPECT_EQ(track->sectorCount, 20) << c.what;
  }
  EXPECT_FALSE(ProbeIsoDataTrack(dir / "missing.bin"));
}

TEST(KnownDiscLayout, SelectsTheLayoutByDigestOnly) {
  const std::string digest(40, 'a');
  const std::string_view known[] = {digest};
  // With an empty table no digest can match. The cases after it try a different digest, one that
  // merely begins with the known one, and the same one in upper case; the comparison is exact.
  EXPECT_FALSE(KnownDiscLayout("/x/disc.bin", digest, {}));
  EXPECT_FALSE(KnownDiscLayout("/x/disc.bin", std::string(40, 'b'), known));
  EXPECT_FALSE(KnownDiscLayout("/x/disc.bin", digest + "a", known));
  EXPECT_FALSE(KnownDiscLayout("/x/disc.bin", std::string(40, 'A'), known));
  // The image path does not exist in this test: the layout comes from the table match, and the
  // path is just copied into each track.
  const auto tracks = KnownDiscLayout("/x/disc.bin", digest, known);
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 13u);
  // Follows the tracks to show that they join without gaps: each one must start where the one
  // before it ended, up to sector 261999.
  std::int64_t next = 0;
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    const DiscTrack& t = (*tracks)[i];
    EXPECT_EQ(t.number, static_cast<int>(i + 1));
    EXPECT_EQ(t.audio, i > 0);
    EXPECT_EQ(t.sectorSize, 2352u);
    EXPECT_EQ(t.path, "/x/disc.bin");
    EXPECT_EQ(t.firstSector, next) << i;
    next = t.firstSector + t.sectorCount;
  }
  EXPECT_EQ((*tracks)[1].firstSector, 57993);
  EXPECT_EQ(next, 261999);
  // The built-in table is empty until filled from an original disc.
  EXPECT_FALSE(KnownDiscLayout("/x/disc.bin", digest));
}

class TrackFolder : public ::testing::Test {
 protected:
  // Builds a complete folder: a data track of 20 sectors and twelve songs. Track 3 has 150 silent
  // sectors before its music, the others start at once. The .cue file carries track number 2 as
  // well and must not be taken for a second song.
  void SetUp() override {
    test::WriteBytes(dir_ / "Disc (Track 01).bin", test::IsoToRawMode1(test::MinimalVolume(20)));
    for (int n = 2; n <= 13; ++n) {
      std::vector<std::uint8_t> song;
      if (n == 3) test::Append(song, test::MakeSilence(150));  // a pregap in front of the music
      test::Append(song, test::MakeAudioSectors(n == 3 ? 400 : 300, static_cast<std::uint32_t>(n)));
      test::WriteBytes(Song(n), song);
    }
    WriteFile(dir_ / "Disc (Track 02).cue", "not a bin");
  }
  std::filesystem::path Song(int n) const { return dir_ / fmt::format("Disc (Track {:02}).bin", n); }
  // Gives no value both when the probe fails and when the folder is refused, so tests that expect
  // a refusal also check that the unchanged folder is accepted.
  std::optional<DiscTrackList> Read() const {
    const auto probe = ProbeIsoDataTrack(dir_ / "Disc (Track 01).bin");
    if (!probe) return std::nullopt;
    return ReadTrackFolder(*probe);
  }
  TempDir dir_{"folder"};
};

TEST_F(TrackFolder, GivesThirteenTracksFromTheFiles) {
  const auto tracks = Read();
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 13u);
  EXPECT_EQ((*tracks)[0].sectorCount, 20);
  for (int n = 2; n <= 13; ++n) {
    const DiscTrack& t = (*tracks)[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(t.number, n);
    EXPECT_TRUE(t.audio);
    EXPECT_EQ(t.path, Song(n));
    // The leading silence of track 3 is skipped: of its 550 sectors, 150 come before the start and
    // 400 are counted.
    EXPECT_EQ(t.firstSector, n == 3 ? 150 : 0);
    EXPECT_EQ(t.sectorCount, n == 3 ? 400 : 300);
  }
}

TEST_F(TrackFolder, RefusesFoldersThatDoNotHoldTheDisc) {
  EXPECT_TRUE(Read());
  // Differs from the existing file in case and in the missing zero, but both give the number 5,
  // and one number may not have two files.
  test::WriteBytes(dir_ / "disc (track 5).BIN", test::MakeAudioSectors(300, 99));  // a second number 5
  EXPECT_FALSE(Read());
  std::filesystem::remove(dir_ / "disc (track 5).BIN");
  // Confirms that the folder is whole again, so that the next refusal can only come from the
  // removed song.
  ASSERT_TRUE(Read());

  std::filesystem::remove(Song(13));
  EXPECT_FALSE(Read());
  // A song needs at least 300 sectors, and this one has one less.
  test::WriteBytes(Song(13), test::MakeAudioSectors(299, 13));  // too short
  EXPECT_FALSE(Read());
  auto partial = test::MakeAudioSectors(300, 13);
  // One extra byte means the file is no longer made of whole 2352-byte sectors.
  partial.push_back(1);
  test::WriteBytes(Song(13), partial);
  EXPECT_FALSE(Read());
  // The minimum applies to the music after the pregap. The file has 150 + 299 = 449 sectors and is
  // refused; one more sector of music makes it 300 and the folder is accepted.
  auto silentStart = test::MakeSilence(150);
  test::Append(silentStart, test::MakeAudioSectors(299, 13));  // 449 sectors after a pregap
  test::WriteBytes(Song(13), silentStart);
  EXPECT_FALSE(Read());
  test::Append(silentStart, test::MakeAudioSectors(1, 13));
  test::WriteBytes(Song(13), silentStart);
  EXPECT_TRUE(Read());

  // Without "track" in the data file's name there is no folder to read.
  auto probe = ProbeIsoDataTrack(dir_ / "Disc (Track 01).bin");
  ASSERT_TRUE(probe);
  std::filesystem::copy_file(probe->path, dir_ / "Disc 01.bin");
  // The copy has the same content, so the refusal depends on the name alone.
  probe->path = dir_ / "Disc 01.bin";
  EXPECT_FALSE(ReadTrackFolder(*probe));
  probe->path = dir_ / "trk.bin";
  EXPECT_FALSE(ReadTrackFolder(*probe));
  // The file numbered 1 must be the data track itself.
  std::filesystem::copy_file(dir_ / "Disc (Track 01).bin", dir_ / "Disc (Track 00).bin");
  // The folder still contains a file numbered 1, but it is not the file the probe now names.
  probe->path = dir_ / "Disc (Track 00).bin";
  EXPECT_FALSE(ReadTrackFolder(*probe));
}

// Like the folder helper, this returns no value if either step fails.
std::optional<DiscTrackList> Split(const std::filesystem::path& path) {
  const auto probe = ProbeIsoDataTrack(path);
  if (!probe) return std::nullopt;
  return SplitRawBin(*probe);
}

TEST(SplitRawBin, SplitsTwelveSongsAtTheirGaps) {
  TempDir dir("split");
  // Twelve songs have eleven gaps between them. The values 140 and 450 are the shortest and
  // longest gaps accepted; the next test shows that 139 and 451 are refused.
  std::vector<std::size_t> gaps(11, 150);
  gaps[4] = 140;
  gaps[7] = 450;
  // Songs of 300 sectors each, with 30 silent sectors after the last one.
  test::WriteBytes(dir / "disc.bin", test::RawDisc(gaps, 300, 30));
  const auto tracks = Split(dir / "disc.bin");
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 13u);
  EXPECT_EQ((*tracks)[0].sectorCount, 20);
  // The first song follows the 20 data sectors and a gap of 150, so it starts at 170. The second
  // starts at 170 + 300 + 150 = 620.
  std::int64_t expected = 20 + 150;
  for (std::size_t i = 1; i < 13; ++i) {
    const DiscTrack& t = (*tracks)[i];
    EXPECT_EQ(t.number, static_cast<int>(i + 1));
    EXPECT_TRUE(t.audio);
    EXPECT_EQ(t.firstSector, expected) << i;
    // Every track but the last ends where its gap begins; the last keeps
    // the silence at the end of the file.
    EXPECT_EQ(t.sectorCount, i < 12 ? 300 : 330) << i;
    // gaps[i - 1] is the silence after the song at index i, so the short gap of 140 follows the
    // song at index 5. The last song has no gap after it.
    if (i < 12) expected += 300 + static_cast<std::int64_t>(gaps[i - 1]);
  }
}

TEST(SplitRawBin, RefusesWhatIsNotTheDisc) {
  TempDir dir("splitbad");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::size_t> gaps(11, 150);
  auto shortGap = gaps;
  shortGap[3] = 139;
  auto longGap = gaps;
  longGap[3] = 451;
  auto partial = test::RawDisc(gaps);
  partial.resize(partial.size() - 1);
  auto counting = test::IsoToRawMode1(test::MinimalVolume(20));
  // The second copy is numbered from 20, so its sector headers carry on from the first and the
  // data never gives way to audio.
  test::Append(counting, test::IsoToRawMode1(test::MinimalVolume(20), 20));  // addresses go on past the volume
  const Case cases[] = {
      {"a gap of 139 sectors", test::RawDisc(shortGap)},
      {"a gap of 451 sectors", test::RawDisc(longGap)},
      {"a song of 299 sectors", test::RawDisc(gaps, 299)},
      {"eleven songs", test::RawDisc(std::vector<std::size_t>(10, 150))},
      {"thirteen songs", test::RawDisc(std::vector<std::size_t>(12, 150))},
      {"a partial last sector", partial},
      {"data to the end of the file", counting},
  };
  for (const Case& c : cases) {
    test::WriteBytes(dir / "disc.bin", c.bytes);
    EXPECT_FALSE(Split(dir / "disc.bin")) << c.what;
  }
  // The unchanged gaps are accepted, which ties each refusal above to the one thing its case
  // altered.
  test::WriteBytes(dir / "disc.bin", test::RawDisc(gaps));
  EXPECT_TRUE(Split(dir / "disc.bin"));
  auto cooked = ProbeIsoDataTrack(dir / "disc.bin");
  ASSERT_TRUE(cooked);
  // The file on disk is still good, but a track marked as 2048 bytes per sector is refused because
  // splitting needs raw sectors.
  cooked->sectorSize = 2048;
  EXPECT_FALSE(SplitRawBin(*cooked));
}

}  // namespace
}  // namespace brackwind
