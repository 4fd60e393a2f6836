/*
 * Builds raw 2352-byte disc sectors in memory, down to their checksum and parity bytes, and the
 * files that wrap them. One set of lookup tables serves both the EDC loops and the parity routine.
 * The sector encoders fill a zeroed buffer in a strict order, since each code covers bytes written
 * before it. IsoToRawMode1 runs the Mode 1 encoder over an image, and WriteCueBin appends songs to
 * that result and describes the layout as text. MakeIsoImage leaves the mastering to a program
 * started through RunTool, while the IsoVolumeBuilder methods place descriptors and records by
 * hand.
 */
#include "support/disc_fixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brackwind::test {
namespace {

// Lookup tables for the parity arithmetic in GF(2^8) and for the 32-bit EDC: forward multiplies by
// 2, backward divides by 3, and edc advances the checksum by one byte.
struct EccTables {
  std::array<std::uint8_t, 256> forward{};
  std::array<std::uint8_t, 256> backward{};
  std::array<std::uint32_t, 256> edc{};
  EccTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      // Doubling 0x80 gives 0x100, and the XOR with 0x11D brings that back to 0x1D, so the product
      // fits a byte.
      const std::uint32_t j = (i << 1) ^ ((i & 0x80) != 0 ? 0x11D : 0);
      forward[i] = static_cast<std::uint8_t>(j);
      // i ^ 2i is 3i in this field, so the entry at 3i holds i: for i = 1, j is 2 and backward[3]
      // becomes 1.
      backward[i ^ j] = static_cast<std::uint8_t>(i);
      std::uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) != 0 ? 0xD8018001u : 0);
      edc[i] = e;
    }
  }
};

// The tables are built on the first call; the initialization of a local static is thread-safe.
const EccTables& Tables() {
  static const EccTables tables;
  return tables;
}

// One of the two Reed-Solomon product codes over bytes 12.. of the sector.
void ComputeEccBlock(const std::uint8_t* src, std::size_t majorCount, std::size_t minorCount, std::size_t majorMult,
                     std::size_t minorInc, std::uint8_t* dest) {
  // Each of the majorCount code words gets two parity bytes, stored majorCount apart in dest. P
  // parity has 86 words of 24 bytes (2064 in all), Q parity 52 words of 43 (2236).
  const EccTables& t = Tables();
  const std::size_t size = majorCount * minorCount;
  for (std::size_t major = 0; major < majorCount; ++major) {
    // Words come in pairs, one on even and one on odd bytes. Word 3 of Q parity starts at 1 * 86 +
    // 1 = 87 and goes on to 175; step and size are both even, so it stays on odd bytes.
    std::size_t index = (major >> 1) * majorMult + (major & 1);
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (std::size_t minor = 0; minor < minorCount; ++minor) {
      const std::uint8_t temp = src[index];
      index += minorInc;
      // The diagonals of Q parity wrap around: word 0 reaches 2200, and the next step to 2288
      // becomes 2288 - 2236 = 52. One subtraction is enough because the step is smaller than the
      // size.
      if (index >= size) index -= size;
      a ^= temp;
      b ^= temp;
      a = t.forward[a];
    }
    // Solves for the first parity byte from the weighted sum a and the plain sum b. The second
    // byte then makes the XOR over the data and both parity bytes zero.
    a = t.backward[t.forward[a] ^ b];
    dest[major] = a;
    dest[major + majorCount] = static_cast<std::uint8_t>(a ^ b);
  }
}

// Packs two decimal digits into one byte, 42 as 0x42. v must lie in 0..99, which keeps sector
// addresses below 100 * 4500 frames.
std::uint8_t Bcd(std::int64_t v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

}  // namespace

std::uint32_t Mode1Edc(std::span<const std::uint8_t> sector) {
  std::uint32_t edc = 0;
  // The span must hold at least 2064 bytes; whatever follows them, the EDC field included, has no
  // influence.
  for (std::size_t i = 0; i < 2064; ++i) edc = (edc >> 8) ^ Tables().edc[(edc ^ sector[i]) & 0xFF];
  return edc;
}

