// Cross-checks of the track lists, sector bytes and volume listings against
// independent disc tools: bchunk, cd-info and iso-info (libcdio) and chdman;
// and of the image writers' sector layouts against Debian's image
// converters (ccd2iso, mdf2iso, iat).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "disc/disc_image.h"
#include "disc/iso9660.h"
#include "disc/sector_reader.h"
#include "disc_test_util.h"
#include "support/temp_dir.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

using test::TempDir;

// Twelve songs and the data track give the 13 tracks the tests below expect.
constexpr int kSongs = 12;
// Lengths are in sectors, 75 to the second: the gap lasts two seconds and a song four.
constexpr std::int64_t kGap = 150;
constexpr std::int64_t kSong = 300;

// The sizes cover a file of many sectors (70000 bytes take 35), one that ends inside its third
// sector, and one far smaller than a sector. Mixed case and nested folders matter to the listing
// test, which compares whole paths.
const test::VolumeFiles kFiles{
    {"HaleRally.pod", std::string(70000, 'p')},
    {"Data/Tracks/forest.trk", "forest track"},
    {"Data/Cars/car01.rca", std::string(5000, 'c')},
};

// Writes a sector count as minutes, seconds and frames for a CUE sheet: 150 gives 00:02:00 and 368
// gives 00:04:68. No lead-in is added, unlike in cd-info's output, which shows sector 368 as
// 00:06:68.
std::string Msf(std::int64_t sectors) {
  return fmt::format("{:02}:{:02}:{:02}", sectors / 4500, (sectors / 75) % 60, sectors % 75);
}

// A file that cannot be opened yields an empty vector, so a tool that wrote nothing shows up as a
// failed comparison.
std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The disc in the two plain layouts it comes in: one raw BIN for the whole
// disc and a folder of one BIN per track, each with a CUE sheet that a tool
// can read; songs follow a 150-sector gap of silence.
class DiscTools : public ::testing::Test {
 protected:
  // Runs once for the whole suite, since building the disc takes an external tool and many files.
  // The tests share the result and add only their own output files to the directory.
  static void SetUpTestSuite() {
    for (const char* tool : {"genisoimage", "bchunk", "cd-info", "iso-info", "chdman"}) {
      ASSERT_TRUE(test::HaveTool(tool)) << tool << " is missing: scripts/setup.sh installs it";
    }
    dir_ = new TempDir("disctools");
    const auto iso = test::MakeIsoImage(dir_->path(), kFiles, true);
    ASSERT_TRUE(iso) << "genisoimage failed";
    test::WriteBytes(*dir_ / "disc.iso", *iso);
    // The length of the data track in sectors, kept because it depends on what genisoimage
    // produces.
    dataSectors_ = static_cast<std::int64_t>(iso->size() / 2048);
    const auto raw = test::IsoToRawMode1(*iso);

    std::vector<std::vector<std::uint8_t>> songs;
    std::string folderCue = "FILE \"Disc (Track 01).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    test::WriteBytes(*dir_ / "folder" / "Disc (Track 01).bin", raw);
    for (int n = 2; n <= kSongs + 1; ++n) {
      songs.push_back(test::MakeAudioSectors(kSong, static_cast<std::uint32_t>(n)));
      // Each song file carries its own gap in front, so INDEX 00 stands at 0 and INDEX 01 at
      // 00:02:00. The songs list keeps the audio without the gap, as WriteCueBin is given the gap
      // separately.
      std::vector<std::uint8_t> file = test::MakeSilence(kGap);
      test::Append(file, songs.back());
      const auto name = fmt::format("Disc (Track {:02}).bin", n);
      test::WriteBytes(*dir_ / "folder" / name, file);
      folderCue += fmt::format("FILE \"{}\" BINARY\n  TRACK {:02} AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 {}\n",
                               name, n, Msf(kGap));
    }
    test::WriteCueBin(*dir_ / "sheet" / "whole.bin", *dir_ / "sheet" / "whole.cue", *iso, songs, kGap);
    // The bare BIN lies where no CUE sheet describes it.
    std::filesystem::create_symlink(*dir_ / "sheet" / "whole.bin", *dir_ / "whole.bin");
    // The sheet stays out of the folder it describes. Beside the BINs it would be found when the
    // first track is opened, and the folder's own layout would go untested.
    test::WriteFile(*dir_ / "sheet" / "folder.cue", folderCue);
    for (int n = 1; n <= kSongs + 1; ++n) {
      const auto name = fmt::format("Disc (Track {:02}).bin", n);
      // The sheet names its files without a directory, so each one needs a link next to it.
      std::filesystem::create_symlink(*dir_ / "folder" / name, *dir_ / "sheet" / name);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A failed read is reported here and yields an empty list, so callers must check the size before
  // they index a track.
  static DiscTrackList Open(const std::filesystem::path& path) {
    auto tracks = OpenDiscImage(path);
    EXPECT_TRUE(tracks) << tracks.error();
    return tracks ? *tracks : DiscTrackList{};
  }

  // Reads the whole track in one call, as stored: the buffer takes sectorCount times sectorSize
  // bytes, headers included for a raw data track.
  static std::vector<std::uint8_t> TrackBytes(const DiscTrack& track) {
    DiscSectorReader reader(track);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(track.sectorCount) * track.sectorSize);
    EXPECT_TRUE(reader.ReadSectors(0, static_cast<std::uint32_t>(track.sectorCount), bytes)) << track.number;
    return bytes;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::int64_t dataSectors_ = 0;
};

// The size assertion leaves only this helper, not the calling test, but it does keep the loop from
// running past the shorter list.
void ExpectSameTracks(const DiscTrackList& a, const DiscTrackList& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].number, b[i].number);
    EXPECT_EQ(a[i].audio, b[i].audio) << a[i].number;
    EXPECT_EQ(a[i].sectorSize, b[i].sectorSize) << a[i].number;
    EXPECT_EQ(a[i].firstSector, b[i].firstSector) << a[i].number;
    EXPECT_EQ(a[i].sectorCount, b[i].sectorCount) << a[i].number;
    // The same BIN is reached through a link on one side, such as whole.bin beside
    // sheet/whole.bin, so the paths are resolved before they are compared.
    EXPECT_EQ(std::filesystem::canonical(a[i].path), std::filesystem::canonical(b[i].path)) << a[i].number;
  }
}

