// bench-disc IMAGE: opens a disc image, prints its tracks, its files and the
// files of its ISO 9660 volume, then reads every sector of every track and
// prints the throughput next to a plain sequential read of the image files
// (what `cat IMAGE > /dev/null` does).
#include <chrono>
#include <cstdio>
#include <fcntl.h>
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

  // Warm the page cache, then time the plain read of every file.
  std::uint64_t catBytes = 0;
  for (const auto& f : files) CatFile(f);
  auto start = Clock::now();
  for (const auto& f : files) catBytes += CatFile(f);
  const double catSeconds = Seconds(start);

  constexpr std::uint32_t kChunk = 64;
  std::uint64_t bytes = 0;
  start = Clock::now();
  for (const auto& t : *tracks) {
    brackwind::DiscSectorReader reader(t);
    if (!reader.valid()) {
      fmt::print("track {} cannot be read\n", t.number);
      return 1;
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kChunk) * t.sectorSize);
    for (std::int64_t s = 0; s < t.sectorCount; s += kChunk) {
      const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(kChunk, t.sectorCount - s));
      if (!reader.ReadSectors(static_cast<std::uint64_t>(s), n, std::span(buffer).first(std::size_t{n} * t.sectorSize))) {
        fmt::print("track {} failed at sector {}\n", t.number, s);
        return 1;
      }
    }
    bytes += static_cast<std::uint64_t>(t.sectorCount) * t.sectorSize;
  }
  const double readSeconds = Seconds(start);
  const double mbps = static_cast<double>(bytes) / 1e6 / readSeconds;
  const double catMbps = static_cast<double>(catBytes) / 1e6 / catSeconds;
  fmt::print("sectors: {} bytes in {:.3f} s: {:.1f} MB/s\n", bytes, readSeconds, mbps);
  fmt::print("plain read of the files: {} bytes in {:.3f} s: {:.1f} MB/s\n", catBytes, catSeconds, catMbps);
  fmt::print("ratio: {:.0f}%\n", 100.0 * mbps / catMbps);
  return 0;
}
