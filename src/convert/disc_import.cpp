/*
 * Turns a disc source into files below one destination folder in a fixed sequence: open, check,
 * copy, convert, encode the audio, verify. ImportDisc is ImportDiscWithSteps with the built-in
 * table of steps. Copying comes first because the steps are given nothing but the destination and
 * work on what is already there. One running count, done, carries the progress bar through the
 * phases, and a false from a report between them cancels the import.
 */
#include "convert/disc_import.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "convert/cd_audio.h"
#include "convert/disc_file_copy.h"
#include "convert/disc_source.h"
#include "convert/ghost_recordings.h"
#include "convert/import_files.h"
#include "convert/import_jobs.h"
#include "convert/intro_media.h"
#include "convert/pc_models.h"
#include "convert/pc_textures.h"
#include "convert/pod_conversion.h"
#include "convert/string_library.h"
#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDiscCancelled = "Import cancelled.";

// The table order is the running order, so a step can find in the destination what the earlier
// ones left there.
constexpr std::array<DiscConversionStep, 5> kDiscConversionSteps = {{
    {"Converting the skies", ConvertSkies},
    {"Converting HaleRally.pod", ConvertPodArchive},
    {"Converting the ghost recordings", ConvertGhostRecordings},
    {"Converting the cars", ConvertCarModels},
    {"Converting the tracks", ConvertDiscTracks},
}};

// The share of the bar that decoding a compressed image takes while the
// source is opened; other sources open at once.
double DecodeShare(const fs::path& source) {
  // Lower-cased first, so that ".ISZ" gets the same share as ".isz".
  const std::string extension = LowerAscii(source.extension().string());
  return extension == ".isz" || extension == ".pdi" ? 0.1 : 0.0;
}

// Where an entry is stored below the destination: the movie and the legal
// image in the root are renamed to the lower-case names the intro
// conversion looks for; everything else keeps the disc's spelling.
fs::path TargetName(const DiscEntry& entry) {
  const fs::path& relative = entry.relativePath;
  if (relative.has_parent_path() && !relative.parent_path().empty()) return relative;
  const std::string lower = LowerAscii(relative.filename().string());
  if (lower == "hrally.avi" || lower == "splash.img") return fs::path(lower);
  return relative;
}

std::optional<std::string> CopyDirectoryEntry(const DiscEntry& entry, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (!error) fs::copy_file(entry.sourcePath, target, fs::copy_options::overwrite_existing, error);
  // A file copied from a read-only medium may keep its read-only mode; the owner's write bit lets
  // later steps change or replace the copy. Each call runs only while error is clear, so the
  // message names the first failure.
  if (!error) fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, error);
  if (error) return fmt::format("Cannot copy {}: {}.", entry.sourcePath.string(), error.message());
  return std::nullopt;
}

// Picks the conversion by the copy's file name alone, in any letter case and whatever its folder;
// other files need none and count as success.
std::optional<std::string> ConvertWhileCopying(const fs::path& copy, const fs::path& destination) {
  const std::string name = LowerAscii(copy.filename().string());
  if (name == "hrstring.dll") return ConvertStringLibrary(copy, destination);
  if (name == "hale.ico") return ConvertIconFile(copy, destination);
  if (name.ends_with(".bmp")) return ConvertPcTexture(copy);
  return std::nullopt;
}

}  // namespace

std::span<const DiscConversionStep> DiscConversionSteps() { return kDiscConversionSteps; }

std::expected<uint64_t, std::string> ImportDisc(const fs::path& source, const fs::path& destination,
                                                const ImportProgress& progress,
                                                std::vector<fs::path>* sourceFiles) {
  return ImportDiscWithSteps(source, destination, progress, sourceFiles, kDiscConversionSteps);
}