TEST_F(DiscTools, BareBinAndTrackFolderMatchTheirCueSheets) {
  const auto whole = Open(*dir_ / "whole.bin");
  ASSERT_EQ(whole.size(), 13u);
  // The silence after the data must not be counted into the data track, although it follows
  // directly in the same BIN.
  EXPECT_EQ(whole[0].sectorCount, dataSectors_);
  ExpectSameTracks(whole, Open(*dir_ / "sheet" / "whole.cue"));
  const auto folder = Open(*dir_ / "folder" / "Disc (Track 01).bin");
  ASSERT_EQ(folder.size(), 13u);
  ExpectSameTracks(folder, Open(*dir_ / "sheet" / "folder.cue"));
}

TEST_F(DiscTools, TrackListAgreesWithCdInfo) {
  const auto out = test::RunTool({"cd-info", "--no-device-info", "--no-disc-mode", "--cue-file",
                                  (*dir_ / "sheet" / "whole.cue").string()});
  ASSERT_TRUE(out) << "cd-info failed";
  // "  2: 00:06:68  000368 audio  false ..." and the lead-out as track 170.
  const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
  // Keyed by track number, with the first sector and the type word as the value. Lines of the
  // output that do not match the pattern are skipped.
  std::map<int, std::pair<std::int64_t, std::string>> listed;
  std::istringstream lines(*out);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) listed[std::stoi(m[1])] = {std::stoll(m[2]), m[3]};
  }
  const auto tracks = Open(*dir_ / "whole.bin");
  // One entry more than our tracks, because the lead-out is listed too.
  ASSERT_EQ(listed.size(), tracks.size() + 1) << *out;
  for (const DiscTrack& t : tracks) {
    // Checked first, since the lookups below would insert an empty entry for a track that is not
    // listed.
    ASSERT_TRUE(listed.count(t.number)) << t.number;
    EXPECT_EQ(listed[t.number].first, t.firstSector) << t.number;
    EXPECT_EQ(listed[t.number].second, t.audio ? "audio" : "data") << t.number;
  }
  // The lead-out begins where the last track ends, which is the only check here on a track's
  // length.
  EXPECT_EQ(listed[170].first, tracks.back().firstSector + tracks.back().sectorCount);
}

