/*
 * Turns one disc source and one or more ROM images into installed asset packs. ImportAssetImages
 * probes and orders the images, takes the import lock, finishes an interrupted import and opens a
 * staging directory. ConvertAndInstall then converts the disc once, runs one job per image on a
 * copy of that output, merges the results one after another and installs them. The first candidate
 * becomes the default pack and the others become region packs beside it. Errors travel as texts,
 * and file-system exceptions are turned into one at the end.
 */
#include "convert/pack_import.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "assets/asset_store.h"
#include "assets/import_assembly.h"
#include "assets/import_state.h"
#include "assets/pack_directories.h"
#include "assets/pack_metadata.h"
#include "convert/cartridge_segment.h"
#include "convert/disc_import.h"
#include "convert/import_jobs.h"
#include "convert/rom_image.h"
#include "convert/rom_import.h"
#include "sdl/settings.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackCancelled = "Import cancelled.";

struct RomCandidate {
  fs::path path;
  RomRelease release = RomRelease::Usa;
};

// The enum value is the index, so kRegionsByRelease must keep the order of RomRelease.
std::string RegionName(RomRelease release) { return std::string(kRegionsByRelease[static_cast<size_t>(release)]); }

std::optional<std::string> Fault(const ImportConverters& converters, std::string_view stage) {
  return converters.stageFault ? converters.stageFault(stage) : std::nullopt;
}

// Each job has its own directory under candidates, named by region, so parallel jobs do not write
// into each other's pack. The ROM converter works on top of a full copy of the disc output.
std::optional<std::string> ImportRomCandidate(const RomCandidate& candidate, const fs::path& staging,
                                              const fs::path& discOutput, const ImportProgress& progress,
                                              const ImportConverters& converters) {
  const fs::path pack = DefaultPackDirectory(staging / "candidates" / RegionName(candidate.release));
  fs::create_directories(pack.parent_path());
  fs::copy(discOutput, pack, fs::copy_options::recursive);
  const std::expected<RomRelease, std::string> release = converters.importRom(candidate.path, pack, progress);
  if (!release) {
    return release.error();
  }
  // The image is read a second time here, and the directory was named after the release found by
  // the probe. A file swapped in between must not land under the wrong region.
  if (*release != candidate.release) {
    return "ROM image differs from the validated input.";
  }
  return std::nullopt;
}

