// The disc as a directory and as images: the files taken, the checks'
// messages, hostile names, and files copied out of the data track.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/disc_file_copy.h"
#include "convert/disc_source.h"
#include "disc/disc_image.h"
#include "disc/sector_reader.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Keys are paths relative to root, so "cars/bb.rca" lands in a subfolder. Callers do not create
// root beforehand; the parent folders have to come into being with each WriteFile.
void WriteTree(const fs::path& root, const test::VolumeFiles& files) {
  for (const auto& [name, content] : files) test::WriteFile(root / name, content);
}

// Keeps the order of the entries, so a test that checks the result for sorting checks the source's
// own order. generic_string gives forward slashes, which the expected strings use as well.
std::vector<std::string> RelativePaths(const DiscSource& source) {
  std::vector<std::string> paths;
  for (const DiscEntry& e : source.entries) paths.push_back(e.relativePath.generic_string());
  return paths;
}

// Every file below root, relative, for the checks that nothing was written
// where it should not be.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.push_back(e.path().lexically_relative(root).generic_string());
  }
  // Directory iteration has no specified order; sorting makes the result the same on each run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DiscSource, DirectorySourceTakesTheGameFilesSortedAndChecksComplete) {
  TempDir dir("disc-dir");
  const test::VolumeFiles files = test::MakeGameDiscFiles();
  WriteTree(dir / "disc", files);
  // Counted below cars, g is the seventh folder and h the eighth, so these two files sit on either
  // side of the depth limit.
  test::WriteFile(dir / "disc" / "cars" / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "seven.bin", "7");
  test::WriteFile(dir / "disc" / "cars" / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h" / "eight.bin", "8");
  std::vector<fs::path> sourceFiles;
  const auto source = OpenDiscSource(dir / "disc", {}, &sourceFiles);
  ASSERT_TRUE(source) << source.error();
  // A directory source has no tracks and leaves the data track at zero sectors; its entries are
  // reached through sourcePath instead of a sector extent.
  EXPECT_TRUE(source->tracks.empty());
  EXPECT_EQ(source->dataTrack.sectorCount, 0);
  EXPECT_EQ(CheckDiscSource(*source), std::nullopt);
  const std::vector<std::string> paths = RelativePaths(*source);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // extras is not a folder the import takes; depth 7 is entered, depth 8 not.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "extras/readme.txt"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "cars/a/b/c/d/e/f/g/seven.bin"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "cars/a/b/c/d/e/f/g/h/eight.bin"), 0);
  // One file fewer for extras/readme.txt, which is in the fixture but not taken, and one more for
  // seven.bin, which was written beside the fixture's map.
  EXPECT_EQ(paths.size(), files.size() - 1 + 1);
  // The fixture spells this folder paint; the stored path has the capital P that the later steps
  // look for.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "Paint/car.bmp"), 1);
  for (const DiscEntry& e : source->entries) {
    // Compared in lower case because the two may differ in spelling: sourcePath has to keep the
    // name found on disk to be readable, while relativePath carries the canonical one, as with
    // paint and Paint.
    EXPECT_EQ(LowerAscii(e.sourcePath.lexically_relative(dir / "disc").generic_string()),
              LowerAscii(e.relativePath.generic_string()));
    EXPECT_TRUE(fs::is_regular_file(e.sourcePath)) << e.sourcePath;
    // The size stays 0 for files in a directory even when they have content; seven.bin, for
    // example, holds one byte.
    EXPECT_EQ(e.size, 0u);
  }
  // The list names folders too, not just files: the disc folder itself comes first, and a folder
  // that was entered appears once.
  EXPECT_EQ(sourceFiles.front(), dir / "disc");
  EXPECT_EQ(std::count(sourceFiles.begin(), sourceFiles.end(), dir / "disc" / "cars"), 1);
}