std::vector<std::uint8_t> EncodeMode1Sector(std::int64_t address, std::span<const std::uint8_t> user) {
  if (user.size() != kUserSectorBytes) throw std::invalid_argument("a Mode 1 sector holds 2048 user bytes");
  std::vector<std::uint8_t> s(kRawSectorBytes, 0);
  // The sync pattern is a zero, ten 0xFF and a zero; the two zeros come from the initial fill.
  std::memset(s.data() + 1, 0xFF, 10);
  // Minute, second and frame, at 75 frames a second: address 150 is written as 00 02 00.
  s[12] = Bcd(address / (60 * 75));
  s[13] = Bcd((address / 75) % 60);
  s[14] = Bcd(address % 75);
  s[15] = 1;
  std::memcpy(s.data() + 16, user.data(), kUserSectorBytes);
  // Header and user bytes must be in place by now, as the checksum covers both. It goes to
  // 2064..2067, and 2068..2075 stay zero.
  const std::uint32_t edc = Mode1Edc(s);
  for (int i = 0; i < 4; ++i) s[2064 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(edc >> (8 * i));
  // P parity reads bytes 12..2075, so the EDC has to be stored first. Q parity reads 12..2247,
  // which takes in the P parity written just before it; swapping the two calls would give wrong Q
  // bytes.
  ComputeEccBlock(s.data() + 12, 86, 24, 2, 86, s.data() + 2076);   // P parity
  ComputeEccBlock(s.data() + 12, 52, 43, 86, 88, s.data() + 2248);  // Q parity
  return s;
}

std::vector<std::uint8_t> EncodeMode2Form1Sector(std::int64_t address, std::span<const std::uint8_t> user) {
  if (user.size() != kUserSectorBytes) throw std::invalid_argument("a Mode 2 Form 1 sector holds 2048 user bytes");
  std::vector<std::uint8_t> s(kRawSectorBytes, 0);
  std::memset(s.data() + 1, 0xFF, 10);
  s[15] = 2;
  // Subheader, twice: file 0, channel 0, submode "data" (Form 1), coding 0.
  s[18] = s[22] = 0x08;
  std::memcpy(s.data() + 24, user.data(), kUserSectorBytes);
  std::uint32_t edc = 0;
  // Here the checksum starts at the subheader and leaves the header out: 8 + 2048 bytes, 16..2071.
  for (std::size_t i = 16; i < 2072; ++i) edc = (edc >> 8) ^ Tables().edc[(edc ^ s[i]) & 0xFF];
  for (int i = 0; i < 4; ++i) s[2072 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(edc >> (8 * i));
  // The parity of a Mode 2 sector is computed over a zero header.
  ComputeEccBlock(s.data() + 12, 86, 24, 2, 86, s.data() + 2076);
  ComputeEccBlock(s.data() + 12, 52, 43, 86, 88, s.data() + 2248);
  // The address is filled in only after the parity, which must see zeros at 12..14. The mode byte
  // at 15 was cleared by nothing, so it has its final value throughout.
  s[12] = Bcd(address / (60 * 75));
  s[13] = Bcd((address / 75) % 60);
  s[14] = Bcd(address % 75);
  return s;
}

std::vector<std::uint8_t> IsoToRawMode1(std::span<const std::uint8_t> iso, std::size_t leadingSilence) {
  if (iso.size() % kUserSectorBytes != 0) throw std::invalid_argument("an ISO image is whole 2048-byte sectors");
  std::vector<std::uint8_t> raw(leadingSilence * kRawSectorBytes, 0);
  const std::size_t sectors = iso.size() / kUserSectorBytes;
  raw.reserve(raw.size() + sectors * kRawSectorBytes);
  for (std::size_t i = 0; i < sectors; ++i) {
    // The address counts the silent sectors too: with two of them, the first image sector gets
    // 152.
    const auto sector = EncodeMode1Sector(static_cast<std::int64_t>(150 + leadingSilence + i),
                                          iso.subspan(i * kUserSectorBytes, kUserSectorBytes));
    raw.insert(raw.end(), sector.begin(), sector.end());
  }
  return raw;
}

void WriteCueBin(const std::filesystem::path& bin, const std::filesystem::path& cue, std::span<const std::uint8_t> iso,
                 const std::vector<std::vector<std::uint8_t>>& songs, std::size_t gapSectors) {
  // Positions in the sheet count from the start of the BIN, without the 150 frames that sector
  // headers add: sector 166 is 00:02:16.
  const auto msf = [](std::size_t sectors) {
    char text[64];
    std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", sectors / 4500, (sectors / 75) % 60, sectors % 75);
    return std::string(text);
  };
  std::vector<std::uint8_t> image = IsoToRawMode1(iso);
  std::string sheet = "FILE \"" + bin.filename().string() + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  for (std::size_t i = 0; i < songs.size(); ++i) {
    if (songs[i].size() % kRawSectorBytes != 0) throw std::invalid_argument("a song is whole sectors");
    // Taken before the gap is appended, so it is the sector where INDEX 00 belongs; INDEX 01 lies
    // gapSectors later. Without a gap only INDEX 01 is written.
    const std::size_t gapStart = image.size() / kRawSectorBytes;
    char track[64];
    std::snprintf(track, sizeof track, "  TRACK %02zu AUDIO\n", i + 2);
    sheet += track;
    if (gapSectors > 0) sheet += "    INDEX 00 " + msf(gapStart) + "\n";
    sheet += "    INDEX 01 " + msf(gapStart + gapSectors) + "\n";
    image.resize(image.size() + gapSectors * kRawSectorBytes, 0);
    image.insert(image.end(), songs[i].begin(), songs[i].end());
  }
  WriteBytes(bin, image);
  WriteBytes(cue, std::span(reinterpret_cast<const std::uint8_t*>(sheet.data()), sheet.size()));
}

std::vector<std::uint8_t> MakeAudioSectors(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count * kRawSectorBytes);
  // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on each platform.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<std::uint8_t>((state >> 24) | 1);  // never a silent sample pair
  }
  return bytes;
}

