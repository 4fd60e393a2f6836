// bench-disc IMAGE: opens a disc image, prints its tracks, its files and the
// files of its ISO 9660 volume, then reads every sector of every track and
// prints the throughput next to a plain sequential read of the image files
// (what `cat IMAGE > /dev/null` does).
//
// bench-disc --decoders [MB] [DIR]: writes an ISZ image of zlib chunks and a
// PDI image of scrambled 2448-byte sectors, each MB megabytes of disc (650
// by default) in DIR (the temporary folder by default), and times their
// decoding next to plain zlib inflation of the same chunks and `cat` of the
// decoded image (to /dev/null, and to a file beside it, as the decoder writes
// one), and prints for the PDI the time of writing as many bytes from memory.
// --isz and --pdi time one of the two alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include <zlib.h>

#include "disc/disc_image.h"
#include "disc/isz_decoder.h"
#include "disc/pdi_decoder.h"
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

// Times `cat FILES > /dev/null` (or > output) as a child process; negative
// when it failed.
double TimeCat(const std::vector<std::filesystem::path>& files, const char* output = "/dev/null") {
  std::vector<std::string> args{"cat"};
  for (const auto& f : files) args.push_back(f.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

// Sector contents that compress about as well as a game disc: runs of
// structure with some noise.
void FillSector(std::uint8_t* out, std::size_t size, std::uint64_t index) {
  std::uint32_t x = static_cast<std::uint32_t>(index * 2654435761u) | 1u;
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 64 == 0) x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out[i] = static_cast<std::uint8_t>((i % 64 < 40) ? (i + index) & 0x0F : (x >> (i % 24)));
  }
}

void PutLe(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct IszChunkPlace {
  std::uint64_t offset;
  std::uint32_t length;
};

// One file of zlib chunks (64 KiB of 2048-byte sectors each), 48-byte header.
std::vector<IszChunkPlace> WriteZlibIsz(const std::filesystem::path& path, std::uint64_t sectors) {
  constexpr std::uint32_t kSector = 2048;
  constexpr std::uint32_t kChunk = 32 * kSector;
  const std::uint64_t image = sectors * kSector;
  const std::uint64_t chunks = (image + kChunk - 1) / kChunk;
  const std::uint64_t dataOffset = 48 + chunks * 4;
  std::vector<std::uint8_t> header(48, 0);
  std::copy_n("IsZ!", 4, header.begin());
  header[4] = 48;
  header[5] = 1;
  PutLe(header, 10, kSector, 2);
  PutLe(header, 12, sectors, 4);
  PutLe(header, 25, chunks, 4);
  PutLe(header, 29, kChunk, 4);
  header[33] = 4;
  PutLe(header, 35, 48, 4);
  PutLe(header, 43, dataOffset, 4);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<std::uint8_t> table(chunks * 4);
  std::fwrite(header.data(), 1, header.size(), f);
  std::fwrite(table.data(), 1, table.size(), f);
  std::vector<std::uint8_t> plain(kChunk);
  std::vector<std::uint8_t> packed(compressBound(kChunk));
  std::vector<IszChunkPlace> places;
  std::uint64_t at = dataOffset;
  for (std::uint64_t c = 0; c < chunks; ++c) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, image - c * kChunk));
    for (std::size_t s = 0; s < n / kSector; ++s) FillSector(plain.data() + s * kSector, kSector, c * 32 + s);
    uLongf length = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &length, plain.data(), static_cast<uLong>(n), 6);
    std::fwrite(packed.data(), 1, length, f);
    places.push_back({at, static_cast<std::uint32_t>(length)});
    at += length;
    PutLe(table, static_cast<std::size_t>(c * 4), (std::uint64_t{2} << 30) | length, 4);
  }
  brackwind::UnmaskIszBytes(table, 0);
  std::fseek(f, 48, SEEK_SET);
  std::fwrite(table.data(), 1, table.size(), f);
  std::fclose(f);
  return places;
}