// Steps 6 to 22 of an import: everything that happens inside the staging
// directory, then the installation.
std::optional<std::string> ConvertAndInstall(ImportStaging& staging, const fs::path& destination,
                                             const fs::path& disc, const std::vector<RomCandidate>& candidates,
                                             const ImportProgress& progress, std::vector<fs::path>* sourceFiles,
                                             const ImportConverters& converters) {
  const fs::path root = staging.path();
  const fs::path defaultPack = DefaultPackDirectory(root);
  const double n = static_cast<double>(candidates.size());
  // The disc weighs 4, each image 1 and the final assembly 1. With two images the total is 7: the
  // disc ends at 4/7 and the jobs at 6/7.
  const double total = n + 4.0 + 1.0;
  double done = 0.0;
  ImportProgressReporter reporter(progress);
  const bool reporting = static_cast<bool>(progress);

  if (auto error = Fault(converters, "disc")) {
    return error;
  }
  ImportProgress discProgress;
  if (reporting) {
    // The reporter's answer is passed back, so that a request to stop reaches the converter.
    discProgress = [&reporter, total](std::string_view label, double x) {
      return reporter.Report(label, 4.0 * x / total);
    };
  }
  const std::expected<uint64_t, std::string> discResult =
      converters.importDisc(disc, root / "disc", discProgress, sourceFiles);
  if (!discResult) {
    return discResult.error();
  }
  // Must be set before jobsProgress is built, since that lambda copies the value.
  done = 4.0;

  if (auto error = Fault(converters, "jobs")) {
    return error;
  }
  std::vector<ImportJob> jobs;
  for (const RomCandidate& candidate : candidates) {
    // The job keeps a reference to the candidate, so the vector must stay unchanged until
    // RunImportJobs returns.
    jobs.push_back([&candidate, &root, &converters](const ImportProgress& jobProgress) {
      return ImportRomCandidate(candidate, root, root / "disc", jobProgress, converters);
    });
  }
  ImportProgress jobsProgress;
  if (reporting) {
    jobsProgress = [&reporter, n, done, total](std::string_view label, double x) {
      return reporter.Report(label, (n * x + done) / total);
    };
  }
  const unsigned threads =
      converters.hardwareThreads != 0 ? converters.hardwareThreads : std::thread::hardware_concurrency();
  if (auto error = RunImportJobs(jobs, jobsProgress, threads)) {
    return error;
  }

  const fs::path fonts = root / "fonts";
  // The merge depends on the order: the first round puts the default pack in place, and the later
  // rounds add to it and compare with it.
  for (size_t i = 0; i < candidates.size(); ++i) {
    const RomCandidate& candidate = candidates[i];
    const std::string region = RegionName(candidate.release);
    const fs::path candidateRoot = root / "candidates" / region;
    const fs::path pack = DefaultPackDirectory(candidateRoot);
    if (auto error = Fault(converters, "metadata")) {
      return error;
    }
    if (auto error = WritePcPackMetadata(pack)) {
      return error;
    }
    if (fs::is_directory(candidateRoot / "assets" / "hale")) {
      fs::create_directories(root / "assets" / "hale");
      // A later candidate overwrites files of the same name from an earlier one.
      fs::copy(candidateRoot / "assets" / "hale", root / "assets" / "hale",
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    if (auto error = Fault(converters, "regions")) {
      return error;
    }
    WriteCartridgeRegion(pack, candidate.release, fonts);
    if (i == 0) {
      fs::create_directories(root / "assets");
      fs::rename(pack, defaultPack);
      // WriteCartridgeRegion files the fonts of the Asia release under usa, so the copy for base
      // has to look there.
      const std::string fontRegion = candidate.release == RomRelease::Asia ? "usa" : region;
      fs::copy(fonts / fontRegion, fonts / "base", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    } else {
      // Strings are gathered in the default pack, where a file from an earlier candidate is kept.
      // The region pack loses its own strings directory before it is moved.
      if (fs::is_directory(pack / "strings")) {
        fs::create_directories(defaultPack / "strings");
        fs::copy(pack / "strings", defaultPack / "strings",
                 fs::copy_options::recursive | fs::copy_options::skip_existing);
        fs::remove_all(pack / "strings");
      }
      CleanPackTree(pack, defaultPack);
      fs::rename(pack, root / "assets" / region);
    }
    done += 1.0;
  }
  // Has to wait for the loop, because every candidate adds its fonts to this directory.
  fs::rename(fonts, defaultPack / "fonts");

  if (auto error = Fault(converters, "versions")) {
    return error;
  }
  for (const RomCandidate& candidate : candidates) {
    // The added 1 leaves 0 free for the disc version below.
    if (!RecordImportVersion(defaultPack, static_cast<int32_t>(candidate.release) + 1)) {
      return "Cannot record the imported ROM version.";
    }
  }
  if (!RecordImportVersion(defaultPack, 0)) {
    return "Cannot record the imported disc version.";
  }
  if (!reporter.Report("Preparing the asset packs", done / total)) {
    return std::string(kPackCancelled);
  }
  if (auto error = Fault(converters, "layout")) {
    return error;
  }
  if (auto error = WriteImportLayout(defaultPack, RegionName(candidates.front().release))) {
    return error;
  }
  {
    // The paths are collected first, since removing files during the walk leaves it unspecified
    // what the iterator still sees. This comes before the inventory, which would otherwise be
    // taken with the lock files in the tree.
    std::vector<fs::path> locks;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / "assets")) {
      const fs::path name = entry.path().filename();
      if (name == "import.ini.lock" || name == "cartridge.ini.lock") {
        locks.push_back(entry.path());
      }
    }
    for (const fs::path& lock : locks) {
      fs::remove(lock);
    }
  }
  if (auto error = Fault(converters, "dedup")) {
    return error;
  }
  // Runs before the inventory is written, so that the inventory describes the tree as it is
  // afterwards.
  if (const auto stats = DeduplicateAssets(defaultPack); !stats) {
    return stats.error();
  }
  if (auto error = Fault(converters, "inventory")) {
    return error;
  }
  if (!WriteImportFiles(defaultPack) || !CheckImport(defaultPack)) {
    return "Staged asset inventory is invalid.";
  }
  // The last point where a progress callback can cancel here; the installation itself gets no
  // callback.
  if (!reporter.Report("Installing the asset packs", 1.0)) {
    return std::string(kPackCancelled);
  }
  if (auto error = Fault(converters, "install")) {
    return error;
  }
  return InstallGeneratedPacks(staging, destination, converters.installFault);
}

}  // namespace

// Leaves hardwareThreads at 0 and both fault hooks empty, so the machine is asked for its threads
// and no stage is made to fail.
ImportConverters BuiltInImportConverters() {
  ImportConverters converters;
  converters.probeRom = [](const fs::path& image) { return ProbeRomImage(image); };
  converters.importRom = [](const fs::path& image, const fs::path& destination, const ImportProgress& progress) {
    return ImportRom(image, destination, progress);
  };
  converters.importDisc = [](const fs::path& source, const fs::path& destination, const ImportProgress& progress,
                             std::vector<fs::path>* sourceFiles) {
    return ImportDisc(source, destination, progress, sourceFiles);
  };
  return converters;
}

