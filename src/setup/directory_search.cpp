/*
 * Fills one WizardSearchResult in two passes, so that the total is known before the checks begin
 * to report fractions. The walk gathers paths, a sort puts the likeliest disc sources first, and
 * the check loop hands each path to the services. The disc keeps the first source accepted, while
 * a ROM slot can be taken over by a later image. The same result goes to the progress callback and
 * is returned from every exit, so an early stop keeps what was stored.
 */
#include "setup/directory_search.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "setup/setup_paths.h"
#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kLargestRomImage = 0x2000000;

// Sort key for the check order: a sheet such as game.cue ranks 0 and its game.bin ranks 2, so the
// sheet is offered as the disc before the raw track. Folders, ROM images and archives also rank 2.
int DiscRank(const fs::path& candidate) {
  const std::string extension = LowerExtension(candidate);
  if (extension == ".cue" || extension == ".ccd" || extension == ".mds") {
    return 0;
  }
  if (extension == ".iso" || extension == ".nrg") {
    return 1;
  }
  return 2;
}

bool IsSearchRomExtension(std::string_view extension) {
  return extension == ".z64" || extension == ".n64" || extension == ".v64" || extension == ".zip";
}

}  // namespace

WizardSearchResult SearchWizardDirectory(const fs::path& folder, const WizardServices& services,
                                         const SearchProgress& progress) {
  WizardSearchResult result;
  const auto report = [&](const std::string& text, double fraction) {
    return !progress || progress(result, text, fraction);
  };

  std::vector<fs::path> candidates;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) {
    result.error = "The directory cannot be read.";
    return result;
  }
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry entry = *it;
    if (!report("Looking in " + PathToNativeUtf8(entry.path().parent_path()), 0.0)) {
      return result;
    }
    std::error_code statusError;
    if (fs::is_regular_file(entry.path(), statusError)) {
      const std::string extension = LowerExtension(entry.path());
      if (IsDiscImageExtension(extension) || IsSearchRomExtension(extension)) {
        candidates.push_back(entry.path());
      } else if (extension == ".pod" && LowerAscii(entry.path().filename().string()) == "halerally.pod") {
        // A folder holding this file stands for the disc itself, so the folder becomes the
        // candidate.
        candidates.push_back(entry.path().parent_path());
      }
    }
    it.increment(error);
    if (error) {
      // The walk ends here, but the candidates gathered so far are still checked.
      result.error = "Part of the directory could not be read.";
      break;
    }
  }

  std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    const int ra = DiscRank(a);
    const int rb = DiscRank(b);
    return ra != rb ? ra < rb : a.compare(b) < 0;
  });
  result.total = candidates.size();
  const auto denominator = [&] { return static_cast<double>(std::max<uint64_t>(result.total, 1)); };

  const auto storeRom = [&](WizardCartridge cartridge, const fs::path& path) {
    fs::path& slot = result.roms[static_cast<size_t>(cartridge)];
    // An empty slot takes the first image; a filled one changes only when checkRomPaths is set and
    // answers true for the new path against the old.
    if (slot.empty() || (services.checkRomPaths && services.checkRomPaths(path, slot))) {
      slot = path;
    }
  };

  for (const fs::path& candidate : candidates) {
    const double f = static_cast<double>(result.checked) / denominator();
    const std::string text = PathToNativeUtf8(candidate);
    if (!report("Checking " + text, f)) {
      return result;
    }
    const std::string extension = LowerExtension(candidate);
    if (extension == ".zip") {
      if (services.scanZip) {
        const uint64_t checked = result.checked;
        services.scanZip(
            candidate,
            [&](WizardCartridge cartridge, const fs::path& rom) {
              storeRom(cartridge, rom);
              return report("Found ROM image in " + text, f);
            },
            [&](const std::string& step, double x) {
              // x is the progress within this archive: with 3 of 8 candidates checked, 0.5 gives
              // 3.5 / 8 = 0.4375.
              return report("Checking " + text + ": " + step, (static_cast<double>(checked) + x) / denominator());
            });
      }
    } else {
      std::error_code statusError;
      const bool isDirectory = fs::is_directory(candidate, statusError);
      if ((isDirectory || IsDiscImageExtension(extension)) && result.disc.empty()) {
        // An empty answer means the source was accepted.
        if (!services.checkDiscSource(candidate)) {
          result.disc = candidate;
        }
      }
      // .bin is the one disc extension that may also be a cartridge image, so it is tried as a ROM
      // unless it was taken as the disc.
      if ((!IsDiscImageExtension(extension) || extension == ".bin") && candidate != result.disc) {
        std::error_code sizeError;
        const uintmax_t size = fs::file_size(candidate, sizeError);
        if (!sizeError && size <= kLargestRomImage) {
          if (const std::optional<WizardCartridge> cartridge = services.identifyRom(candidate)) {
            storeRom(*cartridge, candidate);
          }
        }
      }
    }
    ++result.checked;
    if (!report("Checked " + text, static_cast<double>(result.checked) / denominator())) {
      return result;
    }
  }
  report("Search complete", 1.0);
  return result;
}

}  // namespace brackwind
