// Encodes a five-minute synthetic CD track at level 8 and times it beside
// the flac command on the same raw audio, then four tracks on one worker
// and on four.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "convert/cd_audio.h"
#include "convert/import_jobs.h"

// POSIX leaves this declaration to the program. RunReference passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using brackwind::DiscTrack;

// Music-like audio: a few drifting tones, a beat and a little noise, so the
// encoder's predictors have real work to do.
void WriteSyntheticTrack(const fs::path& path, std::int64_t sectors, unsigned seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> sector(2352);
  // The generator starts from a fixed value mixed with the seed, so a given seed and length
  // produce the same noise on each run.
  std::uint32_t noise = 0x12345678u ^ seed;
  double t = 0;
  const double step = 1.0 / 44100.0;
  for (std::int64_t s = 0; s < sectors; ++s) {
    // A sector holds 588 stereo frames of 4 bytes, and 75 sectors make one second of 44100 frames.
    // t runs on across sectors, so the waves have no break at a sector boundary.
    for (int f = 0; f < 588; ++f, t += step) {
      noise = noise * 1664525u + 1013904223u;
      // The upper 16 bits, 0 to 65535, are shifted and scaled to the range from -1 to just under
      // 1.
      const double jitter = static_cast<double>(static_cast<std::int32_t>(noise >> 16) - 32768) / 32768.0;
      // A 60 Hz burst sounds while the fraction of t * 2 is below 0.05, which is the first 25 ms
      // of every half second.
      const double beat = std::fmod(t * 2.0, 1.0) < 0.05 ? std::sin(t * 2 * M_PI * 60) : 0.0;
      const double base = 0.3 * std::sin(2 * M_PI * (220 + seed * 3 + 2 * std::sin(t * 0.5)) * t) +
                          0.2 * std::sin(2 * M_PI * 330 * t + std::sin(t)) + 0.3 * beat + 0.02 * jitter;
      const double right = base * 0.8 + 0.15 * std::sin(2 * M_PI * 440 * t);
      const auto put = [&](int at, double v) {
        // Full scale is 30000, so the clamped value fits 16 bits. The amplitudes in base add up to
        // 0.82 at most, so peaks stay near 24600 and the clamp does not flatten them.
        const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 30000.0));
        // Low byte first, as the flac command is told with --endian=little: 30000 is 0x7530 and is
        // stored as 30 75.
        sector[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(sample & 0xFF);
        sector[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
      };
      put(f * 4, base);
      put(f * 4 + 2, right);
    }
    out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  }
}

// User and system time summed over all threads of this process. RUSAGE_SELF leaves out child
// processes, so the flac command is not counted.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Returns only the elapsed wall time and drops what f returns; callers get their results out
// through captured variables.
template <typename F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts the command without a shell, so a path with spaces stays one argument. The pointers refer
// to the strings in args, which outlive the call. A failed start, a death by signal and a nonzero
// exit status all give false.
bool RunReference(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DiscTrack Track(std::int32_t number, const fs::path& path, std::int64_t sectors) {
  DiscTrack track;
  track.number = number;
  track.audio = true;
  track.sectorSize = 2352;
  track.path = path;
  track.sectorCount = sectors;
  return track;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
  // CD audio plays 75 sectors a second, so the default five minutes are 22500 sectors or
  // 52,920,000 bytes.
  const auto sectors = static_cast<std::int64_t>(minutes * 60 * 75);
  const fs::path dir = fs::temp_directory_path() / fmt::format("bench-flac-{}", getpid());
  fs::create_directories(dir);
  const fs::path raw = dir / "track.raw";
  WriteSyntheticTrack(raw, sectors, 0);

  std::optional<std::string> error;
  const double ours = Seconds([&] { error = brackwind::EncodeCdTrack(Track(2, raw, sectors), dir / "ours.flac"); });
  if (error) {
    std::fprintf(stderr, "bench-flac: %s\n", error->c_str());
    return 1;
  }
  bool referenceOk = false;
  const double reference = Seconds([&] {
    // The raw file has no header, so the sample format is spelled out here and must match what
    // WriteSyntheticTrack writes.
    referenceOk = RunReference({"flac", "-8", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                                "--channels=2", "--bps=16", "--sample-rate=44100", "-o", (dir / "ref.flac").string(),
                                raw.string()});
  });
  fmt::print("track of {:.1f} min ({} sectors): ours {:.3f} s, {} bytes\n", minutes, sectors, ours,
             fs::file_size(dir / "ours.flac"));
  if (referenceOk) {
    // Time over time, so above 1 means this encoder is faster: 6 s for flac against 3 s here
    // prints 2.00x.
    fmt::print("flac -8: {:.3f} s, {} bytes; our speed is {:.2f}x flac's\n", reference,
               fs::file_size(dir / "ref.flac"), reference / ours);
  } else {
    fmt::print("flac -8: not run (flac missing or failed)\n");
  }

  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir / fmt::format("track{}.raw", i));
    // Seeds 1 to 4 give each track its own base tone, from 223 to 232 Hz, and its own noise.
    WriteSyntheticTrack(files.back(), sectors, static_cast<unsigned>(i + 1));
  }
  const auto runFour = [&](unsigned workers) {
    std::vector<brackwind::ImportJob> jobs;
    for (int i = 0; i < 4; ++i) {
      const DiscTrack track = Track(i + 2, files[static_cast<std::size_t>(i)], sectors);
      // The track is captured by value because it ends with this loop pass, while the job runs
      // later. dir belongs to main and outlives the jobs, so a reference is enough.
      jobs.push_back([track, &dir](const brackwind::ImportProgress& p) {
        return brackwind::EncodeCdTrackJob(track, dir / "out", p);
      });
    }
    return Seconds([&] { error = brackwind::RunImportJobs(jobs, {}, workers); });
  };
  const double one = runFour(1);
  // Read after the run with one worker, so the difference covers only the run with four. With 36
  // CPU seconds in 10 s of wall time, 3.6 cores were busy on average.
  const double cpuBefore = ProcessCpuSeconds();
  const double four = runFour(4);
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  // On a shared machine the wall-clock speed-up depends on the other load;
  // CPU time over wall time shows how many workers really ran at once.
  fmt::print("4 tracks: 1 worker {:.3f} s, 4 workers {:.3f} s, speed-up {:.2f}x; 4 workers used {:.1f} CPU s "
             "({:.2f} cores busy on average)\n",
             one, four, one / four, cpu, cpu / four);
  fs::remove_all(dir);
  return error ? 1 : 0;
}