TEST_F(DiscTools, TrackListAgreesWithChdman) {
  for (const char* sheet : {"whole.cue", "folder.cue"}) {
    // Each sheet gets its own output file, and -f lets chdman overwrite one that is already there.
    const auto chd = *dir_ / fmt::format("{}.chd", sheet);
    ASSERT_TRUE(test::RunTool({"chdman", "createcd", "-f", "-c", "none", "-i", (*dir_ / "sheet" / sheet).string(),
                               "-o", chd.string()}))
        << sheet;
    const auto info = test::RunTool({"chdman", "info", "-i", chd.string()});
    ASSERT_TRUE(info) << sheet;
    // The groups are number, type, frames and pregap. With FRAMES:450 and PREGAP:150, for example,
    // the difference is 300, the length of a song.
    const std::regex track(R"(TRACK:(\d+) TYPE:(\w+) SUBTYPE:\w+ FRAMES:(\d+) PREGAP:(\d+))");
    const auto tracks = Open(*dir_ / "sheet" / sheet);
    std::size_t seen = 0;
    for (auto it = std::sregex_iterator(info->begin(), info->end(), track); it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      const auto n = static_cast<std::size_t>(std::stoi(m[1]));
      // Guards the index below against a track number that our list does not have.
      ASSERT_LE(n, tracks.size()) << sheet;
      const DiscTrack& t = tracks[n - 1];
      EXPECT_EQ(m[2].str(), t.audio ? "AUDIO" : "MODE1_RAW") << sheet << " " << n;
      // chdman counts a track's pregap among its frames.
      EXPECT_EQ(std::stoll(m[3]) - std::stoll(m[4]), t.sectorCount) << sheet << " " << n;
      ++seen;
    }
    // Without this count, output in which the pattern matched nothing would pass the loop
    // unnoticed.
    EXPECT_EQ(seen, tracks.size()) << *info;
  }
}

