// A synthetic game disc, as a directory and as a disc image with a CD audio
// track, opened, checked, copied into a staging folder and converted step by
// step into the files the game reads; nothing is written outside staging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/cd_audio.h"
#include "convert/disc_file_copy.h"
#include "convert/disc_import.h"
#include "convert/disc_source.h"
#include "convert/ghost_recordings.h"
#include "convert/import_files.h"
#include "convert/intro_media.h"
#include "convert/pc_models.h"
#include "convert/pc_textures.h"
#include "convert/pod_conversion.h"
#include "convert/string_library.h"
#include "complete_disc.h"
#include "support/console_model_files.h"
#include "support/disc_fixtures.h"
#include "support/disc_image_writers.h"
#include "support/temp_dir.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

test::VolumeFiles SyntheticDisc(const fs::path& work) { return test::CompleteDiscFiles(work); }

// Copies the source's files into destination and runs the conversions in
// the order the disc import runs them.
std::optional<std::string> CopyAndConvert(const DiscSource& source, const fs::path& destination) {
  std::optional<DataTrackReader> reader;
  if (source.dataTrack.sectorCount > 0) reader.emplace(source.dataTrack);
  for (const DiscEntry& entry : source.entries) {
    const auto target = DiscTargetPath(destination, entry.relativePath);
    if (!target) return "unsafe target";
    if (reader) {
      if (auto failure = CopyDiscFile(*reader, entry, *target)) return failure;
    } else {
      fs::create_directories(target->parent_path());
      fs::copy_file(entry.sourcePath, *target, fs::copy_options::overwrite_existing);
    }
    if (LowerAscii(entry.relativePath.extension().string()) == ".bmp") {
      if (auto failure = ConvertPcTexture(*target)) return failure;
    }
    if (LowerAscii(entry.relativePath.filename().string()) == "hrstring.dll") {
      if (auto failure = ConvertStringLibrary(*target, destination)) return failure;
    }
    if (LowerAscii(entry.relativePath.filename().string()) == "hale.ico") {
      if (auto failure = ConvertIconFile(*target, destination)) return failure;
    }
  }
  for (const auto& step : {ConvertPodArchive, ConvertSkies, ConvertGhostRecordings, ConvertCarModels,
                           ConvertDiscTracks}) {
    if (auto failure = step(destination)) return failure;
  }
  if (auto failure = ConvertIntroMedia(destination, {})) return failure;
  for (const DiscTrack& track : source.tracks) {
    if (!track.audio) continue;
    if (auto failure = EncodeCdTrackJob(track, destination, {})) return failure;
  }
  return std::nullopt;
}

void ExpectConvertedDisc(const fs::path& disc) {
  for (const char* file : {"HaleRally/pod.json", "HaleRally/modellights.gltf", "HaleRally/modellights-mesh.bin",
                           "HaleRally/readme.txt", "cargfx/sky1.png", "cargfx/dash.png",
                           "icon/1x2x24.png", "icon/brackwind.ico", "cars/bb.gltf", "cars/tr.bin",
                           "tracks/race.gltf", "tracks/race-menu.gltf", "tracks/bonus-menu.bin",
                           "intro/legal.png", "intro/hrally.mp4", "strings/en-us.json", "RallyIntro1.json",
                           "RallyCredits.json", "RallyOutro.json"}) {
    EXPECT_TRUE(fs::is_regular_file(disc / file)) << file;
  }
  // Every source names the folder "Paint", whatever the disc's spelling.
  EXPECT_TRUE(fs::is_regular_file(disc / "Paint" / "car.png"));
  EXPECT_EQ(nlohmann::json::parse(test::ReadFile(disc / "strings" / "en-us.json")),
            nlohmann::json::parse(R"({"pc.menu.mainMenu": "Main menu", "pc.menu.championship": "Championship"})"));
  for (const char* gone : {"HaleRally.pod", "cargfx/sky1.ci4", "cargfx/dash.bmp", "Hale.ico", "hrally.avi",
                           "splash.img", "RallyIntro1.dat", "RallyIntro2.dat", "HRString.dll"}) {
    EXPECT_FALSE(fs::exists(disc / gone)) << gone;
  }
  for (const auto& entry : fs::recursive_directory_iterator(disc)) {
    if (entry.path().extension() == ".png") {
      EXPECT_TRUE(test::RunTool({"pngcheck", "-q", entry.path().string()})) << entry.path();
    }
  }
}