void WriteCartridgeRegion(const fs::path& pack, RomRelease release, const fs::path& fonts) {
  const std::string region = RegionName(release);
  const fs::path regionDirectory = pack / "n64" / region;
  const std::string fontRegion = release == RomRelease::Asia ? std::string("usa") : region;
  fs::create_directories(fonts);
  // Without an overwrite option this copy raises an error when a font file already exists. Usa and
  // Asia share one target, so they must not both be imported into the same fonts directory.
  fs::copy(regionDirectory / "fonts", fonts / fontRegion, fs::copy_options::recursive);
  fs::remove_all(regionDirectory / "fonts");
  fs::rename(regionDirectory, BaseDirectory(pack));
  // The release itself is kept beside the region, so that the asia release,
  // recorded as "usa", still finds its own manifest.
  GameConfig ini;
  RecordCartridgeRelease(ini, release);
  if (!SaveIni(ini, BaseDirectory(pack) / "cartridge.ini")) {
    // Thrown, not returned, so that it takes the same way out as a failed copy or rename.
    throw fs::filesystem_error("Cannot record the cartridge region", pack,
                               std::make_error_code(std::errc::io_error));
  }
}

std::optional<std::string> ImportAssetImages(const fs::path& destination, const fs::path& disc,
                                             const std::vector<fs::path>& roms, const ImportProgress& progress,
                                             std::vector<fs::path>* dependencies) {
  return ImportAssetImages(destination, disc, roms, progress, dependencies, BuiltInImportConverters());
}

std::optional<std::string> ImportAssetImages(const fs::path& destination, const fs::path& disc,
                                             const std::vector<fs::path>& roms, const ImportProgress& progress,
                                             std::vector<fs::path>* dependencies,
                                             const ImportConverters& converters) {
  if (disc.empty() || roms.empty()) {
    return "Import requires a Hale Vavaz disc source and at least one Hexfield Vavaz ROM image. Use brackwind "
           "import --cd DISC --rom ROM.";
  }
  std::vector<RomCandidate> candidates;
  std::set<RomRelease> seen;
  // All images are probed before the destination is touched, so a bad or duplicate image changes
  // nothing there.
  for (const fs::path& rom : roms) {
    const std::expected<RomRelease, std::string> release = converters.probeRom(rom);
    if (!release) {
      return release.error();
    }
    if (!seen.insert(*release).second) {
      return "Supply only one ROM image for each region.";
    }
    candidates.push_back({rom, *release});
  }
  // The Asia image is dropped when a Usa image is given, though it must still pass the probe.
  // Since Usa then remains, the list cannot become empty.
  if (seen.contains(RomRelease::Usa)) {
    std::erase_if(candidates, [](const RomCandidate& c) { return c.release == RomRelease::Asia; });
  }
  // Usa or Asia moves to the front and so becomes the default pack; the others keep the order
  // given. Without either, the first image given takes that place.
  std::stable_partition(candidates.begin(), candidates.end(), [](const RomCandidate& c) {
    return c.release == RomRelease::Usa || c.release == RomRelease::Asia;
  });

  // One import at a time per data root; an installation that a killed
  // process left halfway is finished before anything else happens.
  {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) {
      return "Cannot create the import directory. " + ec.message();
    }
  }
  // Declared before the staging directory and therefore destroyed after it, so the lock object
  // outlives the staging object on every return.
  const std::optional<FileLock> lock = AcquireImportLock(destination);
  if (!lock) {
    return "Cannot lock the import directory " + destination.string() + ".";
  }
  if (!RecoverInterruptedImport(destination)) {
    return "An interrupted import in " + destination.string() + " cannot be put right.";
  }

  std::expected<ImportStaging, std::string> staging = CreateImportStaging(destination);
  if (!staging) {
    return staging.error();
  }
  std::vector<fs::path> sourceFiles;
  std::optional<std::string> error;
  try {
    error = Fault(converters, "staged");
    if (!error) {
      error = ConvertAndInstall(*staging, destination, disc, candidates, progress,
                                dependencies != nullptr ? &sourceFiles : nullptr, converters);
    }
  } catch (const fs::filesystem_error& failure) {
    error = "Cannot prepare regional asset packs. " + std::string(failure.what());
  }
  if (error) {
    return error;
  }
  // Filled only on success, so a failed import leaves the caller's list as it was. All given
  // images are added, including a dropped Asia image, because the probe was run on it too.
  if (dependencies != nullptr) {
    sourceFiles.insert(sourceFiles.end(), roms.begin(), roms.end());
    *dependencies = std::move(sourceFiles);
  }
  return std::nullopt;
}

}  // namespace brackwind
