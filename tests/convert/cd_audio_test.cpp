// CD audio tracks to FLAC, checked by decoding with the flac tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/cd_audio.h"
#include "convert/import_jobs.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The audio sectors stored with sectorSize bytes each; sub-channel bytes
// are filled with noise that must never reach the FLAC stream.
std::vector<std::uint8_t> StoreSectors(const std::vector<std::uint8_t>& audio, std::uint32_t sectorSize) {
  const std::size_t count = audio.size() / 2352;
  // Only the first 2352 bytes of each stored sector are audio; the other 0, 16 or 96 bytes at the
  // sizes used below keep the noise value 0xA5.
  std::vector<std::uint8_t> stored(count * sectorSize, 0xA5);
  for (std::size_t i = 0; i < count; ++i) {
    std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(i * 2352), 2352,
                stored.begin() + static_cast<std::ptrdiff_t>(i * sectorSize));
  }
  return stored;
}

// The firstSector field keeps its default here; a test whose audio begins later in the file sets
// it afterwards.
DiscTrack AudioTrack(std::int32_t number, const fs::path& file, std::uint32_t sectorSize, std::int64_t sectors) {
  DiscTrack track;
  track.number = number;
  track.audio = true;
  track.sectorSize = sectorSize;
  track.path = file;
  track.sectorCount = sectors;
  return track;
}

// The FLAC file decoded by the reference decoder to raw little-endian
// signed 16-bit samples.
std::string DecodeWithFlac(const fs::path& flac, const fs::path& raw) {
  // Non-fatal checks, since gtest's ASSERT macros cannot be used in a function that returns a
  // value. The raw format carries no header, so the result can be compared byte for byte with the
  // source samples, and -f lets one output path be reused.
  EXPECT_TRUE(test::HaveTool("flac")) << "flac is missing: scripts/setup.sh installs it";
  EXPECT_TRUE(test::RunTool({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o",
                             raw.string(), flac.string()}));
  return test::ReadFile(raw);
}

TEST(EncodeCdTrack, EveryRawSectorSizeDecodesToTheSameAudio) {
  TempDir dir("cd-audio");
  const std::vector<std::uint8_t> audio = test::MakeAudioSectors(76, 7);  // two pieces: 75 and 1
  const std::string expected(audio.begin(), audio.end());
  for (const std::uint32_t size : {2352u, 2368u, 2448u}) {
    const fs::path image = dir / ("track-" + std::to_string(size) + ".bin");
    // The track starts after a leading data sector, as it would in an image.
    std::vector<std::uint8_t> stored(size, 0x11);
    const auto sectors = StoreSectors(audio, size);
    stored.insert(stored.end(), sectors.begin(), sectors.end());
    test::WriteBytes(image, stored);
    DiscTrack track = AudioTrack(2, image, size, 76);
    // Skips the one sector of 0x11 bytes, whose length is the stored sector size and not 2352; a
    // wrong offset would shift the decoded audio.
    track.firstSector = 1;
    std::vector<double> reports;
    const ImportProgress progress = [&](std::string_view label, double fraction) {
      EXPECT_EQ(label, "music/track02.flac");
      reports.push_back(fraction);
      return true;
    };
    const fs::path destination = dir / ("dest-" + std::to_string(size));
    ASSERT_EQ(EncodeCdTrackJob(track, destination, progress), std::nullopt) << size;
    // Each of the two pieces reports the share done before it, 0 and then 75 of 76 sectors; there
    // is no closing report of 1.
    EXPECT_EQ(reports, (std::vector<double>{0.0, 75.0 / 76.0}));
    // Compared as a bool so that a mismatch does not print both 178752-byte strings.
    EXPECT_EQ(DecodeWithFlac(destination / "music" / "track02.flac", dir / "decoded.raw") == expected, true) << size;
  }
}

