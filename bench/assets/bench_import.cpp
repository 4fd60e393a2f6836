// bench-import [ROUNDS]: the whole import, with this build's own disc,
// cartridge and model conversions, of the four complete synthetic
// cartridges and the complete synthetic disc as a CUE/BIN image with two
// ten-second audio tracks, with 1 and with 4 workers; prints wall time,
// peak memory (of a child process per run) and the disk high-water mark of
// the data root. The worker count is the cartridge jobs'; the disc's audio
// tracks are encoded on the machine's own worker count.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "complete_cartridge.h"
#include "complete_disc.h"
#include "convert/pack_import.h"
#include "support/cartridge_fixture.h"

namespace fs = std::filesystem;
using namespace brackwind;

namespace {

void Write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs while the importing child creates and removes files, so errors go into error codes instead
// of exceptions, which would end the program if thrown on the sampler thread. A walk that fails
// stops early and returns the sum so far.
uint64_t TreeBytes(const fs::path& root) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryEc;
    if (it->is_regular_file(entryEc)) {
      total += it->file_size(entryEc);
    }
  }
  return total;
}

ImportConverters Converters(unsigned workers) {
  ImportConverters converters = BuiltInImportConverters();
  converters.hardwareThreads = workers;
  return converters;
}

struct Figures {
  double seconds = 0;
  long peakKilobytes = 0;
  uint64_t diskHighWater = 0;
  bool ok = false;
};

// Runs one import in a forked child and measures it from the parent: a thread samples the disk use
// of the data root while the parent waits for the child.
Figures RunOnce(const fs::path& work, const std::vector<fs::path>& roms, unsigned workers) {
  const fs::path data = work / ("data-" + std::to_string(workers));
  // Each round must start from an empty data root, or the previous round's output would count
  // towards this one's disk use.
  fs::remove_all(data);
  fs::create_directories(data);
  std::atomic<bool> running{true};
  std::atomic<uint64_t> highWater{0};
  std::thread sampler([&] {
    while (running.load()) {
      highWater = std::max<uint64_t>(highWater.load(), TreeBytes(data));
      // Samples lie at least 2 ms apart, plus the time of the walk, so a shorter peak between two
      // of them can be missed.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  // The peak resident size covers a process's whole life, so a fresh child per run keeps one run's
  // peak out of the next. Only the calling thread exists in the child; the sampler stays in the
  // parent.
  const pid_t child = fork();
  if (child == 0) {
    const ScopedCartridgeTables tables(test::CompleteCartridgeTables());
    const ScopedLibultraTable consoleTable(test::CompleteCartridgeConsoleTable());
    const auto error = ImportAssetImages(data, work / "image" / "disc.cue", roms, {}, nullptr, Converters(workers));
    if (error) {
      std::fprintf(stderr, "%s\n", error->c_str());
    }
    // _exit skips the stdio flush of a normal exit, which could print the parent's still buffered
    // heading a second time.
    _exit(error ? 1 : 0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Figures figures;
  // Taken before the join, so the sampler's last sleep and walk are not counted as import time.
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  running = false;
  sampler.join();
  figures.peakKilobytes = usage.ru_maxrss;
  // One more walk after the child has ended catches a final state that the sampler did not see.
  figures.diskHighWater = std::max<uint64_t>(highWater.load(), TreeBytes(data));
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so "abc", "0" and "-2" all run one round; no
  // argument runs three.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path work = fs::temp_directory_path() / ("bench-import-" + std::to_string(getpid()));
  fs::create_directories(work / "image");
  const test::VolumeFiles disc = test::CompleteDiscFiles(work / "tools");
  const auto iso = test::MakeIsoImage(work / "tools", disc, true);
  if (!iso) {
    std::printf("the disc image could not be made (genisoimage)\n");
    return 1;
  }
  // CD audio plays 75 sectors a second, so 750 sectors make each track ten seconds long.
  test::WriteCueBin(work / "image" / "disc.bin", work / "image" / "disc.cue", *iso,
                    {test::MakeAudioSectors(750, 1), test::MakeAudioSectors(750, 2)}, 150);
  std::vector<fs::path> roms;
  for (RomRelease release : kRomReleases) {
    const std::vector<uint8_t> image = test::CompleteCartridgeImage(release);
    roms.push_back(work / (std::string(RomReleaseName(release)) + ".z64"));
    Write(roms.back(), std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  }
  std::printf("import of 4 synthetic cartridges (asia dropped: 3 jobs) and a CUE/BIN disc with 2 audio tracks, "
              "best of %d rounds\n", rounds);
  // Starts far above any expected time, so that the first round replaces it and fills the kept
  // figures.
  double best[2] = {1e9, 1e9};
  const unsigned workerCounts[2] = {1, 4};
  for (int i = 0; i < 2; ++i) {
    Figures kept;
    for (int round = 0; round < rounds; ++round) {
      const Figures figures = RunOnce(work, roms, workerCounts[i]);
      if (!figures.ok) {
        std::printf("the import failed\n");
        fs::remove_all(work);
        return 1;
      }
      // The fastest round supplies all three printed figures; its memory and disk peaks need not
      // be the highest of the rounds.
      if (figures.seconds < best[i]) {
        best[i] = figures.seconds;
        kept = figures;
      }
    }
    std::printf("%u worker%s: wall %.3f s, peak memory %.1f MB, disk high-water %.1f MB\n", workerCounts[i],
                workerCounts[i] == 1 ? " " : "s", kept.seconds, static_cast<double>(kept.peakKilobytes) / 1024.0,
                static_cast<double>(kept.diskHighWater) / (1024.0 * 1024.0));
  }
  // Best times of 6 s with one worker and 2 s with four would print 3.00x.
  std::printf("speed-up of 4 workers over 1: %.2fx\n", best[0] / best[1]);
  fs::remove_all(work);
  return 0;
}