TEST(DiscConversion, DirectoryAndImageConvertInsideStaging) {
  TempDir dir("disc-convert");
  const test::VolumeFiles files = SyntheticDisc(dir / "work");
  for (const auto& [name, content] : files) test::WriteFile(dir / "source" / name, content);

  const auto fromDirectory = OpenDiscSource(dir / "source");
  ASSERT_TRUE(fromDirectory) << fromDirectory.error();
  ASSERT_EQ(CheckDiscSource(*fromDirectory), std::nullopt);
  ASSERT_EQ(CopyAndConvert(*fromDirectory, dir / "staging-dir" / "disc"), std::nullopt);
  ExpectConvertedDisc(dir / "staging-dir" / "disc");

  const auto iso = test::MakeIsoImage(dir / "work", files, true);
  ASSERT_TRUE(iso);
  const Bytes song = test::MakeAudioSectors(80, 5);
  test::WriteCueBin(dir / "image" / "disc.bin", dir / "image" / "disc.cue", *iso, {song}, 150);
  const auto fromImage = OpenDiscSource(dir / "image" / "disc.cue");
  ASSERT_TRUE(fromImage) << fromImage.error();
  ASSERT_EQ(CheckDiscSource(*fromImage), std::nullopt);
  ASSERT_EQ(CopyAndConvert(*fromImage, dir / "staging-image" / "disc"), std::nullopt);
  ExpectConvertedDisc(dir / "staging-image" / "disc");
  ASSERT_TRUE(test::RunTool({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o",
                             (dir / "work" / "song.raw").string(),
                             (dir / "staging-image" / "disc" / "music" / "track02.flac").string()}));
  EXPECT_EQ(test::ReadFile(dir / "work" / "song.raw") == AsText(song), true);

  // Everything written lies in the staging folders, the work folder and the
  // two sources.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "work" || name == "source" || name == "image" || name.starts_with("staging-")) << name;
  }
}


struct Report {
  std::string label;
  double fraction = 0;
};

// Records every report; the callback is called from the audio workers too.
struct Recorder {
  std::mutex mutex;
  std::vector<Report> reports;
  std::string refuse;  // a label answered false
  ImportProgress Progress() {
    return [this](std::string_view label, double fraction) {
      const std::lock_guard lock(mutex);
      reports.push_back({std::string(label), fraction});
      return label != refuse;
    };
  }
};