TEST(DiscSource, UpperCaseDirectoryNamesAreStoredInTheirCanonicalSpelling) {
  TempDir dir("disc-upper");
  test::VolumeFiles upper;
  for (const auto& [name, content] : test::MakeGameDiscFiles()) {
    std::string shouted = name;
    // The whole relative path is raised, folders and extension included, so "cars/bb.rca" becomes
    // "CARS/BB.RCA".
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    upper[shouted] = content;
  }
  WriteTree(dir / "disc", upper);
  const auto source = OpenDiscSource(dir / "disc");
  ASSERT_TRUE(source) << source.error();
  const std::vector<std::string> paths = RelativePaths(*source);
  // Known names in the root and the top folders change to their fixed spelling, but what lies
  // below a folder keeps the disc's own: CARS/BB.RCA is stored as cars/BB.RCA. The completeness
  // check further down must therefore match names without regard to case.
  for (const char* expected : {"HaleRally.pod", "HRString.dll", "RallyIntro1.dat", "hrally.avi", "splash.img",
                               "cars/BB.RCA", "Paint/CAR.BMP"}) {
    EXPECT_EQ(std::count(paths.begin(), paths.end(), expected), 1) << expected;
  }
  EXPECT_EQ(CheckDiscSource(*source), std::nullopt);
}

TEST(DiscSource, OpeningAndCheckingReportTheFirstMissingItem) {
  struct Case {
    const char* label;
    std::vector<std::string> remove;
    std::map<std::string, std::string> add;
    std::string message;
  };
  // The first two rows show the two stages. With the pod only under extras, opening already fails
  // with "The directory is missing"; a pod under cars gets past that, and the completeness check
  // then misses it in the root. The remaining rows also fail in the completeness check.
  const std::vector<Case> cases = {
      {"pod only in a folder not taken", {"HaleRally.pod"}, {{"extras/HaleRally.pod", "x"}},
       "The directory is missing HaleRally.pod."},
      {"pod inside cars", {"HaleRally.pod"}, {{"cars/halerally.pod", "x"}},
       "Incomplete Hale Vavaz disc source. Missing halerally.pod."},
      {"string library", {"HRString.dll"}, {}, "Incomplete Hale Vavaz disc source. Missing hrstring.dll."},
      {"a car", {"cars/m3.rca"}, {}, "Incomplete Hale Vavaz disc source. Missing cars/m3.rca."},
      {"a track", {"tracks/mine.trk"}, {}, "Incomplete Hale Vavaz disc source. Missing tracks/mine.trk."},
      {"sfx holds only an empty folder", {"sfx/engine.wav"}, {},
       "Incomplete Hale Vavaz disc source. Missing sfx files."},
      {"a file named like a folder", {"paint/car.bmp"}, {{"paint", "a file, not a folder"}},
       "Incomplete Hale Vavaz disc source. Missing paint files."},
  };
  for (const Case& c : cases) {
    TempDir dir("disc-missing");
    test::VolumeFiles files = test::MakeGameDiscFiles();
    // Removal comes before adding. In the last row paint/car.bmp must be gone before a file called
    // paint is written, or the same name would have to be a file and a folder at once.
    for (const std::string& name : c.remove) files.erase(name);
    for (const auto& [name, content] : c.add) files[name] = content;
    WriteTree(dir / "disc", files);
    // Made in every case, though it matters for the sfx row: there it is all that sfx contains,
    // and a folder without files must not count as sfx files.
    fs::create_directories(dir / "disc" / "sfx" / "empty");
    EXPECT_EQ(CheckDiscSourceAt(dir / "disc"), c.message) << c.label;
  }
  // A path that leads nowhere is named, whatever its extension.
  TempDir dir("disc-none");
  for (const char* name : {"no-such-image.iso", "no-such-disc", "no-such.xyz"}) {
    EXPECT_EQ(CheckDiscSourceAt(dir / name), (dir / name).string() + " cannot be read: No such file or directory.");
  }
}