TEST_F(DiscTools, SectorBytesAgreeWithBchunk) {
  for (const char* sheet : {"whole.cue", "folder.cue"}) {
    const std::filesystem::path cue = *dir_ / "sheet" / sheet;
    const auto tracks = Open(cue);
    ASSERT_EQ(tracks.size(), 13u);
    // bchunk reads one BIN per sheet; the folder's sheet is checked through
    // its data file alone.
    const std::filesystem::path out = *dir_ / fmt::format("bchunk-{}", sheet);
    // Compared as a string_view, because == on two char pointers would compare addresses.
    const bool whole = std::string_view(sheet) == "whole.cue";
    std::filesystem::path cueForTool = cue;
    if (!whole) {
      cueForTool = *dir_ / "sheet" / "first.cue";
      test::WriteFile(cueForTool, "FILE \"Disc (Track 01).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    }
    // The last argument is a base name to which bchunk appends the track number and extension, as
    // in "bchunk-whole.cue01.iso".
    ASSERT_TRUE(test::RunTool({"bchunk", tracks[0].path.string(), cueForTool.string(), out.string()})) << sheet;
    DataTrackReader data(tracks[0]);
    std::vector<std::uint8_t> user;
    ASSERT_TRUE(data.ReadUserData(0, static_cast<std::uint32_t>(tracks[0].sectorCount), user));
    // The user data is held against both bchunk's extraction and the ISO the disc was built from,
    // so an error shared by our reader and bchunk would still show.
    EXPECT_EQ(user, ReadWhole(out.string() + "01.iso")) << sheet;
    EXPECT_EQ(user, ReadWhole(*dir_ / "disc.iso")) << sheet;
    if (!whole) continue;
    for (std::size_t i = 1; i < tracks.size(); ++i) {
      // Index i is track i + 1, so the first song, at index 1, is compared with the file ending in
      // 02.cdr.
      EXPECT_EQ(TrackBytes(tracks[i]), ReadWhole(fmt::format("{}{:02}.cdr", out.string(), i + 1))) << i + 1;
    }
  }
}

TEST_F(DiscTools, VolumeListingAgreesWithIsoInfo) {
  // The volume is built with and without Joliet names, so both kinds of directory record are read.
  for (const bool joliet : {true, false}) {
    TempDir work("isoinfo");
    const auto iso = test::MakeIsoImage(work.path(), kFiles, joliet);
    ASSERT_TRUE(iso);
    test::WriteBytes(work / "v.iso", *iso);
    const auto listing = test::RunTool({"iso-info", "--no-header", "-l", "-i", (work / "v.iso").string()});
    ASSERT_TRUE(listing);
    // "/Data/:" starts a directory; "  - [LSN     32]     70000 <date> name" is a file.
    const std::regex folder(R"(^(/.*):$)");
    // Only lines that start with a dash match, and the name is taken as the last run without
    // spaces, so kFiles must not contain names with spaces.
    const std::regex file(R"(^\s*- \[LSN\s+(\d+)\]\s+(\d+) .* (\S+)$)");
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> listed;
    std::string current;
    std::istringstream lines(*listing);
    for (std::string l; std::getline(lines, l);) {
      std::smatch m;
      if (std::regex_match(l, m, folder)) {
        // Drops the leading slash but keeps the trailing one: "/Data/:" becomes "Data/" and the
        // root "/:" becomes empty. A file name can then be appended directly to give a relative
        // path.
        current = m[1].str().substr(1);
      } else if (std::regex_match(l, m, file)) {
        // The folder line last seen applies to every file line after it, so the listing has to be
        // read in order.
        listed[LowerAscii(current + m[3].str())] = {static_cast<std::uint32_t>(std::stoul(m[1])),
                                                      static_cast<std::uint32_t>(std::stoul(m[2]))};
      }
    }
    const auto tracks = Open(work / "v.iso");
    ASSERT_EQ(tracks.size(), 1u);
    DataTrackReader reader(tracks[0]);
    const auto entries = ReadIsoVolume(reader);
    ASSERT_TRUE(entries) << entries.error();
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> ours;
    for (const DiscEntry& e : *entries) {
      // iso-info shows primary names lower-cased; Joliet names must match as
      // they are, which the volume's own file list confirms.
      if (joliet) {
        // Both maps hold lower-cased keys and would hide a wrong case, so the exact spelling is
        // checked here.
        EXPECT_TRUE(kFiles.count(e.relativePath.generic_string())) << e.relativePath;
      }
      ours[LowerAscii(e.relativePath.generic_string())] = {e.firstSector, e.size};
    }
    // Comparing whole maps catches a file missing on either side as well as a wrong first sector
    // or size.
    EXPECT_EQ(ours, listed) << *listing;
  }
}

// The converters ignore most of a descriptor but find the data sectors
// where the formats keep them: what they recover must be our volume, read
// by our readers from the same files.
TEST(ImageConverters, RecoverTheVolumeFromOurImages) {
  for (const char* tool : {"ccd2iso", "mdf2iso", "iat"}) {
    ASSERT_TRUE(test::HaveTool(tool)) << tool << " is missing: scripts/setup.sh installs it";
  }
  TempDir dir("converters");
  const test::ImageDisc disc = test::ReferenceDisc();
  // Only the data track goes into the CloneCD image; the other formats get the full disc with its
  // songs.
  const test::ImageDisc dataOnly(disc.begin(), disc.begin() + 1);
  std::vector<std::uint8_t> volume;
  for (std::size_t s = 0; s < 20; ++s) {
    const auto sector = std::span(disc[0].sectors).subspan(s * 2352, 2352);
    // A raw sector starts with 12 sync bytes and a 4-byte header, so the user data is the 2048
    // bytes from offset 16. Cutting it out by hand keeps the expected volume independent of our
    // reader.
    volume.insert(volume.end(), sector.begin() + 16, sector.begin() + 16 + 2048);
  }
  test::WriteCloneCd(dir / "data.ccd", dataOnly);
  test::WriteAlcohol(dir / "one.mds", dir / "one.md1", disc, 75);
  // The flag picks one of the writer's two Nero variants, and both go through the same converter
  // and the same reader.
  test::WriteNero(dir / "new.nrg", disc, true);
  test::WriteNero(dir / "old.nrg", disc, false);
  struct Case {
    std::vector<std::string> argv;
    std::string image;  // what our reader opens
    std::string output;
  };
  const Case cases[] = {
      {{"ccd2iso", (dir / "data.img").string(), (dir / "ccd.iso").string()}, "data.img", "ccd.iso"},
      {{"mdf2iso", (dir / "one.mdf").string(), (dir / "mdf.iso").string()}, "one.mdf", "mdf.iso"},
      {{"iat", (dir / "new.nrg").string(), (dir / "new.iso").string()}, "new.nrg", "new.iso"},
      {{"iat", (dir / "old.nrg").string(), (dir / "old.iso").string()}, "old.nrg", "old.iso"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(test::RunTool(c.argv)) << c.argv[0] << " failed on " << c.image;
    const auto converted = ReadWhole(dir / c.output);
    // A converter may write more than the data track, so only a minimum length is required. The
    // check also keeps std::equal below from reading past the end of the output.
    ASSERT_GE(converted.size(), volume.size()) << c.output;
    EXPECT_TRUE(std::equal(volume.begin(), volume.end(), converted.begin())) << c.output;
    const auto tracks = OpenDiscImage(dir / c.image);
    ASSERT_TRUE(tracks) << c.image << ": " << tracks.error();
    // The data track comes first on the reference disc. Its 20 sectors must match the volume
    // through our reader too, so writer, converter and reader are held to the same bytes.
    DataTrackReader reader((*tracks)[0]);
    std::vector<std::uint8_t> ours;
    ASSERT_TRUE(reader.ReadUserData(0, 20, ours)) << c.image;
    EXPECT_EQ(ours, volume) << c.image;
  }
}

}  // namespace
}  // namespace brackwind
