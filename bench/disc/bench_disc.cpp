// bench-disc IMAGE: opens a disc image, prints its tracks, its files and the
// files of its ISO 9660 volume, then reads every sector of every track and
// prints the throughput next to a plain sequential read of the image files
// (what `cat IMAGE > /dev/null` does).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "disc/disc_image.h"
#include "disc/iso9660.h"
#include "disc/sector_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Reads the file to its end in 128 KiB blocks, as cat does; bytes read.
std::uint64_t CatFile(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<char> buffer(128 * 1024);
  std::uint64_t total = 0;
  ssize_t n = 0;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<std::uint64_t>(n);
  close(fd);
  return total;
}

// Times `cat FILES > /dev/null` as a child process; negative when it failed.
double TimeCat(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> args{"cat"};
  for (const auto& f : files) args.push_back(f.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

constexpr int kRounds = 5;  // best of, against a busy machine

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-disc IMAGE\n");
    return 2;
  }
  std::vector<std::filesystem::path> files;
  const auto tracks = brackwind::OpenDiscImage(argv[1], {}, &files);
  if (!tracks) {
    std::fprintf(stderr, "%s\n", tracks.error().c_str());
    return 1;
  }
  fmt::print("track  kind   sector  first      count      files\n");
  for (const auto& t : *tracks) {
    std::string where = t.path.string();
    for (const auto& piece : t.pieces) where += fmt::format(" [{}@{}+{}]", piece.path.string(), piece.offset, piece.sectorCount);
    fmt::print("{:5}  {:5}  {:6}  {:9}  {:9}  {}\n", t.number, t.audio ? "audio" : "data", t.sectorSize, t.firstSector,
               t.sectorCount, where);
  }
  fmt::print("image files:\n");
  for (const auto& f : files) fmt::print("  {}\n", f.string());

  for (const auto& t : *tracks) {
    if (t.audio) continue;
    brackwind::DataTrackReader reader(t);
    const auto entries = brackwind::ReadIsoVolume(reader);
    if (!entries) {
      fmt::print("volume: {}\n", entries.error());
    } else {
      fmt::print("volume files ({}):\n", entries->size());
      for (const auto& e : *entries) fmt::print("  {:10}  {:8}  {}\n", e.size, e.firstSector, e.relativePath.string());
    }
    break;
  }

  // Only regular files are read (the folder a bare BIN consults is listed too).
  std::vector<std::filesystem::path> dataFiles;
  for (const auto& f : files) {
    if (std::filesystem::is_regular_file(f)) dataFiles.push_back(f);
  }
  std::uint64_t catBytes = 0;
  for (const auto& f : dataFiles) catBytes += CatFile(f);  // warms the page cache
  double plainSeconds = 1e9;
  double catSeconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (const auto& f : dataFiles) CatFile(f);
    plainSeconds = std::min(plainSeconds, Seconds(start));
    const double cat = TimeCat(dataFiles);
    if (cat >= 0) catSeconds = std::min(catSeconds, cat);
  }

  constexpr std::uint32_t kChunk = 256;  // 588 KiB of raw sectors a read
  std::uint64_t bytes = 0;
  double readSeconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    bytes = 0;
    const auto start = Clock::now();
    for (const auto& t : *tracks) {
      brackwind::DiscSectorReader reader(t);
      if (!reader.valid()) {
        fmt::print("track {} cannot be read\n", t.number);
        return 1;
      }
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kChunk) * t.sectorSize);
      for (std::int64_t s = 0; s < t.sectorCount; s += kChunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(kChunk, t.sectorCount - s));
        if (!reader.ReadSectors(static_cast<std::uint64_t>(s), n,
                                std::span(buffer).first(std::size_t{n} * t.sectorSize))) {
          fmt::print("track {} failed at sector {}\n", t.number, s);
          return 1;
        }
      }
      bytes += static_cast<std::uint64_t>(t.sectorCount) * t.sectorSize;
    }
    readSeconds = std::min(readSeconds, Seconds(start));
  }
  const auto mbps = [](std::uint64_t n, double seconds) { return static_cast<double>(n) / 1e6 / seconds; };
  fmt::print("best of {} rounds, page cache warm\n", kRounds);
  fmt::print("track sectors:        {} bytes in {:.3f} s: {:.1f} MB/s\n", bytes, readSeconds, mbps(bytes, readSeconds));
  fmt::print("plain read (128 KiB): {} bytes in {:.3f} s: {:.1f} MB/s\n", catBytes, plainSeconds,
             mbps(catBytes, plainSeconds));
  if (catSeconds < 1e9) {
    fmt::print("cat > /dev/null:      {} bytes in {:.3f} s: {:.1f} MB/s\n", catBytes, catSeconds,
               mbps(catBytes, catSeconds));
    fmt::print("track sectors vs cat: {:.0f}%\n", 100.0 * mbps(bytes, readSeconds) / mbps(catBytes, catSeconds));
  }
  fmt::print("track sectors vs plain read: {:.0f}%\n",
             100.0 * mbps(bytes, readSeconds) / mbps(catBytes, plainSeconds));
  return 0;
}