// Scrambled Mode 1 sectors of 2448 bytes (raw sector and subchannel).
void WritePdi(const std::filesystem::path& path, std::uint64_t sectors) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Written in 1 MiB calls, as a copying tool writes a file or read-ahead
  // reads one: 4 KiB calls leave the file in the page cache as single pages,
  // which makes every later read of it much slower than a read of the image
  // that `cat` is timed on.
  std::vector<char> buffer(1 << 20);
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  std::vector<std::uint8_t> header(304, 0);
  std::copy_n("TTAFMPVOBCDIMG\x01\x00", 16, header.begin());
  std::fwrite(header.data(), 1, header.size(), f);
  const auto table = brackwind::EcmaScramblerTable();
  std::vector<std::uint8_t> sector(2448);
  for (std::uint64_t s = 0; s < sectors; ++s) {
    FillSector(sector.data(), sector.size(), s);
    sector[0] = sector[11] = 0;
    std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
    sector[15] = 1;
    if (s == 16) {  // the primary volume descriptor the decoder looks for
      std::fill(sector.begin() + 16, sector.begin() + 16 + 2048, 0);
      sector[16] = 1;
      std::copy_n("CD001\x01", 6, sector.begin() + 17);
      for (int i = 0; i < 4; ++i) {
        sector[16 + 80 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sectors >> (8 * i));
        sector[16 + 87 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sectors >> (8 * i));
      }
    }
    for (std::size_t k = 0; k < table.size(); ++k) sector[12 + k] ^= table[k];
    std::fwrite(sector.data(), 1, sector.size(), f);
  }
  std::fclose(f);
}

double mbps(std::uint64_t n, double seconds) { return static_cast<double>(n) / 1e6 / seconds; }

int BenchIsz(std::uint64_t bytes, const std::filesystem::path& dir) {
  const std::filesystem::path isz = dir / "bench-disc.isz";
  fmt::print("writing {} ...\n", isz.string());
  const auto places = WriteZlibIsz(isz, bytes / 2048);
  const std::uint64_t iszBytes = bytes / 2048 * 2048;
  CatFile(isz);  // into the page cache, as the reference reads it
  double decodeSeconds = 1e9;
  double inflateSeconds = 1e9;
  std::vector<std::uint8_t> packed(compressBound(64 * 1024));
  std::vector<std::uint8_t> plain(64 * 1024);
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    auto decoded = brackwind::DecodeIsz(isz, {});
    const double seconds = Seconds(start);
    if (!decoded) {
      fmt::print("ISZ: {}\n", decoded.error());
      return 1;
    }
    decodeSeconds = std::min(decodeSeconds, seconds);
    decoded = std::unexpected(std::string());  // the decoded image goes
    // The same chunks read from the file and inflated into memory.
    std::FILE* f = std::fopen(isz.c_str(), "rb");
    start = Clock::now();
    for (const IszChunkPlace& p : places) {
      std::fseek(f, static_cast<long>(p.offset), SEEK_SET);
      if (std::fread(packed.data(), 1, p.length, f) != p.length) return 1;
      uLongf length = static_cast<uLongf>(plain.size());
      if (uncompress(plain.data(), &length, packed.data(), p.length) != Z_OK) return 1;
    }
    inflateSeconds = std::min(inflateSeconds, Seconds(start));
    std::fclose(f);
  }
  std::filesystem::remove(isz);
  fmt::print("ISZ decode:    {} bytes in {:.3f} s: {:.1f} MB/s\n", iszBytes, decodeSeconds, mbps(iszBytes, decodeSeconds));
  fmt::print("zlib inflate:  {} bytes in {:.3f} s: {:.1f} MB/s\n", iszBytes, inflateSeconds, mbps(iszBytes, inflateSeconds));
  fmt::print("ISZ vs inflate: {:.2f}x\n", inflateSeconds / decodeSeconds);
  return 0;
}