TEST(EncodeCdTrack, EmptyTrackGivesAValidStreamWithoutReports) {
  TempDir dir("cd-empty");
  test::WriteBytes(dir / "empty.bin", std::vector<std::uint8_t>{});
  bool reported = false;
  // The assignment yields true, so a report would be noted without cancelling the import.
  const ImportProgress progress = [&](std::string_view, double) { return reported = true; };
  ASSERT_EQ(EncodeCdTrack(AudioTrack(10, dir / "empty.bin", 2352, 0), dir / "music" / "track10.flac", progress),
            std::nullopt);
  EXPECT_FALSE(reported);
  EXPECT_EQ(DecodeWithFlac(dir / "music" / "track10.flac", dir / "decoded.raw"), "");
}

TEST(EncodeCdTrack, FailuresAndNames) {
  TempDir dir("cd-fail");
  test::WriteBytes(dir / "track.bin", test::MakeAudioSectors(10, 3));
  EXPECT_EQ(EncodeCdTrack(AudioTrack(3, dir / "track.bin", 2048, 10), dir / "a.flac"),
            "Unsupported CD audio sector size.");
  // The file holds 10 sectors, so asking for 11 fails; a file that does not exist gives the same
  // message.
  EXPECT_EQ(EncodeCdTrack(AudioTrack(3, dir / "track.bin", 2352, 11), dir / "b.flac"),
            "Track 3 is cut short in the image.");
  EXPECT_EQ(EncodeCdTrack(AudioTrack(3, dir / "missing.bin", 2352, 10), dir / "c.flac"),
            "Track 3 is cut short in the image.");
  const ImportProgress refuse = [](std::string_view, double) { return false; };
  // A callback that returns false cancels the import.
  EXPECT_EQ(EncodeCdTrack(AudioTrack(3, dir / "track.bin", 2352, 10), dir / "d.flac", refuse), "Import cancelled.");
  test::WriteFile(dir / "blocker", "file");
  // A regular file stands where the output's parent directory would be.
  EXPECT_EQ(EncodeCdTrack(AudioTrack(3, dir / "track.bin", 2352, 10), dir / "blocker" / "e.flac"),
            (dir / "blocker" / "e.flac").string() + " cannot be written.");
  // Numbers are padded to two digits, and longer ones are kept whole.
  EXPECT_EQ(CdTrackFileName(2), "track02.flac");
  EXPECT_EQ(CdTrackFileName(13), "track13.flac");
  EXPECT_EQ(CdTrackFileName(123), "track123.flac");
}

TEST(EncodeCdTrack, TracksRunAsParallelJobs) {
  TempDir dir("cd-jobs");
  std::vector<ImportJob> jobs;
  std::vector<std::string> expected;
  for (std::int32_t n = 2; n <= 6; ++n) {
    // The track number seeds the samples, so a job that wrote to another track's file would show
    // up in the comparison.
    const auto audio = test::MakeAudioSectors(30, static_cast<std::uint32_t>(n));
    expected.emplace_back(audio.begin(), audio.end());
    const fs::path file = dir / ("track" + std::to_string(n) + ".bin");
    test::WriteBytes(file, audio);
    const DiscTrack track = AudioTrack(n, file, 2352, 30);
    // The track is captured by value because it ends with this loop pass; dir is captured by
    // reference and outlives the jobs, which run inside RunImportJobs.
    jobs.push_back([track, &dir](const ImportProgress& p) { return EncodeCdTrackJob(track, dir / "out", p); });
  }
  ASSERT_EQ(RunImportJobs(jobs, [](std::string_view, double) { return true; }, 4), std::nullopt);
  for (std::int32_t n = 2; n <= 6; ++n) {
    EXPECT_EQ(DecodeWithFlac(dir / "out" / "music" / CdTrackFileName(n), dir / "decoded.raw") ==
                  expected[static_cast<std::size_t>(n - 2)],
              true)
        << n;
  }
}

}  // namespace
}  // namespace brackwind