TEST(ImportDisc, DirectoryAndImageBecomeTheDiscPartWithProgressInShares) {
  TempDir dir("disc-import");
  const test::VolumeFiles files = SyntheticDisc(dir / "work");
  for (const auto& [name, content] : files) test::WriteFile(dir / "source" / name, content);
  const auto iso = test::MakeIsoImage(dir / "work", files, true);
  ASSERT_TRUE(iso);
  const Bytes song = test::MakeAudioSectors(80, 5);
  test::WriteCueBin(dir / "image" / "disc.bin", dir / "image" / "disc.cue", *iso, {song, song}, 150);

  for (const fs::path& source : {dir / "source", dir / "image" / "disc.cue"}) {
    SCOPED_TRACE(source.string());
    const bool image = source.has_extension();
    const auto opened = OpenDiscSource(source);
    ASSERT_TRUE(opened);
    const uint64_t entries = opened->entries.size();
    const uint64_t audio = image ? 2 : 0;
    const double total = static_cast<double>(entries + 6 + audio);

    Recorder recorder;
    std::vector<fs::path> sourceFiles{"stale"};
    const fs::path destination = dir / (image ? "staging-image" : "staging-dir") / "disc";
    const auto written = ImportDisc(source, destination, recorder.Progress(), &sourceFiles);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, entries + audio);
    ExpectConvertedDisc(destination);
    EXPECT_EQ(fs::is_regular_file(destination / "music" / "track03.flac"), image);
    EXPECT_EQ(std::count(sourceFiles.begin(), sourceFiles.end(), fs::path("stale")), 0);
    EXPECT_FALSE(sourceFiles.empty());

    // One share for each file, each conversion step, the intro media and
    // each track; never backwards, and "done" at the very end.
    const auto& reports = recorder.reports;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().fraction, 0.0);
    for (size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << reports[i].label;
    }
    EXPECT_EQ(reports.back().label, "done");
    EXPECT_EQ(reports.back().fraction, 1.0);
    const std::vector<std::string> steps = {"Converting the skies", "Converting HaleRally.pod",
                                            "Converting the ghost recordings", "Converting the cars",
                                            "Converting the tracks"};
    for (size_t k = 0; k < steps.size(); ++k) {
      const auto it = std::find_if(reports.begin(), reports.end(), [&](const Report& r) { return r.label == steps[k]; });
      ASSERT_NE(it, reports.end()) << steps[k];
      EXPECT_DOUBLE_EQ(it->fraction, static_cast<double>(entries + k) / total) << steps[k];
    }
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [](const Report& r) { return r.label == "HaleRally.pod" || r.label == "cars/bb.rca"; }));
    if (image) {
      // The audio jobs move within their shares, after the intro media.
      bool sawAudio = false;
      for (const Report& r : reports) {
        if (r.fraction > (static_cast<double>(entries) + 6.0) / total && r.label != "done") sawAudio = true;
      }
      EXPECT_TRUE(sawAudio);
    }
  }
  // A compressed image is decoded while it is opened: that fills the first
  // tenth of the bar, and the first file starts at 0.1.
  test::IszOptions isz;
  isz.sectorSize = 2048;
  isz.chunkSectors = 16;
  test::WriteIsz(dir / "compressed" / "disc.isz", *iso, isz);
  const auto openedIsz = OpenDiscSource(dir / "compressed" / "disc.isz");
  ASSERT_TRUE(openedIsz) << openedIsz.error();
  Recorder compressed;
  const auto fromIsz = ImportDisc(dir / "compressed" / "disc.isz", dir / "staging-isz" / "disc",
                                  compressed.Progress(), nullptr);
  ASSERT_TRUE(fromIsz) << fromIsz.error();
  EXPECT_EQ(*fromIsz, openedIsz->entries.size());
  const std::string first = openedIsz->entries.front().relativePath.generic_string();
  const auto firstFile = std::find_if(compressed.reports.begin(), compressed.reports.end(),
                                      [&](const Report& r) { return r.label == first; });
  ASSERT_NE(firstFile, compressed.reports.end());
  EXPECT_DOUBLE_EQ(firstFile->fraction, 0.1);
  for (auto it = compressed.reports.begin(); it != firstFile; ++it) EXPECT_LE(it->fraction, 0.1) << it->label;

  // Without a progress the import runs to the end.
  const auto silent = ImportDisc(dir / "source", dir / "staging-silent" / "disc", {}, nullptr);
  ASSERT_TRUE(silent) << silent.error();
  ExpectConvertedDisc(dir / "staging-silent" / "disc");
}

