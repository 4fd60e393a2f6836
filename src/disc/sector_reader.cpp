/*
 * Turns stored disc sectors back into bytes for callers that think in track sector numbers. The
 * constructor checks the pieces against the real file sizes once, and reads rely on that verdict
 * instead of measuring the files again. A user data read passes through the raw reader into a
 * scratch buffer, and the 2048 wanted bytes of each sector are then cut out of it. One open stream
 * is shared by successive reads, so a reader's calls must not overlap.
 */
#include "disc/sector_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

namespace brackwind {
namespace {

constexpr std::uint32_t kUserBytes = 2048;

// Each half of the byte must be a decimal digit: 0x59 gives 59, while 0x5A gives -1.
int DecodeBcd(std::uint8_t b) {
  const int high = b >> 4;
  const int low = b & 0x0F;
  if (high > 9 || low > 9) return -1;
  return high * 10 + low;
}

}  // namespace

DiscSectorReader::DiscSectorReader(const DiscTrack& track)
    : storage_(track.storage),
      pieces_(track.pieces),
      sectorCount_(track.sectorCount),
      sectorSize_(track.sectorSize) {
  // An early return leaves valid_ false. The size range also rules out zero, which the divisions
  // below depend on.
  if (sectorSize_ < 2048 || sectorSize_ > 2448 || sectorCount_ <= 0) return;
  if (pieces_.empty()) {
    // The sign is tested before the cast, since a negative sector would turn into a huge unsigned
    // one; the division then keeps the byte offset from overflowing.
    if (track.firstSector < 0 ||
        static_cast<std::uint64_t>(track.firstSector) > std::numeric_limits<std::uint64_t>::max() / sectorSize_) {
      return;
    }
    pieces_.push_back({track.path, static_cast<std::uint64_t>(track.firstSector) * sectorSize_, sectorCount_});
  }
  std::int64_t sum = 0;
  for (const DiscTrackPiece& piece : pieces_) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(piece.path, ec);
    if (ec || piece.sectorCount <= 0 || size < piece.offset) return;
    // Dividing rounds down, so a partial sector at the end of a file does not count as stored.
    if ((size - piece.offset) / sectorSize_ < static_cast<std::uint64_t>(piece.sectorCount)) return;
    // Comparing with what is left keeps sum at or below sectorCount_, so the addition cannot
    // overflow.
    if (sectorCount_ - sum < piece.sectorCount) return;
    sum += piece.sectorCount;
  }
  valid_ = (sum == sectorCount_);
}

bool DiscSectorReader::ReadSectors(std::uint64_t first, std::uint32_t count, std::span<std::uint8_t> destination) {
  // The order matters: first is known not to exceed the sector count before it is subtracted from
  // it.
  if (!valid_ || first > static_cast<std::uint64_t>(sectorCount_) ||
      static_cast<std::uint64_t>(sectorCount_) - first < count ||
      static_cast<std::uint64_t>(count) * sectorSize_ != destination.size()) {
    return false;
  }
  std::uint64_t remaining = count;
  std::size_t written = 0;
  for (const DiscTrackPiece& piece : pieces_) {
    if (remaining == 0) return true;
    const auto pieceCount = static_cast<std::uint64_t>(piece.sectorCount);
    // From here first counts from the start of the current piece. With pieces of 100 and 50
    // sectors, a read of 20 from sector 90 takes 10 from the first piece, then 10 from sector 0 of
    // the second.
    if (first >= pieceCount) {
      first -= pieceCount;
      continue;
    }
    if (piece.path != openPath_) {
      stream_.close();
      stream_.clear();
      stream_.open(piece.path, std::ios::binary);
      // Remembered only once open, so that a file that failed to open is
      // tried again by the next read instead of failing it for good.
      openPath_ = stream_.is_open() ? piece.path : std::filesystem::path();
    }
    // An earlier short read leaves failure flags on the reused stream, and seekg would fail while
    // they are set.
    stream_.clear();
    const std::uint64_t n = std::min(pieceCount - first, remaining);
    const std::size_t bytes = static_cast<std::size_t>(n * sectorSize_);
    stream_.seekg(static_cast<std::streamoff>(piece.offset + first * sectorSize_));
    if (!stream_.read(reinterpret_cast<char*>(destination.data() + written), static_cast<std::streamsize>(bytes))) {
      return false;
    }
    written += bytes;
    first = 0;
    remaining -= n;
  }
  return remaining == 0;
}

DataTrackReader::DataTrackReader(const DiscTrack& track)
    : reader_(track),
      sectorSize_(track.sectorSize),
      userDataOffset_(track.userDataOffset.value_or(track.sectorSize < 2352 ? 0u : 16u)) {}

bool DataTrackReader::ReadUserData(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out) {
  if (count > kMaxUserDataSectors) return false;
  // The size test comes first so that the subtraction cannot wrap. For 2352-byte sectors the
  // largest accepted offset is 304.
  if (sectorSize_ < kUserBytes || userDataOffset_ > sectorSize_ - kUserBytes) return false;
  // A range outside the track is refused before its buffer is allocated:
  // crafted directory lengths would otherwise cost up to 80 MB each.
  if (!reader_.valid() || static_cast<std::uint64_t>(first) + count > static_cast<std::uint64_t>(reader_.sectorCount())) {
    return false;
  }
  if (count == 0) {
    // An empty range: nothing to copy (and no buffer to copy from).
    out.clear();
    return true;
  }
  // raw_ keeps its capacity between calls. out is resized after a successful read, so a failed one
  // leaves it as it was.
  raw_.resize(static_cast<std::size_t>(count) * sectorSize_);
  if (!reader_.ReadSectors(first, count, raw_)) return false;
  out.resize(static_cast<std::size_t>(count) * kUserBytes);
  if (userDataOffset_ == 0 && sectorSize_ == kUserBytes) {
    std::memcpy(out.data(), raw_.data(), out.size());
    return true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out.data() + i * kUserBytes, raw_.data() + i * sectorSize_ + userDataOffset_, kUserBytes);
  }
  return true;
}

std::optional<std::int64_t> ReadSectorAddress(std::span<const std::uint8_t> sector) {
  if (sector.size() < 2352) return std::nullopt;
  if (sector[0] != 0x00 || sector[11] != 0x00) return std::nullopt;
  for (std::size_t i = 1; i <= 10; ++i) {
    if (sector[i] != 0xFF) return std::nullopt;
  }
  if (sector[15] != 1) return std::nullopt;
  const int minute = DecodeBcd(sector[12]);
  const int second = DecodeBcd(sector[13]);
  const int frame = DecodeBcd(sector[14]);
  if (minute < 0 || second < 0 || second > 59 || frame < 0 || frame > 74) return std::nullopt;
  // There are 75 frames to a second: 00:02:00 gives 150 and 99:59:74 gives 449999.
  return (static_cast<std::int64_t>(minute) * 60 + second) * 75 + frame;
}

}  // namespace brackwind