TEST(DiscSource, SymbolicLinksAreNotFollowed) {
  TempDir dir("disc-links");
  WriteTree(dir / "disc", test::MakeGameDiscFiles());
  test::WriteFile(dir / "outside" / "secret.txt", "outside the disc");
  // One link leads to a folder and one to a file that looks like a sound. If followed, they would
  // appear as cars/linked/secret.txt and sfx/secret.wav, so a search for "secret" catches both.
  fs::create_directory_symlink(dir / "outside", dir / "disc" / "cars" / "linked");
  fs::create_symlink(dir / "outside" / "secret.txt", dir / "disc" / "sfx" / "secret.wav");
  const auto source = OpenDiscSource(dir / "disc");
  ASSERT_TRUE(source) << source.error();
  for (const std::string& path : RelativePaths(*source)) {
    EXPECT_EQ(path.find("secret"), std::string::npos) << path;
  }
}

TEST(DiscSource, HostileNamesAreRefusedAndTargetsStayInside) {
  TempDir dir("disc-hostile");
  test::VolumeFiles files = test::MakeGameDiscFiles();
  // On a POSIX file system a backslash is an ordinary character, so this makes a single file
  // inside cargfx. A system that treats backslashes as separators would read the same name as a
  // path that climbs out of the folder.
  files["cargfx/a\\..\\..\\escape.bmp"] = "x";
  WriteTree(dir / "disc", files);
  EXPECT_EQ(CheckDiscSourceAt(dir / "disc"),
            "The disc holds a file name that cannot be imported: cargfx/a\\..\\..\\escape.bmp.");

  const fs::path destination = dir / "staging" / "disc";
  struct Case {
    fs::path relative;
    bool accepted;
  };
  // A relative path must be plain to be accepted: cars/./bb.rca is refused although it would stay
  // inside, and so are the empty path, colons and backslashes. The explicit length 8 in the last
  // row keeps the zero byte within the string; without it the path would end at cars/a.
  const Case cases[] = {
      {"cars/bb.rca", true},      {"Paint/x/y.bmp", true},     {"../escape", false},
      {"cars/../../escape", false}, {"/etc/passwd", false},    {"cars/./bb.rca", false},
      {"cars/a:b", false},        {"cars/a\\b", false},        {"", false},
      {fs::path(std::string("cars/a\0b", 8)), false},
  };
  for (const Case& c : cases) {
    const auto target = DiscTargetPath(destination, c.relative);
    EXPECT_EQ(target.has_value(), c.accepted) << c.relative;
    if (target) {
      // An accepted path is joined to the destination unchanged. Nothing has created the staging
      // folder at this point, so the target may be worked out before it exists.
      EXPECT_EQ(*target, destination / c.relative);
    }
  }
}

// A volume laid out by hand: a folder the import takes holding a name that a
// mastering tool would never write.
TEST(DiscSource, ImageWithAHostileNameIsRefused) {
  for (const std::string name : {"A\\B.BMP;1", "C:D.BMP;1"}) {
    test::IsoVolumeBuilder volume(24);
    // Sector 16 holds the primary volume descriptor (type 1), whose root directory is one sector
    // of 2048 bytes at sector 18. Type 255 in the next sector ends the descriptor list.
    volume.Descriptor(16, 1, 18, 2048);
    volume.Descriptor(17, 255);
    const std::uint8_t volumeSectors[4] = {24, 0, 0, 0};
    // Byte 80 of the primary descriptor is the volume size in sectors, low byte first. It has to
    // agree with the 24 sectors the builder was given.
    volume.Put(16 * 2048 + 80, volumeSectors);
    // A directory starts with records for itself and its parent, named by the single bytes 0 and
    // 1. The first needs a string_view of length 1, since the literal alone would be read as an
    // empty name. HALERALLY.POD is present so that a missing archive cannot be the reason for the
    // refusal.
    volume.PutDirectory(18, {test::IsoVolumeBuilder::Record(std::string_view("\0", 1), 18, 2048, true),
                             test::IsoVolumeBuilder::Record("\1", 18, 2048, true),
                             test::IsoVolumeBuilder::Record("CARGFX", 19, 2048, true),
                             test::IsoVolumeBuilder::Record("HALERALLY.POD;1", 20, 4, false)});
    // The parent record points back to the root at sector 18. The hostile name is the one file in
    // this folder.
    volume.PutDirectory(19, {test::IsoVolumeBuilder::Record(std::string_view("\0", 1), 19, 2048, true),
                             test::IsoVolumeBuilder::Record("\1", 18, 2048, true),
                             test::IsoVolumeBuilder::Record(name, 21, 4, false)});
    TempDir dir("disc-hostile-iso");
    test::WriteBytes(dir / "disc.iso", volume.bytes());
    const auto source = OpenDiscSource(dir / "disc.iso");
    ASSERT_FALSE(source);
    // rfind with position 0 finds the text only at the start, so this is a prefix test. The rest
    // of the message, with the name itself, is left open.
    EXPECT_EQ(source.error().rfind("The disc holds a file name that cannot be imported: CARGFX/", 0), 0u)
        << source.error();
  }
}