std::expected<uint64_t, std::string> ImportDiscWithSteps(const fs::path& source, const fs::path& destination,
                                                         const ImportProgress& progress,
                                                         std::vector<fs::path>* sourceFiles,
                                                         std::span<const DiscConversionStep> steps) {
  const double share = DecodeShare(source);
  ImportProgress opening;
  if (progress) {
    // While the source opens, the bar covers only its share: with 0.1, a half-decoded image shows
    // as 0.05.
    opening = [&progress, share](std::string_view label, double fraction) {
      return progress(label, share * fraction);
    };
  }
  std::vector<fs::path> collected;
  auto opened = OpenDiscSource(source, opening, sourceFiles != nullptr ? &collected : nullptr);
  if (!opened) return std::unexpected(opened.error());
  const DiscSource& disc = *opened;

  // Every report from here on fills the rest of the bar.
  const auto report = [&progress, share](std::string_view label, double fraction) {
    // Maps 0 to 1 onto what is left after opening: with a share of 0.1, a fraction of 0.5 shows as
    // 0.55. Without a callback the import simply goes on.
    return !progress || progress(label, share + (1.0 - share) * fraction);
  };
  // Checked before the first copy, so an incomplete source leaves the destination untouched.
  if (auto failure = CheckDiscSource(disc)) return std::unexpected(std::move(*failure));

  // A directory source has no data track, and its reader is never asked.
  DataTrackReader reader(disc.dataTrack);

  uint64_t audioTracks = 0;
  for (const DiscTrack& track : disc.tracks) {
    if (track.audio) ++audioTracks;
  }
  // One unit per file, step and audio track, plus one for the intro media: 100 files, 5 steps and
  // 10 tracks make 116.
  const uint64_t total = disc.entries.size() + steps.size() + 1 + audioTracks;
  uint64_t done = 0;
  uint64_t written = 0;
  const auto fraction = [&total](double steps) { return steps / static_cast<double>(total); };

  for (const DiscEntry& entry : disc.entries) {
    if (!report(entry.relativePath.generic_string(), fraction(static_cast<double>(done)))) {
      return std::unexpected(std::string(kDiscCancelled));
    }
    ++done;
    // The source's names were checked when it was opened; this keeps a
    // target that would leave the destination from being written at all.
    const auto target = DiscTargetPath(destination, TargetName(entry));
    if (!target) {
      return std::unexpected(
          fmt::format("The disc holds a file name that cannot be imported: {}.", entry.relativePath.string()));
    }
    if (!entry.sourcePath.empty()) {
      if (auto failure = CopyDirectoryEntry(entry, *target)) return std::unexpected(std::move(*failure));
    } else {
      if (auto failure = CopyDiscFile(reader, entry, *target)) return std::unexpected(std::move(*failure));
    }
    // Runs on the copy just written, so the source itself is never converted in place.
    if (auto failure = ConvertWhileCopying(*target, destination)) return std::unexpected(std::move(*failure));
    ++written;
  }

  for (const DiscConversionStep& step : steps) {
    if (!report(step.label, fraction(static_cast<double>(done)))) return std::unexpected(std::string(kDiscCancelled));
    ++done;
    if (auto failure = step.convert(destination)) return std::unexpected(std::move(*failure));
  }

  // The intro media fill one unit: q moves the bar from done to done + 1. The lambda reads done by
  // reference, so done must not be raised until the conversion returns.
  const ImportProgress introProgress = [&](std::string_view label, double q) {
    return report(label, fraction(static_cast<double>(done) + q));
  };
  if (auto failure = ConvertIntroMedia(destination, introProgress)) return std::unexpected(std::move(*failure));
  ++done;

  std::vector<ImportJob> jobs;
  for (const DiscTrack& track : disc.tracks) {
    if (!track.audio) continue;
    // Each job holds its own copies of the track and the destination, so it does not depend on the
    // loop variable, which is gone by the time the jobs run.
    jobs.push_back([track, destination](const ImportProgress& jobProgress) {
      return EncodeCdTrackJob(track, destination, jobProgress);
    });
  }
  // The jobs share one q across all the tracks: with 106 of 116 units done and 10 tracks, q = 0.5
  // gives 111 / 116.
  const ImportProgress jobsProgress = [&](std::string_view label, double q) {
    return report(label, fraction(static_cast<double>(audioTracks) * q + static_cast<double>(done)));
  };
  if (auto failure = RunImportJobs(jobs, jobsProgress)) return std::unexpected(std::move(*failure));
  // Added only after every job has succeeded. Steps and intro media do not count, so 100 files and
  // 10 tracks return 110.
  written += audioTracks;

  for (std::string_view required : kRequiredDiscOutputs) {
    std::error_code error;
    const fs::path output = destination / fs::path(required);
    // A directory of that name or an empty file counts as missing, since a step may report success
    // without having written anything useful.
    const bool regular = fs::is_regular_file(output, error);
    const auto size = regular && !error ? fs::file_size(output, error) : 0;
    if (!regular || error || size == 0) {
      return std::unexpected(fmt::format("Incomplete disc conversion. Missing {}.", required));
    }
  }

  // The last report can still cancel, so the caller's list is filled only after it.
  if (!report("done", 1.0)) return std::unexpected(std::string(kDiscCancelled));
  if (sourceFiles != nullptr) *sourceFiles = std::move(collected);
  return written;
}

}  // namespace brackwind
