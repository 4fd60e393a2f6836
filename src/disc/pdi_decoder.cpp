#include "disc/pdi_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <istream>
#include <system_error>
#include <vector>

#include "disc/disc_track.h"

namespace brackwind {
namespace {

constexpr const char* kInvalid = "Invalid or unsupported PDI image.";
constexpr std::string_view kSignature("TTAFMPVOBCDIMG\x01\x00", 16);
constexpr std::size_t kBatchSectors = 128;
constexpr std::size_t kLargestSector = 2448;

// The scrambler is a 15-bit shift register (x^15 + x + 1) started at 1,
// giving one bit per step, least significant bit of each byte first.
constexpr std::array<std::uint8_t, 2340> MakeScramblerTable() {
  std::array<std::uint8_t, 2340> table{};
  std::uint32_t reg = 1;
  for (std::uint8_t& byte : table) {
    std::uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      value = static_cast<std::uint8_t>(value | ((reg & 1u) << bit));
      const std::uint32_t feedback = (reg ^ (reg >> 1)) & 1u;
      reg = (reg >> 1) | (feedback << 14);
    }
    byte = value;
  }
  return table;
}

constexpr std::array<std::uint8_t, 2340> kScrambler = MakeScramblerTable();
static_assert(kScrambler[0] == 0x01 && kScrambler[1] == 0x80 && kScrambler[2] == 0x00 && kScrambler[3] == 0x60);

bool IsScrambled(std::span<const std::uint8_t> sector) {
  return HasSectorSync(sector) && (sector[15] == 0x61 || sector[15] == 0x62);
}

}  // namespace

std::span<const std::uint8_t, 2340> EcmaScramblerTable() { return kScrambler; }

bool HasSectorSync(std::span<const std::uint8_t> sector) {
  if (sector.size() < 12 || sector[0] != 0 || sector[11] != 0) return false;
  return std::all_of(sector.begin() + 1, sector.begin() + 11, [](std::uint8_t b) { return b == 0xFF; });
}

void DescrambleSector(std::span<std::uint8_t> sector) {
  if (sector.size() < 2352 || !IsScrambled(sector)) return;
  // Eight bytes at a time: this runs over every sector of a whole disc.
  std::size_t k = 0;
  for (; k + 8 <= kScrambler.size(); k += 8) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, sector.data() + 12 + k, 8);
    std::memcpy(&b, kScrambler.data() + k, 8);
    a ^= b;
    std::memcpy(sector.data() + 12 + k, &a, 8);
  }
  for (; k < kScrambler.size(); ++k) sector[12 + k] ^= kScrambler[k];
}

bool IsPrimaryVolumeDescriptor(std::span<const std::uint8_t> user, std::uint64_t sectorsAvailable) {
  if (user.size() < 2048 || user[0] != 1 || std::string_view(reinterpret_cast<const char*>(&user[1]), 5) != "CD001" ||
      user[6] != 1) {
    return false;
  }
  const std::uint64_t volume = ReadLittleEndian(user, 80, 4);
  return volume == ReadBigEndian(user, 84, 4) && volume >= 17 && volume <= sectorsAvailable;
}

std::optional<PdiSectorSize> FindPdiSectorSize(std::istream& in, std::uint64_t dataBytes) {
  std::vector<std::uint8_t> sector(kLargestSector);
  for (const std::uint64_t size : {2352u, 2368u, 2448u, 2048u}) {
    if (dataBytes % size != 0) continue;
    const std::uint64_t sectors = dataBytes / size;
    for (const std::uint64_t leadIn : {0u, 150u}) {
      if (sectors < leadIn + 17) continue;
      in.clear();
      in.seekg(static_cast<std::streamoff>(kPdiHeaderBytes + size * (leadIn + 16)));
      const auto bytes = std::span(sector).first(static_cast<std::size_t>(size));
      if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) continue;
      const bool raw = size != 2048;
      if (raw) {
        DescrambleSector(bytes);
        if (!HasSectorSync(bytes) || bytes[15] != 1) continue;
      }
      if (IsPrimaryVolumeDescriptor(bytes.subspan(raw ? 16 : 0), sectors - leadIn)) return PdiSectorSize{size, raw};
    }
  }
  return std::nullopt;
}

std::expected<DecodedDisc, std::string> DecodePdi(const std::filesystem::path& path, const ImportProgress& progress) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalid)); };
  std::error_code ec;
  const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
  if (ec || fileSize < kPdiHeaderBytes) return invalid();
  std::ifstream in(path, std::ios::binary);
  std::array<char, kPdiHeaderBytes> header{};
  if (!in.read(header.data(), header.size()) || std::string_view(header.data(), kSignature.size()) != kSignature) {
    return invalid();
  }
  const std::uint64_t dataBytes = fileSize - kPdiHeaderBytes;
  const auto found = FindPdiSectorSize(in, dataBytes);
  if (!found) return invalid();
  const std::uint64_t sectors = dataBytes / found->size;
  const std::size_t outSize = found->raw ? 2352 : 2048;

  auto created = CreateTemporaryDisc(found->raw, outSize * sectors);
  if (!created) return std::unexpected(created.error());
  DecodedDisc decoded = std::move(*created);
  decoded.sources.push_back(path);
  std::ofstream out(decoded.image, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("Cannot create decoded disc image.");

  in.clear();
  in.seekg(static_cast<std::streamoff>(kPdiHeaderBytes));
  const auto size = static_cast<std::size_t>(found->size);
  std::vector<std::uint8_t> batch(kBatchSectors * kLargestSector);
  for (std::uint64_t done = 0; done < sectors;) {
    if (progress && !progress("Decoding PDI image", static_cast<double>(done) / static_cast<double>(sectors))) {
      return std::unexpected("Import cancelled.");
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBatchSectors, sectors - done));
    if (!in.read(reinterpret_cast<char*>(batch.data()), static_cast<std::streamsize>(count * size))) return invalid();
    // In place: each sector descrambled, then moved down over the
    // subchannel bytes of the ones before it, so one write takes the batch.
    for (std::size_t s = 0; s < count; ++s) {
      const auto sector = std::span(batch).subspan(s * size, size);
      if (found->raw) DescrambleSector(sector);
      if (size != outSize && s != 0) std::memmove(batch.data() + s * outSize, sector.data(), outSize);
    }
    if (!out.write(reinterpret_cast<const char*>(batch.data()), static_cast<std::streamsize>(count * outSize))) {
      return std::unexpected("Cannot write decoded disc image.");
    }
    done += count;
  }
  out.close();
  if (!out) return std::unexpected("Cannot finish decoded disc image.");
  if (progress && !progress("Decoding PDI image", 1.0)) return std::unexpected("Import cancelled.");
  return decoded;
}

}  // namespace brackwind