std::vector<std::uint8_t> MakeSilence(std::size_t count) { return std::vector<std::uint8_t>(count * kRawSectorBytes, 0); }

bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // Without a further colon the length is npos and substr takes the whole rest, which the break
    // below then ends.
    const std::filesystem::path dir(rest.substr(0, colon));
    if (access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

std::optional<std::string> RunTool(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  // The child wires its standard streams, then closes both original pipe ends, since the copy on
  // descriptor 1 is the one the program writes to.
  if (pid == 0) {
    setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(fds[1], 1);
    dup2(devnull, 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp needs a null pointer after the last argument. The pointers refer to the strings in
    // argv, which stay alive until the program is replaced.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the flushing of stdio buffers copied from the
    // parent, and status 127 makes the parent return nothing.
    _exit(127);
  }
  // With its own write end still open, the parent would never see the end of the output.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the reading: a child that fills the pipe blocks until someone drains it.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::vector<std::uint8_t>> MakeIsoImage(const std::filesystem::path& workDir, const VolumeFiles& files,
                                                      bool joliet) {
  const std::filesystem::path root = workDir / "volume-root";
  // Files left from an earlier call would otherwise end up in the image.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  for (const auto& [name, content] : files) {
    WriteBytes(root / name, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  }
  const std::filesystem::path out = workDir / "volume.iso";
  std::vector<std::string> argv{"genisoimage", "-quiet", "-V", "TESTDISC", "-o", out.string()};
  if (joliet) argv.push_back("-J");
  argv.push_back(root.string());
  if (!RunTool(argv)) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(root);
  return bytes;
}

void IsoVolumeBuilder::Descriptor(std::uint32_t n, std::uint8_t type, std::uint32_t rootExtent,
                                  std::uint32_t rootLength, std::string_view escapes) {
  std::uint8_t* d = sector(n);
  d[0] = type;
  std::memcpy(d + 1, "CD001", 5);
  d[6] = 1;
  if (!escapes.empty()) std::memcpy(d + 88, escapes.data(), escapes.size());
  if (type == 1 || type == 2) {
    // The length is given explicitly because the root's identifier is a single zero byte, which a
    // plain literal would turn into an empty name. The record is 33 + 1 = 34 bytes.
    const auto root = Record(std::string_view("\0", 1), rootExtent, rootLength, true);
    std::memcpy(d + 156, root.data(), root.size());
  }
}

std::vector<std::uint8_t> IsoVolumeBuilder::Record(std::string_view identifier, std::uint32_t extent,
                                                   std::uint32_t length, bool directory, std::size_t recordLength) {
  std::size_t natural = 33 + identifier.size();
  // Records have an even length: a two-character name gives 35, padded to 36.
  natural += natural % 2;
  const std::size_t size = recordLength != 0 ? recordLength : natural;
  // The buffer is large enough for the real fields even when recordLength is shorter; the cut to
  // the requested size happens at the end.
  std::vector<std::uint8_t> r(std::max(size, natural), 0);
  r[0] = static_cast<std::uint8_t>(size);
  for (int i = 0; i < 4; ++i) {
    // Extent and length are each stored twice, little-endian first and big-endian right after: the
    // extent at 2..5 and 6..9, the length at 10..13 and 14..17.
    r[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(extent >> (8 * i));
    r[9 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(extent >> (8 * i));
    r[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    r[17 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  r[25] = directory ? 2 : 0;
  r[32] = static_cast<std::uint8_t>(identifier.size());
  std::memcpy(r.data() + 33, identifier.data(), identifier.size());
  r.resize(size);
  return r;
}

void IsoVolumeBuilder::Put(std::size_t byteOffset, std::span<const std::uint8_t> bytes) {
  if (byteOffset + bytes.size() > data_.size()) throw std::out_of_range("outside the volume");
  std::memcpy(data_.data() + byteOffset, bytes.data(), bytes.size());
}

// Records may run across a sector boundary, as no padding is inserted there; running past the
// volume makes Put throw.
void IsoVolumeBuilder::PutDirectory(std::uint32_t n, const std::vector<std::vector<std::uint8_t>>& records) {
  std::size_t pos = n * kUserSectorBytes;
  for (const auto& r : records) {
    Put(pos, r);
    pos += r.size();
  }
}

}  // namespace brackwind::test