// The parameter says whether the image carries Joliet names beside the primary ones.
class DiscImageSource : public testing::TestWithParam<bool> {};

// The same disc as images with and without Joliet names: every file taken,
// copied out byte for byte, and nothing written outside the destination.
TEST_P(DiscImageSource, OpensChecksAndCopiesEveryFile) {
  const bool joliet = GetParam();
  TempDir dir("disc-iso");
  test::VolumeFiles files = test::MakeGameDiscFiles();
  // The size covers the edges of a copy in pieces of 524288 bytes (256 sectors): two full pieces,
  // three more sectors and one byte in a last, partly used sector, 1054721 bytes in all. The 'Z'
  // is the first byte of the second piece, so a repeated or swapped piece shows.
  files["cars/big.bin"] = std::string(2 * 524288 + 2048 * 3 + 1, 'q');
  files["cars/big.bin"][524288] = 'Z';
  // An empty file must still be created at the destination; the file count at the end of the loop
  // includes it.
  files["cars/empty.bin"] = "";
  const auto iso = test::MakeIsoImage(dir.path(), files, joliet, {"-l"});
  ASSERT_TRUE(iso) << "genisoimage failed";
  test::WriteBytes(dir / "disc.iso", *iso);
  // The same volume in raw sectors of 2352 bytes, reached through the cue sheet. Both images must
  // give the same files although the user data lies at different offsets.
  test::WriteBytes(dir / "disc.bin", test::IsoToRawMode1(*iso));
  test::WriteFile(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  for (const char* image : {"disc.iso", "disc.cue"}) {
    std::vector<fs::path> sourceFiles;
    const auto source = OpenDiscSource(dir / image, {}, &sourceFiles);
    ASSERT_TRUE(source) << source.error();
    EXPECT_FALSE(sourceFiles.empty());
    EXPECT_EQ(CheckDiscSource(*source), std::nullopt) << image;
    EXPECT_EQ(source->tracks.size(), 1u);
    EXPECT_EQ(source->entries.size(), files.size() - 1) << image;  // extras/ is not taken
    // Stored as a directory source stores them, so that the later steps
    // find the archive and the folders by one spelling: names a volume
    // without Joliet holds in capitals only come out in lower case.
    for (const DiscEntry& entry : source->entries) {
      const std::string path = entry.relativePath.generic_string();
      const std::string folder = entry.relativePath.begin()->string();
      // Files in the root have no folder to check; for them begin() is the file name itself.
      if (entry.relativePath.has_parent_path()) {
        EXPECT_TRUE(folder == "Paint" || folder == LowerAscii(folder)) << path;
      }
      // HRALLY.AVI and SPLASH.IMG may be in capitals or in lower case here, and names below Paint/
      // may be in any case; other names must be lower case or one of the fixed spellings.
      if (!joliet) {
        EXPECT_TRUE(path == "HaleRally.pod" || path == "HRString.dll" || path == "Hale.ico" || path.starts_with("Rally") ||
                    path.starts_with("Paint/") || path == LowerAscii(path) || path == "HRALLY.AVI" ||
                    path == "SPLASH.IMG")
            << path;
      }
    }
    EXPECT_TRUE(std::any_of(source->entries.begin(), source->entries.end(),
                            [](const DiscEntry& e) { return e.relativePath == "HaleRally.pod"; }));
    EXPECT_TRUE(std::any_of(source->entries.begin(), source->entries.end(),
                            [](const DiscEntry& e) { return e.relativePath == "cars/bb.rca"; }));
    const fs::path destination = dir / "staging" / image / "disc";
    DataTrackReader reader(source->dataTrack);
    std::map<std::string, std::string> copied;
    for (const DiscEntry& entry : source->entries) {
      // An entry from an image has no path of its own; its bytes come from the data track through
      // the reader.
      EXPECT_TRUE(entry.sourcePath.empty());
      const auto target = DiscTargetPath(destination, entry.relativePath);
      ASSERT_TRUE(target) << entry.relativePath;
      ASSERT_EQ(CopyDiscFile(reader, entry, *target), std::nullopt);
      // Keyed in lower case because the stored spelling differs between the Joliet and the primary
      // names.
      copied[LowerAscii(entry.relativePath.generic_string())] = test::ReadFile(*target);
    }
    for (const auto& [name, content] : files) {
      if (name.starts_with("extras/")) continue;
      const std::string key = LowerAscii(std::string(name));
      ASSERT_EQ(copied.count(key), 1u) << name;
      // Comparing to a bool keeps a mismatch in big.bin from printing over a megabyte of text.
      EXPECT_EQ(copied[key] == content, true) << name;
    }
    // Counted from the folder above the destination, so a file written beside disc would raise the
    // number. Each image has its own staging folder, which keeps the two counts apart.
    EXPECT_EQ(FilesBelow(dir / "staging" / image).size(), files.size() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(JolietAndPrimary, DiscImageSource, testing::Bool());

TEST(CopyDiscFile, FailuresNameTheFile) {
  TempDir dir("disc-copy");
  // 600000 bytes need 293 sectors, so the image has more than 260 and the subtraction that places
  // the extent below cannot wrap around.
  const auto iso = test::MakeIsoImage(dir.path(), {{"HaleRally.pod", std::string(600000, 'p')}}, true);
  ASSERT_TRUE(iso);
  test::WriteBytes(dir / "disc.iso", *iso);
  const auto tracks = OpenDiscImage(dir / "disc.iso");
  ASSERT_TRUE(tracks) << tracks.error();
  DataTrackReader reader(tracks->front());
  const auto sectors = static_cast<std::uint32_t>(iso->size() / 2048);

  // An extent that runs past the track: the pieces before it are written.
  const DiscEntry pastEnd{"cars/long.rca", sectors - 260, 300u * 2048u, {}};
  EXPECT_EQ(CopyDiscFile(reader, pastEnd, dir / "out" / "long.rca"), "cars/long.rca is cut short on the disc.");
  // Of the 300 sectors asked for, 260 lie before the end. The first piece takes 256 of them
  // (524288 bytes); the second needs 44, finds 4 and is not written. The partial file is left
  // behind, so a caller has to act on the error.
  EXPECT_EQ(fs::file_size(dir / "out" / "long.rca"), 524288u);

  // Just an extent that can be read, two sectors long; its content does not matter because each
  // use of it must fail.
  const DiscEntry small{"HaleRally.pod", 20, 4000, {}};
  test::WriteFile(dir / "blocker", "a file where a folder should be");
  // The parent of the target is a file, so the target cannot be created. That gives another
  // message than /dev/full, which opens normally and fails when data is written.
  EXPECT_EQ(CopyDiscFile(reader, small, dir / "blocker" / "x.pod"),
            (dir / "blocker" / "x.pod").string() + " cannot be written.");
  // Every write is checked: a full device fails the copy.
  EXPECT_EQ(CopyDiscFile(reader, small, "/dev/full"), "Cannot write /dev/full.");

  // Raw sectors whose user data is not 2048 bytes: cut short, not garbage.
  DiscTrack odd = tracks->front();
  // The track is a copy, so the first reader's data stays as it was, and the sector size is the
  // one difference from a track where this extent is readable.
  odd.sectorSize = 2040;
  DataTrackReader oddReader(odd);
  EXPECT_EQ(CopyDiscFile(oddReader, small, dir / "out" / "odd.pod"), "HaleRally.pod is cut short on the disc.");
}

}  // namespace
}  // namespace brackwind