// A disc mastered with plain ISO 9660 names only (no Joliet names, every
// name in capitals) converts as fully as the same disc with Joliet names:
// the archive, the folders and the recordings are found by one spelling.
TEST(ImportDisc, PlainIsoNamesConvertLikeAnyOther) {
  TempDir dir("disc-import-plain");
  const test::VolumeFiles files = SyntheticDisc(dir / "work");
  const auto iso = test::MakeIsoImage(dir / "work", files, false, {"-iso-level", "2", "-l"});
  ASSERT_TRUE(iso);
  test::WriteBytes(dir / "disc.iso", *iso);
  const auto written = ImportDisc(dir / "disc.iso", dir / "staging" / "disc", {}, nullptr);
  ASSERT_TRUE(written) << written.error();
  ExpectConvertedDisc(dir / "staging" / "disc");
}

TEST(ImportDisc, CancelsFailuresAndTheFinalCheck) {
  TempDir dir("disc-import-fail");
  const test::VolumeFiles files = SyntheticDisc(dir / "work");
  for (const auto& [name, content] : files) test::WriteFile(dir / "source" / name, content);

  // A refusal at a file, at a step, and at the final report, after which
  // everything is written but the import still fails.
  int run = 0;
  for (const char* refused : {"HRString.dll", "Converting the cars", "done"}) {
    SCOPED_TRACE(refused);
    Recorder recorder;
    recorder.refuse = refused;
    std::vector<fs::path> sourceFiles{"untouched"};
    const fs::path destination = dir / ("cancel-" + std::to_string(run++));
    const auto result = ImportDisc(dir / "source", destination, recorder.Progress(), &sourceFiles);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Import cancelled.");
    EXPECT_EQ(sourceFiles, std::vector<fs::path>{"untouched"});
    EXPECT_EQ(recorder.reports.back().label, refused);
    EXPECT_EQ(fs::exists(destination / "intro" / "legal.png"), std::string_view(refused) == "done");
  }

  // A copy that cannot be written names the source file and the reason.
  test::WriteFile(dir / "blocker", "a file where the destination should be");
  const auto blocked = ImportDisc(dir / "source", dir / "blocker" / "disc", {}, nullptr);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Cannot copy " + (dir / "source").string())) << blocked.error();

  // An empty recording is refused by the recording step, which names it,
  // before the final check could see an empty RallyOutro.json.
  const auto ghostRecord = test::ReadFile(dir / "source" / "RallyOutro.dat");
  test::WriteFile(dir / "source" / "RallyOutro.dat", "");
  const auto empty = ImportDisc(dir / "source", dir / "empty-outro", {}, nullptr);
  test::WriteFile(dir / "source" / "RallyOutro.dat", ghostRecord);
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("RallyOutro.dat"), std::string::npos) << empty.error();
  EXPECT_FALSE(fs::exists(dir / "empty-outro" / "RallyOutro.json"));

  // The outputs the game cannot start without are checked after every step:
  // a step that quietly writes nothing, or an empty file, fails the import.
  std::vector<DiscConversionStep> steps(DiscConversionSteps().begin(), DiscConversionSteps().end());
  ASSERT_EQ(steps[2].label, "Converting the ghost recordings");
  steps[2].convert = [](const fs::path&) -> std::optional<std::string> { return std::nullopt; };
  const auto skipped = ImportDiscWithSteps(dir / "source", dir / "no-recordings", {}, nullptr, steps);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), "Incomplete disc conversion. Missing RallyIntro1.json.");
  steps[2] = DiscConversionSteps()[2];
  steps.push_back({"Emptying the outro", [](const fs::path& destination) -> std::optional<std::string> {
                     test::WriteFile(destination / "RallyOutro.json", "");
                     return std::nullopt;
                   }});
  const auto emptied = ImportDiscWithSteps(dir / "source", dir / "empty-output", {}, nullptr, steps);
  ASSERT_FALSE(emptied);
  EXPECT_EQ(emptied.error(), "Incomplete disc conversion. Missing RallyOutro.json.");

  // The source's own errors come through unchanged.
  fs::remove(dir / "source" / "HRString.dll");
  const auto missing = ImportDisc(dir / "source", dir / "missing", {}, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CheckDiscSourceAt(dir / "source").value_or("accepted"));
}

}  // namespace
}  // namespace brackwind