// Times writing `bytes` from memory into a new file in 1 MiB calls: what any
// decoder that writes its image pays before it reads or decodes anything.
double TimeWrite(const std::filesystem::path& path, std::uint64_t bytes) {
  std::vector<char> buffer(1 << 20, 0x5A);
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  for (std::uint64_t done = 0; done < bytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
    if (write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) {
      close(fd);
      return -1;
    }
    done += n;
  }
  return close(fd) == 0 ? Seconds(start) : -1;
}

int BenchPdi(std::uint64_t bytes, const std::filesystem::path& dir) {
  const std::filesystem::path pdi = dir / "bench-disc.pdi";
  fmt::print("writing {} ...\n", pdi.string());
  const std::uint64_t sectors = bytes / 2352;
  const std::uint64_t pdiBytes = sectors * 2352;
  WritePdi(pdi, sectors);
  CatFile(pdi);
  double load[3] = {};
  getloadavg(load, 3);
  double pdiSeconds = 1e9;
  double catSeconds = 1e9;
  double catCopySeconds = 1e9;
  double writeSeconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto decoded = brackwind::DecodePdi(pdi, {});
    pdiSeconds = std::min(pdiSeconds, Seconds(start));
    if (!decoded) {
      fmt::print("PDI: {}\n", decoded.error());
      return 1;
    }
    const double cat = TimeCat({decoded->image});
    if (cat >= 0) catSeconds = std::min(catSeconds, cat);
    // Like for like: cat writing its copy beside the image, as the decoder
    // writes the image (cat copies file to file inside the kernel where it
    // can, so this reference reads and writes but never touches the bytes).
    const std::filesystem::path copy = decoded->image.parent_path() / "copy.bin";
    const double catCopy = TimeCat({decoded->image}, copy.c_str());
    if (catCopy >= 0) catCopySeconds = std::min(catCopySeconds, catCopy);
    std::filesystem::remove(copy);
    const double written = TimeWrite(decoded->image.parent_path() / "written.bin", pdiBytes);
    if (written >= 0) writeSeconds = std::min(writeSeconds, written);
  }
  std::filesystem::remove(pdi);
  double loadAfter[3] = {};
  getloadavg(loadAfter, 3);
  fmt::print("best of {} rounds, page cache warm; load average {:.2f} before, {:.2f} after\n", kRounds, load[0],
             loadAfter[0]);
  fmt::print("PDI decode:        {} bytes in {:.3f} s: {:.1f} MB/s\n", pdiBytes, pdiSeconds, mbps(pdiBytes, pdiSeconds));
  fmt::print("cat > /dev/null:   {} bytes in {:.3f} s: {:.1f} MB/s\n", pdiBytes, catSeconds, mbps(pdiBytes, catSeconds));
  fmt::print("cat > file:        {} bytes in {:.3f} s: {:.1f} MB/s\n", pdiBytes, catCopySeconds,
             mbps(pdiBytes, catCopySeconds));
  fmt::print("write from memory: {} bytes in {:.3f} s: {:.1f} MB/s\n", pdiBytes, writeSeconds,
             mbps(pdiBytes, writeSeconds));
  fmt::print("PDI vs cat > /dev/null: {:.2f}x\n", catSeconds / pdiSeconds);
  fmt::print("PDI vs cat > file: {:.2f}x\n", catCopySeconds / pdiSeconds);
  fmt::print("PDI vs write from memory: {:.2f}x\n", writeSeconds / pdiSeconds);
  return 0;
}

int BenchDecoders(std::uint64_t megabytes, const std::filesystem::path& dir, bool isz, bool pdi) {
  const std::uint64_t bytes = megabytes * 1000 * 1000;
  std::filesystem::create_directories(dir);
  if (isz && BenchIsz(bytes, dir) != 0) return 1;
  if (pdi && BenchPdi(bytes, dir) != 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
  if (mode == "--decoders" || mode == "--isz" || mode == "--pdi") {
    const std::uint64_t megabytes = argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 650;
    const std::filesystem::path dir = argc >= 4 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
    return BenchDecoders(megabytes, dir, mode != "--pdi", mode != "--isz");
  }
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
